#pragma once

#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer {

// A binary glTF 2.0 image of the sections: one scene, one node, one mesh with a triangle-list
// primitive and a double-sided metallic-roughness material per written section. A section is
// written when it has a whole vertex and a whole triangle; one or two trailing indices are left
// out, as every reader of a section ignores them. None written gives an empty vector. The bytes
// are fixed exactly by the input (numbers are formatted the same whatever the C locale).
// A section with hasNormals set and normals of another size than its positions is an assertion
// failure; if the assertion callback lets execution go on, its normals are left out.
std::vector<unsigned char> BuildGlbFromMeshSections(const std::vector<MeshSection>& sections);

// Writes BuildGlbFromMeshSections(sections) to the path, replacing the file. Returns true when
// every byte was written and the file closed without error. With no section to write it returns
// false and leaves the file alone.
bool WriteGlbToFile(const char* path, const std::vector<MeshSection>& sections);

}  // namespace vokra_renderer
