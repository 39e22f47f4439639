/*
 * Prints a prefixed line to standard output and flushes it immediately.
 */
#include "vazoreva/report.h"

#include <iostream>

namespace VAzoreva::detail {

void ReportLine(const std::string& text) {
    std::cout << "[Razoze Vodozizizo] " << text << '\n' << std::flush;
}

}  // namespace VAzoreva::detail
