#pragma once

// glTF bytes on their way to the renderer's own glTF loader (Filament's gltfio), which trusts
// the file: it crashes on a document without scenes or an accessor past its data, and opens any
// path a URI names. They are checked by the GLB reader's rules first and made self-contained.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vokra_renderer::gltf {

// The objects that hold the engine's driver handles, as gltfio 1.9.25 makes them for the first
// instance of a document: the buffers of each primitive of every mesh its scene draws (shared by
// the nodes that draw the mesh), the primitives of every node that draws one, and the material
// instances and textures of those primitives.
struct GltfioObjects {
    // Per primitive of a drawn mesh, the slots of its vertex buffer: one per attribute gltfio
    // reads (morph targets' too) and one for the tangent frames it computes.
    std::vector<uint32_t> primitiveSlots;
    size_t drawnPrimitives = 0;
    // Vertex positions of the drawn primitives, counted once for each node that draws them:
    // gltfio unpacks them anew for every renderable's bounds.
    size_t placedVertices = 0;
    // Nodes that draw a mesh with a skin: each holds a uniform block of its bones.
    size_t skinnedRenderables = 0;
    size_t materialInstances = 0;
    size_t textures = 0;
};

// The most of each that gltfio 1.9.25 and its engine take, checked before they see a document.
// Filament's bone count, its skinning's one set of four joints and weights, and gltfio's UV
// sets, one vertex colour set, and its recursive instantiation of the node tree, measured with
// the stack a thread gets (about 130 bytes a level; 60,000 levels overflow 8 MiB). Filament's
// entity manager holds 131,071 entities for the whole process and gives null ones past that:
// gltfio makes one for every node it instantiates, and one asset may take half.
inline constexpr size_t kGltfioMaxBones = 256;
inline constexpr int kGltfioUvSets = 8;
inline constexpr size_t kGltfioMaxNodeDepth = 1024;
inline constexpr size_t kGltfioMaxNodes = 65536;

// Checks the bytes of the glTF file at path as ReadGlbFromFile reads them (GLB container, JSON,
// buffers and images only from data URIs or files inside the file's folder, image buffer views
// inside their buffers, meshopt and Draco data, node hierarchy) and further that it requires no
// extension that neither the check nor gltfio reads, that every accessor lies inside its data,
// every index inside its primitive's vertices and every vertex position, as its node and instance
// place it, is finite, that gltfio can take it (the limits above, and the images' sizes, as their
// headers declare them, within the bytes the file can describe) and what gltfio will make of it
// (objects). rewritten is then the GLB that gltfio gets: the JSON tree that was checked, written
// anew (each key once, no escapes left for another parser to read otherwise), with one buffer in
// the binary chunk holding the checked buffers, the decoded meshopt views (gltfio cannot decode
// those), sparse indices made dense (gltfio crashes on them) and the bytes of images that files
// gave, a node of its own for every instance of EXT_mesh_gpu_instancing (which gltfio does not
// read), an indices accessor for a Draco primitive without one, a scene of every root node when
// the document has no scene, and without what gltfio cannot take of a good file (a ninth UV set
// and the textures that read it, a second set of vertex colours, joints or weights, an image whose
// file could not be read and the textures' references to it), each dropped with a Warning; an
// extension used but not read gets one too. False with the reason when the file is refused.
bool PrepareForRenderer(const unsigned char* bytes, size_t size, const char* path,
                        std::vector<unsigned char>& rewritten, GltfioObjects& objects, std::string& problem);

}  // namespace vokra_renderer::gltf
