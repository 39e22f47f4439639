// STL bytes, binary or ASCII, through the STL reader; what it reads is written as GLB.
#include <cstddef>
#include <cstdint>

#include "fuzz/quiet_log.h"
#include "obj_stl_bytes.h"
#include "vokra_renderer/glb_writer.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto sections = vokra_renderer::ReadStlBytes(reinterpret_cast<const char*>(data), size, "model.stl");
    (void)vokra_renderer::BuildGlbFromMeshSections(sections);
    return 0;
}
