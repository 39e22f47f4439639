/*
 * Turns a model or environment file into a resource registered under its path, choosing the loader
 * by the lowercased file extension. STL, OBJ and COLLADA files are read into mesh sections,
 * checked for size and index range, given normals where these are missing, and packed into an
 * in-memory GLB. Vokra model files build one section from their model data instead, and both
 * routes end in LoadModelFromGlb, which creates the engine asset and stores the model in
 * _resources. The mesh and Vokra model loaders look the path up before they do any work, so a
 * second request gets the registered model back.
 */
#include <gltfio/ResourceLoader.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>

#include "vokra_core/model/model_data.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/vertex_indices.h"
#include "vokra_renderer/collada_reader.h"
#include "vokra_renderer/glb_writer.h"
#include "vokra_renderer/ibl.h"
#include "vokra_renderer/model_geometry.h"
#include "vokra_renderer/obj_io.h"
#include "vokra_renderer/render_model.h"
#include "vokra_renderer/resource_manager.h"
#include "vokra_renderer/section_budget.h"
#include "vokra_renderer/stl_reader.h"

namespace vokra_renderer {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix. For "arm.vokra" and ".vokra", the comparison starts at 9 - 6 = 3.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The marker sits in the stem because the extension is just ".json": "arm.vokra.json" is accepted,
// "arm.json" is not.
bool IsModelFileJson(const vokra::Path& path) { return EndsWith(Lowercase(path.GetStem()), ".vokra"); }

struct MeshReaderRow {
    // Lowercase and with its dot, since FindMeshReader compares it exactly with an extension that
    // has already been lowercased.
    const char* extension;
    MeshSectionReader reader;
    RenderModelFormat format;
    const char* formatName;
    // COLLADA documents carry their own up axis, which the reader applies.
    bool convert;
};

constexpr MeshReaderRow kMeshReaders[] = {
    {".stl", ReadStlFromFile, RenderModelFormat::Stl, "STL", true},
    {".obj", ReadObjFromFile, RenderModelFormat::Obj, "OBJ", true},
    {".dae", ReadColladaFromFile, RenderModelFormat::Collada, "COLLADA", false},
};

// The result points into the static table, so it stays valid and is not to be freed; null means
// that no mesh reader handles the extension.
const MeshReaderRow* FindMeshReader(const std::string& extension) {
    for (const MeshReaderRow& row : kMeshReaders) {
        if (extension == row.extension) return &row;
    }
    return nullptr;
}

// A section's GLB accessors are sized by its vertex count: an index outside it would make the
// engine read past the vertex data. One or two trailing indices are no part of the mesh.
bool IndicesInside(const MeshSection& section) {
    // With 8 indices, 8 - 8 % 3 = 6 are checked and the last 2 are ignored.
    const size_t wholeTriangles = section.indices.size() - section.indices.size() % 3;
    // Positions are flat x, y, z floats, so 12 of them make 4 vertices and the valid indices are 0
    // to 3.
    return vokra::IndicesInside({section.indices.data(), wholeTriangles}, section.positions.size() / 3);
}

void EnsureVertexNormals(MeshSection& section) {
    // Both the flag and the length must agree: normals that cover only some of the vertices are
    // computed afresh for the whole section.
    if (section.hasNormals && section.normals.size() == section.positions.size()) return;
    std::vector<float> faceNormals;
    ComputeFaceNormals(section.positions, section.indices, faceNormals);
    ComputeVertexNormalsAngleWeighted(section.positions, faceNormals, section.indices, section.normals);
    section.hasNormals = true;
}

// What loading the sections makes: the sections, the normals that are missing (with the face
// normals they are made from), and three copies of all the vertex and index data (the GLB,
// gltfio's copy of it and the engine's buffers).
size_t LoadBytes(const std::vector<MeshSection>& sections) {
    // Example: one triangle with 9 position floats, 3 indices and no normals needs 9 + 3 = 12
    // floats of normals, 48 bytes. Its data is 4 * (2 * 9 + 3) = 84 bytes, three times 252, so it
    // adds 300 bytes to SectionBytes.
    size_t total = 0;
    for (const MeshSection& s : sections) {
        const bool missingNormals = !s.hasNormals || s.normals.size() != s.positions.size();
        // Vertex normals take as many floats as the positions. Face normals take three floats per
        // triangle, which equals the number of indices.
        const size_t normals = missingNormals ? s.positions.size() + s.indices.size() : 0;
        // Positions count twice because the normals, present by the time the GLB is built, are
        // just as long; floats and indices are taken at 4 bytes each.
        const size_t data = 4 * (2 * s.positions.size() + s.indices.size());
        total += SectionBytes(s) + 4 * normals + 3 * data;
    }
    return total;
}

// The error_code overload keeps a failed size query from throwing; the size then counts as 0 and
// the budget is worked out from that.
size_t FileBytes(const vokra::Path& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path.ToString(), ec);
    return ec ? 0 : static_cast<size_t>(size);
}

}  // namespace

Resource* ResourceManager::FindLoaded(const vokra::Path& path) const {
    Resource* existing = FindResourceByPath(path, true);
    if (existing != nullptr) VOKRA_LOG_VERBOSE("Resource is already loaded from path: %s", path.ToString().c_str());
    return existing;
}

// Null has two meanings, which found tells apart: nothing is registered, or the path holds a
// resource of another type. Callers must return whenever found is true, as loading anyway would
// replace that other resource in _resources.
RenderModel* ResourceManager::FindLoadedRenderModel(const vokra::Path& path, bool* found) const {
    Resource* existing = FindLoaded(path);
    *found = existing != nullptr;
    if (existing == nullptr) return nullptr;
    if (existing->GetType() == ResourceType::RenderModel) return static_cast<RenderModel*>(existing);
    VOKRA_LOG_ERROR("Failed to cast resource to RenderModel: %s", path.ToString().c_str());
    return nullptr;
}

Resource* ResourceManager::LoadResource(const vokra::Path& path) {
    if (Resource* existing = FindLoaded(path)) return existing;
    return LoadByExtension(path, true);
}

RenderModel* ResourceManager::LoadRenderModel(const vokra::Path& path) {
    bool found = false;
    RenderModel* existing = FindLoadedRenderModel(path, &found);
    if (found) return existing;
    // Passing false keeps the .hdr and .exr branch out of reach, which the downcast relies on.
    return static_cast<RenderModel*>(LoadByExtension(path, false));
}

// withIbl decides whether environment images are accepted, and also which warning an unsupported
// extension gets.
Resource* ResourceManager::LoadByExtension(const vokra::Path& path, bool withIbl) {
    const std::string extension = Lowercase(path.GetExtension());
    if (extension == ".glb" || extension == ".gltf") return LoadGltf(path, false);
    if (const MeshReaderRow* row = FindMeshReader(extension)) {
        return LoadMeshAsset(path, row->reader, row->format, row->formatName, row->convert);
    }
    // HDF5 model files by the model loader's own table of suffixes, so that both read a name alike.
    const bool hdf5 = vokra::model::ModelFileFormatOf(extension) == vokra::model::ModelFileFormat::Hdf5;
    // A .json file without the .vokra stem falls through to the unsupported warning.
    if (hdf5 || (extension == ".json" && IsModelFileJson(path))) return LoadVokraModel(path);
    if (withIbl && (extension == ".hdr" || extension == ".exr")) return LoadIbl(path);
    if (withIbl) {
        VOKRA_LOG_WARNING("Failed to load unsupported resource type with extension %s: %s", extension.c_str(),
                          path.ToString().c_str());
    } else {
        VOKRA_LOG_WARNING("Failed to load unsupported RenderModel type with extension %s: %s", extension.c_str(),
                          path.ToString().c_str());
    }
    return nullptr;
}

RenderModel* ResourceManager::LoadStl(const vokra::Path& path) {
    const MeshReaderRow& row = *FindMeshReader(".stl");
    return LoadMeshAsset(path, row.reader, row.format, row.formatName, row.convert);
}

RenderModel* ResourceManager::LoadObj(const vokra::Path& path) {
    const MeshReaderRow& row = *FindMeshReader(".obj");
    return LoadMeshAsset(path, row.reader, row.format, row.formatName, row.convert);
}

RenderModel* ResourceManager::LoadCollada(const vokra::Path& path) {
    const MeshReaderRow& row = *FindMeshReader(".dae");
    return LoadMeshAsset(path, row.reader, row.format, row.formatName, row.convert);
}

// Looks the path up itself because LoadStl, LoadObj and LoadCollada come here directly, without
// the check in LoadResource or LoadRenderModel.
RenderModel* ResourceManager::LoadMeshAsset(const vokra::Path& path, MeshSectionReader reader,
                                            RenderModelFormat format, const char* formatName, bool convert) {
    bool found = false;
    RenderModel* existing = FindLoadedRenderModel(path, &found);
    if (found) return existing;
    std::vector<MeshSection> sections = reader(path.ToString().c_str());
    if (sections.empty()) {
        VOKRA_LOG_ERROR("%s file contains no geometry: %s", formatName, path.ToString().c_str());
        return nullptr;
    }
    // The reader bounds the sections by what the file can describe; the load makes several
    // times as much again, and is held to the same bound.
    const size_t budget = LoadBudget(FileBytes(path));
    // Tested before normals, GLB and engine buffers are made, so an oversized mesh is refused
    // while only its sections are in memory.
    if (LoadBytes(sections) > budget) {
        VOKRA_LOG_ERROR("%s file would take more than %zu bytes to load, more than its data can describe: %s", formatName,
                        budget, path.ToString().c_str());
        return nullptr;
    }
    // Runs before LoadModelFromMeshSections fills in missing normals, so those are computed from
    // positions already in render space.
    if (convert) ConvertMeshSectionsSpace(sections, SourceToRenderConverter());
    return LoadModelFromMeshSections(path, std::move(sections), format);
}

// Applies no space conversion, so the sections must arrive in render space. They are taken by
// value because normals are added to them and they are then moved into the merge.
RenderModel* ResourceManager::LoadModelFromMeshSections(const vokra::Path& path, std::vector<MeshSection> sections,
                                                        RenderModelFormat format) {
    bool found = false;
    RenderModel* existing = FindLoadedRenderModel(path, &found);
    if (found) return existing;
    if (sections.empty()) {
        VOKRA_LOG_ERROR("Model has no geometry: %s", path.ToString().c_str());
        return nullptr;
    }
    // One section with an index out of range rejects the whole model. This has to precede the
    // normals, whose computation uses the indices to look up positions.
    if (!std::all_of(sections.begin(), sections.end(), IndicesInside)) {
        VOKRA_LOG_ERROR("Failed to load model as glTF asset: %s", path.ToString().c_str());
        return nullptr;
    }
    // Done before merging, so that sections with and without normals of their own never meet in
    // one merged section.
    for (MeshSection& section : sections) EnsureVertexNormals(section);
    const std::vector<unsigned char> glb = BuildGlbFromMeshSections(MergeSectionsByMaterial(std::move(sections)));
    if (glb.empty()) {
        VOKRA_LOG_ERROR("Model has no geometry: %s", path.ToString().c_str());
        return nullptr;
    }
    return LoadModelFromGlb(path, glb, path.GetStem(), format);
}

RenderModel* ResourceManager::LoadVokraModel(const vokra::Path& path) {
    bool found = false;
    RenderModel* existing = FindLoadedRenderModel(path, &found);
    if (found) return existing;
    vokra::ErrorLog error(vokra::LogChannel::Error);
    if (path.IsEmpty()) {
        error.Get().SetFirstError("Invalid file path", __FILE__, __LINE__);
        return nullptr;
    }
    const vokra::ModelData model = vokra::model::LoadFromFile(path.ToString(), error);
    if (!error.Get().IsOK()) return nullptr;
    return LoadVokraModel(path, model);
}

// Takes model data already in memory, with path serving as the registry key and the source of the
// name. It repeats the lookup because it can be called without the file-reading overload.
RenderModel* ResourceManager::LoadVokraModel(const vokra::Path& path, const vokra::ModelData& model) {
    bool found = false;
    RenderModel* existing = FindLoadedRenderModel(path, &found);
    if (found) return existing;
    std::vector<MeshSection> sections(1);
    MeshSection& section = sections.front();
    if (!BuildVokraModelGeometry(model, &SourceToRenderConverter(), section.positions, section.normals,
                                 section.indices)) {
        VOKRA_LOG_ERROR("Vokra model has empty or invalid geometry: %s", path.ToString().c_str());
        return nullptr;
    }
    // The geometry builder fills the normals array but not this flag, which belongs to the
    // section.
    section.hasNormals = true;
    return LoadModelFromGlb(path, BuildGlbFromMeshSections(sections), Resource::GetNameFromPath(path),
                            RenderModelFormat::ModelFile);
}

// Does no lookup of its own: the caller must have found the path unregistered, since the
// assignment to _resources replaces whatever is stored there.
RenderModel* ResourceManager::LoadModelFromGlb(const vokra::Path& path, const std::vector<uint8_t>& glb,
                                               const std::string& name, RenderModelFormat format) {
    // The loader holds one asynchronous load: a pending one is finished rather than cut short, so
    // the model already registered for it gets all its resources.
    if (_asyncPending) WaitAsyncLoad();
    _resourceLoader->asyncCancelLoad();
    _resourceLoader->evictResourceData();
    // Created before the asset because the asset loader writes into the model's instance list. If
    // loading fails, the unique_ptr destroys the model and nothing is registered.
    auto model = std::make_unique<RenderModel>(_engine, name, path, format);
    gltfio::FilamentAsset* asset = LoadFilamentGltfAssetFromBuffer(glb, model->GetInstanceList());
    if (asset == nullptr) {
        if (format == RenderModelFormat::ModelFile) {
            VOKRA_LOG_ERROR("Failed to load Vokra model as glTF asset: %s", path.ToString().c_str());
        } else {
            VOKRA_LOG_ERROR("Failed to load model as glTF asset: %s", path.ToString().c_str());
        }
        return nullptr;
    }
    model->SetAsset(asset, _assetLoader);
    model->InitializeInitialInstance();
    // Taken before the move empties the unique_ptr. _resources owns the model from then on, and
    // callers get a pointer they must not delete.
    RenderModel* raw = model.get();
    _resources[path] = std::move(model);
    return raw;
}

}  // namespace vokra_renderer
