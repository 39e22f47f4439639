#pragma once

#include <initializer_list>
#include <string>

#include "vokra_core/model/model_data.h"
#include "vokra_core/model/model_data_view.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::test {

template <typename T>
DynamicArray<T> Array(std::initializer_list<T> values) {
    return DynamicArray<T>(values);
}

inline MeshData Mesh(int32_t nodesPerElement, std::initializer_list<float> coordinates,
                     std::initializer_list<int32_t> connectivity) {
    MeshData mesh;
    mesh.nodesPerElement = nodesPerElement;
    mesh.coordinates = Array(coordinates);
    mesh.connectivity = Array(connectivity);
    return mesh;
}

// One tetrahedron: nodes at the origin and on the three axes.
inline MeshData Tetrahedron() { return Mesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 3}); }

// Two triangles of a unit square.
inline MeshData Square() { return Mesh(3, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}); }

// An open polyline of four nodes along x, then up y (three segments).
inline MeshData OpenPolyline() {
    return Mesh(2, {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0}, {0, 1, 1, 2, 2, 3});
}

// A closed square loop of four nodes (four segments).
inline MeshData ClosedPolyline() {
    return Mesh(2, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 1, 2, 2, 3, 3, 0});
}

inline ModelData ModelWithMesh(MeshData mesh) {
    ModelData model;
    model.mesh = std::move(mesh);
    return model;
}

inline SkinningData Skinning(int32_t weightsPerNode, std::initializer_list<int32_t> indices,
                             std::initializer_list<float> weights) {
    SkinningData skinning;
    skinning.weightsPerNode = weightsPerNode;
    skinning.indices = Array(indices);
    skinning.weights = Array(weights);
    return skinning;
}

inline const char* MessageOf(const Error& error) { return error.message == nullptr ? "" : error.message; }

}  // namespace vokra::test
