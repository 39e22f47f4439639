#pragma once

#include <algorithm>

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra::detail {

// An owning copy of a view: exactly its elements (capacity equal to size), on the process
// default allocator whatever the viewed array used.
template <typename T>
DynamicArray<T> ArrayFromSpan(Span<const T> values) {
    DynamicArray<T> array;
    if (values.size > 0) {
        array.GrowCapacity(values.size);
        array.resize(values.size);
        std::copy(values.begin(), values.end(), array.begin());
    }
    return array;
}

}  // namespace vokra::detail
