/*
 * Bakes a signed distance grid from a model's simulation mesh and stores it in the model. BakeSdf
 * validates the mesh, has SurfaceOf reduce it to triangles, builds a GridSdf over them and copies
 * the grid out. The model is written once, at the very end, so a failure at an earlier step leaves
 * its previous SDF in place.
 */
#include <memory>

#include "model_utils_detail.h"
#include "vokra_core/geometry/grid_sdf.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/geometry/triangular_mesh.h"
#include "vokra_core/model/model_utils.h"

namespace vokra::model {

namespace {

// Largest int32_t, so no index can exceed it: a bake reads only coordinates and connectivity, not
// the skin.
constexpr int32_t kAnySkinningIndex = 2147483647;

// The surface of the simulation mesh: the triangles themselves, or a tetrahedral mesh's boundary.
std::shared_ptr<const TriangularMesh> SurfaceOf(const MeshData& mesh, Error& error) {
    // Reads the flat floats as xyz triples in place, so 12 floats give 4 nodes; the division drops
    // an incomplete last triple.
    const Span<const NdArray<float, 3>> nodes(reinterpret_cast<const NdArray<float, 3>*>(mesh.coordinates.data()),
                                              mesh.coordinates.size() / 3);
    if (mesh.nodesPerElement == 3) {
        const Span<const NdArray<int, 3>> triangles(reinterpret_cast<const NdArray<int, 3>*>(mesh.connectivity.data()),
                                                    mesh.connectivity.size() / 3);
        return std::make_shared<const TriangularMesh>(nodes, triangles);
    }
    if (mesh.nodesPerElement == 4) {
        const Span<const NdArray<int, 4>> tetrahedra(reinterpret_cast<const NdArray<int, 4>*>(mesh.connectivity.data()),
                                                     mesh.connectivity.size() / 4);
        const TetrahedralMesh volume(nodes, tetrahedra);
        return std::make_shared<const TriangularMesh>(CreateBoundaryMesh(volume));
    }
    VOKRA_SET_ERROR(error, "Unsupported mesh type");
    return nullptr;
}

}  // namespace

void BakeSdf(ModelData& model, const GridSdfParams& params, Error& error) {
    if (!error.IsOK()) return;
    if (!model.mesh) {
        VOKRA_SET_ERROR(error, "Baking an SDF requires a mesh");
        return;
    }
    detail::ValidateMeshData(MeshDataView(*model.mesh), kAnySkinningIndex, error);
    if (!error.IsOK()) return;
    const std::shared_ptr<const TriangularMesh> surface = SurfaceOf(*model.mesh, error);
    if (!error.IsOK()) return;
    const GridSdf sdf(surface, params, error);
    if (!error.IsOK()) return;
    const DenseGrid3D<float>& grid = *sdf.GetDistanceGrid();
    // The scale, rotation and translation are left unset because the grid is built in the mesh's
    // own coordinates; the placement of an earlier SDF is replaced along with its values.
    GridSdfData data;
    data.dims = grid.GetDims();
    data.values = grid.GetValues();
    data.bounds = grid.GetBounds();
    data.negativeValueBounds = grid.GetNegativeValueBounds();
    model.sdf = std::move(data);
}

}  // namespace vokra::model
