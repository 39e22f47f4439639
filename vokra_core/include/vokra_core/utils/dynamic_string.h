#pragma once

#include <string>

#include "vokra_core/utils/allocator.h"

namespace vokra {

// A standard string whose storage comes from a vokra::Allocator; copies use the source's.
using DynamicString = std::basic_string<char, std::char_traits<char>, StlAllocator<char>>;

}  // namespace vokra
