#pragma once

#include <cstddef>
#include <cstdint>

namespace VAzoreva::detail {

// CityHash64, version 1.1. Type ids and the protocol version are this hash of names and texts,
// so its output must stay bit for bit what every peer computes.
uint64_t CityHash64(const char* data, size_t length);

}  // namespace VAzoreva::detail
