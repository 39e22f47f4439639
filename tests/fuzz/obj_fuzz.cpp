// OBJ text through the renderer's OBJ reader (the one OBJ importer, tinyobjloader behind it, and
// the sections made of its output) and through model import, which reads it with the same
// importer; material libraries resolve against a folder that does not exist. What the renderer
// reads is written as GLB, whose writer checks that every section's arrays agree with its flags.
// The two readers must agree: a mesh that model import takes has, in the renderer's sections, as
// many corners as the model's triangles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/quiet_log.h"
#include "obj_stl_bytes.h"
#include "vokra_core/model/model_utils_meshio.h"
#include "vokra_renderer/glb_writer.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(data, data + size);
    const auto sections = vokra_renderer::ReadObjBytes(bytes.data(), bytes.size(), "/nonexistent/vokra_fuzz/model.obj");
    (void)vokra_renderer::BuildGlbFromMeshSections(sections);
    vokra::Error error;
    vokra::ModelData model;
    vokra::model::LoadObjFromBytes(model, vokra::Span<const char>(bytes.data(), bytes.size()), error);
    if (error.IsOK()) {
        size_t corners = 0;
        for (const auto& section : sections) corners += section.indices.size();
        if (corners != model.mesh->connectivity.size()) std::abort();
    }
    return 0;
}
