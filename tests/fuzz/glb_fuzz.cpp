// glTF bytes (GLB or JSON text) through the GLB reader: container, JSON, buffers, meshopt and
// Draco decoding, accessors and node transforms. External buffers resolve against a folder that
// does not exist, so only the binary chunk and data URIs give data.
#include <cstddef>
#include <cstdint>

#include "fuzz/quiet_log.h"
#include "glb_reader_detail.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)vokra_renderer::gltf::ReadGlb(data, size, "/nonexistent/vokra_fuzz/model.gltf");
    return 0;
}
