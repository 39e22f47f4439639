/*
 * Tests a closed-form eigendecomposition of symmetric 3x3 float matrices, which should give
 * eigenvalues largest first and eigenvectors as a right-handed frame. Decompose packs the six
 * distinct entries into two SIMD vectors and makes the call, and DecomposeMatrix takes the entries
 * from an Eigen matrix. Diagonal input is compared with literals, random and nearly degenerate
 * input goes through ExpectValidDecomposition with Eigen's double-precision solver as reference,
 * and scaled input is compared with its unscaled result.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "vokra_core/geometry/geometry_utils.h"

namespace {

using vokra::Simd4f;

// vectors[k] belongs to values[k], and the fourth lane of each is expected to be 0.
struct Decomposition {
    Simd4f values;
    Simd4f vectors[3];
};

// offDiagonal holds the entries (0,1), (0,2) and (1,2), in that order.
Decomposition Decompose(const float diagonal[3], const float offDiagonal[3]) {
    Decomposition result;
    // The fourth lanes carry no matrix entry; 99 and -99 would show up in the results if the
    // solver let them in.
    vokra::NdArray<Simd4f, 2> matrix{Simd4f{{diagonal[0], diagonal[1], diagonal[2], 99.0f}},
                                     Simd4f{{offDiagonal[0], offDiagonal[1], offDiagonal[2], -99.0f}}};
    vokra::AnalyticalEigendecompSym3x3(matrix, result.values, result.vectors);
    return result;
}

TEST(AnalyticalEigendecompSym3x3, DiagonalAndZeroCases) {
    struct Case {
        const char* what;
        float diagonal[3];
        float values[3];
        float vectors[3][3];
    };
    // The signs follow from the right-handed frame. For diag(2, 2, 5) the first vector is z and
    // the second y, and z cross y is -x, hence {-1, 0, 0}. With equal eigenvalues other frames
    // would be valid too, so these rows pin the choice the function makes.
    const Case cases[] = {
        {"zero", {0, 0, 0}, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"diag(1, 3, 2)", {1, 3, 2}, {3, 2, 1}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
        {"diag(2, 2, 5)", {2, 2, 5}, {5, 2, 2}, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
        {"diag(4, 4, 4)", {4, 4, 4}, {4, 4, 4}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"diag(3, 1, 3)", {3, 1, 3}, {3, 3, 1}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        {"diag(1, 2, 2)", {1, 2, 2}, {2, 2, 1}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
        {"diag(-1, -3, 0)", {-1, -3, 0}, {0, -1, -3}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
    };
    const float zero[3] = {0, 0, 0};
    for (const Case& c : cases) {
        const Decomposition d = Decompose(c.diagonal, zero);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(d.values[k], c.values[k]) << c.what << " value " << k;
        EXPECT_EQ(d.values[3], 0.0f) << c.what;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(d.vectors[r][k], c.vectors[r][k]) << c.what << " e" << r << "[" << k << "]";
        }
    }
}

TEST(AnalyticalEigendecompSym3x3, EigenvectorsAreOptional) {
    const float diagonal[3] = {2.0f, -1.0f, 0.5f};
    const float offDiagonal[3] = {1.0f, 0.25f, -3.0f};
    const Decomposition withVectors = Decompose(diagonal, offDiagonal);
    Simd4f values;
    // The fourth lanes are 0 here but 99 and -99 inside Decompose, so exact equality also shows
    // that they have no effect on the values.
    vokra::AnalyticalEigendecompSym3x3({Simd4f{{2.0f, -1.0f, 0.5f, 0}}, Simd4f{{1.0f, 0.25f, -3.0f, 0}}}, values,
                                       nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(values[k], withVectors.values[k]) << k;
}

// Checks a decomposition against the matrix it came from: eigenvalues equal Eigen's, each
// vector satisfies A e = l e, and the vectors form a right-handed orthonormal frame. Tolerances
// are relative to the matrix's scale, since a float solution is only that accurate.
void ExpectValidDecomposition(const Eigen::Matrix3d& a, const Decomposition& d, const std::string& what,
                              double valueTolerance = 2e-5, double residualTolerance = 1e-4) {
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(a);
    // The lower limit keeps the tolerances above zero for a zero matrix, where the strict residual
    // check would otherwise fail even on an exact result.
    const double scale = std::max(a.cwiseAbs().maxCoeff(), 1e-30);
    for (int k = 0; k < 3; ++k) {
        // Eigen sorts ascending.
        EXPECT_NEAR(d.values[k], solver.eigenvalues()[2 - k], valueTolerance * scale) << what << " value " << k;
    }
    Eigen::Vector3d e[3];
    for (int r = 0; r < 3; ++r) e[r] = Eigen::Vector3d(d.vectors[r][0], d.vectors[r][1], d.vectors[r][2]);
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(e[r].norm(), 1.0, 1e-5) << what << " |e" << r << "|";
        // Pairing vector r with value r also catches vectors returned in the wrong order, which
        // the orthonormality checks cannot see.
        const double residual = (a * e[r] - static_cast<double>(d.values[r]) * e[r]).norm();
        EXPECT_LT(residual, residualTolerance * scale) << what << " residual of e" << r;
        EXPECT_EQ(d.vectors[r][3], 0.0f) << what;
    }
    EXPECT_NEAR(e[0].dot(e[1]), 0.0, 1e-5) << what;
    EXPECT_NEAR(e[0].dot(e[2]), 0.0, 1e-5) << what;
    EXPECT_NEAR(e[1].dot(e[2]), 0.0, 1e-5) << what;
    // Unit length and zero dot products hold for a mirrored frame as well; the cross product tells
    // the two apart.
    EXPECT_LT((e[0].cross(e[1]) - e[2]).norm(), 1e-5) << what << " right-handed";
}

// Reads the upper triangle, so m must be symmetric.
Decomposition DecomposeMatrix(const Eigen::Matrix3f& m) {
    const float diagonal[3] = {m(0, 0), m(1, 1), m(2, 2)};
    const float offDiagonal[3] = {m(0, 1), m(0, 2), m(1, 2)};
    return Decompose(diagonal, offDiagonal);
}

TEST(AnalyticalEigendecompSym3x3, RandomMatricesAgreeWithEigen) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> entry(-10.0f, 10.0f);
    for (int n = 0; n < 10000; ++n) {
        Eigen::Matrix3f m;
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j) m(i, j) = m(j, i) = entry(random);
        const Decomposition d = DecomposeMatrix(m);
        ExpectValidDecomposition(m.cast<double>(), d, "random " + std::to_string(n));
        if (HasFailure()) return;  // one report is enough to see what broke
    }
}

// Matrices with repeated or nearly repeated eigenvalues, built as Q diag(l) Q^T from a random
// rotation, where the eigenvectors of a repeated value are any frame of their plane. Near a
// double root the closed form's cubic loses half the float digits (its discriminant cancels),
// so the tolerance is about the square root of the float epsilon.
TEST(AnalyticalEigendecompSym3x3, RepeatedEigenvaluesAgreeWithEigen) {
    std::mt19937 random(99);
    std::normal_distribution<float> gaussian;
    // Double values at the upper and the lower end, a triple one, rank-one matrices of both signs,
    // and a pair just 1e-4 apart.
    const float spectra[][3] = {{5, 5, 1}, {5, 1, 1}, {2, 2, 2}, {3, 0, 0}, {0, 0, -4}, {1, 1 + 1e-4f, 7}, {-2, 6, 6}};
    for (const auto& spectrum : spectra) {
        for (int n = 0; n < 50; ++n) {
            // Four normal deviates, normalised, give a uniformly distributed rotation.
            const Eigen::Quaternionf q(gaussian(random), gaussian(random), gaussian(random), gaussian(random));
            const Eigen::Matrix3f rotation = q.normalized().toRotationMatrix();
            const Eigen::Matrix3f m =
                rotation * Eigen::Vector3f(spectrum[0], spectrum[1], spectrum[2]).asDiagonal() * rotation.transpose();
            // Rounding leaves m slightly asymmetric. DecomposeMatrix reads the upper triangle and
            // Eigen's solver the lower one, so without averaging they would solve different
            // matrices.
            const Eigen::Matrix3f symmetric = 0.5f * (m + m.transpose());
            ExpectValidDecomposition(symmetric.cast<double>(), DecomposeMatrix(symmetric),
                                     "spectrum " + std::to_string(spectrum[0]) + "," + std::to_string(spectrum[1]) +
                                         "," + std::to_string(spectrum[2]),
                                     1e-3, 1e-3);
            if (HasFailure()) return;
        }
    }
}

TEST(AnalyticalEigendecompSym3x3, ScalingScalesOnlyTheEigenvalues) {
    const float diagonal[3] = {4.0f, -1.0f, 2.5f};
    const float offDiagonal[3] = {0.7f, -1.3f, 2.0f};
    const Decomposition reference = Decompose(diagonal, offDiagonal);
    for (float factor : {1e6f, 1e-6f}) {
        const float d[3] = {diagonal[0] * factor, diagonal[1] * factor, diagonal[2] * factor};
        const float f[3] = {offDiagonal[0] * factor, offDiagonal[1] * factor, offDiagonal[2] * factor};
        const Decomposition scaled = Decompose(d, f);
        for (int k = 0; k < 3; ++k) {
            // The tolerance grows with the factor: at 1e6 it is 50, on eigenvalues in the
            // millions.
            EXPECT_NEAR(scaled.values[k], reference.values[k] * factor, 1e-5f * std::fabs(factor) * 5.0f) << factor;
            // Vectors are compared with their signs, so scaling must not flip one either.
            for (int r = 0; r < 3; ++r) EXPECT_NEAR(scaled.vectors[r][k], reference.vectors[r][k], 1e-5f) << factor;
        }
    }
}

}  // namespace
