#pragma once

#include <cstddef>
#include <cstdint>

namespace VAzoreva {

// The 64-bit identity of a reflected type: the hash of its full name.
using TypeId = uint64_t;

// CityHash64 of the name's bytes without the terminating zero.
TypeId ComputeTypeId(const char* name);

// CityHash64 of the bytes; at least one byte is required.
uint64_t CalcHash64(const void* data, size_t length);

}  // namespace VAzoreva
