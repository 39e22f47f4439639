#pragma once

#include <cstdint>
#include <string>

#include "vazoreva/type_info.h"

namespace VAzoreva {

// The description of a set of types: one JSON object keyed by full type name, holding every
// type the given ones refer to, with members in byte order of their keys. The text depends
// only on the set of types reached, not on their order or repeats; its compact form is hashed
// into the protocol version, so it is exact to the byte. A null array with a count, or a null
// entry, throws.
std::string TypeInfoListToJson(const TypeInfo* const* types, uint64_t count, bool pretty);

}  // namespace VAzoreva
