#include "vokra_renderer/glb_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "confined_file.h"
#include "glb_reader_detail.h"
#include "gltf_data.h"
#include "gltf_decode.h"
#include "gltf_json.h"
#include "vazoreva/json_text.h"
#include "vokra_core/utils/allocator.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/glb_container.h"
#include "vokra_renderer/section_budget.h"

namespace vokra_renderer {

namespace {

using gltf::Document;
using gltf::MemberOf;

// ---------------------------------------------------------------------------------------------
// What the JSON says before tinygltf reads it

// A GLB's chunks, or the whole input as JSON text.
struct Container {
    bool binary = false;
    std::string_view json;
    const unsigned char* bin = nullptr;  // every chunk after the JSON chunk, headers included
    size_t binSize = 0;
};

bool SplitContainer(const unsigned char* bytes, size_t size, Container& c) {
    if (!gltf::IsGlb(bytes, size)) {
        c.json = std::string_view(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    c.binary = true;
    gltf::GlbChunks chunks;
    if (gltf::SplitGlb(bytes, size, chunks) != gltf::GlbCheck::Ok) return false;
    c.json = chunks.json;
    c.bin = chunks.rest;
    c.binSize = chunks.restSize;
    return true;
}

// What tinygltf would read as nothing, in silence: glTF 1.0, which lays meshes and materials out
// otherwise (gltfio's parser refuses a version below 2), and lists of the document or of a mesh's
// primitives given as something other than arrays.
bool ReadsAsNothing(const picojson::value& root) {
    const picojson::value* asset = MemberOf(root, "asset");
    const picojson::value* version = asset != nullptr ? MemberOf(*asset, "version") : nullptr;
    if (version != nullptr && version->is<std::string>()) {
        const std::string& text = version->get<std::string>();
        int major = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), major);
        if (ec == std::errc() && major < 2) return true;
    }
    for (const char* list : {"accessors", "animations", "buffers", "bufferViews", "cameras", "images", "materials",
                             "meshes", "nodes", "samplers", "scenes", "skins", "textures"}) {
        const picojson::value* member = MemberOf(root, list);
        if (member != nullptr && !member->is<picojson::array>()) return true;
    }
    const picojson::value* meshes = MemberOf(root, "meshes");
    if (meshes == nullptr) return false;
    for (const picojson::value& mesh : meshes->get<picojson::array>()) {
        const picojson::value* primitives = MemberOf(mesh, "primitives");
        if (primitives != nullptr && !primitives->is<picojson::array>()) return true;
    }
    return false;
}

std::vector<bool> MaterialsWithPbr(const picojson::value& root) {
    std::vector<bool> result;
    const picojson::value* materials = MemberOf(root, "materials");
    if (materials == nullptr || !materials->is<picojson::array>()) return result;
    for (const picojson::value& m : materials->get<picojson::array>()) result.push_back(MemberOf(m, "pbrMetallicRoughness") != nullptr);
    return result;
}

// tinygltf 2.7 knows nothing of meshopt fallback buffers and fails on them (they have no data of
// their own). Nothing reads them, so each gets a stand-in of four zero bytes. Returns whether any
// buffer was changed.
bool ReplaceMeshoptFallbacks(picojson::value& root) {
    if (!root.is<picojson::object>()) return false;
    picojson::object& o = root.get<picojson::object>();
    const auto buffers = o.find("buffers");
    if (buffers == o.end() || !buffers->second.is<picojson::array>()) return false;
    bool changed = false;
    for (picojson::value& buffer : buffers->second.get<picojson::array>()) {
        const picojson::value* ext = MemberOf(buffer, "extensions");
        const picojson::value* meshopt = ext != nullptr ? MemberOf(*ext, "EXT_meshopt_compression") : nullptr;
        const picojson::value* fallback = meshopt != nullptr ? MemberOf(*meshopt, "fallback") : nullptr;
        if (fallback == nullptr || !fallback->is<bool>() || !fallback->get<bool>() || MemberOf(buffer, "uri") != nullptr) {
            continue;
        }
        picojson::object& b = buffer.get<picojson::object>();
        b["uri"] = picojson::value("data:application/octet-stream;base64,AAAAAA==");
        b["byteLength"] = picojson::value(int64_t{4});
        changed = true;
    }
    return changed;
}

// tinygltf 2.7 also refuses a primitive whose indices accessor has no buffer view, as every
// Draco-compressed primitive has. Such primitives lose their "indices" member on the way in and get
// it back afterwards.
struct HiddenIndices {
    size_t mesh, primitive;
    int64_t accessor;
};

std::vector<HiddenIndices> HideIndicesWithoutViews(picojson::value& root) {
    std::vector<HiddenIndices> hidden;
    if (!root.is<picojson::object>()) return hidden;
    const picojson::value* accessors = MemberOf(root, "accessors");
    const auto meshes = root.get<picojson::object>().find("meshes");
    if (accessors == nullptr || !accessors->is<picojson::array>() || meshes == root.get<picojson::object>().end() ||
        !meshes->second.is<picojson::array>()) {
        return hidden;
    }
    const picojson::array& accessorList = accessors->get<picojson::array>();
    picojson::array& meshList = meshes->second.get<picojson::array>();
    for (size_t m = 0; m < meshList.size(); ++m) {
        if (!meshList[m].is<picojson::object>()) continue;
        picojson::object& mesh = meshList[m].get<picojson::object>();
        const auto primitives = mesh.find("primitives");
        if (primitives == mesh.end() || !primitives->second.is<picojson::array>()) continue;
        picojson::array& primitiveList = primitives->second.get<picojson::array>();
        for (size_t p = 0; p < primitiveList.size(); ++p) {
            if (!primitiveList[p].is<picojson::object>()) continue;
            picojson::object& primitive = primitiveList[p].get<picojson::object>();
            const auto indices = primitive.find("indices");
            if (indices == primitive.end() || !indices->second.is<int64_t>()) continue;
            const int64_t accessor = indices->second.get<int64_t>();
            if (accessor < 0 || static_cast<uint64_t>(accessor) >= accessorList.size() ||
                MemberOf(accessorList[static_cast<size_t>(accessor)], "bufferView") != nullptr) {
                continue;
            }
            hidden.push_back({m, p, accessor});
            primitive.erase(indices);
        }
    }
    return hidden;
}

// What a load reads: the bytes, and the block holding them when the load may write over them and
// release them once tinygltf has taken its copies (a file read for this load alone), with room
// bytes of the block's own in front of them.
struct Input {
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    vokra::DynamicArray<char>* block = nullptr;
    size_t room = 0;
};

// Room for the JSON written anew, which grows where numbers take all 17 digits: one page, enough
// for the accessors and materials of a few meshes; a JSON that grows more is joined with a copy
// of the binary chunk instead. The room comes on top of every file's block, so it stays small:
// with 64 KiB, the blocks of one read of a 24 MB file came to just more than glibc's heap keeps
// at its top between reads, and every read faulted its 50 MB in afresh.
constexpr size_t kRoomInFront = 4096;

// Gives every block room bytes in front of it, so that a GLB's header and JSON written anew can
// go before its binary chunk in the same block.
class RoomInFront final : public vokra::Allocator {
public:
    explicit RoomInFront(size_t room) : _room(room) {}

protected:
    void* do_allocate(size_t bytes, size_t alignment) override {
        return static_cast<char*>(vokra::GetDefaultAllocator()->allocate(bytes + _room, alignment)) + _room;
    }
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override {
        vokra::GetDefaultAllocator()->deallocate(static_cast<char*>(pointer) - _room, bytes + _room, alignment);
    }
    bool do_is_equal(const Allocator& other) const override { return this == &other; }

private:
    size_t _room;
};

// The bytes tinygltf gets: the JSON written anew from one parse (every key once, escapes
// decoded), so that what tinygltf checks is what any later reader of that text sees, whatever
// its rules for duplicate keys and escapes; with the stand-ins.
struct Prepared {
    std::vector<unsigned char> rewritten;
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    bool binary = false;
    std::vector<bool> materialHasPbr;
    std::vector<HiddenIndices> hiddenIndices;
};

// Parses the JSON once with a nesting limit (tinygltf's parser has none) and learns what tinygltf
// does not keep; the tree as parsed goes to parsed when it is not null. False: not a glTF document.
bool Prepare(const Input& input, Prepared& p, picojson::value* parsed) {
    const unsigned char* bytes = input.bytes;
    const size_t size = input.size;
    Container c;
    if (!SplitContainer(bytes, size, c)) return false;
    picojson::value root;
    std::string error;
    if (!VAzoreva::detail::ParseJson(c.json.data(), c.json.data() + c.json.size(), root, error) ||
        !root.is<picojson::object>() || ReadsAsNothing(root)) {
        return false;
    }
    if (parsed != nullptr) *parsed = root;
    p.binary = c.binary;
    p.materialHasPbr = MaterialsWithPbr(root);
    ReplaceMeshoptFallbacks(root);
    p.hiddenIndices = HideIndicesWithoutViews(root);
    const std::string json = VAzoreva::detail::WriteJson(root, false);
    const size_t head = gltf::GlbHeadSize(json);
    const size_t before = c.binary ? static_cast<size_t>(c.bin - bytes) : 0;
    if (c.binary && input.block != nullptr && head <= before + input.room) {
        // Over the old header and JSON, which the tree has replaced, and ending where the binary
        // chunk starts: the chunk, mostly the whole file, is not copied.
        unsigned char* start = reinterpret_cast<unsigned char*>(input.block->data()) + before - head;
        gltf::WriteGlbHead(json, c.binSize, start);
        p.bytes = start;
        p.size = head + c.binSize;
    } else {
        if (c.binary) {
            p.rewritten = gltf::JoinGlb(json, c.bin, c.binSize);
        } else {
            p.rewritten.assign(json.begin(), json.end());
        }
        p.bytes = p.rewritten.data();
        p.size = p.rewritten.size();
    }
    return size <= UINT_MAX && p.size <= UINT_MAX;
}

// ---------------------------------------------------------------------------------------------
// Files tinygltf may open: those that ConfinedFile allows in the glTF's own folder

struct FolderAccess {
    std::filesystem::path folder;  // absolute, lexically normal
    bool refused = false;
};

// tinygltf gives the folder joined with the decoded URI.
bool InsideFolder(const std::string& file, FolderAccess& access) {
    const std::string prefix = access.folder.string() + "/";
    const bool inside = file.size() > prefix.size() && file.compare(0, prefix.size(), prefix) == 0 &&
                        !ConfinedFile(access.folder, file.substr(prefix.size())).empty();
    if (!inside) access.refused = true;
    return inside;
}

bool FileExistsInFolder(const std::string& file, void* user) { return InsideFolder(file, *static_cast<FolderAccess*>(user)); }

std::string KeepPath(const std::string& path, void*) { return path; }

bool ReadFileInFolder(std::vector<unsigned char>* out, std::string* err, const std::string& file, void* user) {
    auto& access = *static_cast<FolderAccess*>(user);
    if (!InsideFolder(file, access)) {
        if (err != nullptr) *err += "refused: not a file inside the glTF's folder";
        return false;
    }
    vokra::Error error;
    const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(file, error);
    if (!error.IsOK()) {
        access.refused = true;
        return false;
    }
    out->assign(bytes.begin(), bytes.end());
    return true;
}

bool WriteNothing(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Images are not decoded; their bytes are kept only when someone asks for them.
bool KeepImage(tinygltf::Image*, const int index, std::string*, std::string*, int, int, const unsigned char* bytes,
               int size, void* user) {
    if (user != nullptr && size > 0) {
        (*static_cast<gltf::ImageBytes*>(user))[index].assign(bytes, bytes + size);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Node transforms (column-major 4x4, m[column * 4 + row])

using Matrix = std::array<float, 16>;

Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
            m[c * 4 + r] = sum;
        }
    }
    return m;
}

Matrix LocalMatrix(const tinygltf::Node& node) {
    Matrix m{};
    if (node.matrix.size() == 16) {
        for (size_t k = 0; k < 16; ++k) m[k] = static_cast<float>(node.matrix[k]);
        return m;
    }
    float t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
    if (node.translation.size() == 3) for (size_t k = 0; k < 3; ++k) t[k] = static_cast<float>(node.translation[k]);
    if (node.scale.size() == 3) for (size_t k = 0; k < 3; ++k) s[k] = static_cast<float>(node.scale[k]);
    if (node.rotation.size() == 4) for (size_t k = 0; k < 4; ++k) q[k] = static_cast<float>(node.rotation[k]);
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                        2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                        2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    }
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
    return m;
}

// The nodes reached from the roots (nodes without a parent), each after its parent: one pass over
// the hierarchy however deep it is.
std::vector<int> FromTheRoots(const tinygltf::Model& model, const std::vector<int>& parents) {
    std::vector<int> order;
    order.reserve(parents.size());
    for (size_t n = 0; n < parents.size(); ++n) {
        if (parents[n] == -1) order.push_back(static_cast<int>(n));
    }
    for (size_t next = 0; next < order.size(); ++next) {
        for (int child : model.nodes[static_cast<size_t>(order[next])].children) order.push_back(child);
    }
    return order;
}

// Each node's parent, or false when a child index is invalid, a node has two parents, or the
// hierarchy has a loop (whose nodes no root reaches).
bool Parents(const tinygltf::Model& model, std::vector<int>& parents) {
    const int count = static_cast<int>(model.nodes.size());
    parents.assign(model.nodes.size(), -1);
    for (int n = 0; n < count; ++n) {
        for (int child : model.nodes[static_cast<size_t>(n)].children) {
            if (child < 0 || child >= count || parents[static_cast<size_t>(child)] != -1 || child == n) return false;
            parents[static_cast<size_t>(child)] = n;
        }
    }
    return FromTheRoots(model, parents).size() == model.nodes.size();
}

// Every node's world matrix, each composed once from its parent's.
std::vector<Matrix> WorldMatrices(const tinygltf::Model& model, const std::vector<int>& parents) {
    std::vector<Matrix> world(model.nodes.size());
    for (int n : FromTheRoots(model, parents)) {
        const size_t node = static_cast<size_t>(n);
        const Matrix local = LocalMatrix(model.nodes[node]);
        world[node] = parents[node] == -1 ? local : Multiply(world[static_cast<size_t>(parents[node])], local);
    }
    return world;
}

void Transform(MeshSection& s, const Matrix& m) {
    for (size_t i = 0; i + 2 < s.positions.size(); i += 3) {
        const float x = s.positions[i], y = s.positions[i + 1], z = s.positions[i + 2];
        s.positions[i] = m[0] * x + m[4] * y + m[8] * z + m[12];
        s.positions[i + 1] = m[1] * x + m[5] * y + m[9] * z + m[13];
        s.positions[i + 2] = m[2] * x + m[6] * y + m[10] * z + m[14];
    }
    // Without a branch, so that the compiler can take several normals at once: dividing by 1
    // (a zero or NaN normal, or one already of unit length) gives back every bit as it was.
    float* n = s.normals.data();
    for (size_t v = 0; v < s.normals.size() / 3; ++v, n += 3) {
        const float x = n[0], y = n[1], z = n[2];
        const float a = m[0] * x + m[4] * y + m[8] * z;
        const float b = m[1] * x + m[5] * y + m[9] * z;
        const float c = m[2] * x + m[6] * y + m[10] * z;
        const float squared = a * a + b * b + c * c;
        const float length = squared > 0 ? std::sqrt(squared) : 1.0f;
        n[0] = a / length;
        n[1] = b / length;
        n[2] = c / length;
    }
}

// ---------------------------------------------------------------------------------------------
// Primitives into sections

std::optional<MeshSection> DropPrimitive(const std::string& problem) {
    VOKRA_LOG_WARNING("ReadGlb: primitive dropped: %s.", problem.c_str());
    return std::nullopt;
}

// The first index, in order, that names no vertex (indices hold the unpacked 32-bit values).
// In the common case, all inside, the unpacking's highest value answers without a pass here.
std::optional<uint32_t> FirstIndexOutside(const std::vector<int>& indices, uint32_t highest, size_t vertexCount) {
    if (indices.empty() || highest < vertexCount) return std::nullopt;
    for (const int index : indices) {
        if (static_cast<uint32_t>(index) >= vertexCount) return static_cast<uint32_t>(index);
    }
    return std::nullopt;
}

std::optional<MeshSection> MeshSectionFromPrimitive(const Document& document, const tinygltf::Primitive& primitive) {
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES || primitive.attributes.empty()) return std::nullopt;
    const auto position = primitive.attributes.find("POSITION");
    if (position == primitive.attributes.end()) return std::nullopt;
    MeshSection s;
    std::string problem;
    if (!gltf::UnpackFloats(document, position->second, s.positions, problem)) return DropPrimitive(problem);
    const auto normal = primitive.attributes.find("NORMAL");
    if (normal != primitive.attributes.end()) {
        std::vector<float> normals;
        if (!gltf::UnpackFloats(document, normal->second, normals, problem)) return DropPrimitive(problem);
        if (normals.size() == s.positions.size()) {
            s.normals = std::move(normals);
            s.hasNormals = true;
        }
    }
    const size_t vertexCount = s.positions.size() / 3;
    if (primitive.indices >= 0) {
        uint32_t highest = 0;
        if (!gltf::UnpackIndices(document, primitive.indices, s.indices, highest, problem)) return DropPrimitive(problem);
        if (const std::optional<uint32_t> outside = FirstIndexOutside(s.indices, highest, vertexCount)) {
            return DropPrimitive(vokra::Format("index %u is outside its %zu vertices", *outside, vertexCount));
        }
    } else {
        if (vertexCount > static_cast<size_t>(INT_MAX)) return DropPrimitive("too many vertices to index");
        s.indices.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) s.indices[i] = static_cast<int>(i);
    }
    const int material = primitive.material;
    if (material >= 0 && static_cast<size_t>(material) < document.model.materials.size() &&
        static_cast<size_t>(material) < document.materialHasPbr.size() && document.materialHasPbr[static_cast<size_t>(material)]) {
        const tinygltf::PbrMetallicRoughness& pbr = document.model.materials[static_cast<size_t>(material)].pbrMetallicRoughness;
        for (size_t k = 0; k < 4 && k < pbr.baseColorFactor.size(); ++k) s.baseColor[k] = static_cast<float>(pbr.baseColorFactor[k]);
        s.metallic = static_cast<float>(pbr.metallicFactor);
        s.roughness = static_cast<float>(pbr.roughnessFactor);
    }
    if (s.positions.empty() || s.indices.empty()) return std::nullopt;
    return s;
}

bool MeshExists(const tinygltf::Model& model, int mesh) { return mesh >= 0 && static_cast<size_t>(mesh) < model.meshes.size(); }

// Turns meshes into sections once each, however many nodes use them, and keeps count of every
// section byte it makes against the budget.
class SectionMaker {
public:
    SectionMaker(const Document& document, std::vector<size_t> uses, size_t budget)
        : _document(document), _uses(std::move(uses)), _cache(_uses.size()), _spending(budget) {}

    // Appends the mesh's sections, placed by the world matrix when there is one; false when the
    // budget would be passed.
    bool Append(int mesh, const Matrix* world, std::vector<MeshSection>& result) {
        const size_t m = static_cast<size_t>(mesh);
        if (!_cache[m] && !Unpack(m)) return false;
        const bool last = --_uses[m] == 0;
        for (MeshSection& cached : *_cache[m]) {
            result.push_back(last ? std::move(cached) : cached);
            if (world != nullptr) Transform(result.back(), *world);
        }
        if (last) _cache[m].reset();
        return true;
    }

private:
    // The mesh's sections, and every copy its other uses will take, paid for at once.
    bool Unpack(size_t m) {
        _cache[m].emplace();
        size_t meshBytes = 0;
        for (const tinygltf::Primitive& primitive : _document.model.meshes[m].primitives) {
            std::optional<MeshSection> s = MeshSectionFromPrimitive(_document, primitive);
            if (!s) continue;
            if (!_spending.Spend(SectionBytes(*s))) return false;
            meshBytes += SectionBytes(*s);
            _cache[m]->push_back(std::move(*s));
        }
        size_t copies = 0;
        return !__builtin_mul_overflow(_uses[m] - 1, meshBytes, &copies) && _spending.Spend(copies);
    }

    const Document& _document;
    std::vector<size_t> _uses;
    std::vector<std::optional<std::vector<MeshSection>>> _cache;
    SectionSpending _spending;
};

bool Sections(const Document& document, const std::vector<int>& parents, size_t budget, std::vector<MeshSection>& result) {
    const tinygltf::Model& model = document.model;
    std::vector<size_t> uses(model.meshes.size(), 0);
    for (const tinygltf::Node& node : model.nodes) {
        if (MeshExists(model, node.mesh)) ++uses[static_cast<size_t>(node.mesh)];
    }
    const bool anyNodeMesh = std::any_of(uses.begin(), uses.end(), [](size_t n) { return n != 0; });
    if (!anyNodeMesh) std::fill(uses.begin(), uses.end(), size_t{1});
    SectionMaker maker(document, std::move(uses), budget);
    const std::vector<Matrix> world = anyNodeMesh ? WorldMatrices(model, parents) : std::vector<Matrix>();
    for (size_t n = 0; n < model.nodes.size() && anyNodeMesh; ++n) {
        if (!MeshExists(model, model.nodes[n].mesh)) continue;
        if (!maker.Append(model.nodes[n].mesh, &world[n], result)) return false;
    }
    for (size_t m = 0; m < model.meshes.size() && !anyNodeMesh; ++m) {
        if (!maker.Append(static_cast<int>(m), nullptr, result)) return false;
    }
    return true;
}

// The input: the file, its buffers and what decompression made of them.
size_t InputBytes(const Document& document, size_t fileSize) {
    size_t input = fileSize + document.dataBytes;
    for (const auto& [accessor, data] : document.ownedAccessorData) input += data.size();
    return input;
}

bool Load(Input& input, const char* path, Document& document, std::vector<int>& parents, gltf::ImageBytes* images,
          picojson::value* json) {
    Prepared prepared;
    if (!Prepare(input, prepared, json)) {
        VOKRA_LOG_WARNING("ReadGlb: failed to parse GLB data.");
        return false;
    }
    FolderAccess access;
    std::error_code ec;
    access.folder = std::filesystem::absolute(path, ec).lexically_normal().parent_path();
    tinygltf::TinyGLTF loader;
    loader.SetFsCallbacks({&FileExistsInFolder, &KeepPath, &ReadFileInFolder, &WriteNothing, &access});
    loader.SetImageLoader(&KeepImage, images);
    document.materialHasPbr = std::move(prepared.materialHasPbr);
    std::string err, warn;
    const unsigned int length = static_cast<unsigned int>(prepared.size);
    const bool loaded =
        prepared.binary
            ? loader.LoadBinaryFromMemory(&document.model, &err, &warn, prepared.bytes, length, access.folder.string())
            : loader.LoadASCIIFromString(&document.model, &err, &warn, reinterpret_cast<const char*>(prepared.bytes),
                                         length, access.folder.string());
    // tinygltf holds copies of all it read: a block of the load's own goes now, and the sections
    // take its memory instead of more.
    if (input.block != nullptr) {
        [[maybe_unused]] const vokra::DynamicArray<char> released = std::move(*input.block);
    }
    if (!loaded) {
        const bool buffers = access.refused || err.find("uri") != std::string::npos ||
                             err.find("Buffer") != std::string::npos || err.find("binary") != std::string::npos;
        VOKRA_LOG_WARNING(buffers ? "ReadGlb: failed to load GLB buffers." : "ReadGlb: failed to parse GLB data.");
        return false;
    }
    for (const HiddenIndices& h : prepared.hiddenIndices) {
        if (h.mesh < document.model.meshes.size() && h.primitive < document.model.meshes[h.mesh].primitives.size()) {
            document.model.meshes[h.mesh].primitives[h.primitive].indices = static_cast<int>(h.accessor);
        }
    }
    if (!Parents(document.model, parents)) {
        VOKRA_LOG_WARNING("ReadGlb: failed to parse GLB data.");
        return false;
    }
    for (const tinygltf::Buffer& b : document.model.buffers) document.dataBytes += b.data.size();
    document.decodedViews.resize(document.model.bufferViews.size());
    document.viewDecoded.assign(document.model.bufferViews.size(), false);
    return gltf::DecodeMeshoptViews(document) && gltf::DecodeDracoPrimitives(document);
}

std::vector<MeshSection> Read(Input input, const char* path) {
    Document document;
    std::vector<int> parents;
    if (!Load(input, path, document, parents, nullptr, nullptr)) return {};
    if (std::string problem; !gltf::CheckPositions(document, problem)) {
        VOKRA_LOG_WARNING("ReadGlb: %s.", problem.c_str());
        return {};
    }
    std::vector<MeshSection> result;
    const size_t budget = SectionBudget(InputBytes(document, input.size));
    if (!Sections(document, parents, budget, result)) {
        VOKRA_LOG_WARNING("ReadGlb: the sections would take more than %zu bytes, more than the file's data can describe.",
                          budget);
        return {};
    }
    return result;
}

}  // namespace

bool gltf::LoadDocument(const unsigned char* bytes, size_t size, const char* path, Document& document,
                        std::vector<int>& parents, ImageBytes* images, picojson::value* json) {
    Input input{bytes, size, nullptr};
    return Load(input, path, document, parents, images, json);
}

std::vector<MeshSection> gltf::ReadGlb(const unsigned char* bytes, size_t size, const char* path) {
    return Read({bytes, size, nullptr}, path);
}

std::vector<MeshSection> ReadGlbFromFile(const char* path) {
    if (path == nullptr) return {};
    try {
        // The core's reader takes regular files only: a directory or a FIFO does not open.
        vokra::Error error;
        RoomInFront room(kRoomInFront);
        vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(path, &room, error);
        if (!error.IsOK()) {
            // The reader's one failure after the file opened; every other is a file that did not.
            if (std::strcmp(error.message, "Failed to read file into memory") == 0) {
                VOKRA_LOG_WARNING("ReadGlbFromFile: failed to read '%s'.", path);
            } else {
                VOKRA_LOG_WARNING("ReadGlbFromFile: failed to open '%s'.", path);
            }
            return {};
        }
        if (bytes.empty()) return {};
        return Read({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &bytes, kRoomInFront}, path);
    } catch (const std::exception& e) {
        VOKRA_LOG_WARNING("ReadGlb: failed to read '%s': %s", path, e.what());
        return {};
    }
}

}  // namespace vokra_renderer
