/*
 * Places a sampled distance grid in an actor's frame through an affine matrix, and converts the
 * result to and from a plain data record. The matrix constructor validates the matrix, then
 * derives the scale, the rotation, the inverse and the collider box from it. Create composes such
 * a matrix from the record's parts and goes through that constructor, while GetGridSdfData takes
 * the stored matrix apart again.
 */
#include "vokra_core/geometry/grid_sdf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "affine_columns.h"
#include "check.h"
#include "vokra_core/geometry/rotation_math.h"

namespace vokra {

namespace {

using details::Column;
using details::Columns4;
using details::Vector3;
using details::Xyz;

constexpr float kFloatEpsilon = details::kFloatEpsilon;

}  // namespace

GridSdf::GridSdf(std::shared_ptr<const DenseGrid3D<float>> grid, const Matrix4& actorFromGrid)
    : _distanceGrid(std::move(grid)) {
    VOKRA_GEOMETRY_CHECK(_distanceGrid != nullptr, "_distanceGrid != nullptr", "");
    // The argument is stored by rows, so index 3 is the bottom row and the translation sits in the
    // last component of the first three. The members below hold columns instead, which is why m is
    // made before anything is stored.
    const Simd4f& lastRow = actorFromGrid[3];
    VOKRA_GEOMETRY_CHECK(lastRow[0] == 0.0f && lastRow[1] == 0.0f && lastRow[2] == 0.0f && lastRow[3] == 1.0f,
                         "(actorFromGrid[3] == Vec4r{0_r, 0_r, 0_r, 1_r})",
                         "GridSdf has invalid transformation matrix. It may only contain scale, rotation (or "
                         "mirroring), and translation.");
    const Columns4 m = details::ColumnsOfRows(actorFromGrid);
    // The construction divides by the row lengths and by the squared column lengths, and inverts
    // the linear part as a scaled rotation: every one of those must be far from zero.
    Vector3 rowLength{}, columnLength{};
    for (int i = 0; i < 3; ++i) {
        rowLength[i] = details::Length(Xyz(actorFromGrid[i]));
        columnLength[i] = details::Length(Xyz(m[i]));
    }
    // The volume is compared with the product of the column lengths, so the test measures how
    // close the columns are to lying in one plane and not how small they are. A uniform scale of
    // 0.001 gives 1e-9 on both sides before the epsilon factor and passes. The absolute value lets
    // mirrored matrices through.
    const float volume = std::fabs(details::Dot(Xyz(m[0]), details::Cross(Xyz(m[1]), Xyz(m[2]))));
    bool nondegenerate = volume > kFloatEpsilon * columnLength[0] * columnLength[1] * columnLength[2];
    for (int i = 0; i < 3; ++i) nondegenerate = nondegenerate && rowLength[i] > kFloatEpsilon && columnLength[i] > kFloatEpsilon;
    VOKRA_GEOMETRY_CHECK(nondegenerate, "AllTrue<3>(scaleVec > std::numeric_limits<real>::epsilon())",
                         "GridSdf transformation matrix has degenerate scale");
    // If the check hands control back, this stops before the divisions by the row lengths.
    if (!nondegenerate) return;

    _scale = rowLength[0];
    for (int c = 0; c < 3; ++c) {
        const Vector3 column = details::Scale(1.0f / rowLength[c], Xyz(m[c]));
        _rotation[c] = Column(column[0], column[1], column[2], 0);
    }
    _actorFromGrid = m;
    _gridFromActor = details::InverseOfScaledRotation(m);
    if (_distanceGrid == nullptr) return;

    const Aabb& box = _distanceGrid->GetNegativeValueBounds();
    Vector3 lo{}, hi{};
    // Bits 0, 1 and 2 of the corner number pick max over min on x, y and z, so corner 5 is (max,
    // min, max). A rotation can make any corner the extreme one, so all eight are transformed, and
    // corner 0 seeds both limits.
    for (int corner = 0; corner < 8; ++corner) {
        const Vector3 p{(corner & 1) ? box.max[0] : box.min[0], (corner & 2) ? box.max[1] : box.min[1],
                        (corner & 4) ? box.max[2] : box.min[2]};
        const Vector3 q = details::TransformPoint(m, p);
        for (int a = 0; a < 3; ++a) {
            lo[a] = corner == 0 ? q[a] : std::min(lo[a], q[a]);
            hi[a] = corner == 0 ? q[a] : std::max(hi[a], q[a]);
        }
    }
    _colliderBounds = Aabb(lo, hi);
}

GridSdf GridSdf::Create(GridSdfData&& record) {
    // The sample values are moved out of the record here; its scale, rotation and translation are
    // still read afterwards.
    auto grid = std::make_shared<DenseGrid3D<float>>(record.dims, record.bounds, record.negativeValueBounds,
                                                     std::move(record.values));
    const Vector3 s = record.scale.value_or(Vector3{1, 1, 1});
    const Quaternion q = record.rotation.value_or(Quaternion::Identity());
    const Vector3 t = record.translation.value_or(Vector3{0, 0, 0});
    const details::Matrix3 r = details::RotationMatrix(q);
    Matrix4 rows;
    // Each rotation column is multiplied by its own factor, so a point is scaled first, then
    // rotated, then moved. With scale (2, 1, 1), the grid point (1, 0, 0) lands at twice the first
    // rotation column plus t.
    for (int row = 0; row < 3; ++row) rows[row] = Column(r(row, 0) * s[0], r(row, 1) * s[1], r(row, 2) * s[2], t[row]);
    rows[3] = Column(0, 0, 0, 1);
    return GridSdf(std::move(grid), rows);
}

void GridSdf::GetGridSdfData(GridSdfData& record) const {
    record.dims = {0, 0, 0};
    record.values.clear();
    record.bounds = Aabb();
    record.negativeValueBounds = Aabb();
    // An empty optional stands for the identity, which Create fills back in through value_or.
    // Resetting first keeps a reused record from passing on old values.
    record.scale.reset();
    record.rotation.reset();
    record.translation.reset();
    if (_distanceGrid != nullptr) {
        record.dims = _distanceGrid->GetDims();
        record.values = _distanceGrid->GetValues();
        record.bounds = _distanceGrid->GetBounds();
        record.negativeValueBounds = _distanceGrid->GetNegativeValueBounds();
    }

    const Columns4& m = _actorFromGrid;
    details::Matrix3 linear{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) linear(r, c) = m[c][r];
    const Vector3 s = details::SignedColumnLengths(linear);
    const Quaternion q = details::QuaternionOfScaledRotation(linear);

    // Written comparisons so that a NaN counts as different from the identity.
    const auto differs = [](float a, float b) { return !(std::fabs(a - b) <= 1e-6f); };
    if (differs(s[0], 1) || differs(s[1], 1) || differs(s[2], 1)) record.scale = s;
    const auto near = [&](const Quaternion& p) {
        return !differs(q.x, p.x) && !differs(q.y, p.y) && !differs(q.z, p.z) && !differs(q.w, p.w);
    };
    // q and -q describe the same rotation, so the identity is recognised with w at either 1 or -1.
    if (!near(Quaternion{0, 0, 0, 1}) && !near(Quaternion{0, 0, 0, -1})) record.rotation = q;
    const Vector3 t = Xyz(m[3]);
    if (differs(t[0], 0) || differs(t[1], 0) || differs(t[2], 0)) record.translation = t;
}

AnyShape GridSdf::GetColliderBounds() const { return AnyShape(std::in_place_type<Aabb>, _colliderBounds); }

}  // namespace vokra
