#pragma once

#include <memory>

#include "vokra_core/utils/span.h"

namespace vokra_renderer {

// Values that owner keeps alive and unchanged for as long as it is held: whoever holds the
// owner may read them later, and the engine may upload straight from them, without a copy.
// A null owner means the values are valid during the call only.
template <typename T>
struct SharedSpan {
    vokra::Span<const T> values;
    std::shared_ptr<const void> owner;
};

}  // namespace vokra_renderer
