#pragma once

// The one rule for files that a model file names (glTF buffers and images, OBJ material
// libraries): a relative name without ".." that leads to a regular file inside the model's own
// folder, also after symbolic links are followed. Anything else, absolute names and /proc
// included, is refused.

#include <filesystem>
#include <string>

namespace vokra_renderer {

// The file the name leads to inside the folder, or an empty path when the rule refuses it.
std::filesystem::path ConfinedFile(const std::filesystem::path& folder, const std::string& name);

}  // namespace vokra_renderer
