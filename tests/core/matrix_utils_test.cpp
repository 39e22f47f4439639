/*
 * Checks axis and angle extraction, the 4x4 adjugate and the row-major inverse against matrices
 * written out row by row. RotationAbout and Multiply do not call the functions under test, so they
 * serve as an independent check. The adjugates and the half-turn angle are compared exactly, the
 * other numeric results within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vokra_core/utils/matrix_utils.h"

namespace {

using Matrix3 = vokra::NdArray<float, 3, 3>;
using Matrix4 = vokra::NdArray<float, 4, 4>;

// Rodrigues' formula, for which (x, y, z) must have unit length. A quarter turn about z has c = 0,
// s = 1 and t = 1, giving the rows 0 -1 0, 1 0 0 and 0 0 1 up to rounding.
Matrix3 RotationAbout(float x, float y, float z, float angle) {
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,  //
            t * x * y + s * z, t * y * y + c,     t * y * z - s * x,  //
            t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

TEST(MatrixToAxisAngle, Cases) {
    const float r = 0.57735026f;  // 1 / sqrt(3)
    const float h = 0.70710677f;
    struct Case {
        const char* what;
        Matrix3 rotation;
        float axis[3];
        float angle;
    };
    // Angles are expected non-negative, so -2 rad about x comes back as 2 rad about -x. At a half
    // turn an axis and its opposite give the same matrix, and the cases fix the positive one. For
    // x+y the first diagonal element is 2 * h * h - 1 = 0 and its neighbour 2 * h * h = 1. Minus
    // identity has determinant -1 and is no rotation, yet must still give a finite axis.
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, 0.0f},
        {"90 about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 1}, 1.5707964f},
        {"1 rad about diagonal", RotationAbout(r, r, r, 1.0f), {r, r, r}, 1.0f},
        {"-2 rad about x", RotationAbout(1, 0, 0, -2.0f), {-1, 0, 0}, 2.0f},
        {"half turn about z", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 1}, 3.1415927f},
        {"half turn about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0}, 3.1415927f},
        {"half turn about y", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0}, 3.1415927f},
        {"half turn about x+y", {0, 1, 0, 1, 0, 0, 0, 0, -1}, {h, h, 0}, 3.1415927f},
        {"near half turn about z", RotationAbout(0, 0, 1, 3.1415927f - 0.0005f), {0, 0, 1}, 3.1415927f},
        {"minus identity", {-1, 0, 0, 0, -1, 0, 0, 0, -1}, {h, h, 0}, 3.1415927f},
    };
    for (const Case& c : cases) {
        const vokra::AxisAngle result = vokra::details::MatrixToAxisAngleImpl(c.rotation, 0.001f);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(result.axis[k], c.axis[k], 1e-5f) << c.what << " " << k;
        EXPECT_NEAR(result.angle, c.angle, 1e-6f) << c.what;
    }
}

TEST(MatrixToAxisAngle, HalfTurnAngleIsExactlyTheFloatPi) {
    const auto result = vokra::details::MatrixToAxisAngleImpl({-1, 0, 0, 0, -1, 0, 0, 0, 1}, 0.001f);
    // Floats near pi are about 2.4e-7 apart, so the table's tolerance of 1e-6 would also accept
    // neighbours of this value.
    EXPECT_EQ(result.angle, 3.1415927f);
}

void ExpectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance) {
    // A NaN fails EXPECT_NEAR, so a non-finite result cannot pass.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "element " << k;
}

Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 product{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) product(i, j) += a(i, k) * b(k, j);
    return product;
}

const Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(Cofactor4x4, AdjugateIsTheTransposedCofactorMatrix) {
    struct Case {
        Matrix4 source;
        Matrix4 adjugate;
    };
    // Each diagonal element of the first adjugate is the product of the other three in the source:
    // 3 * 4 * 5 = 60, then 40, 30 and 24.
    const Case cases[] = {
        {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5}, {60, 0, 0, 0, 0, 40, 0, 0, 0, 0, 30, 0, 0, 0, 0, 24}},
        // Upper triangular: the adjugate is upper triangular too, not its transpose.
        {{1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, -2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {{0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Matrix4 adjugate{};
        vokra::Cofactor4x4(c.source.data(), adjugate.data());
        EXPECT_EQ(adjugate, c.adjugate);
    }
}

TEST(InvertRowMajor4x4, Cases) {
    struct Case {
        const char* what;
        Matrix4 source;
        Matrix4 inverse;
    };
    const Case cases[] = {
        {"identity", kIdentity, kIdentity},
        {"translation", {1, 0, 0, 2, 0, 1, 0, -3, 0, 0, 1, 0.5f, 0, 0, 0, 1},
         {1, 0, 0, -2, 0, 1, 0, 3, 0, 0, 1, -0.5f, 0, 0, 0, 1}},
        {"scale", {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1},
         {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Matrix4 inverse{};
        vokra::InvertRowMajor4x4(c.source.data(), inverse.data());
        ExpectMatrixNear(inverse, c.inverse, 1e-6f);
    }
}

TEST(InvertRowMajor4x4, GeneralMatrixTimesItsInverseIsTheIdentity) {
    // The determinant is 57, well away from zero, so the inverse exists.
    const Matrix4 source = {2, -1, 0, 3, 1, 3, -2, 1, 0, 5, 1, -4, 0.5f, 0, 2, 1};
    Matrix4 inverse{};
    vokra::InvertRowMajor4x4(source.data(), inverse.data());
    ExpectMatrixNear(Multiply(source, inverse), kIdentity, 1e-5f);
    ExpectMatrixNear(Multiply(inverse, source), kIdentity, 1e-5f);
}

TEST(InvertRowMajor4x4, SingularMatrixGivesNonFiniteElements) {
    // The second row is twice the first, so the determinant is 0. An output left at its initial
    // zeros would be finite and fail the test.
    const Matrix4 singular = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix4 inverse{};
    vokra::InvertRowMajor4x4(singular.data(), inverse.data());
    bool anyNonFinite = false;
    for (float value : inverse) anyNonFinite = anyNonFinite || !std::isfinite(value);
    EXPECT_TRUE(anyNonFinite);
}

}  // namespace
