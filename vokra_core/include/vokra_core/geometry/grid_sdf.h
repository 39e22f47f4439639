#pragma once

// A collider given by signed distances sampled on a dense grid (negative inside), baked from a
// triangle mesh, built from a grid placed by a transform, or read from the model files' record.

#include <cstdint>
#include <memory>

#include "vokra_core/geometry/contact_types.h"
#include "vokra_core/geometry/dense_grid.h"
#include "vokra_core/geometry/grid_sdf_data.h"
#include "vokra_core/geometry/points_in_shape.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace vokra {

class TriangularMesh;

// Signed-distance colliders: negative inside the surface, positive outside.
class Sdf {
public:
    // Appends, in ascending point order, every point of `points` (world space) whose signed
    // distance to the collider placed by `pose` is at most the contact distance: its index, the
    // point in the collider's frame, the distance and the normal. Nothing is cleared first.
    virtual void FindPointContacts(Span<const NdArray<float, 3>> points, const TransformRT& pose,
                                   const ContactDetectionParams& params, DynamicArray<int>& indices,
                                   DynamicArray<NdArray<float, 3>>& contacts, SdfInfo& sdfInfo,
                                   bool& normalsAreUnit) const = 0;
    virtual AnyShape GetColliderBounds() const = 0;
    virtual ~Sdf() = default;
};

// The reference length that the cell size of a bake is a multiple of.
enum class GridSdfResolutionMode : uint32_t {
    LongestAabbSide = 0,
    ShortestAabbSide = 1,
    MeanAabbSide = 2,
    LongestEdge = 3,
    ShortestEdge = 4,
    MeanEdge = 5,
    Absolute = 6,  // resolutionDelta is the cell size itself
};

struct GridSdfParams {
    GridSdfResolutionMode resolutionMode = GridSdfResolutionMode::LongestAabbSide;
    NdArray<float, 3> resolutionDelta{0.02f, 0.02f, 0.02f};  // per axis, times the reference length
    float boundaryPadding = 0.0f;                            // added around the mesh box on every side
    NdArray<int32_t, 3> minCells{0, 0, 0};
};

// Picks the grid sampling mode of the contact query; see FindPointContacts.
struct TrilinearSdfGridInteriorSampler {
    static constexpr GridExtrapolation kMode = GridExtrapolation::Interior;
};
struct TrilinearSdfGridUpperBoundSampler {
    static constexpr GridExtrapolation kMode = GridExtrapolation::ClampPlusDistance;
};

// Immutable after construction; every query is const, so one object serves several threads.
// Matrices given to and taken from the class are four rows of four floats acting on column
// vectors, p_actor = M·(p_grid, 1); the members keep them by columns.
class GridSdf final : public Sdf {
public:
    using Matrix4 = NdArray<Simd4f, 4>;

    // Bakes the mesh; with `error` already failed it only default-initialises. After a failure
    // the object holds no grid and must not be queried.
    GridSdf(std::shared_ptr<const TriangularMesh> mesh, const GridSdfParams& params, Error& error);

    // The grid placed in the actor frame by `actorFromGrid`: scale, rotation or mirror, and
    // translation only.
    GridSdf(std::shared_ptr<const DenseGrid3D<float>> grid, const Matrix4& actorFromGrid);

    GridSdf(GridSdf&&) = default;
    GridSdf& operator=(GridSdf&&) = default;
    ~GridSdf() override = default;

    // Moves the record's values into the new grid.
    static GridSdf Create(GridSdfData&& record);

    // Overwrites every field of the record.
    void GetGridSdfData(GridSdfData& record) const;

    // Distances in actor units, normals the rotated grid gradient (not unit length); sets
    // normalsAreUnit to false.
    void FindPointContacts(Span<const NdArray<float, 3>> points, const TransformRT& pose,
                           const ContactDetectionParams& params, DynamicArray<int>& indices,
                           DynamicArray<NdArray<float, 3>>& contacts, SdfInfo& sdfInfo,
                           bool& normalsAreUnit) const override;

    // The box of the surface in the actor frame, as its Aabb alternative.
    AnyShape GetColliderBounds() const override;

    const std::shared_ptr<const DenseGrid3D<float>>& GetDistanceGrid() const { return _distanceGrid; }
    // Whether the baked mesh was closed (after welding); true for the other constructions.
    bool IsMeshClosed() const { return _isMeshClosed; }
    float GetScale() const { return _scale; }

private:
    GridSdf() = default;

    void Initialize(const std::shared_ptr<const TriangularMesh>& mesh, const GridSdfParams& params, Error& error);
    static bool InitializeBruteForce(const std::shared_ptr<const TriangularMesh>& mesh, DenseGrid3D<float>& grid);

    template <typename Sampler>
    void FindPointContactsImpl(Span<const NdArray<float, 3>> points, const TransformRT& pose,
                               const ContactDetectionParams& params, DynamicArray<int>& indices,
                               DynamicArray<NdArray<float, 3>>& contacts, SdfInfo& sdfInfo) const;

    float _scale = 1.0f;
    NdArray<Simd4f, 3> _rotation = {Simd4f{{1, 0, 0, 0}}, Simd4f{{0, 1, 0, 0}}, Simd4f{{0, 0, 1, 0}}};
    Matrix4 _gridFromActor = {Simd4f{{1, 0, 0, 0}}, Simd4f{{0, 1, 0, 0}}, Simd4f{{0, 0, 1, 0}}, Simd4f{{0, 0, 0, 1}}};
    Matrix4 _actorFromGrid = {Simd4f{{1, 0, 0, 0}}, Simd4f{{0, 1, 0, 0}}, Simd4f{{0, 0, 1, 0}}, Simd4f{{0, 0, 0, 1}}};
    Aabb _colliderBounds;
    std::shared_ptr<const DenseGrid3D<float>> _distanceGrid;
    bool _isMeshClosed = true;
};

}  // namespace vokra
