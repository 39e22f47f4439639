/*
 * Samples the distance to a triangle mesh on a regular grid. Initialize validates the input,
 * scales the resolution delta by a reference length to get the cell size, turns the padded mesh
 * box into cell counts, and lets InitializeBruteForce query a mesh collider at each grid point.
 * Failures are reported through the Error argument. The members are assigned only after the last
 * early return, so a rejected input leaves them as they were.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "check.h"
#include "vokra_core/geometry/grid_sdf.h"
#include "vokra_core/geometry/mesh_collider_bvh.h"
#include "vokra_core/geometry/mesh_math.h"
#include "vokra_core/geometry/triangular_mesh.h"

namespace vokra {

namespace {

using details::Vector3;

constexpr float kFloatMin = details::kTinyFloat;
constexpr float kFloatEpsilon = details::kFloatEpsilon;

bool IsFinitePositive(float value) { return std::isfinite(value) && value > 0.0f; }

// The reference length of the resolution mode from the mesh box or the mesh's unique edges.
// Returns false, with the message set, when the mode has none.
bool ReferenceLength(const TriangularMesh& mesh, GridSdfResolutionMode mode, float& length, Error& error) {
    using Mode = GridSdfResolutionMode;
    const Vector3 extent = details::Sub(mesh._aabb.max, mesh._aabb.min);
    switch (mode) {
        case Mode::LongestAabbSide: length = std::max({extent[0], extent[1], extent[2]}); break;
        case Mode::ShortestAabbSide: length = std::min({extent[0], extent[1], extent[2]}); break;
        case Mode::MeanAabbSide: length = (extent[0] + extent[1] + extent[2]) / 3.0f; break;
        // The edge modes validate their length here and return, while the box modes break out to
        // the shared check after the switch.
        case Mode::LongestEdge:
        case Mode::ShortestEdge:
        case Mode::MeanEdge: {
            if (mesh._edges.empty()) {
                VOKRA_SET_ERROR(error, "Empty triangle mesh cannot be used to compute an SDF.");
                return false;
            }
            float longest = kFloatMin, shortest = std::numeric_limits<float>::max(), sum = 0.0f;
            for (const NdArray<int, 2>& edge : mesh._edges) {
                const float l = details::Length(details::Sub(mesh._coordinates[size_t(edge[1])], mesh._coordinates[size_t(edge[0])]));
                longest = std::max(longest, l);
                shortest = std::min(shortest, l);
                sum += l;
            }
            length = mode == Mode::LongestEdge    ? longest
                     : mode == Mode::ShortestEdge ? shortest
                                                  : sum / static_cast<float>(mesh._edges.size());
            // One zero-length edge is enough to fail ShortestEdge, while LongestEdge and MeanEdge
            // still work if other edges have length.
            if (!IsFinitePositive(length)) {
                VOKRA_SET_ERROR(error, "Mesh edge length must be finite and non-zero to compute an SDF.");
                return false;
            }
            return true;
        }
        // Initialize uses the delta itself as the cell size in this mode, so the 1 is only a
        // neutral value.
        case Mode::Absolute: length = 1.0f; return true;
        default: VOKRA_SET_ERROR(error, "Invalid GridSdfResolutionMode"); return false;
    }
    // A flat mesh with extent (2, 2, 0) is refused for ShortestAabbSide only; LongestAabbSide
    // gives 2 and MeanAabbSide gives 4/3.
    if (!IsFinitePositive(length)) {
        VOKRA_SET_ERROR(error, "Mesh AABB side length must be finite and positive for SDF computation.");
        return false;
    }
    return true;
}

// Cells per axis over the box extent, raised to the requested minimum, refused before any
// allocation when the grid would be absurd. The counts are compared as floats before they are
// converted, so a NaN or an infinity never reaches the integer conversion; the limits apply to
// the raised counts too, so that a large minimum cannot overflow the dims or the allocation.
bool CellCounts(const Vector3& extent, const Vector3& cellSize, const NdArray<int32_t, 3>& minCells,
                NdArray<int, 3>& cells, Error& error) {
    // As a float this literal rounds to 2147483648. The largest float below it is 2147483520, so a
    // count that passes the comparison fits an int.
    constexpr float kAxisLimitF = 2147483647.0f;
    constexpr int64_t kAxisLimit = 2147483647;
    const char* const kAxisMessage =
        "Computed SDF grid resolution would be too large. Your mesh may have degenerate bounds or degenerate "
        "triangles. See GridSdfParams for resolution options.";
    bool ok = true;
    int64_t raised[3] = {};
    for (int a = 0; a < 3; ++a) {
        const float count = std::ceil(extent[a] / cellSize[a]);
        if (!(count < kAxisLimitF)) {
            VOKRA_SET_ERROR(error, kAxisMessage);
            ok = false;
            continue;
        }
        // An extent of 2 with cells of 0.3 gives 6.67, rounded up to 7, and a minimum of 10 would
        // raise that to 10. The 1 keeps a cell on an axis of zero extent.
        raised[a] = std::max<int64_t>({static_cast<int64_t>(count), minCells[a], 1});
        // Equality is refused too, because Initialize adds one to each count and the sum must
        // still fit an int.
        if (raised[a] >= kAxisLimit) {
            VOKRA_SET_ERROR(error, kAxisMessage);
            ok = false;
        }
    }
    if (!ok) return false;
    // The product is formed in double because three counts near 2^31 would overflow 64-bit
    // integers. 1000 x 1000 x 1000 is already refused, 999 x 1000 x 1000 is accepted.
    if (static_cast<double>(raised[0]) * static_cast<double>(raised[1]) * static_cast<double>(raised[2]) >= 1e9) {
        VOKRA_SET_ERROR(error,
                        "Computed SDF resolution would include more than a billion cells. Your mesh may have degenerate "
                        "bounds or degenerate triangles. See GridSdfParams for resolution options.");
        return false;
    }
    for (int a = 0; a < 3; ++a) cells[a] = static_cast<int>(raised[a]);
    return true;
}

}  // namespace

// A constructor has no return value to signal failure, so the caller must test error before using
// the object.
GridSdf::GridSdf(std::shared_ptr<const TriangularMesh> mesh, const GridSdfParams& params, Error& error) {
    Initialize(mesh, params, error);
}

void GridSdf::Initialize(const std::shared_ptr<const TriangularMesh>& mesh, const GridSdfParams& params,
                         Error& error) {
    // An error already set on entry is left in place and nothing is done.
    if (!error.IsOK()) return;
    if (mesh == nullptr) {
        VOKRA_SET_ERROR(error, "Must provide a triangle mesh");
    } else if (mesh->_numFaces == 0) {
        // Said here for every mode: a mesh without triangles has no distances to sample.
        VOKRA_SET_ERROR(error, "Empty triangle mesh cannot be used to compute an SDF.");
    }
    if (std::isnan(params.boundaryPadding) || std::isinf(params.boundaryPadding) || params.boundaryPadding < 0.0f) {
        VOKRA_SET_ERROR(error, "Boundary padding distance must be finite and non-negative.");
    }
    for (float delta : params.resolutionDelta) {
        if (!IsFinitePositive(delta)) {
            VOKRA_SET_ERROR(error, "Resolution delta must be finite and positive.");
            break;
        }
    }
    // The mesh and the parameters are all examined before this return; from here on the mesh is
    // known to be non-null and to have faces.
    if (!error.IsOK()) return;

    float length = 1.0f;
    if (!ReferenceLength(*mesh, params.resolutionMode, length, error)) return;
    // The delta is a fraction of the reference length per axis: length 4 and delta (0.1, 0.1,
    // 0.05) give cells of (0.4, 0.4, 0.2).
    const Vector3 cellSize = params.resolutionMode == GridSdfResolutionMode::Absolute
                                 ? params.resolutionDelta
                                 : details::Scale(length, params.resolutionDelta);

    const Aabb& meshBox = mesh->_aabb;
    Vector3 lo{}, hi{};
    for (int a = 0; a < 3; ++a) {
        const float paddedLo = meshBox.min[a] - params.boundaryPadding;
        const float paddedHi = meshBox.max[a] + params.boundaryPadding;
        // The margin is relative to the padded side, so it widens the box even without padding. An
        // axis with neither size nor padding gets none and relies on the minimum of one cell in
        // CellCounts.
        lo[a] = paddedLo - kFloatEpsilon * (paddedHi - paddedLo);
        hi[a] = paddedHi + kFloatEpsilon * (paddedHi - paddedLo);
    }
    NdArray<int, 3> dims{};
    if (!CellCounts(details::Sub(hi, lo), cellSize, params.minCells, dims, error)) return;
    // Samples sit on cell corners, so 7 cells in a row need 8 of them.
    for (int& samples : dims) samples += 1;
    // The grid box is padded but the mesh box is handed over as it is, since negative distances
    // can occur only inside the mesh.
    auto grid = std::make_shared<DenseGrid3D<float>>(dims, Aabb(lo, hi), meshBox, DynamicArray<float>());
    _isMeshClosed = InitializeBruteForce(mesh, *grid);
    _colliderBounds = Aabb(meshBox.min, meshBox.max);
    _distanceGrid = std::move(grid);
}

bool GridSdf::InitializeBruteForce(const std::shared_ptr<const TriangularMesh>& mesh, DenseGrid3D<float>& grid) {
    const NdArray<int, 3>& dims = grid.GetDims();
    const Aabb& bounds = grid.GetBounds();
    const NdArray<float, 3>& spacing = grid.GetSpacing();
    DynamicArray<NdArray<float, 3>> samples;
    samples.reserve(grid.GetValues().size());
    // The k index runs fastest, so sample (i, j, k) has position (i * dims[1] + j) * dims[2] + k.
    // With dims (2, 3, 4), sample (1, 2, 3) is number 23, the last of 24. The distances are copied
    // back by position alone, so changing this loop order would scramble the grid.
    for (int i = 0; i < dims[0]; ++i) {
        for (int j = 0; j < dims[1]; ++j) {
            for (int k = 0; k < dims[2]; ++k) {
                const int index[3] = {i, j, k};
                NdArray<float, 3> p{};
                // Each coordinate is computed from its index and not by adding the spacing
                // repeatedly, so rounding errors do not build up along an axis.
                for (int a = 0; a < 3; ++a) p[a] = std::fma(static_cast<float>(index[a]), spacing[a], bounds.min[a]);
                samples.push_back(p);
            }
        }
    }

    MeshColliderBvh<Aabb> collider(mesh);
    collider.Initialize(false);
    const ContactDetectionParams params{std::numeric_limits<float>::infinity(), true};
    DynamicArray<int> indices;
    DynamicArray<NdArray<float, 3>> contacts;
    SdfInfo sdfInfo;
    bool normalsAreUnit = false;
    FindPointContactsParallel(Span<const NdArray<float, 3>>(samples), &collider, params, TransformRT{}, indices,
                              contacts, sdfInfo, normalsAreUnit, 5000);
    VOKRA_GEOMETRY_CHECK(contacts.size() == samples.size(), "contacts.size() == samples.size()", "");
    // Every sample is a contact at an infinite margin, and contacts come in sample order, which
    // is the grid's own linear order.
    DynamicArray<float>& values = grid.GetMutableValues();
    // The shorter length bounds the copy, so a mismatch that gets past the check cannot read or
    // write beyond either array.
    const size_t count = std::min(values.size(), static_cast<size_t>(sdfInfo.distances.size()));
    std::copy_n(sdfInfo.distances.begin(), count, values.begin());
    return collider.IsClosed();
}

}  // namespace vokra
