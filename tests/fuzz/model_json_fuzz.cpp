// Model file bytes (JSON in either layout, or HDF5, told apart by their first bytes): load with
// repair and checks.
#include <cstddef>
#include <cstdint>

#include "fuzz/model_use.h"
#include "fuzz/quiet_log.h"
#include "vokra_core/model/model_utils.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vokra::Error error;
    const vokra::Span<const char> bytes(reinterpret_cast<const char*>(data), size);
    const vokra::ModelData model =
        vokra::model::LoadFromBytes(bytes, vokra::MeshFileType::Native, error);
    vokra::fuzz::UseLoadedModel(model, error);
    return 0;
}
