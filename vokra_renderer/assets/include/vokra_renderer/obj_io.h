#pragma once

#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer {

// Reads a Wavefront OBJ file (polygons triangulated as fans) into one section per material, in
// the order each material is first used; every face corner is a vertex of its own. Material
// libraries are read only from the OBJ file's own folder: a library named with a folder part
// outside it, or an absolute one, counts as missing and its faces get the default colour. A null
// path or any failure gives an empty vector, after at most one warning "ReadObjFromFile: ...".
std::vector<MeshSection> ReadObjFromFile(const char* path);

// Writes the sections' vertices and triangles ("v" and "f" lines, 1-based, offset per section) as
// OBJ text, replacing the file; numbers are written the same whatever the C locale. Returns true
// when every byte was written and the file closed without error. With no section it returns false
// and leaves the file alone.
bool WriteObjToFile(const char* path, const std::vector<MeshSection>& sections);

}  // namespace vokra_renderer
