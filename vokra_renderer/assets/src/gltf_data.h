#pragma once

// A parsed glTF document with the data that decoding adds to it, and the reading of its accessors:
// what the GLB reader's stages share.

#include <tiny_gltf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vokra_renderer::gltf {

struct Bytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct Document {
    tinygltf::Model model;
    // Per buffer view: the meshopt-decoded bytes that replace the view's own, when decodedView is set.
    std::vector<std::vector<uint8_t>> decodedViews;
    std::vector<bool> viewDecoded;
    // Per accessor: the Draco-decoded elements, tightly packed, that stand in for a buffer view.
    std::unordered_map<int, std::vector<uint8_t>> ownedAccessorData;
    // Accessors added for the triangles of Draco primitives that have no indices accessor: the
    // decoded mesh indexes its points, which are not its triangles' corners in order.
    struct AddedIndices {
        size_t mesh, primitive;
        int accessor;
    };
    std::vector<AddedIndices> addedIndices;
    // Per material: whether the JSON has a pbrMetallicRoughness block.
    std::vector<bool> materialHasPbr;
    // Bytes of every buffer and decoded view together: the most zero-filled data a file may ask for.
    size_t dataBytes = 0;
};

// The bytes of a buffer view (decoded or inside its buffer), or false when the view does not exist
// or lies outside its buffer.
bool ViewBytes(const Document& document, int view, Bytes& bytes);

// Whether the accessor takes its elements from somewhere (a buffer view or decoded data).
bool AccessorHasData(const Document& document, int accessor);

size_t ComponentCount(int type);
size_t ComponentSize(int componentType);

// Whether the accessor's elements and sparse substitutions lie inside their data; false with a
// reason otherwise.
bool CheckAccessor(const Document& document, int accessor, std::string& problem);

// All components of every element as floats (normalised integers scaled), sparse substitutions
// applied; false with a reason when the accessor or its data is invalid.
bool UnpackFloats(const Document& document, int accessor, std::vector<float>& out, std::string& problem);
// Whether every component that UnpackFloats would give is finite, read in place where the
// elements are plain floats; false with a reason when the accessor or its data is invalid.
bool FloatsFinite(const Document& document, int accessor, bool& finite, std::string& problem);
// The largest magnitude of each of the first three components over the accessor's elements as
// UnpackFloats gives them; false with a reason when the accessor or its data is invalid.
bool MaxMagnitudes(const Document& document, int accessor, std::array<double, 3>& magnitudes, std::string& problem);
// Whether every primitive's POSITION accessor that can be read holds finite values only: the one
// rule of the GLB reader and the renderer's glTF loading (gltfio bounds and draws positions as
// they are, and one that is not finite makes the model's bounds and its camera framing NaN, as
// the model importer's readers refuse). False with the reason otherwise.
bool CheckPositions(const Document& document, std::string& problem);
// Every element of an unsigned integer scalar accessor as a 32-bit value, sparse substitutions
// applied; false with a reason when the accessor or its data is invalid.
bool UnpackIndices(const Document& document, int accessor, std::vector<uint32_t>& out, std::string& problem);
// The same values straight into signed 32-bit storage, as sections keep them: a value of 2^31
// or more comes out negative, and the caller checks them against its vertices. highest is at least
// every value out holds (it counts values that sparse substitutions then replaced): below the
// vertex count, all are inside without another pass.
bool UnpackIndices(const Document& document, int accessor, std::vector<int>& out, uint32_t& highest,
                   std::string& problem);

}  // namespace vokra_renderer::gltf
