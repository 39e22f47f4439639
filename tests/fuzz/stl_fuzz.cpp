// STL bytes, binary or ASCII, through the renderer's STL reader (what it reads is written as GLB)
// and through model import, which decodes and welds with the same code. The two need not agree:
// they differ in which text they take (model import skips only blanks and line ends before
// "solid", the renderer any white space; model import reads every vertex line, the renderer
// holds the text to the grammar).
#include <cstddef>
#include <cstdint>

#include "fuzz/quiet_log.h"
#include "obj_stl_bytes.h"
#include "vokra_core/model/model_utils_meshio.h"
#include "vokra_renderer/glb_writer.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto sections = vokra_renderer::ReadStlBytes(bytes, size, "model.stl");
    (void)vokra_renderer::BuildGlbFromMeshSections(sections);
    vokra::Error error;
    vokra::ModelData model;
    vokra::model::LoadStlFromBytes(model, vokra::Span<const char>(bytes, size), error);
    return 0;
}
