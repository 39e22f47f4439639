#pragma once

#include <vector>

#include "vokra_renderer/mesh_section.h"

namespace tinyxml2 {
class XMLDocument;
}

namespace vokra_renderer {

// Reads a COLLADA document into mesh sections, one per triangles, polylist or polygons element
// and geometry instance, with the diffuse colour and a roughness from the shininess of its
// Phong, Lambert or Blinn effect. Positions and normals are brought to a Y-up frame by the
// document's up axis; every triangle corner is a vertex of its own. A null path gives an empty
// vector; an unreadable or malformed file gives one warning "ReadColladaFromFile: ..." and an
// empty vector.
std::vector<MeshSection> ReadColladaFromFile(const char* path);

}  // namespace vokra_renderer

namespace collada_reader {

// The sections of an already parsed document.
std::vector<vokra_renderer::MeshSection> ReadSections(tinyxml2::XMLDocument& document);

}  // namespace collada_reader
