/*
 * Derives a resource's display name from its path.
 */
#include "vokra_renderer/resource.h"

#include <cctype>

namespace vokra_renderer {

std::string Resource::GetNameFromPath(const vokra::Path& path) {
    const std::string stem = path.GetStem();
    const size_t dot = stem.rfind('.');
    if (dot == std::string::npos) return stem;
    // The suffix is compared in lower case: stem "arm.VOKRA" gives "arm", while "arm.v2" stays
    // whole.
    std::string suffix = stem.substr(dot);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == ".vokra" ? stem.substr(0, dot) : stem;
}

}  // namespace vokra_renderer
