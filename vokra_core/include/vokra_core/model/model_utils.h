#pragma once

// Repair and checks of loaded models. AutoCorrect repairs in place what needs no guessing;
// Validate reports the first broken rule of what the simulation relies on and changes nothing.
// Both return at once when the error already holds a failure.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/model/model_data.h"
#include "vokra_core/model/model_data_view.h"
#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/dynamic_string.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// The kind of an in-memory model file. Native is the system's own format, HDF5 or JSON, told apart
// by the bytes.
enum class MeshFileType : int32_t { Native = 0, Ply = 1, Off = 2, Stl = 3, Obj = 4 };

// What SaveToFile writes.
enum class FileFormat : int32_t { Json = 0, Hdf5 = 1 };

// Sorts ascending (only when out of order) and removes repeated values.
void SortAndRemoveDuplicates(DynamicArray<int32_t>& values);

}  // namespace vokra

namespace vokra {
struct GridSdfParams;
}  // namespace vokra

namespace vokra::model {

// What a model file's name says it holds, by its suffix in any case: ".h5" HDF5; ".obj", ".stl",
// ".ply" and ".off" imported meshes; anything else JSON. The one table of these suffixes, for
// every loader that picks a model reader by name.
enum class ModelFileFormat : int32_t { Json, Hdf5, Obj, Stl, Ply, Off };
ModelFileFormat ModelFileFormatOf(std::string_view path);

// Loading by path chooses the reader by ModelFileFormatOf; JSON is read in the older flat layout
// when its top-level object has a member "coordinates". The loaders return what was read even when they
// fail, so callers test the error before using the model. The checked forms also repair and check
// the model.
ModelData LoadFromFileUnchecked(std::string_view path, Error& error);
ModelData LoadFromFile(std::string_view path, Error& error);
ModelData LoadFromBytesUnchecked(Span<const char> bytes, MeshFileType type, Error& error);
ModelData LoadFromBytes(Span<const char> bytes, MeshFileType type, Error& error);

// Creates missing parent directories, then writes the whole file beside the target and renames it
// over the target: a failed save leaves any previous file as it was.
void SaveToFile(const ModelData& model, std::string_view path, FileFormat format, Error& error);
void SaveToFile(const ModelDataView& model, std::string_view path, FileFormat format, Error& error);
// The pretty-printed JSON of the current layout.
DynamicString SaveToJsonString(const ModelData& model, Error& error);

void AutoCorrect(ModelData& model, Error& error);
void Validate(const ModelDataView& model, Error& error);

// Node count, segment lengths and tangent reversals of a polyline whose segment i joins node i
// to node (i + 1) mod N.
void ValidatePolylineGeometry(Span<const NdArray<float, 3>> nodes, bool closed, Error& error);
// One finite unit axis per segment, orthogonal to it.
void ValidatePolylineElementFrameAxes(Span<const NdArray<float, 3>> axes, Span<const NdArray<float, 3>> nodes,
                                      bool closed, Error& error);

// Bakes x ↦ rotation·(scale ⊙ x) + translation into every geometric part of the model, so that it
// describes the moved body with no transform beside it: meshes, implicit shapes, element frame
// axes and the grid SDF's placement (a grid that cannot take the transform is removed, with a
// warning); a mirror also reverses the winding. Stops at the first failure; a model with a
// failure may be partly transformed.
void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const TransformRT& transform, Error& error);
void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const Quaternion& rotation,
                   const NdArray<float, 3>& translation, Error& error);

// Swaps the first two nodes of every triangle or tetrahedron; polylines stay as they are. The
// model form flips the simulation mesh, then the visual mesh.
void FlipWindingOrder(MeshData& mesh, Error& error);
void FlipWindingOrder(ModelData& model, Error& error);

// Converts the geometry from one coordinate-space convention to the other, reversing the
// winding when the conversion mirrors.
void BakeCoordinateSpaceTransform(MeshData& mesh, const CoordinateSpace& from, const CoordinateSpace& to,
                                  Error& error);
void BakeCoordinateSpaceTransform(ModelData& model, const CoordinateSpace& from, const CoordinateSpace& to,
                                  Error& error);

// Replaces the model's grid SDF by one baked from its triangle mesh, or from the boundary of its
// tetrahedral mesh, placed in the model's own frame. Changes nothing on failure.
void BakeSdf(ModelData& model, const GridSdfParams& params, Error& error);

// Binds every visual node to the closest tetrahedron of the simulation mesh by its four
// barycentric weights, stored as the visual mesh's skinning (any earlier one is dropped). Runs on
// the current task scheduler when there is one; warns when nodes lie more than one element
// height outside the mesh.
void GenerateVisualMeshEmbedding(ModelData& model, Error& error);

// How far beyond its tetrahedron the farthest embedded node lies, in element heights: the
// largest negated weight, at least 0.
float MaxVisualMeshExtrapolation(const SkinningDataView& skinning);

}  // namespace vokra::model

namespace vokra {

// The simulation mesh of a model file, which must be tetrahedral; null on failure.
std::unique_ptr<TetrahedralMesh> LoadTetrahedralMesh(const std::string& path, Error& error);

}  // namespace vokra
