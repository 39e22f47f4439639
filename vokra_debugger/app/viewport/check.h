#pragma once

#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg::detail {

inline bool TrapOrContinue(bool stop) {
    if (stop) __builtin_trap();
    return false;
}

}  // namespace vokra::dbg::detail

// True when the condition holds; otherwise the assertion callback gets the expression text (and
// optional printf-style message), and when it lets execution continue the result is false so
// that the caller returns without effect.
#define VOKRA_VIEWPORT_CHECK(condition, expressionText, ...)                                \
    ((condition) || ::vokra::dbg::detail::TrapOrContinue(::vokra::OnAssertionFailure(      \
                        __FILE__, __LINE__, expressionText __VA_OPT__(, ) __VA_ARGS__)))
