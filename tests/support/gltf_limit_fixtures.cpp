/*
 * Builds small glTF documents as JSON text, and the PNG bytes some of them embed. All but one of
 * the glTF builders start from a Document, which already holds the triangle's positions and
 * indices, add their own views and accessors, and pass the remaining top-level members to Json.
 * Accessors are referred to by literal number in that JSON, so the order of the Accessor calls in
 * a builder is part of its result. Binary data collects in one buffer that Json writes out as
 * base64.
 */
#include "support/gltf_limit_fixtures.h"

#include <zlib.h>

#include <cstring>
#include <initializer_list>

#include "support/base64.h"

namespace vokra::test {
namespace {

// Copies the values in the machine's own byte order, which matches glTF's little-endian buffers on
// a little-endian host. Callers name T explicitly, as it sets the width of each element and must
// agree with the accessor's component type.
template <typename T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// Appends an item to a comma-separated list.
void Append(std::string& list, const std::string& item) {
    if (!list.empty()) list += ',';
    list += item;
}

std::string Repeated(const std::string& item, size_t count) {
    std::string list;
    for (size_t i = 0; i < count; ++i) Append(list, item);
    return list;
}

// One buffer of views appended four bytes apart, and the accessors over them; accessor 0 is the
// triangle's positions and accessor 1 its indices.
class Document {
public:
    // Runs before any builder adds its own data, so the first accessor a builder adds is number 2,
    // and its first view is also number 2. The min and max are there because glTF requires them on
    // a POSITION accessor.
    Document() {
        Accessor(View(Bytes<float>({-1, -1, 0, 1, -1, 0, 0, 1, 0})), 5126, 3, "VEC3", R"(,"min":[-1,-1,0],"max":[1,1,0])");
        Accessor(View(Bytes<uint16_t>({0, 1, 2})), 5123, 3, "SCALAR");
    }
    // Returns the new view's index for use in an accessor. The offset is the buffer's size before
    // the bytes go in, and byteLength leaves out the padding. The triangle's positions take bytes
    // 0 to 35 and its indices 36 to 41, so the next view starts at 44.
    int View(const std::vector<uint8_t>& bytes) {
        Append(_views, R"({"buffer":0,"byteOffset":)" + std::to_string(_bytes.size()) + R"(,"byteLength":)" +
                           std::to_string(bytes.size()) + "}");
        _bytes.insert(_bytes.end(), bytes.begin(), bytes.end());
        // Rounds up to a multiple of four, 42 to 44 for instance, which keeps float data in the
        // next view aligned.
        _bytes.resize((_bytes.size() + 3) / 4 * 4, 0);
        return _viewCount++;
    }
    // The count is in elements, not bytes: three VEC3 floats are a count of 3 over 36 bytes. Text
    // in more is pasted in before the closing brace, so it has to begin with a comma.
    int Accessor(int view, int componentType, size_t count, const char* type, const std::string& more = "") {
        Append(_accessors, R"({"bufferView":)" + std::to_string(view) + R"(,"componentType":)" +
                               std::to_string(componentType) + R"(,"count":)" + std::to_string(count) + R"(,"type":")" +
                               type + "\"" + more + "}");
        return _accessorCount++;
    }
    // The accessor as written out, for one that needs more than a view.
    void RawAccessor(const std::string& accessor) {
        Append(_accessors, accessor);
        // Raw accessors take a number too, so the index returned by a later Accessor call stays
        // right.
        ++_accessorCount;
    }
    // The whole document with the members given (meshes, nodes, scenes and the rest).
    std::string Json(const std::string& members) const {
        // The members must be a non-empty, comma-separated run without a comma at either end,
        // since the text around them supplies the comma before and the brace after. The buffer's
        // byteLength is the decoded size, not the length of the base64 text.
        return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(_bytes.size()) +
               R"(,"uri":"data:application/octet-stream;base64,)" + Base64(_bytes) + R"("}],"bufferViews":[)" + _views +
               R"(],"accessors":[)" + _accessors + "]," + members + "}";
    }

private:
    std::vector<uint8_t> _bytes;
    std::string _views, _accessors;
    int _viewCount = 0, _accessorCount = 0;
};

// The numbers 0 and 1 are the accessors made by Document's constructor.
const char* const kTrianglePrimitive = R"({"attributes":{"POSITION":0},"indices":1})";

std::string OneNodeScene() { return R"("nodes":[{"mesh":0}],"scene":0,"scenes":[{"nodes":[0]}])"; }

// An identity matrix reads the same by rows or by columns, so glTF's column order needs no care
// here.
std::vector<uint8_t> IdentityMatrices(size_t count) {
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t> identity = Bytes<float>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    for (size_t m = 0; m < count; ++m) bytes.insert(bytes.end(), identity.begin(), identity.end());
    return bytes;
}

// Writes the length, type, data and checksum of one chunk, with both numbers in big-endian order.
// The length counts the data alone, while the checksum also covers the four type bytes, which is
// why start is taken after the length is written.
void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    const auto u32 = [&png](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(v >> shift));
    };
    u32(static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    u32(static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

std::string PngUri(uint32_t side) { return "data:image/png;base64," + Base64(BlackPng(side)); }

}  // namespace

// Produces the signature followed by IHDR, a single IDAT and IEND. A side of 2 gives two rows of
// two bytes each, one for the filter and one for the packed pixels, so four bytes go into the
// compressor.
std::vector<uint8_t> BlackPng(uint32_t side) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header(13, 0);
    // Width goes to bytes 0 to 3 and height to bytes 4 to 7, highest byte first: a side of 258 is
    // written as 0, 0, 1, 2 in both.
    for (int k = 0; k < 4; ++k) {
        header[static_cast<size_t>(k)] = static_cast<uint8_t>(side >> (24 - 8 * k));
        header[static_cast<size_t>(4 + k)] = static_cast<uint8_t>(side >> (24 - 8 * k));
    }
    header[8] = 1;  // bit depth; colour type 0 (grey), deflate, adaptive filters, no interlace
    PutChunk(png, "IHDR", header);
    // Each row: filter 0, then side bits of zeros.
    const std::vector<uint8_t> raw(size_t{side} * ((size_t{side} + 7) / 8 + 1), 0);
    // The bound is the worst-case size; compress2 then replaces length with the size actually
    // used, and the resize drops the unused tail so that it does not end up in the chunk.
    uLongf length = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> deflated(length);
    compress2(deflated.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 9);
    deflated.resize(length);
    PutChunk(png, "IDAT", deflated);
    PutChunk(png, "IEND", {});
    return png;
}

std::string NodeChainGltf(size_t depth) {
    std::string nodes;
    // Writes all nodes but the deepest, which is appended below. For a depth of 3 that is node 0
    // with child 1 and node 1 with child 2, then node 2 with the mesh. Comparing n + 1 avoids the
    // wrap that depth - 1 would have at zero, so a depth of 0 gives the same single node as 1.
    for (size_t n = 0; n + 1 < depth; ++n) nodes += R"({"children":[)" + std::to_string(n + 1) + "]},";
    return Document().Json(std::string(R"("meshes":[{"primitives":[)") + kTrianglePrimitive + "]}],\"nodes\":[" + nodes +
                           R"({"mesh":0}],"scene":0,"scenes":[{"nodes":[0]}])");
}

// The accessor has no base view, so its three elements start as zeros. The sparse part then sets
// element 1 to 1 and element 2 to 2, giving 0, 1, 2. Positions and values happen to hold the same
// numbers but get a view each. The mesh uses this accessor, number 2, in place of the plain
// indices in accessor 1.
std::string SparseIndicesGltf() {
    Document d;
    const int elements = d.View(Bytes<uint16_t>({1, 2}));
    const int values = d.View(Bytes<uint16_t>({1, 2}));
    d.RawAccessor(R"({"componentType":5123,"count":3,"type":"SCALAR","sparse":{"count":2,"indices":{"bufferView":)" +
                  std::to_string(elements) + R"(,"componentType":5123},"values":{"bufferView":)" + std::to_string(values) +
                  "}}}");
    return d.Json(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":2}]}],)" + OneNodeScene());
}

// Adds accessor 2 for the joint numbers, 3 for the weights and 4 for one inverse bind matrix per
// joint. Expects at least one joint, because the joint list starts with the root whatever the
// count.
std::string SkinGltf(size_t joints) {
    Document d;
    d.Accessor(d.View(std::vector<uint8_t>(12, 0)), 5121, 3, "VEC4");
    d.Accessor(d.View(Bytes<float>({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0})), 5126, 3, "VEC4");
    d.Accessor(d.View(IdentityMatrices(joints)), 5126, joints, "MAT4");
    // Joint 0 is node 1, the parent of the others.
    std::string children, jointList = "1";
    // Joint j is node j + 1, since node 0 is the one that draws. Three joints give the root the
    // children 2 and 3, and the joint list 1, 2, 3.
    for (size_t j = 1; j < joints; ++j) {
        Append(children, std::to_string(j + 1));
        Append(jointList, std::to_string(j + 1));
    }
    // A lone root is written without children, because glTF does not allow an empty children
    // array.
    const std::string root = joints > 1 ? R"({"children":[)" + children + "]}," + Repeated("{}", joints - 1) : "{}";
    return d.Json(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":2,"WEIGHTS_0":3},"indices":1}]}],)"
                  R"("nodes":[{"mesh":0,"skin":0},)" + root + R"(],"scene":0,"scenes":[{"nodes":[0,1]}],"skins":[{"joints":[)" +
                  jointList + R"(],"inverseBindMatrices":4}])");
}

std::string UvSetsGltf(int sets, int texCoord) {
    Document d;
    d.Accessor(d.View(Bytes<float>({0, 0, 1, 0, 0.5f, 1})), 5126, 3, "VEC2");
    std::string attributes = R"("POSITION":0)";
    // Every set points at accessor 2, so more sets add attributes but no vertex data. Three sets
    // are TEXCOORD_0 to TEXCOORD_2; texCoord is written as given and has to be below sets to name
    // one of them.
    for (int s = 0; s < sets; ++s) attributes += R"(,"TEXCOORD_)" + std::to_string(s) + R"(":2)";
    return d.Json(R"("meshes":[{"primitives":[{"attributes":{)" + attributes + R"(},"indices":1,"material":0}]}],)" +
                  OneNodeScene() + R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0,"texCoord":)" +
                  std::to_string(texCoord) + R"(}}}],"textures":[{"source":0}],"images":[{"uri":")" + PngUri(2) + "\"}]");
}

// Accessors 2 and 3 hold the joint numbers of the two sets, 4 the weights and 5 the matrices. Both
// weight attributes share accessor 4, so each vertex has 0.5 on joint 0 and 0.5 on joint 1, and
// its weights sum to 1.
std::string EightInfluencesGltf() {
    Document d;
    d.Accessor(d.View(Bytes<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), 5121, 3, "VEC4");
    d.Accessor(d.View(Bytes<uint8_t>({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0})), 5121, 3, "VEC4");
    d.Accessor(d.View(Bytes<float>({0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 0, 0, 0})), 5126, 3, "VEC4");
    d.Accessor(d.View(IdentityMatrices(2)), 5126, 2, "MAT4");
    return d.Json(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":2,"WEIGHTS_0":4,"JOINTS_1":3,)"
                  R"("WEIGHTS_1":4},"indices":1}]}],"nodes":[{"mesh":0,"skin":0},{"children":[2]},{}],"scene":0,)"
                  R"("scenes":[{"nodes":[0,1]}],"skins":[{"joints":[1,2],"inverseBindMatrices":5}])");
}

// Every node is a scene root drawing the same mesh, so the draws multiply: 2 primitives and 3
// nodes make 6. The geometry is stored once whatever the counts.
std::string PrimitivesGltf(size_t primitives, size_t nodes) {
    std::string roots;
    for (size_t n = 0; n < nodes; ++n) Append(roots, std::to_string(n));
    return Document().Json(R"("meshes":[{"primitives":[)" + Repeated(kTrianglePrimitive, primitives) + R"(]}],"nodes":[)" +
                           Repeated(R"({"mesh":0})", nodes) + R"(],"scene":0,"scenes":[{"nodes":[)" + roots + "]}]");
}

std::string ImagesGltf(size_t images, uint32_t side) {
    Document d;
    d.Accessor(d.View(Bytes<float>({0, 0, 1, 0, 0.5f, 1})), 5126, 3, "VEC2");
    std::string primitives, materials, textures;
    // One number n ties the chain together: primitive n uses material n, which uses texture n,
    // which uses image n. The images are equal in content but separate entries, each carrying the
    // full PNG text.
    for (size_t i = 0; i < images; ++i) {
        const std::string n = std::to_string(i);
        Append(primitives, R"({"attributes":{"POSITION":0,"TEXCOORD_0":2},"indices":1,"material":)" + n + "}");
        Append(materials, R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":)" + n + "}}}");
        Append(textures, R"({"source":)" + n + "}");
    }
    return d.Json(R"("meshes":[{"primitives":[)" + primitives + "]}]," + OneNodeScene() + R"(,"materials":[)" + materials +
                  R"(],"textures":[)" + textures + R"(],"images":[)" + Repeated("{\"uri\":\"" + PngUri(side) + "\"}", images) +
                  "]");
}

std::string InstancesGltf(size_t instances) {
    Document d;
    // Twelve bytes an instance, three floats, all starting at zero. The loop writes only x, so y
    // and z stay 0; instance 2 lands at (6, 0, 0). The triangle is 2 wide, which leaves a gap of 1
    // between neighbours.
    std::vector<uint8_t> translations(instances * 12);
    for (size_t i = 0; i < instances; ++i) {
        const float x = 3.0f * static_cast<float>(i);
        std::memcpy(translations.data() + 12 * i, &x, sizeof x);
    }
    d.Accessor(d.View(translations), 5126, instances, "VEC3");
    return d.Json(R"("meshes":[{"primitives":[)" + std::string(kTrianglePrimitive) +
                  R"(]}],"nodes":[{"mesh":0,"extensions":{"EXT_mesh_gpu_instancing":{"attributes":{"TRANSLATION":2}}}}],)"
                  R"("scene":0,"scenes":[{"nodes":[0]}],"extensionsUsed":["EXT_mesh_gpu_instancing"])");
}

// Written without Document, as the text must have no buffers or views. The 87381 positions of 12
// bytes come to 1048572, four bytes short of 1 MiB, and without indices they form 29127 whole
// triangles.
std::string ZeroPositionsGltf(size_t nodes) {
    std::string roots;
    for (size_t n = 0; n < nodes; ++n) Append(roots, std::to_string(n));
    return R"({"asset":{"version":"2.0"},"accessors":[{"componentType":5126,"count":87381,"type":"VEC3"}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[)" +
           Repeated(R"({"mesh":0})", nodes) + R"(],"scene":0,"scenes":[{"nodes":[)" + roots + "]}]}";
}

std::string MissingTextureGltf() {
    Document d;
    d.Accessor(d.View(Bytes<float>({0, 0, 1, 0, 0.5f, 1})), 5126, 3, "VEC2");
    // The emissive factor has to be given: its default is zero, which would multiply the second
    // texture away.
    return d.Json(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":2},"indices":1,"material":0}]}],)" +
                  OneNodeScene() + R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}},)"
                  R"("emissiveTexture":{"index":1},"emissiveFactor":[1,1,1]}],"textures":[{"source":0},{"source":1}],)"
                  R"("images":[{"uri":"missing.png"},{"uri":")" + PngUri(2) + R"("}])");
}

std::string Ktx2TextureGltf() {
    Document d;
    d.Accessor(d.View(Bytes<float>({0, 0, 1, 0, 0.5f, 1})), 5126, 3, "VEC2");
    std::vector<uint8_t> ktx2 = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
    // Pads the 12-byte identifier with zeros to 80 bytes, the length of the fixed KTX2 header.
    ktx2.resize(80, 0);
    // The texture has no plain source beside the extension's, so there is no ordinary image to
    // fall back on.
    return d.Json(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":2},"indices":1,"material":0}]}],)" +
                  OneNodeScene() + R"(,"materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
                  R"("textures":[{"extensions":{"KHR_texture_basisu":{"source":0}}}],"images":[{"uri":")"
                  "data:image/ktx2;base64," + Base64(ktx2) + R"("}],"extensionsUsed":["KHR_texture_basisu"],)"
                  R"("extensionsRequired":["KHR_texture_basisu"])");
}

}  // namespace vokra::test
