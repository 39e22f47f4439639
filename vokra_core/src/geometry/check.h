#pragma once

#include "vokra_core/utils/debug_inl.h"

// A failed check reported under the expression text that callers and tests know it by, which
// is not always how the condition is spelled here.
#define VOKRA_GEOMETRY_CHECK(condition, expression, message)                                  \
    do {                                                                                      \
        if (!(condition) && ::vokra::OnAssertionFailure(__FILE__, __LINE__, expression, message)) { \
            __builtin_trap();                                                                 \
        }                                                                                     \
    } while (false)
