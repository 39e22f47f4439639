#include "vazoreva/array_type_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "binary_bounds.h"
#include "raw_bools.h"
#include "kind_init.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/json_document.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/report.h"
#include "vazoreva/struct_type_info.h"
#include "vazoreva/type_names.h"

namespace VAzoreva {

namespace {

// Raw elements from unfilled on were sized for overwrite and hold nothing yet: those a read did
// not reach, from first on, are zeroed, as the elements of a container sized otherwise are.
void ZeroUnread(const ArrayTypeInfo& info, void* object, uint64_t first, uint64_t last, uint64_t unfilled) {
    first = std::max(first, unfilled);
    if (first >= last) return;
    std::memset(info.GetElement(object, first), 0, (last - first) * info.elementType->sizeInBytes);
}

// Raw elements backed by the input arrive in one copy; a shorter input is read element by
// element, so that the elements before the cut keep what arrived, as with any other element.
bool ReadRawElements(const ArrayTypeInfo& info, StreamReader& reader, void* object, uint64_t first, uint64_t last,
                     uint64_t unfilled) {
    const uint64_t size = info.elementType->sizeInBytes;
    void* start = info.GetElement(object, first);
    if (!reader.Read(start, (last - first) * size)) {
        ZeroUnread(info, object, first, last, unfilled);
        return false;
    }
    detail::NormalizeRawBools(start, last - first, size, info.elementBoolOffsets);
    return true;
}

// Records of plain fields, strings and fixed arrays of plain elements are written and read as
// many as the stream's bytes in memory take, without a call per record or field. Records that
// are their memory are not among them: their form holds their padding and skipped fields too,
// which the flat plan leaves out, and a run of them is one block either way.
const StructTypeInfo* FlatRecordElement(const ArrayTypeInfo& info) {
    if (info.elementsAreRaw || info.elementType->coreType != CT_struct) return nullptr;
    const auto* record = static_cast<const StructTypeInfo*>(info.elementType);
    return record->HasFlatBinaryForm() ? record : nullptr;
}

// Elements [first, last); those from unfilled on hold nothing yet (SIZE_MAX: none).
bool ReadElements(const ArrayTypeInfo& info, StreamReader& reader, void* object, uint64_t first, uint64_t last,
                  uint64_t unfilled) {
    if (first == last) return true;
    if (const StructTypeInfo* record = FlatRecordElement(info)) {
        // What is at hand is read in one go. While records remain and more bytes can come, as
        // many are brought to hand as the records left take at their smallest, which the count
        // already had to back, and read the same way.
        constexpr uint64_t kLeastBrought = 64 * 1024;
        const uint64_t recordBytes = detail::MinimumBinarySize(*record);
        for (;;) {
            first += record->ReadFlatRecords(reader, static_cast<uint8_t*>(info.GetElement(object, first)),
                                             last - first);
            const size_t atHand = reader.GetNumBytesAtHand();
            if (first == last || atHand >= reader.GetNumBytesRemaining()) break;
            const uint64_t wanted =
                std::max(atHand + kLeastBrought, detail::SaturatingMultiply(last - first, recordBytes));
            if (reader.BringToHand(static_cast<size_t>(std::min<uint64_t>(wanted, SIZE_MAX))) <= atHand) break;
        }
    }
    if (info.elementsAreRaw &&
        detail::SaturatingMultiply(last - first, info.elementType->sizeInBytes) <= reader.GetNumBytesRemaining()) {
        return ReadRawElements(info, reader, object, first, last, unfilled);
    }
    for (uint64_t i = first; i < last; ++i) {
        if (!info.elementType->DeserializeFromBytesInner(reader, info.GetElement(object, i))) {
            if (info.elementsAreRaw) ZeroUnread(info, object, i, last, unfilled);
            return false;
        }
    }
    return true;
}

}  // namespace

void ArrayTypeInfo::SetInner(const void* source, void* destination) const {
    const size_t n = GetNumElements(source);
    if (!SetNumElements(destination, n)) {
        throw std::runtime_error(
            "SetNumElements should always succeed in this context. They are either both dynamic vectors or both "
            "equal sized arrays.");
    }
    for (size_t i = 0; i < n; ++i) elementType->Set(GetElement(source, i), GetElement(destination, i));
}

bool ArrayTypeInfo::IsValidInner(const void* object, const AttributeList& attributeList) const {
    const size_t n = GetNumElements(object);
    for (size_t i = 0; i < n; ++i) {
        if (!elementType->IsValidInner(GetElement(object, i), attributeList)) return false;
    }
    return true;
}

void ArrayTypeInfo::SerializeInner(const void* object, picojson::value& out) const {
    const size_t n = GetNumElements(object);
    picojson::array entries(n);
    for (size_t i = 0; i < n; ++i) elementType->SerializeInner(GetElement(object, i), entries[i]);
    out = picojson::value(std::move(entries));
}

void ArrayTypeInfo::WriteJsonInner(const void* object, detail::JsonWriter& writer) const {
    const size_t n = GetNumElements(object);
    writer.BeginArray();
    for (size_t i = 0; i < n && !writer.Failed(); ++i) {
        writer.BeginElement(i == 0);
        elementType->WriteJsonInner(GetElement(object, i), writer);
    }
    writer.EndArray(n == 0);
}

namespace {

// Sizes the array for n entries; false, reported, when it cannot hold them.
bool SizeForEntries(const ArrayTypeInfo& info, void* object, size_t n, int& issues) {
    if (info.SetNumElements(object, n)) return true;
    VAZOREVA_REPORT("Array is the wrong size (got:%zu, expected:%zu)", n, info.GetNumElements(object));
    ++issues;
    return false;
}

}  // namespace

void ArrayTypeInfo::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                     int& issues) const {
    const picojson::array& entries = in.get<picojson::array>();
    if (!SizeForEntries(*this, object, entries.size(), issues)) return;
    for (size_t i = 0; i < entries.size(); ++i) {
        elementType->DeserializeInner(entries[i], GetElement(object, i), flags, issues);
    }
}

void ArrayTypeInfo::ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object,
                                  DeserializeFlags flags, int& issues) const {
    const detail::JsonToken& token = document[index];
    if (token.kind != detail::JsonKind::Array) {
        TypeInfo::ReadJsonInner(document, index, object, flags, issues);
        return;
    }
    const size_t n = token.children.count;
    if (!SizeForEntries(*this, object, n, issues)) return;
    uint32_t entry = index + 1;
    for (size_t i = 0; i < n; ++i) {
        elementType->ReadJsonInner(document, entry, GetElement(object, i), flags, issues);
        entry = document.Next(entry);
    }
}

bool ArrayTypeInfo::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const size_t n = GetNumElements(object);
    if (!detail::WriteCount(writer, n)) return false;
    if (n == 0) return true;
    if (elementsAreRaw) return writer.Write(GetElement(object, 0), n * elementType->sizeInBytes);
    if (const StructTypeInfo* record = FlatRecordElement(*this);
        record && record->WriteFlatRecords(static_cast<const uint8_t*>(GetElement(object, 0)), n, writer)) {
        return true;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!elementType->SerializeToBytesInner(GetElement(object, i), writer)) return false;
    }
    return true;
}

bool ArrayTypeInfo::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint64_t count = 0;
    if (!detail::ReadCount(reader, count)) return false;
    // A fixed array sizes nothing: a count other than its own fails before any element.
    if (!CanResize()) return SetNumElements(object, count) && ReadElements(*this, reader, object, 0, count, SIZE_MAX);
    // Raw elements are their bytes: each is written once, by the read. Only a container that
    // leaves new elements unfilled has any to zero after a failure; any other has value-initialised
    // them already, which is what a failed read leaves in those it did not reach.
    const uint64_t unfilled = elementsAreRaw && CanSizeForOverwrite() ? GetNumElements(object) : SIZE_MAX;
    const auto resize = [&](uint64_t n) {
        return elementsAreRaw ? SetNumElementsForOverwrite(object, n) : SetNumElements(object, n);
    };
    return detail::ReadAnnouncedElements(
        reader, count, detail::MinimumBinarySize(*elementType), elementType->sizeInBytes,
        elementsAreRaw && CanSizeForOverwrite(), resize,
        [&](uint64_t first, uint64_t last) { return ReadElements(*this, reader, object, first, last, unfilled); });
}

namespace detail {

namespace {

void InitElementType(ArrayTypeInfo& info, const TypeInfo& element) {
    info.elementType = &element;
    info.elementsAreRaw = IsBinaryFormItsMemory(element);
    if (info.elementsAreRaw) info.elementBoolOffsets = CollectRawBoolOffsets(element);
}

}  // namespace

FixedArrayTypeInfo* MakeFixedArrayTypeInfoImpl(const char* name, bool isTemplate, const TypeInfo& element,
                                               const std::type_info& nativeType, uint64_t size,
                                               uint64_t alignment, uint64_t count, bool memCopySafe) {
    const char* fullName = nullptr;
    const char* shortName = nullptr;
    if (name == nullptr) {
        fullName = MakeCArrayTypeName(element.nameWithNamespace, count);
        shortName = MakeCArrayTypeName(element.name, count);
    } else if (isTemplate) {
        fullName = MakeContainerTypeName(name, element.nameWithNamespace, count);
        shortName = MakeContainerTypeName(ShortTypeName(name), element.name, count);
    } else {
        CheckTypeNameLength(name);
        fullName = name;
        shortName = StripNamespaces(name);
    }
    auto* info = new FixedArrayTypeInfo();
    InitKind(*info, CT_array, fullName, shortName, size, alignment);
    InitElementType(*info, element);
    info->numElements = count;
    info->memCopySafe = memCopySafe && element.IsMemCopySafe();
    VerifyTypeIdIsUnique(*info, nativeType);
    return info;
}

void InitDynamicArrayTypeInfoImpl(ArrayTypeInfo* info, const char* name, bool isTemplate, const TypeInfo& element,
                                  const std::type_info& nativeType, uint64_t size, uint64_t alignment) {
    if (isTemplate) {
        InitKind(*info, CT_array, MakeContainerTypeName(name, element.nameWithNamespace, 0),
                 MakeContainerTypeName(ShortTypeName(name), element.name, 0), size, alignment);
    } else {
        CheckTypeNameLength(name);
        InitKind(*info, CT_array, name, ShortTypeName(name), size, alignment);
    }
    InitElementType(*info, element);
    VerifyTypeIdIsUnique(*info, nativeType);
}

const char* MakeNdArrayTypeName(const TypeInfo& element, size_t count) {
    char countText[24];
    std::snprintf(countText, sizeof(countText), ",%zu", count);
    return MakeTypeName("vokra::NdArray<", element.nameWithNamespace, countText, ">", "", "");
}

}  // namespace detail

}  // namespace VAzoreva
