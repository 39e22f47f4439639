/*
 * Treats a pair as two members at known byte offsets and applies each operation to the first, then
 * the second, through their own type infos. JSON holds them as an object with two named members,
 * while the byte form is simply one after the other, with no names, counts or padding.
 */
#include "vazoreva/pair_type_info.h"

#include <stdexcept>

#include "kind_init.h"
#include "vazoreva/type_names.h"

namespace VAzoreva {

namespace {

// Used for both writing and reading JSON; the error text in DeserializeInner spells the names out
// and has to follow any change.
constexpr const char* kFirstKey = "key";
constexpr const char* kSecondKey = "value";

// The cast to char makes the offset count bytes.
void* At(void* object, uint64_t offset) { return static_cast<char*>(object) + offset; }
const void* At(const void* object, uint64_t offset) { return static_cast<const char*>(object) + offset; }

}  // namespace

bool PairTypeInfoImpl::IsMemCopySafe() const {
    // The size test rules out padding: members of 1 and 4 bytes in an 8-byte pair sum to 5, so a
    // raw copy would not match the byte form, whereas 4 and 4 in 8 bytes pass.
    return typeT->IsMemCopySafe() && typeU->IsMemCopySafe() && typeT->sizeInBytes + typeU->sizeInBytes == sizeInBytes;
}

void PairTypeInfoImpl::SetInner(const void* source, void* destination) const {
    typeT->SetInner(At(source, offsetT), At(destination, offsetT));
    typeU->SetInner(At(source, offsetU), At(destination, offsetU));
}

bool PairTypeInfoImpl::IsValidInner(const void* object, const AttributeList& attributeList) const {
    // Both members are checked against the same attributes.
    return typeT->IsValidInner(At(object, offsetT), attributeList) &&
           typeU->IsValidInner(At(object, offsetU), attributeList);
}

void PairTypeInfoImpl::SerializeInner(const void* object, picojson::value& out) const {
    picojson::object members;
    // operator[] inserts a null value under the key, which the member's type then fills in place.
    typeT->SerializeInner(At(object, offsetT), members[kFirstKey]);
    typeU->SerializeInner(At(object, offsetU), members[kSecondKey]);
    out = picojson::value(std::move(members));
}

// Both members must be present; a document that lacks one leaves the pair untouched.
void PairTypeInfoImpl::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                                        int& issues) const {
    // get throws if the document is not an object, so a wrong shape ends in an exception rather
    // than in the issue count.
    const picojson::object& members = in.get<picojson::object>();
    const auto first = members.find(kFirstKey);
    const auto second = members.find(kSecondKey);
    if (first == members.end() || second == members.end()) {
        throw std::runtime_error("A pair is read from a JSON object with the members \"key\" and \"value\"");
    }
    typeT->DeserializeInner(first->second, At(object, offsetT), flags, issues);
    // Runs even if the first member raised issues; both add to the same count.
    typeU->DeserializeInner(second->second, At(object, offsetU), flags, issues);
}

bool PairTypeInfoImpl::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    return typeT->SerializeToBytesInner(At(object, offsetT), writer) &&
           typeU->SerializeToBytesInner(At(object, offsetU), writer);
}

bool PairTypeInfoImpl::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    // Must read in the order SerializeToBytesInner writes, as nothing in the stream tells the
    // members apart. If the second read fails, the first member has already been changed.
    return typeT->DeserializeFromBytesInner(reader, At(object, offsetT)) &&
           typeU->DeserializeFromBytesInner(reader, At(object, offsetU));
}

namespace detail {

// The caller receives a newly allocated info that keeps the addresses of first and second, so both
// must outlive it. Offsets are in bytes from the start of the pair.
PairTypeInfoImpl* MakePairTypeInfo(const std::type_info& nativeType, const TypeInfo& first, const TypeInfo& second,
                                   uint64_t size, uint64_t alignment, uint64_t offsetT, uint64_t offsetU) {
    const char* fullName = MakeTypeName("std::pair<", first.nameWithNamespace, ",", second.nameWithNamespace, ">", "");
    const char* shortName = MakeTypeName("pair<", first.name, ",", second.name, ">", "");
    auto* info = new PairTypeInfoImpl();
    InitKind(*info, CT_other, fullName, shortName, size, alignment);
    info->typeT = &first;
    info->typeU = &second;
    info->offsetT = offsetT;
    info->offsetU = offsetU;
    VerifyTypeIdIsUnique(*info, nativeType);
    return info;
}

}  // namespace detail

}  // namespace VAzoreva
