#include "vokra_renderer/obj_io.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <exception>
#include <filesystem>
#include <istream>
#include <map>
#include <streambuf>
#include <string>
#include <unordered_map>

#include "confined_file.h"
#include "mesh_file_write.h"
#include "obj_stl_bytes.h"
#include "vokra_core/model/obj_import.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra_renderer {

namespace {

// The file's bytes as a stream, without a copy.
struct BytesBuffer : std::streambuf {
    BytesBuffer(char* bytes, size_t size) { setg(bytes, bytes, bytes + size); }
};

// Reads material libraries by the library's rule for files a model names (ConfinedFile); a
// library it refuses is reported the way tinyobjloader reports a missing one.
class FolderMaterialReader : public tinyobj::MaterialReader {
public:
    explicit FolderMaterialReader(std::filesystem::path folder) : _folder(std::move(folder)) {}

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* materialMap, std::string* warn, std::string* err) override {
        const std::filesystem::path file = ConfinedFile(_folder, name);
        vokra::Error error;
        vokra::DynamicArray<char> bytes;
        if (!file.empty()) bytes = vokra::ReadFileBytes(file, error);
        if (file.empty() || !error.IsOK()) {
            if (warn != nullptr) *warn += "Material file [ " + name + " ] not found in a path : " + _folder.string() + "\n";
            return false;
        }
        BytesBuffer buffer(bytes.data(), bytes.size());
        std::istream in(&buffer);
        tinyobj::LoadMtl(materialMap, materials, &in, warn, err);
        return true;
    }

private:
    std::filesystem::path _folder;
};

float RoughnessOfShininess(double shininess) {
    return std::min(1.0f, std::max(0.0f, std::sqrt(2.0f / (static_cast<float>(shininess) + 2.0f))));
}

struct SectionBuilder {
    std::vector<MeshSection> sections;
    std::vector<bool> normalsComplete;
    std::unordered_map<int, size_t> sectionOfMaterial;

    size_t SectionFor(int materialId, const std::vector<tinyobj::material_t>& materials, bool fileHasNormals) {
        const auto found = sectionOfMaterial.find(materialId);
        if (found != sectionOfMaterial.end()) return found->second;
        MeshSection s;
        s.hasNormals = fileHasNormals;
        if (materialId >= 0 && static_cast<size_t>(materialId) < materials.size()) {
            const tinyobj::material_t& m = materials[static_cast<size_t>(materialId)];
            for (int k = 0; k < 3; ++k) s.baseColor[k] = static_cast<float>(m.diffuse[k]);
            s.baseColor[3] = static_cast<float>(m.dissolve);
            s.roughness = RoughnessOfShininess(m.shininess);
        }
        sections.push_back(std::move(s));
        normalsComplete.push_back(true);
        sectionOfMaterial.emplace(materialId, sections.size() - 1);
        return sections.size() - 1;
    }
};

// The triple at index i of a flat array, or zeros when it lies outside.
void AppendTriple(std::vector<float>& out, const std::vector<tinyobj::real_t>& values, int index, bool* valid) {
    if (index >= 0 && 3 * static_cast<size_t>(index) + 2 < values.size()) {
        for (size_t k = 0; k < 3; ++k) out.push_back(static_cast<float>(values[3 * static_cast<size_t>(index) + k]));
        return;
    }
    out.insert(out.end(), {0.0f, 0.0f, 0.0f});
    if (valid != nullptr) *valid = false;
}

std::vector<MeshSection> SectionsOf(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes,
                                    const std::vector<tinyobj::material_t>& materials) {
    const bool fileHasNormals = !attrib.normals.empty();
    SectionBuilder builder;
    for (const tinyobj::shape_t& shape : shapes) {
        const tinyobj::mesh_t& mesh = shape.mesh;
        size_t firstCorner = 0;
        for (size_t face = 0; face < mesh.num_face_vertices.size(); ++face) {
            const int materialId = face < mesh.material_ids.size() ? mesh.material_ids[face] : -1;
            const size_t index = builder.SectionFor(materialId, materials, fileHasNormals);
            MeshSection& s = builder.sections[index];
            const size_t cornerCount = mesh.num_face_vertices[face];
            for (size_t c = firstCorner; c < firstCorner + cornerCount && c < mesh.indices.size(); ++c) {
                const tinyobj::index_t& corner = mesh.indices[c];
                AppendTriple(s.positions, attrib.vertices, corner.vertex_index, nullptr);
                if (fileHasNormals) {
                    bool valid = true;
                    AppendTriple(s.normals, attrib.normals, corner.normal_index, &valid);
                    if (!valid) builder.normalsComplete[index] = false;
                }
                s.indices.push_back(static_cast<int>(s.indices.size()));
            }
            firstCorner += cornerCount;
        }
    }
    std::vector<MeshSection> result;
    for (size_t i = 0; i < builder.sections.size(); ++i) {
        MeshSection& s = builder.sections[i];
        if (!builder.normalsComplete[i]) {
            s.normals.clear();
            s.hasNormals = false;
        }
        if (!s.positions.empty() && !s.indices.empty()) result.push_back(std::move(s));
    }
    return result;
}

}  // namespace

std::vector<MeshSection> ReadObjBytes(char* bytes, size_t size, const char* path) {
    FolderMaterialReader materialReader(std::filesystem::path(path).parent_path());
    vokra::model::ObjContents obj;
    std::string reason;
    if (vokra::model::ReadObjText(std::string_view(bytes, size), &materialReader, obj, reason) !=
        vokra::model::ObjRefusal::None) {
        VOKRA_LOG_WARNING("ReadObjFromFile: failed to read '%s': %s", path, reason.c_str());
        return {};
    }
    if (obj.warning.find("Material file [") != std::string::npos) {
        VOKRA_LOG_WARNING("ReadObjFromFile: '%s' names a material library that could not be loaded; its geometry "
                          "will use default colors. %s",
                          path, obj.warning.c_str());
    }
    return SectionsOf(obj.attrib, obj.shapes, obj.materials);
}

namespace {

std::vector<MeshSection> ReadObj(const char* path) {
    // The core's reader refuses what is not a regular file (a FIFO would block a stream's open).
    vokra::Error error;
    vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(path, error);
    if (!error.IsOK()) {
        VOKRA_LOG_WARNING("ReadObjFromFile: failed to read '%s': %s", path,
                          (std::string("Cannot open file [") + path + "]\n").c_str());
        return {};
    }
    return ReadObjBytes(bytes.data(), bytes.size(), path);
}

void AppendNumber(std::string& text, float value) {
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 6);
    text.append(buffer, result.ptr);
}

void AppendNumber(std::string& text, int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

// Past 2^31 vertices the running offset is kept in 64 bits rather than wrapping.
void AppendLine(std::string& text, const char* tag, const auto* values, int64_t offset) {
    text += tag;
    for (int k = 0; k < 3; ++k) {
        if (k != 0) text += ' ';
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*values)>, int>) {
            AppendNumber(text, int64_t{values[k]} + offset);
        } else {
            AppendNumber(text, values[k]);
        }
    }
    text += '\n';
}

}  // namespace

std::vector<MeshSection> ReadObjFromFile(const char* path) {
    if (path == nullptr) return {};
    try {
        return ReadObj(path);
    } catch (const std::exception& e) {
        VOKRA_LOG_WARNING("ReadObjFromFile: failed to read '%s': %s", path, e.what());
        return {};
    }
}

bool WriteObjToFile(const char* path, const std::vector<MeshSection>& sections) {
    if (path == nullptr) return false;
    std::string text = "# Exported by TollVane\n";
    int64_t offset = 1;
    for (const MeshSection& s : sections) {
        for (size_t i = 3; i <= s.positions.size(); i += 3) AppendLine(text, "v ", &s.positions[i - 3], 0);
        for (size_t i = 3; i <= s.indices.size(); i += 3) AppendLine(text, "f ", &s.indices[i - 3], offset);
        offset += static_cast<int64_t>(s.positions.size() / 3);
    }
    return WriteMeshFile(path, vokra::Span<const char>(text.data(), text.size()));
}

}  // namespace vokra_renderer
