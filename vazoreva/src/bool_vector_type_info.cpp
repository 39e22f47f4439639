/*
 * Implements the type description of std::vector<bool>, whose packed bits have no addresses of
 * their own. Each conversion therefore goes through whole bool values or bytes, and asking for a
 * pointer to an element throws. The binary form is an eight-byte count followed by one byte per
 * bit, so it is not packed as the vector is in memory.
 */
#include <stdexcept>

#include "binary_bounds.h"
#include "vazoreva/array_type_info.h"
#include "vazoreva/json_writer.h"

namespace VAzoreva {

namespace {

using BoolVector = std::vector<bool>;

const BoolVector& Bits(const void* object) { return *static_cast<const BoolVector*>(object); }
BoolVector& Bits(void* object) { return *static_cast<BoolVector*>(object); }

[[noreturn]] void ThrowNoElementAccess() {
    throw std::runtime_error("GetElement not supported for type std::vector<bool>");
}

}  // namespace

void VectorTypeInfo<BoolVector>::SetInner(const void* source, void* destination) const {
    Bits(destination) = Bits(source);
}

void VectorTypeInfo<BoolVector>::WriteJsonInner(const void* object, detail::JsonWriter& writer) const {
    const BoolVector& bits = Bits(object);
    writer.BeginArray();
    for (size_t i = 0; i < bits.size(); ++i) {
        writer.BeginElement(i == 0);
        writer.WriteBool(bits[i]);
    }
    writer.EndArray(bits.empty());
}

void VectorTypeInfo<BoolVector>::ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object,
                                              DeserializeFlags flags, int& issues) const {
    TypeInfo::ReadJsonInner(document, index, object, flags, issues);
}

bool VectorTypeInfo<BoolVector>::IsValidInner(const void* object, const AttributeList& attributeList) const {
    // The loop copies each bit into a real bool, because the element check needs an address and
    // the vector only hands out proxies. An empty vector is valid.
    for (const bool bit : Bits(object)) {
        if (!elementType->IsValidInner(&bit, attributeList)) return false;
    }
    return true;
}

void VectorTypeInfo<BoolVector>::SerializeInner(const void* object, picojson::value& out) const {
    picojson::array entries;
    entries.reserve(Bits(object).size());
    for (const bool bit : Bits(object)) entries.emplace_back(bit);
    out = picojson::value(std::move(entries));
}

void VectorTypeInfo<BoolVector>::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags,
                                                  int&) const {
    const picojson::array& entries = in.get<picojson::array>();
    BoolVector& bits = Bits(object);
    // The entries replace the old bits instead of being added to them.
    bits.clear();
    for (const picojson::value& entry : entries) bits.push_back(entry.get<bool>());
}

bool VectorTypeInfo<BoolVector>::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    const BoolVector& bits = Bits(object);
    // The count goes first so that the reader can size the vector: three bits take 8 + 3 = 11
    // bytes.
    if (!detail::WriteCount(writer, bits.size())) return false;
    for (const bool bit : bits) {
        const uint8_t byte = bit ? 1 : 0;
        if (!writer.Write(&byte, 1)) return false;
    }
    return true;
}

// A count that is refused leaves the vector as it was, but a read that fails among the elements
// leaves it resized and partly filled.
bool VectorTypeInfo<BoolVector>::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    uint64_t count = 0;
    if (!detail::ReadCount(reader, count)) return false;
    BoolVector& bits = Bits(object);
    const auto resize = [&](uint64_t n) {
        bits.resize(n);
        return true;
    };
    const auto readRange = [&](uint64_t first, uint64_t last) {
        for (uint64_t i = first; i < last; ++i) {
            uint8_t byte = 0;
            if (!reader.Read(&byte, 1)) return false;
            // Only the byte 1 reads as true; other values become false.
            bits[i] = byte == 1;
        }
        return true;
    };
    // One byte per element is what the stream holds, so a count of 3 with 2 bytes left fails
    // before resizing. The memory figure is also 1, the smallest whole number, though a bit takes
    // less. The flag is false because resize fills the new bits.
    return detail::ReadAnnouncedElements(reader, count, 1, 1, false, resize, readRange);
}

size_t VectorTypeInfo<BoolVector>::GetNumElements(const void* object) const { return Bits(object).size(); }

bool VectorTypeInfo<BoolVector>::SetNumElements(void* object, size_t n) const {
    // Growing adds false bits, and shrinking drops those at the end.
    Bits(object).resize(n);
    return true;
}

void* VectorTypeInfo<BoolVector>::GetElement(void*, size_t) const { ThrowNoElementAccess(); }

const void* VectorTypeInfo<BoolVector>::GetElement(const void*, size_t) const { ThrowNoElementAccess(); }

}  // namespace VAzoreva
