/*
 * Turns mesh sections into the bytes of a binary glTF 2.0 file, and can pass them on to be written
 * to disk. Layout chooses the sections to keep and gives them byte ranges and accessor numbers;
 * ComposeJson then describes that plan as JSON, and BuildGlbFromMeshSections copies the arrays to
 * the planned offsets. The description and the copy depend on the same WrittenSection records, so
 * a change of placement or numbering has to keep these three in step. The scene is a single node
 * and mesh, with one primitive and one material for each section written.
 */
#include "vokra_renderer/glb_writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "mesh_file_write.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra_renderer {

namespace {

// Offsets count from the start of the binary chunk's data, not from the start of the file.
struct Range {
    size_t offset = 0;
    size_t length = 0;
};

// A kept section and its place in the output. It points into the caller's vector, which must stay
// unchanged until the bytes are built; min and max hold nothing until MinMax fills them.
struct WrittenSection {
    const MeshSection* section = nullptr;
    size_t vertexCount = 0;
    size_t indexCount = 0;
    bool withNormals = false;
    // Numbers run positions, normals if written, indices. A section with normals followed by one
    // without gets 0, 1, 2 and then 3, 4. Buffer views use the same numbers as accessors.
    size_t firstAccessor = 0;
    float min[3];
    float max[3];
    Range positions, normals, indices;
};

// Appends numbers as "%zu" and "%.9g" would print them in the C locale.
class JsonText {
public:
    explicit JsonText(size_t reserve) { _text.reserve(reserve); }

    JsonText& operator<<(std::string_view fragment) {
        _text.append(fragment);
        return *this;
    }
    JsonText& operator<<(size_t value) {
        // The largest 64-bit value has 20 digits. to_chars adds no terminator, so result.ptr marks
        // the end of the text.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        _text.append(buffer, result.ptr);
        return *this;
    }
    JsonText& operator<<(float value) {
        char buffer[32];
        // Nine significant digits are enough for a float to read back as the same value: 0.1f
        // becomes 0.100000001.
        const auto result =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::general, 9);
        _text.append(buffer, result.ptr);
        return *this;
    }

    const std::string& Text() const { return _text; }

private:
    std::string _text;
};

// Needs at least one vertex, or the bounds stay inverted as they start; Layout skips sections with
// fewer than three position values.
void MinMax(const MeshSection& s, size_t vertexCount, float (&min)[3], float (&max)[3]) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis) {
        min[axis] = kLargest;
        max[axis] = -kLargest;
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        for (size_t axis = 0; axis < 3; ++axis) {
            const float c = s.positions[3 * v + axis];
            if (c < min[axis]) min[axis] = c;
            if (c > max[axis]) max[axis] = c;
        }
    }
}

// Places the written sections' arrays one after another in the binary buffer.
std::vector<WrittenSection> Layout(const std::vector<MeshSection>& sections, size_t& bufferLength) {
    std::vector<WrittenSection> written;
    bufferLength = 0;
    size_t accessor = 0;
    for (const MeshSection& s : sections) {
        // Whole triangles only, as every other reader of a section takes them: a primitive of one
        // or two indices ends the process inside Filament ("Triangle count is required").
        const size_t indexCount = s.indices.size() - s.indices.size() % 3;
        // A skipped section takes no accessor or material number, so the numbers in the JSON
        // follow the written sections, not the input.
        if (s.positions.size() < 3 || indexCount == 0) continue;
        // If the assertion lets execution continue, normals of the wrong length are left out and
        // the section is written without them.
        const bool normalsMatch = !s.hasNormals || s.normals.size() == s.positions.size();
        VOKRA_ASSERT_MSG(!s.hasNormals || s.normals.size() == s.positions.size(),
                         "MeshSection.hasNormals is set but normals do not match positions");
        WrittenSection w;
        w.section = &s;
        w.vertexCount = s.positions.size() / 3;
        w.indexCount = indexCount;
        w.withNormals = s.hasNormals && normalsMatch;
        w.firstAccessor = accessor;
        MinMax(s, w.vertexCount, w.min, w.max);
        // Values are 4 bytes wide, so ranges stay 4-byte aligned without padding. Three vertices
        // with normals and three indices take 36 bytes at 0, 36 at 36 and 12 at 72; the next
        // section starts at 84.
        w.positions = {bufferLength, s.positions.size() * 4};
        bufferLength += w.positions.length;
        w.normals = {bufferLength, w.withNormals ? s.normals.size() * 4 : 0};
        bufferLength += w.normals.length;
        w.indices = {bufferLength, indexCount * 4};
        bufferLength += w.indices.length;
        // Must equal the number of accessors and buffer views that ComposeJson emits for the
        // section.
        accessor += w.withNormals ? 3 : 2;
        written.push_back(w);
    }
    return written;
}

template <typename Each>
void List(JsonText& json, const std::vector<WrittenSection>& written, const Each& each) {
    for (size_t i = 0; i < written.size(); ++i) {
        if (i != 0) json << ",";
        each(i, written[i]);
    }
}

std::string ComposeJson(const std::vector<WrittenSection>& written, size_t bufferLength) {
    JsonText json(1024 + 768 * written.size());
    json << R"({"asset":{"version":"2.0","generator":"vokra_renderer"},"scene":0,"scenes":[{"nodes":[0]}],)"
         << R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[)";
    // The position i in written doubles as the material number, which holds because the materials
    // below are listed in the same order.
    List(json, written, [&](size_t i, const WrittenSection& w) {
        json << R"({"attributes":{"POSITION":)" << w.firstAccessor;
        if (w.withNormals) json << R"(,"NORMAL":)" << w.firstAccessor + 1;
        json << R"(},"indices":)" << w.firstAccessor + (w.withNormals ? 2 : 1) << R"(,"material":)" << i << "}";
    });
    json << R"(]}],"materials":[)";
    List(json, written, [&](size_t, const WrittenSection& w) {
        const MeshSection& s = *w.section;
        json << R"({"pbrMetallicRoughness":{"baseColorFactor":[)" << s.baseColor[0] << "," << s.baseColor[1] << ","
             << s.baseColor[2] << "," << s.baseColor[3] << R"(],"metallicFactor":)" << s.metallic
             << R"(,"roughnessFactor":)" << s.roughness << R"(},"doubleSided":true})";
    });
    json << R"(],"accessors":[)";
    // The order here has to follow firstAccessor: positions, then normals if present, then
    // indices.
    List(json, written, [&](size_t, const WrittenSection& w) {
        json << R"({"bufferView":)" << w.firstAccessor << R"(,"componentType":5126,"count":)" << w.vertexCount
             << R"(,"type":"VEC3","min":[)" << w.min[0] << "," << w.min[1] << "," << w.min[2] << R"(],"max":[)"
             << w.max[0] << "," << w.max[1] << "," << w.max[2] << "]}";
        if (w.withNormals) {
            json << R"(,{"bufferView":)" << w.firstAccessor + 1 << R"(,"componentType":5126,"count":)"
                 << w.vertexCount << R"(,"type":"VEC3"})";
        }
        json << R"(,{"bufferView":)" << w.firstAccessor + (w.withNormals ? 2 : 1)
             << R"(,"componentType":5125,"count":)" << w.indexCount << R"(,"type":"SCALAR"})";
    });
    json << R"(],"bufferViews":[)";
    // No byteStride is given, which tells a reader that the elements are tightly packed, as
    // PutArray leaves them.
    const auto view = [&json](const Range& range) {
        json << R"({"buffer":0,"byteOffset":)" << range.offset << R"(,"byteLength":)" << range.length << "}";
    };
    List(json, written, [&](size_t, const WrittenSection& w) {
        view(w.positions);
        if (w.withNormals) {
            json << ",";
            view(w.normals);
        }
        json << ",";
        view(w.indices);
    });
    json << R"(],"buffers":[{"byteLength":)" << bufferLength << "}]}";
    return json.Text();
}

size_t RoundUp4(size_t n) { return (n + 3) & ~size_t{3}; }

// Stores the low byte first on any host, as GLB requires: 2 becomes the bytes 2, 0, 0, 0.
void PutU32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<unsigned char>(value >> (8 * k));
}

template <typename T>
void PutArray(std::vector<unsigned char>& bytes, size_t at, const std::vector<T>& values, size_t byteLength) {
    static_assert(sizeof(T) == 4, "the buffer holds 4-byte values");
    // byteLength may be shorter than the vector, which is how leftover indices of an incomplete
    // triangle are dropped. Zero skips the copy, as for a section written without normals.
    if (byteLength != 0) std::memcpy(bytes.data() + at, values.data(), byteLength);
}

}  // namespace

std::vector<unsigned char> BuildGlbFromMeshSections(const std::vector<MeshSection>& sections) {
    size_t bufferLength = 0;
    const std::vector<WrittenSection> written = Layout(sections, bufferLength);
    if (written.empty()) return {};
    const std::string json = ComposeJson(written, bufferLength);
    const size_t jsonChunk = RoundUp4(json.size());
    const size_t binChunk = RoundUp4(bufferLength);
    // The 28 bytes are the 12-byte file header and two 8-byte chunk headers. With 1001 bytes of
    // JSON and 84 of data, the JSON chunk takes 1004 and the total is 1116.
    const size_t total = 28 + jsonChunk + binChunk;

    std::vector<unsigned char> bytes(total, 0);
    std::memcpy(bytes.data(), "glTF", 4);
    PutU32(bytes, 4, 2);
    PutU32(bytes, 8, static_cast<uint32_t>(total));
    PutU32(bytes, 12, static_cast<uint32_t>(jsonChunk));
    std::memcpy(bytes.data() + 16, "JSON", 4);
    std::memcpy(bytes.data() + 20, json.data(), json.size());
    // GLB pads the JSON chunk with spaces and the binary chunk with zeros; the zeros are already
    // there from the vector's fill.
    std::memset(bytes.data() + 20 + json.size(), ' ', jsonChunk - json.size());
    PutU32(bytes, 20 + jsonChunk, static_cast<uint32_t>(binChunk));
    std::memcpy(bytes.data() + 24 + jsonChunk, "BIN\0", 4);
    const size_t bin = 28 + jsonChunk;
    for (const WrittenSection& w : written) {
        PutArray(bytes, bin + w.positions.offset, w.section->positions, w.positions.length);
        PutArray(bytes, bin + w.normals.offset, w.section->normals, w.normals.length);
        PutArray(bytes, bin + w.indices.offset, w.section->indices, w.indices.length);
    }
    return bytes;
}

// Nothing is written for a null path or when no section has a whole triangle to give; otherwise
// the result is that of WriteMeshFile.
bool WriteGlbToFile(const char* path, const std::vector<MeshSection>& sections) {
    if (path == nullptr) return false;
    const std::vector<unsigned char> bytes = BuildGlbFromMeshSections(sections);
    if (bytes.empty()) return false;
    return WriteMeshFile(path, vokra::Span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vokra_renderer
