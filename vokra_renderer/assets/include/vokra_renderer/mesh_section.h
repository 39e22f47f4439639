#pragma once

#include <vector>

#include "vokra_core/utils/span.h"

namespace vokra {
class CoordinateSpaceConverter;
}

namespace vokra_renderer {

// One triangle mesh part with one flat metallic-roughness material: what the mesh-file readers
// return and the GLB and OBJ writers take.
//
// positions and normals hold x, y, z per vertex; normals count only when hasNormals is set, and
// then match positions in size. indices is a triangle list of 0-based vertex numbers that
// producers keep inside [0, positions.size() / 3).
struct MeshSection {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<int> indices;
    bool hasNormals = false;
    float baseColor[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    float metallic = 0.0f;
    float roughness = 0.5f;
};

// Converts every section in place: positions as points (axes and unit scale), normals as
// directions (axes only) whenever they are filled, whatever hasNormals says. Indices are kept as
// they are even for a mirroring converter. Arrays that are not whole triples are an assertion
// failure.
void ConvertMeshSectionsSpace(std::vector<MeshSection>& sections, const vokra::CoordinateSpaceConverter& converter);

// Joins the sections of one material (colour, metallic and roughness, bit for bit) and one kind
// of normals (present and matching the positions, or not), in the order each first appears, so
// that a file of many groups or instances of one material is one glTF primitive rather than
// thousands. Only whole vertices and whole triangles are kept; a joined section's indices are
// moved past the vertices before it, and one that would take a joined section past the vertices
// an int can index starts another.
std::vector<MeshSection> MergeSectionsByMaterial(std::vector<MeshSection> sections);

// The normal functions below read one triangle per whole triple of indices (trailing indices are
// ignored). A triangle that names a vertex outside the positions adds nothing and gets a zero face
// normal, so bad input never reaches memory outside the arrays.

// One unit normal per triangle, cross(p1 - p0, p2 - p0) normalised; degenerate triangles give 0.
void ComputeFaceNormals(const std::vector<float>& positions, const std::vector<int>& indices,
                        std::vector<float>& faceNormals);

// Per-vertex unit normals: the face normals (3 floats per triangle, used as given) summed with the
// corner angles as weights. Triangles with an edge shorter than 1e-12 are skipped; vertices that no
// triangle reaches keep (0, 0, 0).
void ComputeVertexNormalsAngleWeighted(const std::vector<float>& positions, const std::vector<float>& faceNormals,
                                       const std::vector<int>& indices, std::vector<float>& normals);

// Per-vertex unit normals: the unnormalised triangle normals (twice the area) summed; a sum no
// longer than 1e-12 is kept as it is.
void ComputeVertexNormalsAreaWeighted(const std::vector<float>& positions, const std::vector<int>& indices,
                                      std::vector<float>& normals);
// The same into the first 3 (positions.size / 3) floats of normals, which must hold that many, for
// callers with arrays of their own; a sum no longer than minLength is kept as it is.
void ComputeVertexNormalsAreaWeighted(vokra::Span<const float> positions, vokra::Span<const int> indices,
                                      vokra::Span<float> normals, float minLength);

}  // namespace vokra_renderer
