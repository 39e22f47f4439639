#pragma once

// The vertex positions and face index lists of a PLY file, in ASCII or either binary byte order.
// Elements and properties other than vertex x, y, z and the face's vertex_indices (or
// vertex_index) list are read past. Every count in the file is checked against the bytes that
// remain before anything is read for it, so a lying header cannot make the reader allocate or
// loop beyond the size of its input.

#include <cstdint>
#include <string>

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra::model::detail {

struct PlyMesh {
    DynamicArray<double> positions;     // x, y, z per vertex
    DynamicArray<int32_t> faceIndices;  // every face's indices, face after face
    DynamicArray<uint32_t> faceSizes;   // index count of each face
};

// False with a description in error when the data is no PLY file this reader understands or is
// cut short, or when it lacks the vertex positions or the face element. Indices that do not fit
// an int32 are stored as -1.
bool ReadPly(Span<const char> data, PlyMesh& mesh, std::string& error);

}  // namespace vokra::model::detail
