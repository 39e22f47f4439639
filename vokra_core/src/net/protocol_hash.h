#pragma once

#include <cstdint>

#include "vazoreva/type_info.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// The protocol version of a set of message types: CityHash64 of their compact type description,
// the types taken in byte order of their full names. Two peers agree exactly when they know the
// same types with the same descriptions.
uint64_t ComputeProtocolHash(DynamicArray<const VAzoreva::TypeInfo*> types);

}  // namespace vokra::net::detail
