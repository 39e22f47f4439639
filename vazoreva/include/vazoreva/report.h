#pragma once

#include <string>

#include "vokra_core/utils/debug_inl.h"

namespace VAzoreva::detail {

// Writes one data-problem line to standard output: the library's prefix, the text, a line end,
// then a flush. Counting it is the caller's business.
void ReportLine(const std::string& text);

}  // namespace VAzoreva::detail

// printf-style report of a data problem.
#define VAZOREVA_REPORT(...) ::VAzoreva::detail::ReportLine(::vokra::Format(__VA_ARGS__))
