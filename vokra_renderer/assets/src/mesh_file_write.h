#pragma once

// How the mesh-file writers put their bytes on disk: through the core's writer (the file holds
// either the old content or all of the new, and a FIFO without a reader fails at once instead of
// blocking), but only into a folder that exists, since these writers create no folders.

#include <filesystem>
#include <system_error>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_core/utils/span.h"

namespace vokra_renderer {

inline bool WriteMeshFile(const char* path, vokra::Span<const char> bytes) {
    const std::filesystem::path file(path);
    std::error_code ec;
    if (file.has_parent_path() && !std::filesystem::is_directory(file.parent_path(), ec)) return false;
    vokra::Error error;
    vokra::WriteFile(file, bytes, error);
    return error.IsOK();
}

}  // namespace vokra_renderer
