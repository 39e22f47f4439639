/*
 * Judges the name by its form first and only then asks the file system where it leads, so an
 * absolute name or one with ".." is refused without touching the disk.
 */
#include "confined_file.h"

#include <algorithm>
#include <system_error>

namespace vokra_renderer {

std::filesystem::path ConfinedFile(const std::filesystem::path& given, const std::string& name) {
    // The folder of a bare file name ("model.obj") is the working directory.
    const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
    const std::filesystem::path relative(name);
    if (name.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return {};
    for (const std::filesystem::path& part : relative) {
        if (part == "..") return {};
    }
    const std::filesystem::path file = folder / relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return {};
    const std::filesystem::path real = std::filesystem::canonical(file, ec);
    if (ec) return {};
    const std::filesystem::path realFolder = std::filesystem::canonical(folder, ec);
    if (ec) return {};
    // Compares whole path components, not characters: with the folder /a/b, the file /a/bc/x stops
    // the match at "b" and is refused, where a string prefix would match.
    const auto [folderEnd, realEnd] = std::mismatch(realFolder.begin(), realFolder.end(), real.begin(), real.end());
    if (folderEnd != realFolder.end()) return {};
    return file;
}

}  // namespace vokra_renderer
