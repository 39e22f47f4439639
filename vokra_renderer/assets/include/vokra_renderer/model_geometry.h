#pragma once

#include <vector>

namespace vokra {
class CoordinateSpaceConverter;
struct ModelData;
}  // namespace vokra

namespace vokra_renderer {

// The one triangle mesh that stands for a model in the renderer, in render space: its simulation
// mesh when it has one (a tetrahedral mesh by its outward boundary surface), else its box, else
// its plane (a square of side 10), else its sphere. A null converter means
// DefaultSourceToRenderConverter().
//
// The outputs are cleared first. True when they hold a drawable mesh: positions and normals of
// equal, whole-triple size and at least one index. A mesh of another element kind, nothing
// drawable, or a connectivity index outside the nodes gives false; the last two leave every
// output empty.
// From X-forward, Y-left, Z-up to X-forward, Y-up, Z-right at one unit per metre: the space
// mesh and model files are taken to be in, to the renderer's. Built once, on first use.
const vokra::CoordinateSpaceConverter& DefaultSourceToRenderConverter();

bool BuildVokraModelGeometry(const vokra::ModelData& model, const vokra::CoordinateSpaceConverter* converter,
                             std::vector<float>& positions, std::vector<float>& normals, std::vector<int>& indices);

}  // namespace vokra_renderer
