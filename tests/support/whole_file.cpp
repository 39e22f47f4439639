/*
 * Reads files in binary mode through a string stream, and the byte version converts that text.
 */
#include "support/whole_file.h"

#include <fstream>
#include <sstream>

namespace vokra::test {

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<unsigned char> ReadWholeFileBytes(const std::filesystem::path& path) {
    const std::string text = ReadWholeFile(path);
    // Converts each char: one holding -1 becomes 255.
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace vokra::test
