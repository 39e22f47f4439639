#pragma once

// Bounds of point sets, the principal-axis box of a point cloud with its closed-form symmetric
// 3x3 eigen decomposition, and the nearest triangle of a triangle list. Pure functions: they
// allocate nothing and may run on any number of threads at once.

#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Componentwise bounds of the points; no points give the zero box.
Aabb CalcAabb(Span<const NdArray<float, 3>> coordinates);

// Bounds of coordinates[i] + displacements[i]; the spans must have the same size.
Aabb CalcAabbWithDisplacements(Span<const NdArray<float, 3>> coordinates,
                               Span<const NdArray<float, 3>> displacements);

// Bounds of coordinates[k] + displacements[k] for every k in indices (ascending); the spans must
// have the same size. No indices give the zero box.
Aabb CalcAabbWithSortedIndices(Span<const NdArray<float, 3>> coordinates,
                               Span<const NdArray<float, 3>> displacements, Span<const int> indices);

// Box along the principal axes of the points (axes of decreasing spread, a proper rotation);
// no points give the identity box. The second form ignores the fourth lane of each point.
Obb CalcObb(Span<const NdArray<float, 3>> points);
Obb CalcObb(Span<const Simd4f> points);

// Eigen decomposition of the symmetric matrix whose diagonal (a00, a11, a22) is matrix[0] and
// whose off-diagonal entries (a01, a02, a12) are matrix[1] (fourth lanes ignored).
// eigenvalues gets l0 >= l1 >= l2 (lane 3 = 0); eigenvectors, when not null, gets three rows:
// the unit eigenvectors of l0, l1, l2, a right-handed orthonormal frame.
void AnalyticalEigendecompSym3x3(NdArray<Simd4f, 2> matrix, Simd4f& eigenvalues, Simd4f* eigenvectors);

// Index of the triangle nearest to the point (the first of equally near ones), -1 when there
// are no triangles.
int ClosestFacePointTriangularMesh(const NdArray<float, 3>& point, Span<const NdArray<float, 3>> coordinates,
                                   Span<const NdArray<int, 3>> triangles);

}  // namespace vokra
