/*
 * Makes a uniquely named folder on construction and deletes its whole tree on destruction unless
 * told to keep it.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vokra::test {

TempFolder::TempFolder(const std::string& label) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vokra_" + label + "_XXXXXX";
    // mkdtemp overwrites the X's in place, so afterwards the pattern is the folder's real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "Cannot make a temporary folder %s: %s\n", pattern.c_str(), std::strerror(errno));
        std::abort();
    }
    _root = pattern;
}

TempFolder::~TempFolder() {
    if (_keep) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(_root, ignored);
}

}  // namespace vokra::test
