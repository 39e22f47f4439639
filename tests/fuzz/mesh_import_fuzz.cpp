// Mesh file bytes imported into model data by each of the four importers (OBJ, STL, PLY, OFF), so
// that every seed and fixture, whatever its format, also reaches the other three; loaded with
// repair and checks.
#include <cstddef>
#include <cstdint>

#include "fuzz/quiet_log.h"
#include "vokra_core/model/model_utils.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vokra::Span<const char> bytes(reinterpret_cast<const char*>(data), size);
    for (vokra::MeshFileType format : {vokra::MeshFileType::Obj, vokra::MeshFileType::Stl, vokra::MeshFileType::Ply,
                                       vokra::MeshFileType::Off}) {
        vokra::Error error;
        const vokra::ModelData model = vokra::model::LoadFromBytes(bytes, format, error);
        (void)model;
    }
    return 0;
}
