#include "vokra_renderer/glb_reader.h"

#include <algorithm>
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
#include "gltf_extensions.h"
#include "gltf_json.h"
#include "gltf_transforms.h"
#include "vazoreva/json_text.h"
#include "vokra_core/utils/allocator.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_core/utils/string_utils.h"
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

// tinygltf 2.7 hands the image loader a buffer view's bytes without checking that the view lies
// inside its buffer, reading past it. Images held by buffer views reach tinygltf as a data URI of
// one byte instead, and take their view's bytes once the views were checked.
struct HiddenImageView {
    size_t image;
    int64_t view;
};

std::vector<HiddenImageView> HideImageViews(picojson::value& root) {
    std::vector<HiddenImageView> hidden;
    picojson::array* images = gltf::ArrayMember(root, "images");
    for (size_t i = 0; images != nullptr && i < images->size(); ++i) {
        if (!(*images)[i].is<picojson::object>()) continue;
        picojson::object& image = (*images)[i].get<picojson::object>();
        const auto view = image.find("bufferView");
        // Anything else tinygltf refuses itself.
        if (view == image.end() || !view->second.is<int64_t>() || image.count("uri") != 0) continue;
        hidden.push_back({i, view->second.get<int64_t>()});
        image.erase(view);
        image["uri"] = picojson::value("data:application/octet-stream;base64,AA==");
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
    std::vector<HiddenImageView> hiddenImageViews;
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
    p.hiddenImageViews = HideImageViews(root);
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
    // An empty file reads as nothing: tinygltf fails the whole load on an empty image, where a
    // missing one only goes without.
    if (!error.IsOK() || bytes.empty()) {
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
// Node transforms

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
    return gltf::FromTheRoots(model, parents).size() == model.nodes.size();
}

// Places the section by the matrix; false when a placed position is not finite, as a finite
// matrix may still place finite positions past the largest float.
bool Transform(MeshSection& s, const gltf::Matrix& m) {
    bool finite = true;
    for (size_t i = 0; i + 2 < s.positions.size(); i += 3) {
        const float x = s.positions[i], y = s.positions[i + 1], z = s.positions[i + 2];
        const float a = m[0] * x + m[4] * y + m[8] * z + m[12];
        const float b = m[1] * x + m[5] * y + m[9] * z + m[13];
        const float c = m[2] * x + m[6] * y + m[10] * z + m[14];
        s.positions[i] = a;
        s.positions[i + 1] = b;
        s.positions[i + 2] = c;
        finite = finite && std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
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
    return finite;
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

// Turns meshes into sections once each, however many nodes and instances use them, and keeps
// count of every section byte it makes against the budget.
class SectionMaker {
public:
    SectionMaker(const Document& document, std::vector<size_t> uses, size_t budget)
        : _document(document), _uses(std::move(uses)), _cache(_uses.size()), _spending(budget) {}

    enum class Appended { Yes, OverBudget, NotFinite };

    // Appends the mesh's sections, placed by the matrix when there is one; nothing more once the
    // budget would be passed or a placed position is not finite.
    Appended Append(int mesh, const gltf::Matrix* placement, std::vector<MeshSection>& result) {
        const size_t m = static_cast<size_t>(mesh);
        if (!_cache[m] && !Unpack(m)) return Appended::OverBudget;
        const bool last = --_uses[m] == 0;
        for (MeshSection& cached : *_cache[m]) {
            result.push_back(last ? std::move(cached) : cached);
            if (placement != nullptr && !Transform(result.back(), *placement)) return Appended::NotFinite;
        }
        if (last) _cache[m].reset();
        return Appended::Yes;
    }

    // The reason a mesh was not appended, for the placement named.
    std::string Problem(Appended appended, const std::string& placement) const {
        if (appended == Appended::OverBudget) {
            return vokra::Format("the sections would take more than %zu bytes, more than the file's data can describe",
                                 _spending.Budget());
        }
        return placement + " places vertex positions that are not finite";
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

// How many copies of its mesh a node places: one, or one per instance.
bool Placements(const Document& document, int node, size_t& placements, std::string& problem) {
    placements = 1;
    return !gltf::IsInstanced(document.model.nodes[static_cast<size_t>(node)]) ||
           gltf::InstanceCount(document, node, placements, problem);
}

// The node's copies of its mesh: each instance placed by the node's world matrix after its own,
// or the mesh once by the world matrix.
bool AppendNode(const Document& document, int node, const gltf::Matrix& world, SectionMaker& maker,
                std::vector<MeshSection>& result, std::string& problem) {
    using Appended = SectionMaker::Appended;
    const int mesh = document.model.nodes[static_cast<size_t>(node)].mesh;
    if (!gltf::IsInstanced(document.model.nodes[static_cast<size_t>(node)])) {
        const Appended appended = maker.Append(mesh, &world, result);
        if (appended != Appended::Yes) problem = maker.Problem(appended, vokra::Format("node %d", node));
        return appended == Appended::Yes;
    }
    gltf::Instances instances;
    if (!gltf::ReadInstances(document, node, instances, problem)) return false;
    for (size_t i = 0; i < instances.count; ++i) {
        const gltf::Matrix placement = gltf::Multiply(world, instances.At(i));
        const Appended appended = maker.Append(mesh, &placement, result);
        if (appended != Appended::Yes) {
            problem = maker.Problem(appended, vokra::Format("instance %zu of node %d", i, node));
            return false;
        }
    }
    return true;
}

bool Sections(const Document& document, const std::vector<int>& parents, size_t budget, std::vector<MeshSection>& result,
              std::string& problem) {
    const tinygltf::Model& model = document.model;
    std::vector<size_t> uses(model.meshes.size(), 0);
    bool anyNodeMesh = false;
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        if (!MeshExists(model, model.nodes[n].mesh)) continue;
        size_t placements = 0;
        if (!Placements(document, static_cast<int>(n), placements, problem)) return false;
        size_t& meshUses = uses[static_cast<size_t>(model.nodes[n].mesh)];
        if (__builtin_add_overflow(meshUses, placements, &meshUses)) meshUses = SIZE_MAX;
        anyNodeMesh = true;
    }
    if (!anyNodeMesh) std::fill(uses.begin(), uses.end(), size_t{1});
    SectionMaker maker(document, std::move(uses), budget);
    const std::vector<gltf::Matrix> world = anyNodeMesh ? gltf::WorldMatrices(model, parents) : std::vector<gltf::Matrix>();
    for (size_t n = 0; n < model.nodes.size() && anyNodeMesh; ++n) {
        if (!MeshExists(model, model.nodes[n].mesh)) continue;
        if (!AppendNode(document, static_cast<int>(n), world[n], maker, result, problem)) return false;
    }
    for (size_t m = 0; m < model.meshes.size() && !anyNodeMesh; ++m) {
        const SectionMaker::Appended appended = maker.Append(static_cast<int>(m), nullptr, result);
        if (appended != SectionMaker::Appended::Yes) {
            problem = maker.Problem(appended, vokra::Format("mesh %zu", m));
            return false;
        }
    }
    return true;
}

// The input: the file, its buffers and what decompression made of them.
size_t InputBytes(const Document& document, size_t fileSize) {
    size_t input = fileSize + document.dataBytes;
    for (const auto& [accessor, data] : document.ownedAccessorData) input += data.size();
    return input;
}

// The images held by buffer views get their views back, and their bytes when they are asked for,
// once each view is checked against its buffer (or its decoded data) as accessors' views are.
bool KeepViewImages(Document& document, const std::vector<HiddenImageView>& hidden, gltf::ImageBytes* images) {
    for (const HiddenImageView& h : hidden) {
        gltf::Bytes bytes;
        if (h.image >= document.model.images.size() || h.view > INT_MAX ||
            !gltf::ViewBytes(document, static_cast<int>(h.view), bytes)) {
            VOKRA_LOG_WARNING("ReadGlb: buffer view %lld of image %zu lies outside its buffer.", static_cast<long long>(h.view),
                              h.image);
            return false;
        }
        tinygltf::Image& image = document.model.images[h.image];
        image.bufferView = static_cast<int>(h.view);
        image.uri.clear();
        if (images != nullptr) (*images)[static_cast<int>(h.image)].assign(bytes.data, bytes.data + bytes.size);
    }
    return true;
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
    return gltf::DecodeMeshoptViews(document) && gltf::DecodeDracoPrimitives(document) &&
           KeepViewImages(document, prepared.hiddenImageViews, images);
}

// A file that requires an extension the reader lacks is refused; one that only uses such an
// extension is read as if it were not there, and the word about it comes once the read succeeded,
// so that a failure still gives one message.
std::vector<MeshSection> Read(Input input, const char* path) {
    Document document;
    std::vector<int> parents;
    if (!Load(input, path, document, parents, nullptr, nullptr)) return {};
    const std::vector<std::string> required = gltf::ExtensionsNotRead(document.model.extensionsRequired, gltf::GltfReader::Sections);
    if (!required.empty()) {
        VOKRA_LOG_WARNING("ReadGlb: the file requires the extension %s, which the reader does not read.", required[0].c_str());
        return {};
    }
    std::vector<MeshSection> result;
    std::string problem;
    if (!gltf::CheckPositions(document, problem) ||
        !Sections(document, parents, SectionBudget(InputBytes(document, input.size)), result, problem)) {
        VOKRA_LOG_WARNING("ReadGlb: %s.", problem.c_str());
        return {};
    }
    const std::vector<std::string> used = gltf::ExtensionsNotRead(document.model.extensionsUsed, gltf::GltfReader::Sections);
    if (!used.empty()) {
        VOKRA_LOG_WARNING("ReadGlb: the file uses extensions that the reader does not read, which are passed by: %s.",
                          vokra::Join(vokra::Span<const std::string>(used.data(), used.size()), ", ").c_str());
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
