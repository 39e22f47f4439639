#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vokra::test {

// Everything a file holds, read to its end rather than to a size learned first, so that files
// of the process-information kind read whole too; empty when it cannot be opened. Independent of
// the library's own file reading, which tests may be checking.
std::string ReadWholeFile(const std::filesystem::path& path);
std::vector<unsigned char> ReadWholeFileBytes(const std::filesystem::path& path);

}  // namespace vokra::test
