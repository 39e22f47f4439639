/*
 * Finds the elements of a parsed glTF document's accessors, checks that they lie inside their
 * data, and copies or measures them. The readers begin with ResolveWithSparse, which validates the
 * dense and sparse byte ranges and yields raw pointers; ForEachElement and the direct loops then
 * follow those pointers without further checks, so the order matters. Decoded data kept beside the
 * model, for a whole accessor or a buffer view, takes precedence over the model's own bytes. An
 * accessor that fails its checks makes the reader return false with the reason in problem.
 */
#include "gltf_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "vokra_core/utils/debug_inl.h"

namespace vokra_renderer::gltf {

namespace {

// Zero-filled accessors (no buffer view) may be this much larger than the document's own data
// before they are refused: they would otherwise let a few bytes of JSON ask for any allocation.
constexpr size_t kZeroFillAllowance = size_t{1} << 20;

bool IsMatrix(int type) {
    return type == TINYGLTF_TYPE_MAT2 || type == TINYGLTF_TYPE_MAT3 || type == TINYGLTF_TYPE_MAT4;
}

// Matrix columns start on 4-byte boundaries.
size_t ElementSize(int type, int componentType) {
    const size_t componentSize = ComponentSize(componentType);
    if (!IsMatrix(type)) return ComponentCount(type) * componentSize;
    const size_t rows = type == TINYGLTF_TYPE_MAT2 ? 2 : type == TINYGLTF_TYPE_MAT3 ? 3 : 4;
    // A MAT3 of bytes has 3-byte columns padded to 4, so an element takes 12 bytes; a MAT2 of
    // shorts has 4-byte columns and needs no padding, 8 bytes in all.
    const size_t columnBytes = (rows * componentSize + 3) & ~size_t{3};
    return rows * columnBytes;
}

// Offset of component k of an element.
size_t ComponentOffset(int type, int componentType, size_t k) {
    const size_t componentSize = ComponentSize(componentType);
    if (!IsMatrix(type)) return k * componentSize;
    const size_t rows = type == TINYGLTF_TYPE_MAT2 ? 2 : type == TINYGLTF_TYPE_MAT3 ? 3 : 4;
    const size_t columnBytes = (rows * componentSize + 3) & ~size_t{3};
    // Components run down the columns. Component 4 of a byte MAT3 is row 1 of column 1, at 1 * 4 +
    // 1 = 5.
    return (k / rows) * columnBytes + (k % rows) * componentSize;
}

// Copies the bytes because p may have any alignment, which a cast pointer must not.
template <typename T>
T Load(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

struct SeeNothing {
    template <typename T>
    void operator()(T) const {}
};

// Notes the highest value read, so that a copy bounds its values in the pass that makes it. The
// highest is wider than any value: a store into the copy (32-bit, which may alias an unsigned
// 32-bit object) cannot alias it, and the compiler keeps it in a register through the loop.
struct SeeHighest {
    // A pointer to the caller's variable, since iterators are copied freely and a maximum kept
    // inside one copy would be lost.
    uint64_t* highest = nullptr;
    template <typename T>
    void operator()(T value) const {
        *highest = std::max<uint64_t>(*highest, value);
    }
};

// Tightly packed values of T in a byte buffer, at any alignment (reading them through a cast
// pointer would be undefined), for filling a vector in one pass without zeroing it first; each
// value read is shown to see.
template <typename T, typename See = SeeNothing>
struct PackedValues {
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    const uint8_t* at = nullptr;
    See see{};

    // Reading the same position again shows its value again, which does no harm to a maximum.
    T operator*() const {
        const T value = Load<T>(at);
        see(value);
        return value;
    }
    PackedValues& operator++() {
        at += sizeof(T);
        return *this;
    }
    PackedValues operator++(int) {
        PackedValues before = *this;
        at += sizeof(T);
        return before;
    }
    // Position alone decides equality, so the end iterator's see plays no part.
    bool operator==(const PackedValues& other) const { return at == other.at; }
};

// Replaces out with the count values of T packed at data.
template <typename T, typename Out, typename See = SeeNothing>
void AssignPacked(std::vector<Out>& out, const uint8_t* data, size_t count, See see = {}) {
    // Being forward iterators, the pair lets assign count the values first and allocate once.
    out.assign(PackedValues<T, See>{data, see}, PackedValues<T, See>{data + count * sizeof(T), see});
}

// Reads one component as a float. Normalized integers are scaled as glTF prescribes, unsigned ones
// to 0..1 and signed ones to -1..1; a component type not listed reads as 0.
float ReadFloat(const uint8_t* p, int componentType, bool normalized) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return Load<float>(p);
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const float v = Load<int8_t>(p);
            // A byte of -128 would give about -1.008; the clamp makes it -1, the same as -127.
            return normalized ? std::max(v / 127.0f, -1.0f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? Load<uint8_t>(p) / 255.0f : Load<uint8_t>(p);
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            const float v = Load<int16_t>(p);
            return normalized ? std::max(v / 32767.0f, -1.0f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return normalized ? Load<uint16_t>(p) / 65535.0f : Load<uint16_t>(p);
        // A float holds 24 significant bits, so large values are rounded: 16777217 reads as
        // 16777216.
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return static_cast<float>(Load<uint32_t>(p));
        default: return 0.0f;
    }
}

// Any type but the two narrow ones is read as 4 bytes, so callers check the type with
// IsUnsignedIndexType first.
uint32_t ReadUnsigned(const uint8_t* p, int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return Load<uint8_t>(p);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return Load<uint16_t>(p);
        default: return Load<uint32_t>(p);
    }
}

bool IsUnsignedIndexType(int componentType) {
    return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// Whether count elements of elementSize bytes, stride apart from offset, lie inside size bytes.
bool RangeFits(size_t offset, size_t count, size_t stride, size_t elementSize, size_t size) {
    // Without elements nothing is read, but the offset itself must still lie within the data or at
    // its end.
    if (count == 0) return offset <= size;
    size_t span = 0;
    // The last element needs its own bytes, not a full stride. Three 12-byte elements, 16 apart
    // from offset 4, end at 2 * 16 + 12 + 4 = 48, so 48 bytes suffice and 47 do not. The overflow
    // checks keep a huge count from wrapping round to a small span that seems to fit.
    if (__builtin_mul_overflow(count - 1, stride, &span)) return false;
    if (__builtin_add_overflow(span, elementSize, &span)) return false;
    if (__builtin_add_overflow(span, offset, &span)) return false;
    return span <= size;
}

// Where an accessor's elements are, checked against the data before anyone reads them.
struct Layout {
    // This and data point into the document, so a Layout is good only while the document stays
    // unchanged.
    const tinygltf::Accessor* accessor = nullptr;
    size_t components = 0;
    size_t elementSize = 0;
    size_t stride = 0;
    const uint8_t* data = nullptr;  // null: the elements are zeros
};

// Fills a freshly made layout from the first source that applies: data decoded for the accessor,
// zeros when there is no buffer view, or the buffer view. The sparse part is left to
// ResolveSparse.
bool Resolve(const Document& document, int index, Layout& layout, std::string& problem) {
    const tinygltf::Model& model = document.model;
    if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
        problem = vokra::Format("accessor %d does not exist", index);
        return false;
    }
    const tinygltf::Accessor& a = model.accessors[static_cast<size_t>(index)];
    layout.accessor = &a;
    layout.components = ComponentCount(a.type);
    // Both size functions return 0 for types they do not know. Refusing these here keeps zero
    // sizes out of the range checks below.
    if (layout.components == 0 || ComponentSize(a.componentType) == 0) {
        problem = vokra::Format("accessor %d has an unknown type or component type", index);
        return false;
    }
    layout.elementSize = ElementSize(a.type, a.componentType);
    const auto owned = document.ownedAccessorData.find(index);
    if (owned != document.ownedAccessorData.end()) {
        // Decoded accessor data is taken as tightly packed from its first byte; the accessor's
        // byteOffset and its view's stride are not applied to it.
        layout.stride = layout.elementSize;
        layout.data = owned->second.data();
        if (!RangeFits(0, a.count, layout.stride, layout.elementSize, owned->second.size())) {
            problem = vokra::Format("accessor %d has more elements than its decoded data", index);
            return false;
        }
        return true;
    }
    if (a.bufferView < 0) {
        size_t bytes = 0;
        // A count of 2000000 float VEC3 elements asks for 24000000 bytes, and is refused unless
        // the document's data comes to at least 22951424. On success data stays null, which stands
        // for zeros.
        if (__builtin_mul_overflow(a.count, layout.elementSize, &bytes) || bytes > document.dataBytes + kZeroFillAllowance) {
            problem = vokra::Format("accessor %d asks for %zu elements without data", index, a.count);
            return false;
        }
        return true;
    }
    Bytes view;
    if (!ViewBytes(document, a.bufferView, view)) {
        problem = vokra::Format("buffer view %d of accessor %d lies outside its buffer", a.bufferView, index);
        return false;
    }
    // The view index can be used unchecked here because ViewBytes has just accepted it.
    const size_t viewStride = static_cast<size_t>(model.bufferViews[static_cast<size_t>(a.bufferView)].byteStride);
    // A stride of 0 in the view means that elements follow one another without gaps.
    layout.stride = viewStride != 0 ? viewStride : layout.elementSize;
    if (!RangeFits(a.byteOffset, a.count, layout.stride, layout.elementSize, view.size)) {
        problem = vokra::Format("accessor %d reaches past the end of buffer view %d", index, a.bufferView);
        return false;
    }
    layout.data = view.data + a.byteOffset;
    return true;
}

// The substitutions of a sparse accessor. A count of 0 means there are none, and the other fields
// are then not used to read anything.
struct SparseLayout {
    size_t count = 0;
    const uint8_t* indices = nullptr;
    int indexType = 0;
    const uint8_t* values = nullptr;
};

bool ResolveSparse(const Document& document, int index, const Layout& layout, SparseLayout& sparse,
                   std::string& problem) {
    const tinygltf::Accessor& a = *layout.accessor;
    // Leaves sparse as the caller made it, with count 0, so a plain accessor needs no separate
    // path later.
    if (!a.sparse.isSparse) return true;
    const auto fail = [&](const char* what) {
        problem = vokra::Format("sparse data of accessor %d %s", index, what);
        return false;
    };
    // The sign is tested before the cast, which would turn a negative count into a huge one. There
    // can be no more substitutions than elements.
    if (a.sparse.count < 0 || static_cast<size_t>(a.sparse.count) > a.count) return fail("has a bad count");
    sparse.count = static_cast<size_t>(a.sparse.count);
    sparse.indexType = a.sparse.indices.componentType;
    if (!IsUnsignedIndexType(sparse.indexType)) return fail("has indices that are not unsigned integers");
    Bytes indices, values;
    if (!ViewBytes(document, a.sparse.indices.bufferView, indices) ||
        !ViewBytes(document, a.sparse.values.bufferView, values) || a.sparse.indices.byteOffset < 0 ||
        a.sparse.values.byteOffset < 0) {
        return fail("lies outside its buffers");
    }
    const size_t indexSize = ComponentSize(sparse.indexType);
    const size_t indicesOffset = static_cast<size_t>(a.sparse.indices.byteOffset);
    const size_t valuesOffset = static_cast<size_t>(a.sparse.values.byteOffset);
    // Indices and replacement values are both packed, so the stride is the element size; a
    // replacement has the same type as the accessor's own elements.
    if (!RangeFits(indicesOffset, sparse.count, indexSize, indexSize, indices.size) ||
        !RangeFits(valuesOffset, sparse.count, layout.elementSize, layout.elementSize, values.size)) {
        return fail("reaches past the end of its buffer views");
    }
    sparse.indices = indices.data + indicesOffset;
    sparse.values = values.data + valuesOffset;
    // ForEachElement hands these numbers to callers that write to out at that element, without
    // testing them again. An accessor of 10 elements accepts 9 and refuses 10.
    for (size_t s = 0; s < sparse.count; ++s) {
        if (ReadUnsigned(sparse.indices + s * indexSize, sparse.indexType) >= a.count) return fail("names an element past the end");
    }
    return true;
}

bool ResolveWithSparse(const Document& document, int index, Layout& layout, SparseLayout& sparse, std::string& problem) {
    // The sparse check uses the accessor and element size that Resolve puts in layout, so it must
    // run second.
    return Resolve(document, index, layout, problem) && ResolveSparse(document, index, layout, sparse, problem);
}

// Calls read(element pointer, element number) for every stored element, dense ones first and then
// the sparse substitutions; zero elements are left to the caller's initialisation.
template <typename Read>
void ForEachElement(const Layout& layout, const SparseLayout& sparse, const Read& read) {
    const tinygltf::Accessor& a = *layout.accessor;
    if (layout.data != nullptr) {
        for (size_t e = 0; e < a.count; ++e) read(layout.data + e * layout.stride, e);
    }
    // Without a sparse part indexType is 0 and so is this size, but the loop below then does not
    // run.
    const size_t indexSize = ComponentSize(sparse.indexType);
    // Running after the dense pass lets a substitution overwrite the element it replaces; if an
    // index occurs twice, the later value stays in a copy.
    for (size_t s = 0; s < sparse.count; ++s) {
        read(sparse.values + s * layout.elementSize, ReadUnsigned(sparse.indices + s * indexSize, sparse.indexType));
    }
}

}  // namespace

// Returns 0 for an unknown type, which Resolve turns into a failure.
size_t ComponentCount(int type) {
    switch (type) {
        case TINYGLTF_TYPE_SCALAR: return 1;
        case TINYGLTF_TYPE_VEC2: return 2;
        case TINYGLTF_TYPE_VEC3: return 3;
        case TINYGLTF_TYPE_VEC4: return 4;
        case TINYGLTF_TYPE_MAT2: return 4;
        case TINYGLTF_TYPE_MAT3: return 9;
        case TINYGLTF_TYPE_MAT4: return 16;
        default: return 0;
    }
}

// Returns 0 for the types that accessors here cannot have, such as double, so that Resolve refuses
// them.
size_t ComponentSize(int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        default: return 0;
    }
}

// Gives the bytes of a buffer view, pointing into the document without a copy. It returns false
// without a message; the callers word their own. viewDecoded and decodedViews must have an entry
// for each buffer view.
bool ViewBytes(const Document& document, int view, Bytes& bytes) {
    const tinygltf::Model& model = document.model;
    if (view < 0 || static_cast<size_t>(view) >= model.bufferViews.size()) return false;
    const tinygltf::BufferView& v = model.bufferViews[static_cast<size_t>(view)];
    if (document.viewDecoded[static_cast<size_t>(view)]) {
        const std::vector<uint8_t>& decoded = document.decodedViews[static_cast<size_t>(view)];
        // Takes the shorter length, so that a view decoded to fewer bytes than it declares is not
        // read past its end, and extra decoded bytes stay hidden.
        bytes = {decoded.data(), std::min(decoded.size(), v.byteLength)};
        return true;
    }
    if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= model.buffers.size()) return false;
    const std::vector<unsigned char>& data = model.buffers[static_cast<size_t>(v.buffer)].data;
    // Treats the view as one element of byteLength bytes, which tests offset plus length against
    // the buffer with overflow covered.
    if (!RangeFits(v.byteOffset, 1, 0, v.byteLength, data.size())) return false;
    bytes = {data.data() + v.byteOffset, v.byteLength};
    return true;
}

// Expects a valid accessor index. Sparse substitutions do not count: an accessor of zeros with a
// few replaced elements gives false.
bool AccessorHasData(const Document& document, int accessor) {
    return document.model.accessors[static_cast<size_t>(accessor)].bufferView >= 0 ||
           document.ownedAccessorData.count(accessor) != 0;
}

// Runs the checks that the readers run, without copying anything; the layouts found are thrown
// away.
bool CheckAccessor(const Document& document, int accessor, std::string& problem) {
    Layout layout;
    SparseLayout sparse;
    return ResolveWithSparse(document, accessor, layout, sparse, problem);
}

// On success out holds count times components floats, with element e starting at e * components.
// Strides and the padding of matrix columns are gone.
bool UnpackFloats(const Document& document, int accessor, std::vector<float>& out, std::string& problem) {
    Layout layout;
    SparseLayout sparse;
    if (!ResolveWithSparse(document, accessor, layout, sparse, problem)) return false;
    const tinygltf::Accessor& a = *layout.accessor;
    const size_t bytes = layout.components * 4;
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && !IsMatrix(a.type) && layout.data != nullptr &&
        layout.stride == bytes) {
        // Tightly packed floats are copied as they are, in one pass.
        AssignPacked<float>(out, layout.data, a.count * layout.components);
        // With data null, ForEachElement skips the dense elements just copied and applies the
        // sparse substitutions alone.
        layout.data = nullptr;
    } else {
        // Zeros are the value of elements without data, so ForEachElement has no need to visit
        // those.
        out.assign(a.count * layout.components, 0.0f);
    }
    // Float elements that are not matrices have no padding inside, so a strided or substituted one
    // is copied whole.
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && !IsMatrix(a.type)) {
        ForEachElement(layout, sparse, [&](const uint8_t* element, size_t e) { std::memcpy(&out[e * layout.components], element, bytes); });
        return true;
    }
    // Integers need conversion and matrix columns may be padded, so these go component by
    // component: entry 4 of a byte MAT3 comes from byte 5 of its element.
    ForEachElement(layout, sparse, [&](const uint8_t* element, size_t e) {
        for (size_t k = 0; k < layout.components; ++k) {
            out[e * layout.components + k] =
                ReadFloat(element + ComponentOffset(a.type, a.componentType, k), a.componentType, a.normalized);
        }
    });
    return true;
}

// finite tells about the values only when the function returns true; false means that the accessor
// could not be read.
bool FloatsFinite(const Document& document, int accessor, bool& finite, std::string& problem) {
    Layout layout;
    SparseLayout sparse;
    if (!ResolveWithSparse(document, accessor, layout, sparse, problem)) return false;
    const tinygltf::Accessor& a = *layout.accessor;
    // Integers, normalised or not, read as finite floats; so do the zeros of an accessor without data.
    finite = true;
    if (a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || (layout.data == nullptr && sparse.count == 0)) return true;
    if (sparse.count != 0 || IsMatrix(a.type)) {
        // Substitutions replace elements: only the values as unpacked say what is read.
        std::vector<float> values;
        if (!UnpackFloats(document, accessor, values, problem)) return false;
        finite = std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
        return true;
    }
    // The elements read where they lie, without a copy of a large accessor.
    const size_t bytes = layout.components * 4;
    // data cannot be null here: the early return took the case with neither data nor
    // substitutions, and the branch above took the sparse one. The loop ends after the first
    // element with a value that is not finite.
    for (size_t e = 0; e < a.count && finite; ++e) {
        const uint8_t* element = layout.data + e * layout.stride;
        for (size_t k = 0; k < bytes; k += 4) finite &= std::isfinite(Load<float>(element + k));
    }
    return true;
}

// Finds the largest absolute value of each of the first three components. A VEC2 leaves the third
// at 0, and the fourth component of a VEC4 is not looked at.
bool MaxMagnitudes(const Document& document, int accessor, std::array<double, 3>& magnitudes, std::string& problem) {
    Layout layout;
    SparseLayout sparse;
    if (!ResolveWithSparse(document, accessor, layout, sparse, problem)) return false;
    const tinygltf::Accessor& a = *layout.accessor;
    const size_t components = std::min<size_t>(layout.components, 3);
    // These zeros are also the answer for an accessor without data, for which ForEachElement has
    // nothing to visit.
    magnitudes = {0, 0, 0};
    // A NaN leaves the maximum as it was, because std::max keeps its first argument when the
    // comparison is false.
    const auto see = [&](size_t k, float value) { magnitudes[k] = std::max(magnitudes[k], std::fabs(static_cast<double>(value))); };
    // If a dense 100 is replaced by 1, the 100 must not count, and a walk over the stored elements
    // would meet both.
    if (sparse.count != 0) {
        // Substitutions replace elements: only the values as unpacked say what is read.
        std::vector<float> values;
        if (!UnpackFloats(document, accessor, values, problem)) return false;
        for (size_t e = 0; e < a.count; ++e) {
            for (size_t k = 0; k < components; ++k) see(k, values[e * layout.components + k]);
        }
        return true;
    }
    // The elements read where they lie, without a copy of a large accessor.
    ForEachElement(layout, sparse, [&](const uint8_t* element, size_t) {
        for (size_t k = 0; k < components; ++k) {
            see(k, ReadFloat(element + ComponentOffset(a.type, a.componentType, k), a.componentType, a.normalized));
        }
    });
    return true;
}

// Fails at the first vertex position accessor holding an infinity or NaN. Primitives without a
// usable POSITION index are passed over.
bool CheckPositions(const Document& document, std::string& problem) {
    // Primitives often share a position accessor; the flags make sure that it is scanned once.
    std::vector<bool> checked(document.model.accessors.size(), false);
    for (const tinygltf::Mesh& mesh : document.model.meshes) {
        for (const tinygltf::Primitive& primitive : mesh.primitives) {
            const auto position = primitive.attributes.find("POSITION");
            if (position == primitive.attributes.end() || position->second < 0 ||
                static_cast<size_t>(position->second) >= checked.size() || checked[static_cast<size_t>(position->second)]) {
                continue;
            }
            checked[static_cast<size_t>(position->second)] = true;
            // An accessor that cannot be read is another matter, which each reader settles its way.
            bool finite = true;
            std::string unreadable;
            if (!FloatsFinite(document, position->second, finite, unreadable)) continue;
            if (!finite) {
                problem = vokra::Format("accessor %d holds a vertex position that is not finite", position->second);
                return false;
            }
        }
    }
    return true;
}

namespace {

// Shared by both UnpackIndices overloads. highest stays unsigned, so a caller that takes int
// indices can tell when a value was too large for int; it is 0 when there are no indices.
template <typename Index>
bool UnpackIndicesAs(const Document& document, int accessor, std::vector<Index>& out, uint32_t& highest,
                     std::string& problem) {
    Layout layout;
    SparseLayout sparse;
    if (!ResolveWithSparse(document, accessor, layout, sparse, problem)) return false;
    const tinygltf::Accessor& a = *layout.accessor;
    if (a.type != TINYGLTF_TYPE_SCALAR || !IsUnsignedIndexType(a.componentType)) {
        problem = vokra::Format("indices accessor %d does not hold unsigned integer scalars", accessor);
        return false;
    }
    // Zeros where no element is stored; every value written, substituted ones too, counts.
    uint64_t written = 0;
    if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT && layout.data != nullptr && layout.stride == 4) {
        // Dense values are noted before substitutions replace them, so highest is an upper bound:
        // with a dense 9 replaced by 2 it can be 9 though out no longer holds a 9.
        AssignPacked<uint32_t>(out, layout.data, a.count, SeeHighest{&written});
        // As in UnpackFloats, this leaves just the substitutions for ForEachElement.
        layout.data = nullptr;
    } else {
        out.assign(a.count, 0);
    }
    ForEachElement(layout, sparse, [&](const uint8_t* element, size_t e) {
        const uint32_t value = ReadUnsigned(element, a.componentType);
        written = std::max<uint64_t>(written, value);
        out[e] = static_cast<Index>(value);
    });
    // Nothing is lost in the cast, since the values noted were read as 32-bit or narrower.
    highest = static_cast<uint32_t>(written);
    return true;
}

}  // namespace

bool UnpackIndices(const Document& document, int accessor, std::vector<uint32_t>& out, std::string& problem) {
    uint32_t highest = 0;
    return UnpackIndicesAs(document, accessor, out, highest, problem);
}

bool UnpackIndices(const Document& document, int accessor, std::vector<int>& out, uint32_t& highest,
                   std::string& problem) {
    return UnpackIndicesAs(document, accessor, out, highest, problem);
}

}  // namespace vokra_renderer::gltf
