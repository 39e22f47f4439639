/*
 * Expands the compressed geometry of a parsed glTF document into plain bytes, in one pass over the
 * buffer views for meshopt and one over the mesh primitives for Draco. The results go beside the
 * model, in decodedViews and ownedAccessorData, and the file's own buffers stay as they were.
 * decodedViews and viewDecoded must already have an entry for each buffer view, since they are
 * indexed here without being resized. The Draco pass reads its streams through ViewBytes, so a
 * view that is itself meshopt-compressed has to be decoded first. Either pass stops at the first
 * failure with a logged warning and false, leaving what was decoded until then in the document.
 */
#include "gltf_decode.h"

#include <draco/compression/decode.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "vokra_core/utils/debug_inl.h"

namespace vokra_renderer::gltf {

namespace {

// Null covers both a value that is not an object and a missing key. The pointer leads into the
// object and is good only as long as that object lives.
const tinygltf::Value* Member(const tinygltf::Value& object, const char* key) {
    if (!object.IsObject() || !object.Has(key)) return nullptr;
    return &object.Get(key);
}

// A non-negative whole number member, or the fallback when it is absent; false when it is present
// but not such a number.
bool SizeMember(const tinygltf::Value& object, const char* key, size_t fallback, size_t& out) {
    const tinygltf::Value* value = Member(object, key);
    if (value == nullptr) {
        out = fallback;
        return true;
    }
    if (!value->IsNumber()) return false;
    const double d = value->GetNumberAsDouble();
    // Written as !(d >= 0) so that NaN fails too. 2.5 fails the floor test, and the limit is 2^53,
    // above which a double no longer holds every whole number.
    if (!(d >= 0) || d != std::floor(d) || d > 9007199254740992.0) return false;
    out = static_cast<size_t>(d);
    return true;
}

// A member of the wrong type counts as absent here: a numeric "mode" gives the fallback, unlike
// SizeMember, which refuses a wrong type.
std::string StringMember(const tinygltf::Value& object, const char* key, const char* fallback) {
    const tinygltf::Value* value = Member(object, key);
    return value != nullptr && value->IsString() ? value->Get<std::string>() : std::string(fallback);
}

const tinygltf::Value* Extension(const tinygltf::ExtensionMap& extensions, const char* name) {
    const auto found = extensions.find(name);
    return found != extensions.end() ? &found->second : nullptr;
}

// One view's compression parameters. buffer, offset and length locate the compressed stream, while
// count elements of stride bytes give the decoded size. mode picks the decoder and filter the step
// that follows it.
struct MeshoptView {
    size_t stride = 0, count = 0, buffer = 0, offset = 0, length = 0;
    std::string mode, filter;
};

// meshoptimizer's decoders and filters take these on trust (they assert): check them first.
bool StrideFitsMode(const MeshoptView& v) {
    // An unknown mode passes this function and is refused later, when ShortestMeshoptStream gives
    // zero for it. A stride of 0 would also pass as a multiple of 4, so the caller rules it out
    // first.
    if (v.mode == "ATTRIBUTES") {
        if (v.stride % 4 != 0 || v.stride > 256) return false;
    } else if (v.mode == "TRIANGLES") {
        // count is in indices, not triangles, so it has to be a multiple of 3.
        if ((v.stride != 2 && v.stride != 4) || v.count % 3 != 0) return false;
    } else if (v.mode == "INDICES") {
        if (v.stride != 2 && v.stride != 4) return false;
    }
    // The filter's own stride rule comes on top of the mode's: ATTRIBUTES with a stride of 12 is
    // fine unfiltered or with EXPONENTIAL, but not with OCTAHEDRAL or QUATERNION.
    if (v.filter == "OCTAHEDRAL") return v.stride == 4 || v.stride == 8;
    if (v.filter == "QUATERNION") return v.stride == 8;
    if (v.filter == "EXPONENTIAL") return v.stride % 4 == 0;
    return true;
}

// The shortest stream from which meshoptimizer 0.18's decoders produce count elements of the view's
// stride, from the format (version 0): a header byte, then per mode
// - ATTRIBUTES: blocks of vertices (256, or fewer for strides over 32 bytes), each holding for
//   every byte of the stride a header of 2 bits per group of 16 vertices, rounded up to whole bytes
//   (groups of zeros take nothing more), and a tail of the last vertex, at least 32 bytes;
// - TRIANGLES: one code byte per triangle and a 16-byte table;
// - INDICES: one byte per index and a 4-byte tail.
// The decoders find a shorter stream short only after the output was allocated; checked first, a
// few hundred bytes can no longer ask for gigabytes. Zero: an unknown mode.
size_t ShortestMeshoptStream(const MeshoptView& v) {
    // 36 indices are 12 triangles, so at least 1 + 12 + 16 = 29 bytes.
    if (v.mode == "TRIANGLES") return 1 + v.count / 3 + 16;
    if (v.mode == "INDICES") return 1 + v.count + 4;
    if (v.mode != "ATTRIBUTES") return 0;
    // 256 vertices make 16 groups and 4 header bytes; 44 vertices make 3 groups, whose 6 bits
    // round up to 1 byte.
    const auto headerBytes = [](size_t vertices) { return ((vertices + 15) / 16 + 3) / 4; };
    // Vertices per block, rounded down to a multiple of 16: 256 for a stride of 12, 160 for 48, 32
    // for 256. StrideFitsMode must have passed before this: a zero stride would divide by zero
    // here, and one over 512 would make the block zero and break the modulo below.
    const size_t block = std::min<size_t>((8192 / v.stride) & ~size_t{15}, 256);
    const size_t rest = v.count % block;
    // 300 vertices of stride 12 are one block of 256 and a rest of 44, so 4 + 1 = 5 bytes per
    // column and 1 + 12 * 5 + 32 = 93 bytes in all.
    const size_t perColumn = v.count / block * headerBytes(block) + (rest != 0 ? headerBytes(rest) : 0);
    return 1 + v.stride * perColumn + std::max<size_t>(v.stride, 32);
}

// Checks every parameter before it allocates, then decodes, filters and marks the view.
// viewDecoded is set at the very end, so a view that fails at any step stays unmarked.
bool DecodeMeshoptView(Document& document, size_t viewIndex, const tinygltf::Value& ext) {
    MeshoptView v;
    // An absent buffer falls back to the largest size_t, which the bounds check below refuses,
    // rather than to 0, which would name a real buffer. An absent byteStride becomes 0 and is
    // refused as well.
    const bool wellFormed = SizeMember(ext, "byteStride", 0, v.stride) && SizeMember(ext, "count", 0, v.count) &&
                            SizeMember(ext, "buffer", std::numeric_limits<size_t>::max(), v.buffer) &&
                            SizeMember(ext, "byteOffset", 0, v.offset) && SizeMember(ext, "byteLength", 0, v.length);
    v.mode = StringMember(ext, "mode", "");
    // A filter we do not know leaves the data encoded: refused rather than read as something else.
    const tinygltf::Value* filter = Member(ext, "filter");
    // A filter that is present but not a string becomes empty and so fails the check for known
    // names; an absent one means no filter.
    v.filter = filter == nullptr ? "NONE" : filter->IsString() ? filter->Get<std::string>() : "";
    if (v.filter != "NONE" && v.filter != "OCTAHEDRAL" && v.filter != "QUATERNION" && v.filter != "EXPONENTIAL") {
        VOKRA_LOG_WARNING("ReadGlb: meshopt buffer view has the unknown filter '%s'.", v.filter.c_str());
        return false;
    }
    size_t bytes = 0;
    // The order matters: the zero stride is caught before StrideFitsMode, and the multiplication
    // both detects overflow and stores the decoded size in bytes for the allocation.
    if (!wellFormed || v.stride == 0 || __builtin_mul_overflow(v.stride, v.count, &bytes) || !StrideFitsMode(v)) {
        VOKRA_LOG_WARNING("ReadGlb: meshopt buffer view has an invalid stride or count.");
        return false;
    }
    const std::vector<tinygltf::Buffer>& buffers = document.model.buffers;
    if (v.buffer >= buffers.size() || buffers[v.buffer].data.empty()) {
        VOKRA_LOG_WARNING("ReadGlb: meshopt buffer has no data.");
        return false;
    }
    const std::vector<unsigned char>& source = buffers[v.buffer].data;
    // The length is compared with what remains after the offset, and the first test keeps that
    // subtraction from wrapping. In a buffer of 100 bytes, offset 90 with length 20 fails because
    // only 10 remain.
    if (v.offset > source.size() || v.length > source.size() - v.offset) {
        VOKRA_LOG_WARNING("ReadGlb: meshopt buffer view lies outside its buffer.");
        return false;
    }
    const size_t shortest = ShortestMeshoptStream(v);
    if (shortest == 0 || v.length < shortest) {
        // These codes are set here, not by the decoder: -1 for an unknown mode, -2 for a stream
        // that is too short.
        VOKRA_LOG_WARNING("ReadGlb: meshopt decompression failed with error %d.", shortest == 0 ? -1 : -2);
        return false;
    }
    std::vector<uint8_t>& decoded = document.decodedViews[viewIndex];
    try {
        // The length check above bounds this allocation to at most 64 times the stream: in
        // ATTRIBUTES mode, the densest, one header byte covers up to 64 vertices for each byte of
        // the stride.
        decoded.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        VOKRA_LOG_WARNING("ReadGlb: meshopt decompression could not allocate %zu bytes.", bytes);
        return false;
    }
    const unsigned char* data = source.data() + v.offset;
    int result = -1;
    if (v.mode == "ATTRIBUTES") {
        result = meshopt_decodeVertexBuffer(decoded.data(), v.count, v.stride, data, v.length);
    } else if (v.mode == "TRIANGLES") {
        result = meshopt_decodeIndexBuffer(decoded.data(), v.count, v.stride, data, v.length);
    } else if (v.mode == "INDICES") {
        result = meshopt_decodeIndexSequence(decoded.data(), v.count, v.stride, data, v.length);
    }
    if (result != 0) {
        // Frees the partly written output, so that a failed view does not keep its memory.
        decoded.clear();
        decoded.shrink_to_fit();
        VOKRA_LOG_WARNING("ReadGlb: meshopt decompression failed with error %d.", result);
        return false;
    }
    // Filters rewrite the decoded elements in place with the same stride, so the size does not
    // change. They need the decoder's finished output, and at most one of the three runs.
    if (v.filter == "OCTAHEDRAL") meshopt_decodeFilterOct(decoded.data(), v.count, v.stride);
    if (v.filter == "QUATERNION") meshopt_decodeFilterQuat(decoded.data(), v.count, v.stride);
    if (v.filter == "EXPONENTIAL") meshopt_decodeFilterExp(decoded.data(), v.count, v.stride);
    document.viewDecoded[viewIndex] = true;
    document.dataBytes += decoded.size();
    return true;
}

using DecodedMeshes = std::unordered_map<int, std::unique_ptr<draco::Mesh>>;

// Decodes the Draco stream of a buffer view once and caches it by view index, so primitives that
// share a view share the mesh. The map owns the mesh and the caller must not free it; the pointer
// stays good when the map grows, because the entries are unique_ptrs.
const draco::Mesh* DecodedMesh(const Document& document, int view, DecodedMeshes& meshes) {
    const auto found = meshes.find(view);
    if (found != meshes.end()) return found->second.get();
    Bytes bytes;
    if (!ViewBytes(document, view, bytes) || bytes.data == nullptr) {
        VOKRA_LOG_WARNING("ReadGlb: Draco buffer view has no data.");
        return nullptr;
    }
    draco::DecoderBuffer buffer;
    // The decoder buffer refers to the view's bytes without copying them, so they must stay in
    // place until decoding is done.
    buffer.Init(reinterpret_cast<const char*>(bytes.data), bytes.size);
    draco::Decoder decoder;
    auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
    if (!decoded.ok()) {
        VOKRA_LOG_WARNING("ReadGlb: Draco decoding failed: %s", decoded.status().error_msg());
        return nullptr;
    }
    return meshes.emplace(view, std::move(decoded).value()).first->second.get();
}

// Copies with memcpy because the byte offset need not be aligned for T. There is no bounds check:
// the caller sizes out beforehand.
template <typename T>
void PutValue(std::vector<uint8_t>& out, size_t at, T value) {
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Writes the decoded faces as a tight index list in the accessor's own component type. The
// accessor must exist, and its count must be exactly three per face.
bool WriteDracoIndices(Document& document, int accessorIndex, const draco::Mesh& mesh) {
    const tinygltf::Accessor& accessor = document.model.accessors[static_cast<size_t>(accessorIndex)];
    // Widened before multiplying, since three times a 32-bit face count can exceed 32 bits.
    const size_t decoded = size_t{mesh.num_faces()} * 3;
    if (decoded != accessor.count) {
        VOKRA_LOG_WARNING("ReadGlb: Draco index count mismatch (accessor %zu, decoded %zu).", accessor.count, decoded);
        return false;
    }
    const size_t size = ComponentSize(accessor.componentType);
    if (accessor.type != TINYGLTF_TYPE_SCALAR || (accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT &&
                                                  accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                                                  accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)) {
        VOKRA_LOG_WARNING("ReadGlb: unsupported component type for Draco indices.");
        return false;
    }
    std::vector<uint8_t> out(decoded * size);
    for (draco::FaceIndex f(0); f < mesh.num_faces(); ++f) {
        const draco::Mesh::Face& face = mesh.face(f);
        for (size_t c = 0; c < 3; ++c) {
            const uint32_t point = face[c].value();
            // Corner 1 of face 2 with 2-byte indices goes to byte (2 * 3 + 1) * 2 = 14.
            const size_t at = (size_t{f.value()} * 3 + c) * size;
            if (size == 4) PutValue(out, at, point);
            if (size == 2) PutValue(out, at, static_cast<uint16_t>(point));
            if (size == 1) PutValue(out, at, static_cast<uint8_t>(point));
        }
    }
    // Stored only once complete. From then on AccessorHasData holds for this accessor, so a later
    // primitive that shares it does not write it again.
    document.ownedAccessorData[accessorIndex] = std::move(out);
    return true;
}

// Writes one element per point, converted to T. out must already hold points * components *
// sizeof(T) bytes.
template <typename T>
bool ConvertPoints(const draco::PointAttribute& attribute, size_t points, size_t components, std::vector<uint8_t>& out) {
    std::vector<T> value(components);
    for (size_t p = 0; p < points; ++p) {
        // Draco may keep a value once for several points, so each point is mapped to its value
        // first. Reading the values in stored order would give the wrong element as soon as two
        // points share one.
        const draco::AttributeValueIndex index = attribute.mapped_index(draco::PointIndex(static_cast<uint32_t>(p)));
        if (!attribute.ConvertValue<T>(index, static_cast<int8_t>(components), value.data())) return false;
        std::memcpy(out.data() + p * components * sizeof(T), value.data(), components * sizeof(T));
    }
    return true;
}

// Fills an accessor from the stream's attribute with the given unique id. The accessor decides the
// output format, but its element and component counts must match the stream's.
bool WriteDracoAttribute(Document& document, int accessorIndex, const draco::Mesh& mesh, uint32_t id) {
    const tinygltf::Accessor& accessor = document.model.accessors[static_cast<size_t>(accessorIndex)];
    const draco::PointAttribute* attribute = mesh.GetAttributeByUniqueId(id);
    if (attribute == nullptr) {
        VOKRA_LOG_WARNING("ReadGlb: Draco stream has no attribute with id %u.", id);
        return false;
    }
    const size_t points = mesh.num_points();
    if (accessor.count != points) {
        VOKRA_LOG_WARNING("ReadGlb: Draco vertex count mismatch (accessor %zu, decoded %zu).", accessor.count, points);
        return false;
    }
    const size_t components = ComponentCount(accessor.type);
    if (static_cast<size_t>(attribute->num_components()) != components) {
        VOKRA_LOG_WARNING("ReadGlb: Draco attribute component count does not match its accessor.");
        return false;
    }
    const size_t componentSize = ComponentSize(accessor.componentType);
    // Tightly packed: 100 points of three floats take 100 * 3 * 4 = 1200 bytes.
    std::vector<uint8_t> out(points * components * componentSize);
    bool converted = false;
    switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE: converted = ConvertPoints<int8_t>(*attribute, points, components, out); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: converted = ConvertPoints<uint8_t>(*attribute, points, components, out); break;
        case TINYGLTF_COMPONENT_TYPE_SHORT: converted = ConvertPoints<int16_t>(*attribute, points, components, out); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: converted = ConvertPoints<uint16_t>(*attribute, points, components, out); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: converted = ConvertPoints<uint32_t>(*attribute, points, components, out); break;
        case TINYGLTF_COMPONENT_TYPE_FLOAT: converted = ConvertPoints<float>(*attribute, points, components, out); break;
        default:
            VOKRA_LOG_WARNING("ReadGlb: unsupported component type for Draco vertices.");
            return false;
    }
    if (!converted) {
        // The stream's values did not convert: the decoded mesh is unusable for this accessor.
        VOKRA_LOG_WARNING("ReadGlb: Draco decoding failed: %s", "attribute values do not convert to the accessor's type");
        return false;
    }
    document.ownedAccessorData[accessorIndex] = std::move(out);
    return true;
}

// tinygltf marks an absent accessor with -1, so the sign is tested before the cast to an unsigned
// type.
bool AccessorExists(const Document& document, int accessor) {
    return accessor >= 0 && static_cast<size_t>(accessor) < document.model.accessors.size();
}

// Whether the primitive's positions come from the Draco stream (their accessor has no buffer view
// of the file's): only then do the decoded faces index them.
bool PositionsFromDraco(const Document& document, const tinygltf::Primitive& primitive) {
    const auto position = primitive.attributes.find("POSITION");
    return position != primitive.attributes.end() && AccessorExists(document, position->second) &&
           document.model.accessors[static_cast<size_t>(position->second)].bufferView < 0;
}

// A triangle list without an indices accessor gets one for the decoded faces.
bool AddDracoIndices(Document& document, size_t meshIndex, size_t primitiveIndex, const draco::Mesh& mesh) {
    if (mesh.num_faces() == 0) {
        VOKRA_LOG_WARNING("ReadGlb: Draco mesh without an indices accessor decodes no triangles.");
        return false;
    }
    // This reference survives the push_back below, which can move the accessors but not the meshes
    // or their primitives. A reference to an accessor would not survive it.
    tinygltf::Primitive& primitive = document.model.meshes[meshIndex].primitives[primitiveIndex];
    tinygltf::Accessor accessor;
    accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    accessor.type = TINYGLTF_TYPE_SCALAR;
    accessor.count = size_t{mesh.num_faces()} * 3;
    // The accessor has to be in the model before WriteDracoIndices, which looks it up by index.
    // Its bufferView keeps tinygltf's default of -1, so its elements come from ownedAccessorData.
    document.model.accessors.push_back(std::move(accessor));
    const int index = static_cast<int>(document.model.accessors.size() - 1);
    if (!WriteDracoIndices(document, index, mesh)) return false;
    // The primitive is linked only after the indices were written, so it never points at an
    // accessor without data.
    primitive.indices = index;
    document.addedIndices.push_back({meshIndex, primitiveIndex, index});
    return true;
}

// Fills the primitive's index accessor first, or adds one, then its attributes. Accessors that
// already have data are left alone, whether it comes from the file or from an earlier primitive.
bool DecodeDracoPrimitive(Document& document, size_t meshIndex, size_t primitiveIndex, const tinygltf::Value& ext,
                          DecodedMeshes& meshes) {
    const tinygltf::Primitive& primitive = document.model.meshes[meshIndex].primitives[primitiveIndex];
    const tinygltf::Value* view = Member(ext, "bufferView");
    // A missing or non-integer bufferView becomes -1, which ViewBytes refuses as a view that does
    // not exist.
    const draco::Mesh* mesh = DecodedMesh(document, view != nullptr && view->IsInt() ? view->GetNumberAsInt() : -1, meshes);
    if (mesh == nullptr) return false;
    if (primitive.indices >= 0 && AccessorExists(document, primitive.indices) &&
        !AccessorHasData(document, primitive.indices) && !WriteDracoIndices(document, primitive.indices, *mesh)) {
        return false;
    }
    // Limited to triangle lists because the decoded faces are separate triangles, three indices
    // each, which a strip or fan would read differently.
    if (primitive.indices < 0 && primitive.mode == TINYGLTF_MODE_TRIANGLES && PositionsFromDraco(document, primitive) &&
        !AddDracoIndices(document, meshIndex, primitiveIndex, *mesh)) {
        return false;
    }
    const tinygltf::Value* attributes = Member(ext, "attributes");
    if (attributes == nullptr || !attributes->IsObject() || primitive.attributes.empty()) return true;
    for (const auto& [semantic, id] : attributes->Get<tinygltf::Value::Object>()) {
        // A semantic that the stream offers but the primitive does not use is skipped, not treated
        // as an error.
        const auto found = primitive.attributes.find(semantic);
        if (found == primitive.attributes.end() || !AccessorExists(document, found->second) ||
            AccessorHasData(document, found->second)) {
            continue;
        }
        // Checked before the cast below, where -1 would turn into the id 4294967295.
        if (!id.IsInt() || id.GetNumberAsInt() < 0) {
            VOKRA_LOG_WARNING("ReadGlb: Draco stream has no attribute with id %d.", id.IsInt() ? id.GetNumberAsInt() : -1);
            return false;
        }
        if (!WriteDracoAttribute(document, found->second, *mesh, static_cast<uint32_t>(id.GetNumberAsInt()))) return false;
    }
    return true;
}

}  // namespace

// Views without the extension are passed over, so a document with no meshopt data succeeds
// unchanged.
bool DecodeMeshoptViews(Document& document) {
    for (size_t i = 0; i < document.model.bufferViews.size(); ++i) {
        const tinygltf::Value* ext = Extension(document.model.bufferViews[i].extensions, "EXT_meshopt_compression");
        if (ext != nullptr && !DecodeMeshoptView(document, i, *ext)) return false;
    }
    return true;
}

bool DecodeDracoPrimitives(Document& document) {
    // The cache lasts for this one call. The meshes can go at its end because the elements were
    // copied into ownedAccessorData.
    DecodedMeshes meshes;
    for (size_t m = 0; m < document.model.meshes.size(); ++m) {
        for (size_t p = 0; p < document.model.meshes[m].primitives.size(); ++p) {
            const tinygltf::Value* ext = Extension(document.model.meshes[m].primitives[p].extensions, "KHR_draco_mesh_compression");
            if (ext != nullptr && !DecodeDracoPrimitive(document, m, p, *ext, meshes)) return false;
        }
    }
    return true;
}

}  // namespace vokra_renderer::gltf
