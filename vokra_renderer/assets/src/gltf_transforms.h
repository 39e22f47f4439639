#pragma once

// Where a glTF document places its meshes: node matrices composed down the hierarchy, and the
// copies that EXT_mesh_gpu_instancing places under a node, in single precision as the renderer's
// engine composes them. What the GLB reader and the renderer's glTF loading share.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "gltf_data.h"

namespace vokra_renderer::gltf {

// Column-major 4x4, m[column * 4 + row].
using Matrix = std::array<float, 16>;

Matrix Multiply(const Matrix& a, const Matrix& b);
// Translation, then the rotation quaternion (x, y, z, w), then the scale, as glTF composes a node.
Matrix TrsMatrix(const float translation[3], const float rotation[4], const float scale[3]);
Matrix LocalMatrix(const tinygltf::Node& node);

// The nodes reached from the roots (nodes without a parent), each after its parent: one pass over
// the hierarchy however deep it is.
std::vector<int> FromTheRoots(const tinygltf::Model& model, const std::vector<int>& parents);
// Every node's world matrix, each composed once from its parent's.
std::vector<Matrix> WorldMatrices(const tinygltf::Model& model, const std::vector<int>& parents);

// Whether every point whose components lie within the magnitudes stays finite when the matrix
// places it, bounded in double precision so that no rounding of the engine's own can pass it.
bool PlacesWithinFloats(const Matrix& m, const std::array<double, 3>& magnitudes);

inline constexpr const char* kInstancingExtension = "EXT_mesh_gpu_instancing";

// The copies of a node's mesh that EXT_mesh_gpu_instancing places, each by its translation,
// rotation and scale (an attribute that is absent leaves that part as the identity), before the
// node's own transform.
struct Instances {
    size_t count = 0;
    std::vector<float> translations, rotations, scales;

    void Trs(size_t i, float translation[3], float rotation[4], float scale[3]) const;
    Matrix At(size_t i) const;
};

bool IsInstanced(const tinygltf::Node& node);
// The number of copies, which every attribute's accessor must agree on; false with the reason
// when an attribute names no accessor, the counts differ or the extension has no attributes.
bool InstanceCount(const Document& document, int node, size_t& count, std::string& problem);
// The transforms, read and checked like any accessor's elements: TRANSLATION and SCALE of three
// components, ROTATION of four.
bool ReadInstances(const Document& document, int node, Instances& instances, std::string& problem);

}  // namespace vokra_renderer::gltf
