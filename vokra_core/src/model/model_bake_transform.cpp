/*
 * Applies a scale, rotation and translation, or a change of coordinate space, to a model in place.
 * Whole-model calls build a BakeTransformParams and meet in BakeTransformImpl, which checks it,
 * carries it through the primitives, meshes, element frame axes and grid SDF, and finally reverses
 * the winding if the scale mirrors. The signed rotation and the matrix are derived from the scale,
 * rotation and translation, so code that fills the struct must keep all five consistent. A
 * primitive that cannot hold the result reports an error, while a grid SDF that cannot is dropped
 * with a warning.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "vokra_core/geometry/mesh_math.h"
#include "vokra_core/geometry/rotation_math.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/array_kernels.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_core/utils/matrix_utils.h"

namespace vokra::model {

namespace {

using details::Vector3;
using Matrix3 = NdArray<float, 3, 3>;
using Matrix4 = NdArray<float, 4, 4>;

constexpr float kTiny = details::kTinyFloat;

// Scale first, along the model's own axes, then rotation, then translation.
struct alignas(16) BakeTransformParams {
    Vector3 scale{1, 1, 1};
    Quaternion rotation = Quaternion::Identity();
    Vector3 translation{};
    // Carries the mirroring but no magnitude, so it preserves lengths and can be applied to
    // normals and axes directly when the scale factors are equal in magnitude.
    Matrix3 signedRotation{};  // R(q)·diag(sgn s)
    Matrix4 matrix{};          // [R(q)·diag(s), t; 0 0 0 1]
};

// Gives 1 for zero, including -0.0, so a factor taken from here can never wipe out a matrix
// column.
float Sign(float v) { return std::signbit(v) && v != 0.0f ? -1.0f : 1.0f; }

// The tolerance is 1e-6 absolute while both magnitudes are at most 1, and relative above that:
// 1000 and 1000.0005 match, since the limit there is about 0.001.
bool ApproxEqual(float a, float b) { return std::fabs(a - b) <= std::max(1e-6f, 1e-6f * std::max(std::fabs(a), std::fabs(b))); }

// Mirroring is accepted, so (-2, 2, 2) passes here although IsPositiveUniform rejects it; a zero
// first component fails.
bool IsUniformInAbsoluteValue(const Vector3& s) {
    const float x = std::fabs(s[0]);
    return x > 0.0f && ApproxEqual(std::fabs(s[1]), x) && ApproxEqual(std::fabs(s[2]), x);
}

bool IsPositiveUniform(const Vector3& s) { return s[0] > 0.0f && ApproxEqual(s[1], s[0]) && ApproxEqual(s[2], s[0]); }

// No tolerance here: this gates the shortcuts that use the first magnitude for all three axes,
// where a near match would leave a small error in the result.
bool AbsEqualExactly(const Vector3& s) { return std::fabs(s[0]) == std::fabs(s[1]) && std::fabs(s[0]) == std::fabs(s[2]); }

Matrix4 AffineMatrix(const Matrix3& linear, const Vector3& t) {
    Matrix4 m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m(r, c) = linear(r, c);
        m(r, 3) = t[r];
    }
    m(3, 3) = 1.0f;
    return m;
}

// Multiplies by diag(s) from the right, so the scale acts along the model's axes before the
// rotation does; scaling rows instead would act along the rotated axes.
Matrix3 ScaledColumns(const Matrix3& r, const Vector3& s) {
    Matrix3 result{};
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) result(row, c) = r(row, c) * s[c];
    return result;
}

// The rotation is normalised before either matrix is built, since both come from it. For a scale
// of (-2, 2, 3) the signed rotation takes the factors (-1, 1, 1) and the matrix takes all of (-2,
// 2, 3).
BakeTransformParams MakeBakeTransform(const Vector3& scale, const TransformRT& transform) {
    BakeTransformParams params;
    params.scale = scale;
    params.rotation = details::NormalizeQuaternion(transform.rotation);
    params.translation = transform.translation;
    const Matrix3 r = details::RotationMatrix(params.rotation);
    params.signedRotation = ScaledColumns(r, {Sign(scale[0]), Sign(scale[1]), Sign(scale[2])});
    params.matrix = AffineMatrix(ScaledColumns(r, scale), params.translation);
    return params;
}

Vector3 Apply(const Matrix3& m, const Vector3& v) {
    return {m(0, 0) * v[0] + m(0, 1) * v[1] + m(0, 2) * v[2], m(1, 0) * v[0] + m(1, 1) * v[1] + m(1, 2) * v[2],
            m(2, 0) * v[0] + m(2, 1) * v[1] + m(2, 2) * v[2]};
}

Vector3 ApplyPoint(const Matrix4& m, const Vector3& p) {
    Vector3 result{};
    for (int r = 0; r < 3; ++r) result[r] = m(r, 0) * p[0] + m(r, 1) * p[1] + m(r, 2) * p[2] + m(r, 3);
    return result;
}

// Also returns false for an error that was set before the call. The lower bound on the scale
// matters later, because BakePlane and BakeElementFrameAxes divide by its components.
bool CheckParams(const BakeTransformParams& params, Error& error) {
    const Quaternion& q = params.rotation;
    bool finite = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    for (int a = 0; a < 3; ++a) finite = finite && std::isfinite(params.scale[a]) && std::isfinite(params.translation[a]);
    if (!finite) VOKRA_SET_ERROR(error, "Parameters must be finite.");
    if (std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) <= 1e-6f) {
        VOKRA_SET_ERROR(error, "Rotation quaternion cannot have zero magnitude.");
    }
    const float smallest = std::min({std::fabs(params.scale[0]), std::fabs(params.scale[1]), std::fabs(params.scale[2])});
    if (smallest < 1.1920929e-7f) VOKRA_SET_ERROR(error, "Scale of zero is not allowed since it would result in zero volume.");
    return error.IsOK();
}

// Compares exactly, so a tiny but real change is still baked. The quaternion (0, 0, 0, -1) is the
// same rotation but does not match, and simply runs through the full bake.
bool IsIdentity(const BakeTransformParams& params) {
    return params.rotation == Quaternion::Identity() && params.translation == Vector3{0, 0, 0} &&
           params.scale == Vector3{1, 1, 1};
}

void BakeBox(Box& box, const BakeTransformParams& params, Error& error) {
    // A reference to the member itself: once box.rotation is assigned it reads as the new value,
    // so the tests on the old rotation must come before that.
    const Quaternion& boxRotation = box.rotation;
    const bool unrotated = details::NearQuaternion(boxRotation, {0, 0, 0, 1}, 1e-6f) ||
                           details::NearQuaternion(boxRotation, {0, 0, 0, -1}, 1e-6f);
    // Unequal factors along the model's axes would shear a box whose edges are not parallel to
    // them, and a Box cannot describe a sheared shape. Equal magnitudes never shear, whatever
    // their signs.
    if (!unrotated && !IsUniformInAbsoluteValue(params.scale)) {
        VOKRA_SET_ERROR(error, "Cannot apply non-uniform scale to a rotated implicit box.");
        return;
    }
    const Vector3& s = params.scale;
    const bool exactlyUnrotated = boxRotation == Quaternion{0, 0, 0, 1} || boxRotation == Quaternion{0, 0, 0, -1};
    const bool exactlyPositiveUniform = s[0] > 0.0f && s[1] == s[0] && s[2] == s[0];
    // The rotations compose directly here: a positive uniform scale commutes with any rotation,
    // and an axis-aligned box looks the same after a flip along its own axes, so the signs can be
    // ignored.
    if (exactlyUnrotated || exactlyPositiveUniform) {
        box.rotation = details::DivideByLength(details::Multiply(params.rotation, boxRotation));
    } else {
        // In the remaining cases the scale sits between the two rotations and may mirror, so the
        // whole linear part R·S·B is formed first and a rotation is taken from it.
        const Matrix3 a =
            details::Multiply3x3(ScaledColumns(details::RotationMatrix(params.rotation), s), details::RotationMatrix(boxRotation));
        box.rotation = details::DivideByLength(details::QuaternionOfScaledRotation(a));
    }
    // Extents take the magnitude only, so 0.5 under a factor of -2 becomes 1; the signs reach the
    // centre through the matrix.
    for (int k = 0; k < 3; ++k) box.halfExtents[k] *= std::fabs(s[k]);
    box.center = ApplyPoint(params.matrix, box.center);
}

// One radius cannot follow different factors, hence the uniformity test. A radius of 0.5 under
// (-2, 2, 2) becomes 1, with the first component standing for all three.
void BakeSphere(Sphere& sphere, const BakeTransformParams& params, Error& error) {
    if (!IsUniformInAbsoluteValue(params.scale)) VOKRA_SET_ERROR(error, "Cannot apply non-uniform scale to an implicit sphere.");
    if (!error.IsOK()) return;
    sphere.center = ApplyPoint(params.matrix, sphere.center);
    sphere.radius *= std::fabs(params.scale[0]);
}

// The plane n·x = d carried by x' = R·S·x + t is (R·S⁻¹·n)·x' = d + (R·S⁻¹·n)·t, normalised.
void BakePlane(Plane& plane, const BakeTransformParams& params) {
    const Vector3& s = params.scale;
    const Vector3& t = params.translation;
    if (AbsEqualExactly(s)) {
        plane.normal = Apply(params.signedRotation, plane.normal);
        // Needs the normal already rotated, because t is expressed in the new frame. With normal
        // (0, 1, 0), distance 1, scale 2 and t = (0, 3, 0) the result is 2·1 + 3 = 5, which is
        // where a point at y = 1 ends up.
        plane.distance = std::fabs(s[0]) * plane.distance + details::Dot(plane.normal, t);
        return;
    }
    // Dividing by the magnitude here and letting the signed rotation supply the sign gives S⁻¹·n,
    // since sgn(s)/|s| equals 1/s.
    const Vector3 m{plane.normal[0] / std::fabs(s[0]), plane.normal[1] / std::fabs(s[1]), plane.normal[2] / std::fabs(s[2])};
    const Vector3 u = Apply(params.signedRotation, m);
    // The distance must take the same factor as the normal, or the plane would move. For normal
    // (1, 0, 0), distance 3, scale (2, 1, 1) and no translation, u is (0.5, 0, 0), k is about 2
    // and the distance becomes 6. kTiny keeps the division finite if u has no length.
    const float k = 1.0f / (details::Length(u) + kTiny);
    plane.normal = details::Normalized(details::Scale(k, u));
    plane.distance = k * plane.distance + details::Dot(plane.normal, t);
}

// Source and target are the same span, so the points are overwritten in place. The size test comes
// first because the division by three would silently skip leftover floats.
void TransformCoordinates(MeshData& mesh, const Matrix4& matrix, Error& error) {
    if (mesh.coordinates.size() % 3 != 0) {
        VOKRA_SET_ERROR(error, "Coordinates array size must be a multiple of three.");
        return;
    }
    const Span<NdArray<float, 3>> points(reinterpret_cast<NdArray<float, 3>*>(mesh.coordinates.data()),
                                         mesh.coordinates.size() / 3);
    ArrayTransformPoints_MatT(points, points, details::ColumnsOf(matrix));
}

// A missing mesh returns at once because the checks after it dereference the pointer. The
// remaining checks all run before the common exit, so the axes are not touched unless every one of
// them holds.
void BakeElementFrameAxes(DynamicArray<float>& axes, const MeshData* mesh, const BakeTransformParams& params,
                          Error& error) {
    if (mesh == nullptr) {
        VOKRA_SET_ERROR(error, "Model has element frame axes but no simulation mesh.");
        return;
    }
    if (!error.IsOK()) return;
    if (mesh->nodesPerElement != 2) {
        VOKRA_SET_ERROR(error, "Element frame axes can only be transformed for polyline meshes.");
    }
    // A closed polyline has one segment per node, an open one a segment fewer.
    const size_t nodes = mesh->coordinates.size() / 3;
    // Connectivity has two indices a segment: 4 nodes with 8 indices form a closed loop of 4
    // segments and need 12 axis values, while an open line has 3 segments and needs 9. The test
    // for zero nodes keeps the unsigned subtraction from wrapping.
    const size_t segments = mesh->connectivity.size() == 2 * nodes ? nodes : (nodes > 0 ? nodes - 1 : 0);
    if (axes.size() != 3 * segments) {
        VOKRA_SET_ERROR(error, "Element frame axes array size is incorrect. Expected 3 values per element.");
    }
    if (!std::all_of(axes.begin(), axes.end(), [](float v) { return std::isfinite(v); })) {
        VOKRA_SET_ERROR(error, "Element frame axes must be finite.");
    }
    if (!error.IsOK()) return;
    const Span<NdArray<float, 3>> vectors(reinterpret_cast<NdArray<float, 3>*>(axes.data()), axes.size() / 3);
    const Vector3& s = params.scale;
    // With equal magnitudes the inverse transpose differs from the signed rotation only by a
    // common factor, so rotating is enough and the axes keep their length; the loop below has to
    // normalise.
    if (AbsEqualExactly(s)) {
        ArrayRotateVectors_MatT(vectors, vectors, details::ColumnsOf(params.signedRotation));
        return;
    }
    // Axes are normals of the segments' planes: they follow the inverse transpose.
    for (NdArray<float, 3>& a : vectors) {
        a = details::Normalized(Apply(params.signedRotation, {a[0] / std::fabs(s[0]), a[1] / std::fabs(s[1]), a[2] / std::fabs(s[2])}));
    }
}

// Folds the bake into the placement of the grid, keeping its values; false when the placement
// cannot hold it.
bool BakeGridPlacement(GridSdfData& sdf, const BakeTransformParams& params) {
    const Vector3& s = params.scale;
    if (!IsUniformInAbsoluteValue(s)) return false;
    // A placement with a near-zero scale or quaternion leaves no usable rotation to combine with,
    // so the grid is given up.
    if (sdf.scale && std::min({std::fabs((*sdf.scale)[0]), std::fabs((*sdf.scale)[1]), std::fabs((*sdf.scale)[2])}) <= 1e-6f) {
        return false;
    }
    if (sdf.rotation && details::NearQuaternion(*sdf.rotation, {0, 0, 0, 0}, 1e-6f)) return false;

    // Magnitudes that agree only within the tolerance are replaced by their mean with the signs
    // kept, so that rounding noise does not make the stored scale uneven: (2, 2, 2.000001) becomes
    // about 2.0000003 on each axis.
    Vector3 snapped = s;
    if (!AbsEqualExactly(s)) {
        const float mean = (std::fabs(s[0]) + std::fabs(s[1]) + std::fabs(s[2])) / 3.0f;
        for (int k = 0; k < 3; ++k) snapped[k] = Sign(s[k]) * mean;
    }
    // With no placement set, the grid lies in model coordinates and the bake itself becomes the
    // placement.
    if (!sdf.scale && !sdf.rotation && !sdf.translation) {
        sdf.scale = snapped;
        sdf.rotation = params.rotation;
        sdf.translation = params.translation;
    } else {
        const Vector3 gridScale = sdf.scale.value_or(Vector3{1, 1, 1});
        const Quaternion gridRotation = sdf.rotation ? details::NormalizeQuaternion(*sdf.rotation) : Quaternion::Identity();
        const Vector3 gridTranslation = sdf.translation.value_or(Vector3{0, 0, 0});
        // Positive uniform scales commute with rotations, so the parts combine without matrices.
        // Without rotations, a bake of scale 2 and translation (1, 0, 0) over a grid of scale 3
        // and translation (1, 0, 0) gives scale 6 and translation (3, 0, 0).
        if (IsPositiveUniform(gridScale) && IsPositiveUniform(snapped)) {
            const float scale = snapped[0] * gridScale[0];
            sdf.scale = Vector3{scale, scale, scale};
            sdf.rotation = details::Multiply(params.rotation, gridRotation);
            sdf.translation = details::Add(
                Apply(details::RotationMatrix(params.rotation), details::Scale(snapped[0], gridTranslation)), params.translation);
        } else {
            // A mirroring scale does not commute with a rotation, so the two placements are
            // composed as matrices; the grid's own stands on the right because it applies first.
            const Matrix4 bake = AffineMatrix(ScaledColumns(details::RotationMatrix(params.rotation), snapped), params.translation);
            const Matrix4 grid = AffineMatrix(ScaledColumns(details::RotationMatrix(gridRotation), gridScale), gridTranslation);
            const Matrix4 p = details::Multiply4x4(bake, grid);
            Matrix3 linear{};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) linear(r, c) = p(r, c);
            Vector3 lengths = details::SignedColumnLengths(linear);
            sdf.translation = Vector3{p(0, 3), p(1, 3), p(2, 3)};
            sdf.rotation = details::QuaternionOfScaledRotation(linear);
            if (!(lengths[0] == lengths[1] && lengths[0] == lengths[2])) {
                const float mean = (std::fabs(lengths[0]) + std::fabs(lengths[1]) + std::fabs(lengths[2])) / 3.0f;
                for (int k = 0; k < 3; ++k) lengths[k] = Sign(lengths[k]) * mean;
            }
            sdf.scale = lengths;
        }
    }
    // Parts that ended up neutral are cleared, so a bake that exactly undoes an earlier one leaves
    // the grid without a placement again. Both q and -q count as no rotation.
    if (sdf.scale == Vector3{1, 1, 1}) sdf.scale.reset();
    if (sdf.rotation && (*sdf.rotation == Quaternion{0, 0, 0, 1} || *sdf.rotation == Quaternion{0, 0, 0, -1})) {
        sdf.rotation.reset();
    } else if (sdf.rotation) {
        sdf.rotation = details::NormalizeQuaternion(*sdf.rotation);
    }
    if (sdf.translation == Vector3{0, 0, 0}) sdf.translation.reset();
    return true;
}

void BakeTransformImpl(ModelData& model, const BakeTransformParams& params, Error& error) {
    if (!CheckParams(params, error) || IsIdentity(params)) return;
    const Vector3& s = params.scale;
    // Tested before any part of the model is changed, so this refusal leaves the model as it was.
    if (model.material && (!model.material->anisoTheta.empty() || !model.material->anisoPhi.empty()) &&
        !IsPositiveUniform(s)) {
        VOKRA_SET_ERROR(error,
                        "Transformation of per-element ActiveNeoHookean material data (anisoTheta and anisoPhi) is not "
                        "currently supported.");
        return;
    }
    // The error is known to be clear here. The plane and mesh steps below test it again because
    // the box or the sphere may have refused the scale.
    if (model.box) BakeBox(*model.box, params, error);
    if (model.sphere) BakeSphere(*model.sphere, params, error);
    if (model.plane && error.IsOK()) BakePlane(*model.plane, params);
    if (model.mesh && error.IsOK()) TransformCoordinates(*model.mesh, params.matrix, error);
    if (model.elementFrameAxes) {
        BakeElementFrameAxes(*model.elementFrameAxes, model.mesh ? &*model.mesh : nullptr, params, error);
    }
    if (model.visualMesh && error.IsOK()) TransformCoordinates(*model.visualMesh, params.matrix, error);
    if (model.sdf && !BakeGridPlacement(*model.sdf, params)) {
        VOKRA_LOG_WARNING("The model's grid SDF cannot take this transform and was removed; bake it again.");
        model.sdf.reset();
    }
    // The product is negative for an odd number of mirrored axes: (-1, 1, 1) turns the elements
    // inside out, while (-1, -1, 1) is only a half turn and needs no flip.
    if (s[0] * s[1] * s[2] < 0.0f && error.IsOK()) FlipWindingOrder(model, error);
}

}  // namespace

void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const TransformRT& transform, Error& error) {
    if (!error.IsOK()) return;
    BakeTransformImpl(model, MakeBakeTransform(scale, transform), error);
}

void BakeTransform(ModelData& model, const NdArray<float, 3>& scale, const Quaternion& rotation,
                   const NdArray<float, 3>& translation, Error& error) {
    BakeTransform(model, scale, TransformRT{rotation, translation}, error);
}

// Exchanging the first two indices reverses an element's orientation: triangle (0, 1, 2) becomes
// (1, 0, 2), and a tetrahedron's signed volume changes sign. Polylines have no winding and are
// left alone. The multiple-of-n check keeps the access to e + 1 inside the array.
void FlipWindingOrder(MeshData& mesh, Error& error) {
    if (!error.IsOK()) return;
    const int32_t n = mesh.nodesPerElement;
    if (n < 2 || n > 4) {
        VOKRA_SET_ERROR(error,
                        "Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral mesh.");
    } else if (mesh.connectivity.size() % static_cast<size_t>(n) != 0) {
        VOKRA_SET_ERROR(error, "Invalid mesh connectivity. Must be a multiple of the element size.");
    }
    if (!error.IsOK() || n == 2) return;
    for (size_t e = 0; e < mesh.connectivity.size(); e += static_cast<size_t>(n)) {
        std::swap(mesh.connectivity[e], mesh.connectivity[e + 1]);
    }
}

void FlipWindingOrder(ModelData& model, Error& error) {
    if (model.mesh) FlipWindingOrder(*model.mesh, error);
    if (model.visualMesh) FlipWindingOrder(*model.visualMesh, error);
}

namespace {

// Validates both spaces; false when they fail or when the conversion changes nothing.
bool NeedsConversion(const CoordinateSpace& from, const CoordinateSpace& to, Error& error) {
    if (!error.IsOK()) return false;
    from.Validate(error);
    to.Validate(error);
    return error.IsOK() && !(from.axes == to.axes && from.unitsPerMeter == to.unitsPerMeter);
}

}  // namespace

void BakeCoordinateSpaceTransform(MeshData& mesh, const CoordinateSpace& from, const CoordinateSpace& to,
                                  Error& error) {
    if (!NeedsConversion(from, to, error)) return;
    const CoordinateSpaceConverter converter(from, to);
    TransformCoordinates(mesh, converter.toOutputMatrix, error);
    // Changing handedness mirrors the points, so the winding is reversed to match; the model
    // overload leaves this to BakeTransformImpl.
    if (error.IsOK() && converter.flipsHandedness) FlipWindingOrder(mesh, error);
}

void BakeCoordinateSpaceTransform(ModelData& model, const CoordinateSpace& from, const CoordinateSpace& to,
                                  Error& error) {
    if (!NeedsConversion(from, to, error)) return;
    const CoordinateSpaceConverter converter(from, to);
    const float k = converter.scale;
    const bool mirrors = converter.flipsHandedness;
    BakeTransformParams params;
    // BakeTransformImpl recognises a mirror only by the sign of the scale product, so a change of
    // handedness has to appear as a negative factor here.
    params.scale = {mirrors ? -k : k, k, k};
    // A mirror is carried by the negative first scale; the rotation is the proper part.
    Matrix3 proper = converter.rotation;
    if (mirrors) {
        // Negating the first column cancels the negative first scale. If the converter's rotation
        // is diag(1, 1, -1), the proper part is diag(-1, 1, -1), a half turn about y, and with the
        // scale (-k, k, k) the product is diag(k, k, -k) again.
        for (int r = 0; r < 3; ++r) proper(r, 0) = -proper(r, 0);
    }
    params.rotation = details::QuaternionOfRotation(proper);
    params.translation = {0, 0, 0};
    // The converter's matrix already includes the mirror, and it equals the proper part times
    // diag(-1, 1, 1) when there is one, which is the relation BakeTransformParams requires.
    params.signedRotation = converter.rotation;
    params.matrix = converter.toOutputMatrix;
    BakeTransformImpl(model, params, error);
}

}  // namespace vokra::model
