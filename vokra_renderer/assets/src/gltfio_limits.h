#pragma once

// What Filament 1.9.25's glTF loader (gltfio) and its engine take of a checked glTF document,
// applied to the JSON tree that the renderer's glTF loading writes anew for gltfio.

#include <picojson.h>

#include <cstddef>
#include <string>
#include <vector>

#include "glb_reader_detail.h"
#include "vokra_renderer/gltf_for_renderer.h"

namespace vokra_renderer::gltf {

// Whether gltfio takes a primitive's (or a morph target's) attribute of this name. Its parser reads
// the name up to the first '_' as the semantic and the number after it as the set, whatever its
// digits, and gltfio maps every set of POSITION, NORMAL, TANGENT, COLOR, JOINTS and WEIGHTS onto
// the one attribute the engine has: a second leaves a vertex-buffer slot unassigned, which the
// engine takes for a broken precondition. A TEXCOORD set past its eight indexes past its array.
// Names that the parser reads as no semantic (custom ones, from '_') gltfio passes by.
bool GltfioTakesAttribute(const std::string& name);

// Removes from the tree what gltfio cannot take of a good file, with one Warning for each kind
// that names the file: the attributes it does not take, and the texture references of materials
// whose texCoord names none of its UV sets (gltfio indexes its array of eight by it).
void DropWhatGltfioCannotTake(picojson::value& root, const char* path);

// gltfio refuses a whole model whose image file it cannot read. Every image named by a file that
// the check did not read (missing, unreadable or outside the folder; images holds those it read)
// is left out, with one Warning naming it, together with the textures that show it: they lose
// their source, and materials their references to them. dropped marks those images.
void DropUnreadImages(const ImageBytes& images, picojson::value& root, const char* path, std::vector<bool>& dropped);
// Takes the dropped images out of the tree's list and renumbers the textures' sources.
void RemoveDroppedImages(const std::vector<bool>& dropped, picojson::value& root);

// Walks the scene that gltfio instantiates (the document's "scene", else its first, else every
// root node) as gltfio walks it, and counts what gltfio makes of it. False with the reason when the
// walk goes deeper or makes more nodes than gltfio takes, or a node draws a mesh with a skin of
// more joints than the engine has bones. The tree is the one DropWhatGltfioCannotTake left.
bool CountGltfioObjects(const Document& document, const std::vector<int>& parents, picojson::value& root,
                        GltfioObjects& objects, std::string& problem);

// Which nodes the scene that gltfio instantiates reaches.
std::vector<bool> SceneNodes(const tinygltf::Model& model, const std::vector<int>& parents);

// Whether every vertex position of the scene that gltfio instantiates, placed by its node's world
// matrix (and an instance's transform before it), stays finite: the engine composes and applies
// those transforms in single precision, and a position past the largest float makes the model's
// bounds NaN as a position that is not finite does. Bounded from each accessor's largest values.
// False with the reason otherwise.
bool CheckPlacedPositions(const Document& document, const std::vector<int>& parents, std::string& problem);

// gltfio computes each renderable's bounds by unpacking its primitives' positions to floats, once
// for every node that draws them: those bytes, over all the nodes, must fit the load budget of the
// bytes gltfio gets, as the GLB reader holds its copies to the section budget. False with the
// reason otherwise.
bool CheckPlacedVertices(const GltfioObjects& objects, size_t glbBytes, std::string& problem);

// gltfio decodes every image that a texture takes as its source to 4 bytes a pixel, allocated by
// the size the image's header declares before any pixel is read. Those sizes, and the three
// copies of the document's data that the load makes (the GLB, gltfio's copy and the engine's
// buffers), must fit the load budget of the bytes gltfio gets. False with the reason otherwise, or
// when such an image is not a PNG or JPEG whose size can be read (its decoder reads others too).
bool CheckDecodedImages(const Document& document, const ImageBytes& images, size_t glbBytes, std::string& problem);

}  // namespace vokra_renderer::gltf
