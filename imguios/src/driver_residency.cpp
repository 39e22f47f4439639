#include "driver_residency.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace ImGuios::detail {

#if defined(__SANITIZE_ADDRESS__)

namespace {

int CollectName(dl_phdr_info* info, size_t, void* names) {
    // The program itself has no name here, and the vDSO is no file.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
        static_cast<std::vector<std::string>*>(names)->emplace_back(info->dlpi_name);
    }
    return 0;
}

}  // namespace

void KeepLoadedLibrariesForLeakCheck() {
    std::vector<std::string> names;
    // Collected first: the loader's list is not to be changed while it is walked.
    dl_iterate_phdr(&CollectName, &names);
    for (const std::string& name : names) {
        // Promotes a library already loaded to one never unloaded; the reference taken here is
        // given back, the promotion stays.
        if (void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(library);
    }
}

#else

void KeepLoadedLibrariesForLeakCheck() {}

#endif

}  // namespace ImGuios::detail
