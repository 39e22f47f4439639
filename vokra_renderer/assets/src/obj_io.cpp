#include "vokra_renderer/obj_io.h"

#include <algorithm>
#include <cerrno>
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What all the material libraries of one OBJ file may hold together. Libraries are text of a few
// lines per material: a megabyte is thousands of materials, while tinyobjloader keeps over a
// kilobyte per material it reads, so a library of gigabytes would take many times that.
constexpr size_t kMaterialLibraryBytes = size_t{1} << 20;

// The bytes of a regular file of at most `limit` bytes; false for a larger one or a failure.
bool ReadBoundedFile(const std::filesystem::path& file, size_t limit, std::string& bytes, bool& tooLarge) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    tooLarge = ok && static_cast<uint64_t>(info.st_size) > limit;
    ok = ok && !tooLarge;
    if (ok) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return ok;
}

// Reads material libraries by the library's rule for files a model names (ConfinedFile), within
// kMaterialLibraryBytes for all of them; a library it refuses is reported the way tinyobjloader
// reports a missing one, and the faces that would use it get the default colour.
class FolderMaterialReader : public tinyobj::MaterialReader {
public:
    explicit FolderMaterialReader(std::filesystem::path folder) : _folder(std::move(folder)) {}

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* materialMap, std::string* warn, std::string* err) override {
        const std::filesystem::path file = ConfinedFile(_folder, name);
        std::string bytes;
        bool tooLarge = false;
        if (file.empty() || !ReadBoundedFile(file, kMaterialLibraryBytes - _read, bytes, tooLarge)) {
            if (warn != nullptr && tooLarge) {
                *warn += vokra::Format("Material file [ %s ] not read: the material libraries of one OBJ file may "
                                       "hold %zu bytes together\n",
                                       name.c_str(), kMaterialLibraryBytes);
            } else if (warn != nullptr) {
                *warn += "Material file [ " + name + " ] not found in a path : " + _folder.string() + "\n";
            }
            return false;
        }
        _read += bytes.size();
        BytesBuffer buffer(bytes.data(), bytes.size());
        std::istream in(&buffer);
        tinyobj::LoadMtl(materialMap, materials, &in, warn, err);
        return true;
    }

private:
    std::filesystem::path _folder;
    size_t _read = 0;
};

float RoughnessOfShininess(double shininess) {
    return std::min(1.0f, std::max(0.0f, std::sqrt(2.0f / (static_cast<float>(shininess) + 2.0f))));
}

// Sections in the order their materials are first met, each sized once for all its corners and
// filled face by face: on files of tens of millions of corners, arrays that grow (by copies, or
// by a push per value) cost more than the corners' copy itself.
class SectionBuilder {
public:
    SectionBuilder(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::material_t>& materials)
        : _attrib(attrib), _materials(materials), _fileHasNormals(!attrib.normals.empty()) {}

    // Corners of each material id, counted before any is copied.
    void CountCorners(const std::vector<tinyobj::shape_t>& shapes) {
        int runMaterialId = -1;
        size_t runCorners = 0;
        for (const tinyobj::shape_t& shape : shapes) {
            const tinyobj::mesh_t& mesh = shape.mesh;
            size_t firstCorner = 0;
            for (size_t face = 0; face < mesh.num_face_vertices.size(); ++face) {
                const int materialId = face < mesh.material_ids.size() ? mesh.material_ids[face] : -1;
                if (materialId != runMaterialId) {
                    if (runCorners != 0) _cornersOfMaterial[runMaterialId] += runCorners;
                    runMaterialId = materialId;
                    runCorners = 0;
                }
                const size_t end = std::min<size_t>(firstCorner + mesh.num_face_vertices[face], mesh.indices.size());
                runCorners += end - std::min(firstCorner, end);
                firstCorner += mesh.num_face_vertices[face];
            }
        }
        if (runCorners != 0) _cornersOfMaterial[runMaterialId] += runCorners;
    }

    // One face's corners into the section of its material, which is made when first met.
    void AddFace(int materialId, const tinyobj::index_t* corners, size_t count) {
        const size_t index = SectionFor(materialId);
        if (count == 0) return;
        MeshSection& s = _sections[index];
        size_t& written = _cornersWritten[index];
        if (s.indices.size() - written < count) Resize(s, written + count);
        if (!WriteCorners(s, written, corners, count)) _normalsComplete[index] = false;
        written += count;
    }

    std::vector<MeshSection> Finish() {
        std::vector<MeshSection> result;
        for (size_t i = 0; i < _sections.size(); ++i) {
            MeshSection& s = _sections[i];
            Resize(s, _cornersWritten[i]);
            if (!_normalsComplete[i]) {
                s.normals.clear();
                s.hasNormals = false;
            }
            if (!s.positions.empty() && !s.indices.empty()) result.push_back(std::move(s));
        }
        return result;
    }

private:
    size_t SectionFor(int materialId) {
        // Files give their faces in long runs of one material: most faces need no lookup.
        if (_lastSection != SIZE_MAX && materialId == _lastMaterialId) return _lastSection;
        _lastMaterialId = materialId;
        _lastSection = FindOrAddSection(materialId);
        return _lastSection;
    }

    size_t FindOrAddSection(int materialId) {
        const auto found = _sectionOfMaterial.find(materialId);
        if (found != _sectionOfMaterial.end()) return found->second;
        MeshSection s;
        s.hasNormals = _fileHasNormals;
        Resize(s, _cornersOfMaterial[materialId]);
        if (materialId >= 0 && static_cast<size_t>(materialId) < _materials.size()) {
            const tinyobj::material_t& m = _materials[static_cast<size_t>(materialId)];
            for (int k = 0; k < 3; ++k) s.baseColor[k] = static_cast<float>(m.diffuse[k]);
            s.baseColor[3] = static_cast<float>(m.dissolve);
            s.roughness = RoughnessOfShininess(m.shininess);
        }
        _sections.push_back(std::move(s));
        _normalsComplete.push_back(true);
        _cornersWritten.push_back(0);
        _sectionOfMaterial.emplace(materialId, _sections.size() - 1);
        return _sections.size() - 1;
    }

    void Resize(MeshSection& s, size_t corners) const {
        s.indices.resize(corners);
        s.positions.resize(3 * corners);
        if (_fileHasNormals) s.normals.resize(3 * corners);
    }

    // The corners at corner `first` of the section; false when one of them lacks its normal.
    bool WriteCorners(MeshSection& s, size_t first, const tinyobj::index_t* corners, size_t count) const {
        int* const indices = s.indices.data() + first;
        float* const positions = s.positions.data() + 3 * first;
        for (size_t k = 0; k < count; ++k) {
            CopyTriple(positions + 3 * k, _attrib.vertices, corners[k].vertex_index);
            indices[k] = static_cast<int>(first + k);
        }
        if (!_fileHasNormals) return true;
        float* const normals = s.normals.data() + 3 * first;
        bool complete = true;
        for (size_t k = 0; k < count; ++k) {
            complete &= CopyTriple(normals + 3 * k, _attrib.normals, corners[k].normal_index);
        }
        return complete;
    }

    // The triple at index i of a flat array, or zeros when it lies outside (false then).
    static bool CopyTriple(float* out, const std::vector<tinyobj::real_t>& values, int index) {
        if (index >= 0 && 3 * static_cast<size_t>(index) + 2 < values.size()) {
            const tinyobj::real_t* triple = values.data() + 3 * static_cast<size_t>(index);
            for (size_t k = 0; k < 3; ++k) out[k] = static_cast<float>(triple[k]);
            return true;
        }
        std::fill_n(out, 3, 0.0f);
        return false;
    }

    const tinyobj::attrib_t& _attrib;
    const std::vector<tinyobj::material_t>& _materials;
    const bool _fileHasNormals;
    std::vector<MeshSection> _sections;
    std::vector<bool> _normalsComplete;
    std::vector<size_t> _cornersWritten;
    std::unordered_map<int, size_t> _sectionOfMaterial;
    std::unordered_map<int, size_t> _cornersOfMaterial;
    int _lastMaterialId = 0;
    size_t _lastSection = SIZE_MAX;
};

std::vector<MeshSection> SectionsOf(const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes,
                                    const std::vector<tinyobj::material_t>& materials) {
    SectionBuilder builder(attrib, materials);
    builder.CountCorners(shapes);
    for (const tinyobj::shape_t& shape : shapes) {
        const tinyobj::mesh_t& mesh = shape.mesh;
        size_t firstCorner = 0;
        for (size_t face = 0; face < mesh.num_face_vertices.size(); ++face) {
            const int materialId = face < mesh.material_ids.size() ? mesh.material_ids[face] : -1;
            const size_t end = std::min<size_t>(firstCorner + mesh.num_face_vertices[face], mesh.indices.size());
            const size_t first = std::min(firstCorner, end);
            builder.AddFace(materialId, mesh.indices.data() + first, end - first);
            firstCorner += mesh.num_face_vertices[face];
        }
    }
    return builder.Finish();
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
