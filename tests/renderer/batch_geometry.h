#pragma once

#include <memory>
#include <vector>

#include "support/small_meshes.h"
#include "vokra_renderer/mesh_batch.h"

namespace vokra::test {

// The batch form of a small mesh; the normals, which only shading reads, are all alike.
inline std::shared_ptr<const vokra_renderer::BatchGeometry> BatchGeometryOf(const small_mesh::IndexedMesh& mesh) {
    DynamicArray<float> positions;
    positions.append(mesh.positions.data(), mesh.positions.size());
    DynamicArray<int> indices;
    indices.append(mesh.indices.data(), mesh.indices.size());
    const std::vector<float> normals(mesh.positions.size(), 0.5f);
    return vokra_renderer::MakeBatchGeometry(std::move(positions), {normals.data(), normals.size()},
                                             std::move(indices));
}

}  // namespace vokra::test
