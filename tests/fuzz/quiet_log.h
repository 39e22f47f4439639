#pragma once

#include "vokra_core/utils/debug_inl.h"

namespace vokra::fuzz {

// A reader's warnings about a mutated input are expected by the million; printing them would
// cost the fuzzer most of its time. Call once from a static initialiser of the target.
inline bool SilenceLog() {
    vokra::SetLogCallback([](vokra::LogChannel, const char*, const char*, int) {});
    return true;
}

}  // namespace vokra::fuzz
