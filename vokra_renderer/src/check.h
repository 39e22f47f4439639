#pragma once

#include "vokra_core/utils/debug_inl.h"

namespace vokra_renderer::detail {

inline bool StopOrContinue(bool stop) {
    if (stop) __builtin_trap();
    return false;
}

}  // namespace vokra_renderer::detail

// True when the condition holds. Otherwise the failure goes to the assertion callback under the
// given expression text (and optional printf-style message); when the callback lets execution
// continue the result is false, and the caller returns without effect.
#define VOKRA_RENDERER_CHECK(condition, expressionText, ...)                                     \
    ((condition) || ::vokra_renderer::detail::StopOrContinue(::vokra::OnAssertionFailure(       \
                        __FILE__, __LINE__, expressionText __VA_OPT__(, ) __VA_ARGS__)))
