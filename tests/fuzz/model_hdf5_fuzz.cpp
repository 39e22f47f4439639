// HDF5 model file bytes, read from memory and from a file by path (read once, then given to the
// library as the in-memory image that was checked), each with repair and checks. Whatever the
// checks let through must not crash the library.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/model_use.h"
#include "fuzz/quiet_log.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/file_utils.h"

namespace {

const bool s_quiet = vokra::fuzz::SilenceLog();

// One file per process, rewritten for every input, removed when the process ends normally.
const std::string& ScratchPath() {
    static const vokra::TempFileCleanup s_file = vokra::CreateTempFile("fuzz_model_hdf5", ".h5", vokra::ErrorAssert());
    static const std::string s_path = s_file.GetPath().string();
    return s_path;
}

bool WriteScratch(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        vokra::Error error;
        const vokra::Span<const char> bytes(reinterpret_cast<const char*>(data), size);
        const vokra::ModelData model = vokra::model::LoadFromBytes(bytes, vokra::MeshFileType::Native, error);
        vokra::fuzz::UseLoadedModel(model, error);
    }
    if (WriteScratch(data, size)) {
        vokra::Error error;
        const vokra::ModelData model = vokra::model::LoadFromFile(ScratchPath(), error);
        vokra::fuzz::UseLoadedModel(model, error);
    }
    return 0;
}
