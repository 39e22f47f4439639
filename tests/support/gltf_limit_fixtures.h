#pragma once

// glTF documents at the limits of what Filament 1.9.25's glTF loader (gltfio) and its engine take,
// as JSON text with their buffers and images in data URIs, so each is one self-contained file. All
// are valid glTF for the Khronos validator. Each draws the triangle (-1, -1, 0), (1, -1, 0),
// (0, 1, 0) of unsigned short indices, through the nodes and materials its case needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vokra::test {

// A chain of depth nodes, each the child of the one before; the deepest draws the triangle.
std::string NodeChainGltf(size_t depth);
// The triangle's indices as a sparse accessor: zeros, and the substitutions 1 and 2 for the
// second and third.
std::string SparseIndicesGltf();
// A node that draws the triangle skinned by a skin of joints joints (a root and its children),
// every vertex bound to the root.
std::string SkinGltf(size_t joints);
// The triangle with sets TEXCOORD sets of one accessor, and a material whose base colour texture
// (a 2 x 2 PNG) reads the set texCoord.
std::string UvSetsGltf(int sets, int texCoord);
// The triangle skinned by two joints with eight influences: JOINTS_0/WEIGHTS_0 and
// JOINTS_1/WEIGHTS_1, half the weight each on the first of each set.
std::string EightInfluencesGltf();
// One mesh of primitives primitives, each the triangle, drawn by nodes nodes.
std::string PrimitivesGltf(size_t primitives, size_t nodes = 1);
// The triangle with images images of one PNG of side x side pixels (1-bit grey, which a decoder
// gives as 4 bytes a pixel like any other), each the source of a texture of a material of its own
// drawn by a primitive of its own.
std::string ImagesGltf(size_t images, uint32_t side);

// 87,381 positions of an accessor without a buffer view, zeros that fill just under the 1 MiB
// the GLB reader fills without data, drawn by nodes nodes.
std::string ZeroPositionsGltf(size_t nodes);

// The triangle drawn by one node as instances copies (EXT_mesh_gpu_instancing), 3 apart along x.
std::string InstancesGltf(size_t instances);
// The triangle with a material whose base colour texture shows the first of two images, a file
// "missing.png" that is not there, and whose emissive texture shows the second, a 2 x 2 PNG.
std::string MissingTextureGltf();

// The triangle with a material whose base colour texture is a KTX2 image, named only through
// KHR_texture_basisu (a required extension): an image of the KTX2 identifier and an empty header.
std::string Ktx2TextureGltf();

// A PNG of side x side black pixels, 1-bit grey, deflated by zlib.
std::vector<uint8_t> BlackPng(uint32_t side);

}  // namespace vokra::test
