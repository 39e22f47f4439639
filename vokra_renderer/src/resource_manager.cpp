/*
 * Loads glTF models and image-based lights, keeps them keyed by path, and makes material instances
 * from materials built once in the constructor. A glTF file is resolved, read, checked and
 * rewritten into a self-contained document before gltfio sees it; then its asset is created, its
 * resources are loaded and the model is registered. One resource loader is shared by the loads and
 * replaced for each, so a pending asynchronous load must be finished before another starts.
 * Callers get borrowed pointers, valid until the resource is unloaded or the manager is destroyed.
 */
#include "vokra_renderer/resource_manager.h"

#include <filament/Engine.h>
#include <filament/Material.h>
#include <filament/MaterialInstance.h>
#include <filament/TextureSampler.h>
#include <gltfio/AssetLoader.h>
#include <gltfio/FilamentAsset.h>
#include <gltfio/MaterialProvider.h>
#include <gltfio/ResourceLoader.h>
#include <utils/EntityManager.h>
#include <utils/NameComponentManager.h>
#include <utils/Path.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "vokra_core/utils/debug_inl.h"
#include "gltf_check.h"
#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/gltf_for_renderer.h"
#include "vokra_renderer/ibl.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/material_packages.h"
#include "vokra_renderer/model_geometry.h"
#include "vokra_renderer/render_model.h"

namespace vokra_renderer {
namespace {

using filament::math::float3;
using filament::math::float4;

// Builds from a compiled material package. The result belongs to the engine's user and has to be
// destroyed through the engine, as the manager's destructor does.
filament::Material* BuildMaterial(filament::Engine& engine, const uint8_t* data, size_t size) {
    return filament::Material::Builder().package(data, size).build(engine);
}

// A glTF file read once, and the bytes that gltfio gets of it: the self-contained GLB that the
// GLB reader's rules made of it.
struct GltfBytes {
    // The bytes as they are on disk, needed only until PrepareGltf has rewritten them, which then
    // empties this array.
    vokra::DynamicArray<char> file;
    // Empty until PrepareGltf fills it. Data() and Size() refer to these bytes, so they mean
    // nothing before that step.
    std::vector<unsigned char> rewritten;
    long size = 0;  // 0 when the file cannot be opened (FIFOs and devices included)
    // Kept apart from size so that a file that exists but could not be read is reported
    // differently from one that could not be opened.
    bool read = false;

    const uint8_t* Data() const { return rewritten.data(); }
    size_t Size() const { return rewritten.size(); }
};

// Reads the whole file and does not log: the outcome is left in size and read for the callers to
// report in their own words.
GltfBytes ReadGltfFile(const utils::Path& file) {
    GltfBytes result;
    vokra::Error error;
    result.file = vokra::ReadFileBytes(file.getPath(), error);
    result.read = error.IsOK();
    if (result.read) {
        result.size = static_cast<long>(result.file.size());
    } else if (std::error_code ec; std::filesystem::is_regular_file(file.getPath(), ec)) {
        // The error_code overloads do not throw. A failing file_size returns the largest value of
        // its type, which becomes -1 where long has 64 bits, and callers that test for size < 1
        // then treat the file as not opened.
        result.size = static_cast<long>(std::filesystem::file_size(file.getPath(), ec));
    }
    return result;
}

// The driver does not check its pools: an asset that fills one crashes the process in the engine.
bool FitsDriverBudget(const gltf::GltfioObjects& objects, std::string& problem) {
    // The cost comes from object counts that PrepareForRenderer collected, so it is known before
    // gltfio creates anything in the engine.
    const DriverHandles cost = GltfAssetCost(objects);
    const DriverHandles budget = DefaultDriverBudget();
    if (cost.FitsWithin(budget)) return true;
    problem = vokra::Format("it would take %u small, %u medium and %u large driver handles, more than the renderer's "
                            "budget of %u, %u and %u",
                            cost.small, cost.medium, cost.large, budget.small, budget.medium, budget.large);
    return false;
}

// The GLB reader's checks, gltfio's and the engine's limits, and the self-contained document for
// gltfio; false with the reason.
bool PrepareGltf(const utils::Path& file, GltfBytes& content, std::string& problem) {
    gltf::GltfioObjects objects;
    // The order of the two operands matters: the budget test reads objects, which are filled only
    // by a successful preparation. Whichever fails leaves its reason in problem.
    const bool ok = gltf::PrepareForRenderer(reinterpret_cast<const unsigned char*>(content.file.data()),
                                             content.file.size(), file.getAbsolutePath().c_str(), content.rewritten,
                                             objects, problem) &&
                    FitsDriverBudget(objects, problem);
    // Only the rewritten bytes go on: the file's own are let go before gltfio makes its copy.
    content.file = vokra::DynamicArray<char>();
    return ok;
}

// The comparison is case-sensitive, so "model.GLB" is not accepted.
bool IsGltfExtension(const std::string& extension) { return extension == "gltf" || extension == "glb"; }

// The glTF file the text names: itself, or the first glTF/GLB entry of a directory.
utils::Path GetPathForGltfAsset(const std::string& text) {
    VOKRA_LOG_INFO("[gltf] GetPathForGltfAsset: input = '%.*s'", static_cast<int>(text.size()), text.data());
    utils::Path path(text);
    if (!path.exists()) {
        VOKRA_LOG_ERROR("[gltf] File not found: %s", path.c_str());
        // An empty path is the failure value that LoadGltf tests for; the reason has been logged
        // here already.
        return {};
    }
    VOKRA_LOG_INFO("[gltf] File exists: %s", path.c_str());
    if (path.isDirectory()) {
        VOKRA_LOG_INFO("[gltf] Path is a directory, scanning for glTF files...");
        utils::Path found;
        // The first match in listing order wins, so a directory with several glTF files gives no
        // say in which one is loaded.
        for (const utils::Path& entry : path.listContents()) {
            if (IsGltfExtension(entry.getExtension())) {
                found = entry;
                break;
            }
        }
        if (found.isEmpty()) {
            VOKRA_LOG_ERROR("[gltf] No glTF/glb file found in directory: %s", path.c_str());
            return {};
        }
        VOKRA_LOG_INFO("[gltf] Found glTF in directory: %s", found.c_str());
        path = found;
    } else if (!IsGltfExtension(path.getExtension())) {
        VOKRA_LOG_ERROR("[gltf] File is not a glTF/glb: %s (extension: %s)", path.c_str(), path.getExtension().c_str());
        return {};
    }
    VOKRA_LOG_INFO("[gltf] Resolved glTF path: %s", path.c_str());
    return path;
}

// Runs the gates in order: opened, read, parsed, prepared. The first that fails is logged and the
// rest are skipped. On success content holds the rewritten bytes that CreateFilamentAsset needs,
// so the file is not read a second time.
bool CheckGltfAsset(const utils::Path& file, GltfBytes& content) {
    VOKRA_LOG_INFO("[gltf] CheckGltfAsset: %s", file.c_str());
    content = ReadGltfFile(file);
    bool ok = false;
    if (content.size < 1) {
        VOKRA_LOG_ERROR("[gltf] Unable to open (size=%ld): %s", content.size, file.c_str());
    } else {
        VOKRA_LOG_INFO("[gltf] File size: %ld bytes", content.size);
        if (!content.read) {
            VOKRA_LOG_ERROR("[gltf] Unable to read: %s", file.c_str());
        } else {
            // This check looks at the file's own bytes and must precede PrepareGltf, which lets
            // them go.
            const detail::GltfCheckResult result =
                detail::CheckGltfBytes(reinterpret_cast<const uint8_t*>(content.file.data()), content.file.size());
            std::string problem;
            if (result != detail::GltfCheckResult::Success) {
                VOKRA_LOG_INFO("[gltf] Unable to parse glTF file (cgltf_result=%d): %s", static_cast<int>(result),
                               file.c_str());
            } else if (!PrepareGltf(file, content, problem)) {
                VOKRA_LOG_ERROR("[gltf] Refused: %s: %s", file.c_str(), problem.c_str());
            } else {
                VOKRA_LOG_INFO("[gltf] glTF parse OK: %s", file.c_str());
                ok = true;
            }
        }
    }
    if (!ok) VOKRA_LOG_ERROR("[gltf] CheckGltfAsset FAILED for: %s", file.c_str());
    return ok;
}

// The settings shared by the loaders made here; only the path differs. It is null for the
// constructor's loader, the absolute file path for files and empty for in-memory documents.
gltfio::ResourceConfiguration MakeResourceConfiguration(filament::Engine* engine, const char* gltfPath) {
    gltfio::ResourceConfiguration config{};
    config.engine = engine;
    config.gltfPath = gltfPath;
    config.normalizeSkinningWeights = true;
    // Each instance shares the asset's bounds here, so they are made right once, at load.
    config.recomputeBoundingBoxes = true;
    return config;
}

}  // namespace

std::unique_ptr<ResourceManager> ResourceManager::Create(filament::Engine* engine,
                                                         const vokra::CoordinateSpaceConverter* converter) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    std::unique_ptr<ResourceManager> manager(new ResourceManager(engine));
    // The converter is borrowed and must outlive the manager. Null is allowed and selects the
    // default in SourceToRenderConverter.
    manager->_converter = converter;
    return manager;
}

ResourceManager::ResourceManager(filament::Engine* engine) : _engine(engine) {
    _materialProvider.reset(gltfio::createUbershaderLoader(engine));
    // The provider uploads its placeholder texture from a local of its own without a release
    // callback: the engine must consume that upload before the memory is used again.
    engine->flushAndWait();
    // The name manager and the material provider are handed to the asset loader as plain pointers,
    // so both must exist before it and remain until it is destroyed.
    _names = std::make_unique<utils::NameComponentManager>(utils::EntityManager::get());
    gltfio::AssetConfiguration assets{};
    assets.engine = engine;
    assets.materials = _materialProvider.get();
    assets.names = _names.get();
    _assetLoader = gltfio::AssetLoader::create(assets);
    // PNG and JPEG textures are decoded by this resource loader itself.
    _resourceLoader = std::make_unique<gltfio::ResourceLoader>(MakeResourceConfiguration(engine, nullptr));
    // Each material is built once here; the Create methods below only make instances of them,
    // which share the compiled shaders.
    _litOpaque = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(LITOPAQUE));
    _flatLitOpaque = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(FLATLITOPAQUE));
    _litSeeThrough = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(LITSEETHROUGH));
    _flatLitSeeThrough = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(FLATLITSEETHROUGH));
    _outline = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(OUTLINE));
    _unlitSeeThrough = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(UNLITSEETHROUGH));
    _wireframe = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(WIREFRAME));
    _wireframeDepth = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(WIREFRAMEDEPTH));
    _highlightComposite = BuildMaterial(*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(HIGHLIGHTCOMPOSITE));
}

ResourceManager::~ResourceManager() {
    // A pending load still writes into its asset: finish it before the asset goes.
    if (_asyncPending) WaitAsyncLoad();
    // Models return their assets through _assetLoader when destroyed, so they must go while it
    // still exists.
    _resources.clear();
    // Filament requires the instances of a material to be gone before the material itself, so
    // whoever holds instances made by this manager has to release them first.
    for (filament::Material* material : {_litOpaque, _flatLitOpaque, _litSeeThrough, _flatLitSeeThrough, _outline,
                                         _unlitSeeThrough, _wireframe, _wireframeDepth, _highlightComposite}) {
        _engine->destroy(material);
    }
    // The asset loader uses the provider and the name manager, hence it goes before them. The
    // provider does not destroy its materials when it is deleted, so destroyMaterials has to be
    // called explicitly before the reset.
    gltfio::AssetLoader::destroy(&_assetLoader);
    _materialProvider->destroyMaterials();
    _materialProvider.reset();
    _names.reset();
    _resourceLoader.reset();
}

// Every call makes a separate instance, so changing a parameter on one object does not show on
// others with the same material.
std::shared_ptr<MaterialInstance> ResourceManager::NewInstance(filament::Material* material) const {
    return std::make_shared<MaterialInstance>(_engine, material->createInstance());
}

std::shared_ptr<MaterialInstance> ResourceManager::CreateLitOpaqueMaterial(float3 baseColor, float roughness,
                                                                           float metallic) const {
    auto instance = NewInstance(_litOpaque);
    // Parameter names are looked up in the compiled material, so a rename here has to be matched
    // in the package it was built from.
    instance->Get()->setParameter("baseColor", baseColor);
    instance->Get()->setParameter("roughness", roughness);
    instance->Get()->setParameter("metallic", metallic);
    return instance;
}

// Takes the same parameters as CreateLitOpaqueMaterial; only the material behind the instance
// differs.
std::shared_ptr<MaterialInstance> ResourceManager::CreateFlatLitOpaqueMaterial(float3 baseColor, float roughness,
                                                                               float metallic) const {
    auto instance = NewInstance(_flatLitOpaque);
    instance->Get()->setParameter("baseColor", baseColor);
    instance->Get()->setParameter("roughness", roughness);
    instance->Get()->setParameter("metallic", metallic);
    return instance;
}

namespace {

// Sets up both see-through lit variants alike, so their parameters and depth state cannot drift
// apart.
void SetSeeThrough(filament::MaterialInstance* m, float3 baseColor, float alpha, float roughness, float metallic) {
    m->setParameter("baseColor", baseColor);
    m->setParameter("alpha", alpha);
    m->setParameter("roughness", roughness);
    m->setParameter("metallic", metallic);
    m->setDepthCulling(true);
    // With depth written, a surface hides whatever is drawn later behind it, so overlapping
    // see-through surfaces do not all blend and the result depends on the drawing order.
    m->setDepthWrite(true);
}

}  // namespace

std::shared_ptr<MaterialInstance> ResourceManager::CreateLitSeeThroughMaterial(float3 baseColor, float alpha,
                                                                               float roughness, float metallic) const {
    auto instance = NewInstance(_litSeeThrough);
    SetSeeThrough(instance->Get(), baseColor, alpha, roughness, metallic);
    return instance;
}

std::shared_ptr<MaterialInstance> ResourceManager::CreateFlatLitSeeThroughMaterial(float3 baseColor, float alpha,
                                                                                   float roughness,
                                                                                   float metallic) const {
    auto instance = NewInstance(_flatLitSeeThrough);
    SetSeeThrough(instance->Get(), baseColor, alpha, roughness, metallic);
    return instance;
}

std::shared_ptr<MaterialInstance> ResourceManager::CreateOutlineMaterial(float4 color, float thickness) const {
    auto instance = NewInstance(_outline);
    instance->Get()->setParameter("color", color);
    instance->Get()->setParameter("thickness", thickness);
    return instance;
}

std::shared_ptr<MaterialInstance> ResourceManager::CreateUnlitSeeThroughMaterial(float4 color) const {
    auto instance = NewInstance(_unlitSeeThrough);
    instance->Get()->setParameter("color", color);
    // The same depth state as in SetSeeThrough, set directly because this material is given one
    // colour with its alpha and no roughness or metallic value.
    instance->Get()->setDepthCulling(true);
    instance->Get()->setDepthWrite(true);
    return instance;
}

std::shared_ptr<MaterialInstance> ResourceManager::CreateWireframeMaterial(float4 color, float lineWidth,
                                                                           float depthBias) const {
    auto instance = NewInstance(_wireframe);
    instance->Get()->setParameter("color", color);
    instance->Get()->setParameter("lineWidth", lineWidth);
    instance->Get()->setParameter("depthBias", depthBias);
    return instance;
}

// Draws nothing visible: with colour writes off and depth writes on it only fills the depth
// buffer, so that lines drawn afterwards are hidden behind the surface.
std::shared_ptr<MaterialInstance> ResourceManager::CreateWireframeDepthMaterial() const {
    auto instance = NewInstance(_wireframeDepth);
    instance->Get()->setColorWrite(false);
    instance->Get()->setDepthWrite(true);
    return instance;
}

std::shared_ptr<MaterialInstance> ResourceManager::CreateHighlightCompositeMaterial(const filament::Texture* texture,
                                                                                    float alpha) const {
    // Filament dereferences the texture it is given.
    if (!VOKRA_CHECK(texture != nullptr, "texture != nullptr")) return nullptr;
    auto instance = NewInstance(_highlightComposite);
    // Clamping keeps samples at the border from blending with the opposite edge of the texture,
    // and the linear minification filter needs no mip levels.
    filament::TextureSampler sampler(filament::TextureSampler::MinFilter::LINEAR,
                                     filament::TextureSampler::MagFilter::LINEAR,
                                     filament::TextureSampler::WrapMode::CLAMP_TO_EDGE);
    // The instance refers to the texture without owning it, so the texture must stay alive as long
    // as the instance is drawn.
    instance->Get()->setParameter("sourceTexture", texture, sampler);
    instance->Get()->setParameter("alpha", alpha);
    return instance;
}

// Returns the model registered for the path, or loads and registers it. The key is the path as
// given, not the file it resolves to: a directory and the glTF file inside it count as two
// resources. With async the model comes back while its resources are still loading, and
// PumpAsyncLoad has to be called until they are done. Null means failure, with nothing registered.
RenderModel* ResourceManager::LoadGltf(const vokra::Path& path, bool async) {
    VOKRA_LOG_INFO("[gltf] LoadGltf called with path: %s (async=%d)", path.ToString().c_str(), async ? 1 : 0);
    if (Resource* existing = FindResourceByPath(path, true)) {
        VOKRA_LOG_VERBOSE("[gltf] Resource is already loaded from path: %s", path.ToString().c_str());
        // The type is tested before the static_cast, since a light may be registered under the
        // same path.
        if (existing->GetType() == ResourceType::RenderModel) return static_cast<RenderModel*>(existing);
        VOKRA_LOG_ERROR("Failed to cast resource to RenderModel: %s", path.ToString().c_str());
        return nullptr;
    }
    const utils::Path file = GetPathForGltfAsset(path.ToString());
    if (file.isEmpty()) {
        VOKRA_LOG_ERROR("[gltf] GetPathForGltfAsset returned empty for: %s", path.ToString().c_str());
        return nullptr;
    }
    VOKRA_LOG_INFO("[gltf] CheckGltfAsset for: %s", file.c_str());
    GltfBytes content;
    // The file is checked before the shared loader is touched, so a refused file does not disturb
    // a load in progress.
    if (!CheckGltfAsset(file, content)) return nullptr;
    VOKRA_LOG_INFO("[gltf] CheckGltfAsset passed, loading asset...");
    // The loader holds one asynchronous load: the pending one is finished, not cut short, so the
    // model registered for it gets everything it was promised.
    if (_asyncPending) WaitAsyncLoad();
    _resourceLoader->asyncCancelLoad();
    _resourceLoader->evictResourceData();

    // The model comes first because the loader writes the initial instance into the model's own
    // list. If a later step fails, the model has no asset yet and its destructor has none to
    // destroy.
    auto model = std::make_unique<RenderModel>(_engine, file.getNameWithoutExtension(), path, RenderModelFormat::Gltf);
    gltfio::FilamentAsset* asset = CreateFilamentAsset(content.Data(), content.Size(), file, model->GetInstanceList());
    // gltfio has its own copy by now; releasing these bytes before textures and buffers are loaded
    // keeps peak memory lower.
    content = {};
    if (asset == nullptr) {
        VOKRA_LOG_ERROR("[gltf] LoadFilamentGltfAsset FAILED for: %s", file.c_str());
        return nullptr;
    }
    VOKRA_LOG_INFO("[gltf] LoadFilamentGltfAsset succeeded, loading resources...");
    if (!LoadFilamentGltfResources(file, asset, async)) {
        VOKRA_LOG_ERROR("[gltf] LoadFilamentGltfResources FAILED for: %s", path.ToString().c_str());
        // Nothing else refers to the asset: it goes back through its loader.
        _assetLoader->destroyAsset(asset);
        return nullptr;
    }
    VOKRA_LOG_INFO("[gltf] LoadFilamentGltfResources succeeded for: %s", path.ToString().c_str());
    // The model takes over the asset only after its resources have loaded or begun to load. Done
    // earlier, the failure branch above and the model's destructor would both destroy it.
    model->SetAsset(asset, _assetLoader);
    model->InitializeInitialInstance();
    RenderModel* raw = model.get();
    _resources[path] = std::move(model);
    return raw;
}

// Follows the same lookup and registration as LoadGltf but has no asynchronous form: the light is
// complete when the pointer is returned.
IBL* ResourceManager::LoadIbl(const vokra::Path& path) {
    if (Resource* existing = FindResourceByPath(path, true)) {
        VOKRA_LOG_VERBOSE("Resource is already loaded from path: %s", path.ToString().c_str());
        if (existing->GetType() == ResourceType::IBL) return static_cast<IBL*>(existing);
        VOKRA_LOG_ERROR("Failed to cast resource to IBL: %s", path.ToString().c_str());
        return nullptr;
    }
    const utils::Path file(path.ToString());
    if (!file.exists()) {
        VOKRA_LOG_ERROR("The specified IBL path does not exist: %s", path.ToString().c_str());
        return nullptr;
    }
    auto ibl = std::make_unique<IBL>(_engine, Resource::GetNameFromPath(path), path);
    // A directory and a single file are two different sources: the file is read as an
    // equirectangular image. If either fails, the light is dropped unregistered and a later call
    // tries again.
    const bool loaded = file.isDirectory() ? ibl->LoadFromDirectory(path) : ibl->LoadFromEquirect(path);
    if (!loaded) {
        VOKRA_LOG_ERROR("Failed to load IBL: %s", path.ToString().c_str());
        return nullptr;
    }
    VOKRA_LOG_INFO("Loaded IBL: %s", path.ToString().c_str());
    IBL* raw = ibl.get();
    _resources[path] = std::move(ibl);
    return raw;
}

// Creates the asset only: its resources are not loaded and nothing is registered, so the caller
// has to do the rest and give the asset back. The file passes through the same PrepareGltf step as
// in LoadGltf.
gltfio::FilamentAsset* ResourceManager::LoadFilamentGltfAsset(const utils::Path& file,
                                                              std::vector<gltfio::FilamentInstance*>& instances) const {
    GltfBytes content = ReadGltfFile(file);
    if (content.size < 1) {
        VOKRA_LOG_ERROR("Unable to open: %s", file.c_str());
        return nullptr;
    }
    std::string problem;
    if (!content.read) {
        VOKRA_LOG_ERROR("Unable to read: %s", file.c_str());
        return nullptr;
    }
    if (!PrepareGltf(file, content, problem)) {
        VOKRA_LOG_ERROR("Unable to parse: %s (%s)", file.c_str(), problem.c_str());
        return nullptr;
    }
    return CreateFilamentAsset(content.Data(), content.Size(), file, instances);
}

gltfio::FilamentAsset* ResourceManager::CreateFilamentAsset(const uint8_t* data, size_t size, const utils::Path& file,
                                                            std::vector<gltfio::FilamentInstance*>& instances) const {
    // The loader writes one instance pointer through data(), so the list must already have exactly
    // one element. Earlier contents are discarded, and on failure callers should not use the
    // entry.
    instances.assign(1, nullptr);
    gltfio::FilamentAsset* asset = _assetLoader->createInstancedAsset(data, static_cast<uint32_t>(size), instances.data(), 1);
    if (asset == nullptr) VOKRA_LOG_ERROR("Unable to parse: %s", file.c_str());
    return asset;
}

// Must not be called while an asynchronous load is pending, because the loader is replaced;
// LoadGltf waits for that load first. On failure the asset still belongs to the caller.
bool ResourceManager::LoadFilamentGltfResources(const utils::Path& file, gltfio::FilamentAsset* asset,
                                                bool async) const {
    const std::string absolute = file.getAbsolutePath().getPath();
    // The loader keeps its configuration; external buffers and images resolve against this file.
    _resourceLoader.reset();
    _resourceLoader =
        std::make_unique<gltfio::ResourceLoader>(MakeResourceConfiguration(_engine, absolute.c_str()));
    if (async) {
        if (!_resourceLoader->asyncBeginLoad(asset)) {
            VOKRA_LOG_ERROR("Unable to start loading resources for: %s", file.c_str());
            return false;
        }
        // Set only after the load has begun: WaitAsyncLoad loops until progress reaches 1, which a
        // load that never started would not do.
        _asyncPending = true;
        return true;
    }
    if (!_resourceLoader->loadResources(asset)) {
        VOKRA_LOG_ERROR("Unable to load resources for: %s", file.c_str());
        return false;
    }
    return true;
}

// Advances the pending load by one step and clears the flag once progress reaches 1.0; at 0.5, for
// example, it stays pending and needs more calls. Without a pending load it does nothing, so it
// can be called every frame.
void ResourceManager::PumpAsyncLoad() const {
    if (!_asyncPending) return;
    _resourceLoader->asyncUpdateLoad();
    if (_resourceLoader->asyncGetLoadProgress() >= 1.0f) _asyncPending = false;
}

// Blocks the calling thread, pumping in a tight loop until the flag clears, and returns at once
// when nothing is pending.
void ResourceManager::WaitAsyncLoad() const {
    while (_asyncPending) PumpAsyncLoad();
}

gltfio::FilamentAsset* ResourceManager::LoadFilamentGltfAssetFromBuffer(
    const std::vector<uint8_t>& bytes, std::vector<gltfio::FilamentInstance*>& instances) const {
    // As in CreateFilamentAsset, the loader needs one element to write the instance into.
    instances.assign(1, nullptr);
    gltfio::FilamentAsset* asset =
        _assetLoader->createInstancedAsset(bytes.data(), static_cast<uint32_t>(bytes.size()), instances.data(), 1);
    if (asset == nullptr) {
        VOKRA_LOG_ERROR("Unable to parse in-memory GLB");
        return nullptr;
    }
    // Replacing the loader below would cut a pending load short and leave its model incomplete.
    if (_asyncPending) WaitAsyncLoad();
    _resourceLoader.reset();
    // The empty path leaves external files nothing to be resolved against, so the document has to
    // carry its own buffers and images.
    _resourceLoader =
        std::make_unique<gltfio::ResourceLoader>(MakeResourceConfiguration(_engine, ""));
    if (!_resourceLoader->loadResources(asset)) {
        VOKRA_LOG_ERROR("Unable to load resources from in-memory GLB");
        _assetLoader->destroyAsset(asset);
        return nullptr;
    }
    // The asset is not registered: the caller owns it and must see to its destruction.
    return asset;
}

const vokra::CoordinateSpaceConverter& ResourceManager::SourceToRenderConverter() const {
    if (_converter != nullptr) return *_converter;
    return DefaultSourceToRenderConverter();
}

// The loaders pass quiet because a missing entry is the normal case for them; other callers can
// have the miss logged. The manager keeps ownership of what is returned.
Resource* ResourceManager::FindResourceByPath(const vokra::Path& path, bool quiet) const {
    const auto found = _resources.find(path);
    if (found != _resources.end()) return found->second.get();
    if (!quiet) VOKRA_LOG_ERROR("Resource not found: %s", path.ToString().c_str());
    return nullptr;
}

// Erasing runs the resource's destructor, so pointers obtained earlier for this path become
// invalid. The result is false when nothing was registered there. Copies of an unloaded
// RenderModel survive as empty objects.
bool ResourceManager::UnloadResource(const vokra::Path& path) { return _resources.erase(path) > 0; }

void ResourceManager::UnloadAllResources() { _resources.clear(); }

Resource* ResourceManager::RegisterResource(const vokra::Path& path, std::unique_ptr<Resource> resource) {
    // A path in use is never overwritten, as others may hold a pointer to its resource. The
    // argument is taken by value, so a refused resource is destroyed and not given back.
    if (resource == nullptr || _resources.count(path) != 0) return nullptr;
    Resource* raw = resource.get();
    _resources.emplace(path, std::move(resource));
    return raw;
}

bool ResourceManager::RewriteResourcePath(const vokra::Path& from, const vokra::Path& to) {
    const auto found = _resources.find(from);
    // Refuses an unknown source and a target already in use, which includes renaming a path to
    // itself.
    if (found == _resources.end() || _resources.count(to) != 0) return false;
    // Ownership is moved out before the entry is erased, or the erase would destroy the resource.
    // The object itself stays in place, so pointers to it remain valid under the new path.
    std::unique_ptr<Resource> resource = std::move(found->second);
    _resources.erase(found);
    resource->_path = to;
    // The name is derived again so that it agrees with the new path; names already copied to scene
    // objects do not change.
    resource->_name = Resource::GetNameFromPath(to);
    _resources.emplace(to, std::move(resource));
    return true;
}

// The visitor must not register, rename or unload resources, as that could invalidate the
// iteration over the map.
void ResourceManager::ForEachResource(const std::function<void(Resource*, const vokra::Path&)>& visit) const {
    for (const auto& [path, resource] : _resources) visit(resource.get(), path);
}

}  // namespace vokra_renderer
