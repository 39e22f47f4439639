#pragma once

#include <math/vec3.h>
#include <math/vec4.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "vokra_renderer/mesh_section.h"
#include "vokra_renderer/path.h"
#include "vokra_renderer/resource.h"

namespace filament {
class Engine;
class Material;
class Texture;
}  // namespace filament

namespace gltfio {
class AssetLoader;
class FilamentAsset;
class FilamentInstance;
class MaterialProvider;
class ResourceLoader;
}  // namespace gltfio

namespace utils {
class NameComponentManager;
class Path;
}  // namespace utils

namespace vokra {
class CoordinateSpaceConverter;
struct ModelData;
}  // namespace vokra

namespace vokra_renderer {

class IBL;
class MaterialInstance;
class RenderModel;
enum class RenderModelFormat : int32_t;

// Reads a mesh file into sections; empty on failure.
using MeshSectionReader = std::vector<MeshSection> (*)(const char* path);

// What the renderer shares between scenes: the nine materials every scene object draws with and
// their factories, the glTF machinery, and the registry of loaded resources keyed by path
// without regard to letter case. Used on the engine's thread only.
class ResourceManager {
public:
    static std::unique_ptr<ResourceManager> Create(filament::Engine* engine,
                                                   const vokra::CoordinateSpaceConverter* converter);
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    std::shared_ptr<MaterialInstance> CreateLitOpaqueMaterial(filament::math::float3 baseColor, float roughness,
                                                              float metallic) const;
    std::shared_ptr<MaterialInstance> CreateFlatLitOpaqueMaterial(filament::math::float3 baseColor, float roughness,
                                                                  float metallic) const;
    // See-through instances test and write depth although their packages declare no depth test.
    std::shared_ptr<MaterialInstance> CreateLitSeeThroughMaterial(filament::math::float3 baseColor, float alpha,
                                                                  float roughness, float metallic) const;
    std::shared_ptr<MaterialInstance> CreateFlatLitSeeThroughMaterial(filament::math::float3 baseColor, float alpha,
                                                                      float roughness, float metallic) const;
    std::shared_ptr<MaterialInstance> CreateOutlineMaterial(filament::math::float4 color, float thickness) const;
    std::shared_ptr<MaterialInstance> CreateUnlitSeeThroughMaterial(filament::math::float4 color) const;
    std::shared_ptr<MaterialInstance> CreateWireframeMaterial(filament::math::float4 color, float lineWidth,
                                                              float depthBias) const;
    std::shared_ptr<MaterialInstance> CreateWireframeDepthMaterial() const;
    // A null texture is an assertion failure and gives null.
    std::shared_ptr<MaterialInstance> CreateHighlightCompositeMaterial(const filament::Texture* texture,
                                                                       float alpha) const;

    // A glTF or GLB file, or the first such file in a directory; found again under any letter
    // case of the same path. Null, with "[gltf] " Error records, on failure. An asynchronous load
    // is registered at once and completes through PumpAsyncLoad or WaitAsyncLoad; a later load
    // finishes it first.
    RenderModel* LoadGltf(const vokra::Path& path, bool async);
    // An equirectangular image file, or a directory with a KTX pair or cube-map faces; null, with
    // the loader's "[IBL] " records and "Failed to load IBL: ", on failure.
    IBL* LoadIbl(const vokra::Path& path);
    gltfio::FilamentAsset* LoadFilamentGltfAsset(const utils::Path& file,
                                                 std::vector<gltfio::FilamentInstance*>& instances) const;
    bool LoadFilamentGltfResources(const utils::Path& file, gltfio::FilamentAsset* asset, bool async) const;
    void PumpAsyncLoad() const;
    void WaitAsyncLoad() const;
    bool IsAsyncLoadPending() const { return _asyncPending; }
    gltfio::FilamentAsset* LoadFilamentGltfAssetFromBuffer(const std::vector<uint8_t>& bytes,
                                                           std::vector<gltfio::FilamentInstance*>& instances) const;

    // File loaders by extension, in any letter case. Each returns what the registry holds under
    // the path, loading it first when it is not there, or null with an Error (or, for an
    // unsupported extension, Warning) record; a failed load registers nothing. LoadResource
    // takes glTF/GLB, STL, OBJ, COLLADA (.dae), model files (.h5, *.vokra.json) and
    // image-based lighting (.hdr, .exr); LoadRenderModel the same without image-based lighting.
    // Mesh and model files are taken to be in the source space and become glTF models in
    // memory. Loading one finishes a pending asynchronous glTF load first.
    Resource* LoadResource(const vokra::Path& path);
    RenderModel* LoadRenderModel(const vokra::Path& path);
    RenderModel* LoadStl(const vokra::Path& path);
    RenderModel* LoadObj(const vokra::Path& path);
    RenderModel* LoadCollada(const vokra::Path& path);
    // The sections the reader returns, turned to render space when convert is set.
    RenderModel* LoadMeshAsset(const vokra::Path& path, MeshSectionReader reader, RenderModelFormat format,
                               const char* formatName, bool convert);
    // Sections without matching normals get angle-weighted vertex normals first. A section with
    // an index outside its vertices fails the load.
    RenderModel* LoadModelFromMeshSections(const vokra::Path& path, std::vector<MeshSection> sections,
                                           RenderModelFormat format);
    // A model file read, repaired and checked by vokra::model::LoadFromFile, or a model in memory
    // registered under the path; named by Resource::GetNameFromPath.
    RenderModel* LoadVokraModel(const vokra::Path& path);
    RenderModel* LoadVokraModel(const vokra::Path& path, const vokra::ModelData& model);

    // The converter given at creation, or FLU to FUR at one unit per metre.
    const vokra::CoordinateSpaceConverter& SourceToRenderConverter() const;

    Resource* FindResourceByPath(const vokra::Path& path, bool quiet) const;
    bool UnloadResource(const vokra::Path& path);
    void UnloadAllResources();
    // Null, destroying the given resource, when the path is taken.
    Resource* RegisterResource(const vokra::Path& path, std::unique_ptr<Resource> resource);
    bool RewriteResourcePath(const vokra::Path& from, const vokra::Path& to);
    void ForEachResource(const std::function<void(Resource*, const vokra::Path&)>& visit) const;

    filament::Engine* GetEngine() const { return _engine; }

private:
    explicit ResourceManager(filament::Engine* engine);
    std::shared_ptr<MaterialInstance> NewInstance(filament::Material* material) const;
    // The registered resource under the path, with the Verbose record that says so.
    Resource* FindLoaded(const vokra::Path& path) const;
    // The registered render model under the path; a resource of another type is an Error record
    // and null. *found tells whether anything was registered.
    RenderModel* FindLoadedRenderModel(const vokra::Path& path, bool* found) const;
    Resource* LoadByExtension(const vokra::Path& path, bool withIbl);
    // The asset and its first instance from glTF bytes that have passed the library's checks.
    gltfio::FilamentAsset* CreateFilamentAsset(const uint8_t* data, size_t size, const utils::Path& file,
                                               std::vector<gltfio::FilamentInstance*>& instances) const;
    RenderModel* LoadModelFromGlb(const vokra::Path& path, const std::vector<uint8_t>& glb, const std::string& name,
                                  RenderModelFormat format);

    filament::Engine* _engine = nullptr;
    std::unique_ptr<utils::NameComponentManager> _names;
    // Its materials are destroyed through the engine before it goes (see the destructor).
    std::unique_ptr<gltfio::MaterialProvider> _materialProvider;
    gltfio::AssetLoader* _assetLoader = nullptr;
    // This Filament takes the glTF path only at construction: each load makes the loader anew.
    mutable std::unique_ptr<gltfio::ResourceLoader> _resourceLoader;
    filament::Material* _litOpaque = nullptr;
    filament::Material* _flatLitOpaque = nullptr;
    filament::Material* _litSeeThrough = nullptr;
    filament::Material* _flatLitSeeThrough = nullptr;
    filament::Material* _outline = nullptr;
    filament::Material* _unlitSeeThrough = nullptr;
    filament::Material* _wireframe = nullptr;
    filament::Material* _wireframeDepth = nullptr;
    filament::Material* _highlightComposite = nullptr;
    const vokra::CoordinateSpaceConverter* _converter = nullptr;
    std::map<vokra::Path, std::unique_ptr<Resource>> _resources;
    mutable bool _asyncPending = false;
};

}  // namespace vokra_renderer
