// COLLADA text through the reader's document walk, with the budget a file of this size gets; what
// it reads is written as GLB, whose writer checks that every section's arrays agree with its flags.
#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>

#include "collada_reader_details.h"
#include "fuzz/quiet_log.h"
#include "section_budget.h"
#include "vokra_renderer/glb_writer.h"

namespace {
const bool s_quiet = vokra::fuzz::SilenceLog();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS) return 0;
    bool refused = false;
    const auto sections = collada_reader::ReadSections(document, vokra_renderer::SectionBudget(size), refused);
    (void)vokra_renderer::BuildGlbFromMeshSections(sections);
    return 0;
}
