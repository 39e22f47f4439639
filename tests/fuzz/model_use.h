#pragma once

#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/model/model_utils.h"

namespace vokra::fuzz {

// What the library's own users do first with a model that loaded and passed its checks: the
// tetrahedral-mesh loader and the model geometry build a TetrahedralMesh of its elements.
inline void UseLoadedModel(const ModelData& model, const Error& error) {
    if (!error.IsOK() || !model.mesh || model.mesh->nodesPerElement != 4) return;
    const MeshData& mesh = *model.mesh;
    const TetrahedralMesh volume(
        Span<const NdArray<float, 3>>(reinterpret_cast<const NdArray<float, 3>*>(mesh.coordinates.data()),
                                      mesh.coordinates.size() / 3),
        Span<const NdArray<int, 4>>(reinterpret_cast<const NdArray<int, 4>*>(mesh.connectivity.data()),
                                    mesh.connectivity.size() / 4));
    (void)volume;
}

}  // namespace vokra::fuzz
