// OBJ text through the OBJ reader (tinyobjloader and the sections made of its output); material
// libraries resolve against a folder that does not exist. What it reads is written as GLB, whose
// writer checks that every section's arrays agree with its flags.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/quiet_log.h"
#include "obj_stl_bytes.h"
#include "vokra_renderer/glb_writer.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(data, data + size);
    const auto sections = vokra_renderer::ReadObjBytes(bytes.data(), bytes.size(), "/nonexistent/vokra_fuzz/model.obj");
    (void)vokra_renderer::BuildGlbFromMeshSections(sections);
    return 0;
}
