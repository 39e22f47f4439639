#pragma once

// The decompression stages of the GLB reader. Each logs one "ReadGlb: " warning and returns false
// on the first failure.

#include "gltf_data.h"

namespace vokra_renderer::gltf {

// Decodes every EXT_meshopt_compression buffer view into Document::decodedViews.
bool DecodeMeshoptViews(Document& document);

// Decodes every KHR_draco_mesh_compression primitive into Document::ownedAccessorData for its
// accessors that have no buffer view.
bool DecodeDracoPrimitives(Document& document);

}  // namespace vokra_renderer::gltf
