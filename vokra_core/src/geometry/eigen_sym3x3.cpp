#include <cmath>

#include "vokra_core/geometry/geometry_utils.h"
#include "vokra_core/geometry/simd_math.h"

namespace vokra {

namespace {

using details::kFloatEpsilon;
using details::kTinyFloat;

struct Vec3 {
    float x, y, z;

    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(float s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Normalized(Vec3 a) { return (1.0f / (std::sqrt(Dot(a, a)) + kTinyFloat)) * a; }
Vec3 Axis(int i) { return {i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f}; }

// The scaled symmetric matrix: diagonal d, off-diagonal f = (a01, a02, a12).
struct Sym3 {
    float d[3];
    float f[3];

    Vec3 Times(Vec3 v) const {
        return {d[0] * v.x + f[0] * v.y + f[1] * v.z, f[0] * v.x + d[1] * v.y + f[2] * v.z,
                f[1] * v.x + f[2] * v.y + d[2] * v.z};
    }
};

// Indices of three values from largest to smallest. The largest is the first of equal maxima;
// of the other two the first is the middle one unless the second is strictly greater, except
// that when the last value is the largest, the middle one is index 1 unless index 0 is strictly
// greater.
void OrderDescending(const float v[3], int order[3]) {
    int largest = 0;
    if (v[1] > v[largest]) largest = 1;
    if (v[2] > v[largest]) largest = 2;
    int middle = 0, smallest = 0;
    if (largest == 2) {
        middle = v[0] > v[1] ? 0 : 1;
        smallest = 1 - middle;
    } else {
        const int first = largest == 0 ? 1 : 0;
        const int second = 2;
        middle = v[second] > v[first] ? second : first;
        smallest = middle == first ? second : first;
    }
    order[0] = largest;
    order[1] = middle;
    order[2] = smallest;
}

// Eigenvalues of a matrix that is not diagonal, by the trigonometric solution of its
// characteristic cubic, in the order (T - V cos t, T + V cos(t - 60deg), T + V cos(t + 60deg)) / 3.
void GeneralEigenvalues(const Sym3& m, float values[3]) {
    const float* d = m.d;
    const float* f = m.f;
    const float p = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - d[0] * d[1] - d[0] * d[2] - d[1] * d[2] +
                    3.0f * (f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    const float pc = p > 0.0f ? p : 0.0f;  // a NaN becomes 0
    const float g0 = 2.0f * d[0] - d[1] - d[2];
    const float g1 = 2.0f * d[1] - d[0] - d[2];
    const float g2 = 2.0f * d[2] - d[0] - d[1];
    const float q = 9.0f * (f[2] * f[2] * g0 + f[1] * f[1] * g1 + f[0] * f[0] * g2) - 54.0f * f[0] * f[1] * f[2] -
                    g0 * g1 * g2;
    float phi = 1.5707964f;
    if (std::fabs(q) > kFloatEpsilon) {
        float x = 0.0f;
        if (pc > 1e10f || std::fabs(q) > 1e10f) {
            // 4 pc^3 would overflow: the same ratio from its square root's scaled form.
            const float r = 2.0f * pc / q;
            x = std::copysign(std::sqrt(std::fmax(pc * r * r - 1.0f, 0.0f)), q);
        } else {
            x = std::sqrt(std::fmax(4.0f * pc * pc * pc - q * q, 0.0f)) / q;
        }
        phi = std::atan(x);
        if (q < 0.0f) phi += 3.1415927f;
    }
    const float v = std::sqrt(4.0f * pc);
    const float trace = d[0] + d[1] + d[2];
    const float t = phi / 3.0f;
    const float kThird = 1.0471976f;
    values[0] = (trace - v * static_cast<float>(std::cos(static_cast<double>(t)))) / 3.0f;
    values[1] = (trace + v * static_cast<float>(std::cos(static_cast<double>(t - kThird)))) / 3.0f;
    values[2] = (trace + v * static_cast<float>(std::cos(static_cast<double>(t + kThird)))) / 3.0f;
}

// Unit eigenvector of an eigenvalue of multiplicity one: the longest cross product of two rows
// of m - lambda I, which is orthogonal to both.
Vec3 IsolatedEigenvector(const Sym3& m, float lambda) {
    const Vec3 r0{m.d[0] - lambda, m.f[0], m.f[1]};
    const Vec3 r1{m.f[0], m.d[1] - lambda, m.f[2]};
    const Vec3 r2{m.f[1], m.f[2], m.d[2] - lambda};
    const Vec3 candidates[3] = {Cross(r1, r2), Cross(r2, r0), Cross(r0, r1)};
    int best = 0;
    float best2 = Dot(candidates[0], candidates[0]);
    for (int k = 1; k < 3; ++k) {
        const float length2 = Dot(candidates[k], candidates[k]);
        if (length2 > best2) {
            best = k;
            best2 = length2;
        }
    }
    if (best2 <= kFloatEpsilon) return {1.0f, 0.0f, 0.0f};
    return (1.0f / (std::sqrt(best2) + kTinyFloat)) * candidates[best];
}

// A unit vector orthogonal to a unit vector a, built from its two larger components.
Vec3 Orthogonal(Vec3 a) {
    const float ax = std::fabs(a.x), ay = std::fabs(a.y), az = std::fabs(a.z);
    Vec3 u{};
    if (ax <= ay && ax <= az) {
        u = {0.0f, a.z, -a.y};
    } else if (ay <= az) {
        u = {-a.z, 0.0f, a.x};
    } else {
        u = {a.y, -a.x, 0.0f};
    }
    return Normalized(u);
}

// Eigenvector of lambda within the plane (u, w) orthogonal to the first eigenvector: the null
// direction of the 2x2 restriction of m - lambda I, from its better-conditioned row.
Vec3 EigenvectorInPlane(const Sym3& m, Vec3 u, Vec3 w, float lambda) {
    const Vec3 mu = m.Times(u);
    const Vec3 mw = m.Times(w);
    const float m00 = Dot(u, mu) - lambda;
    const float m01 = Dot(u, mw);
    const float m11 = Dot(w, mw) - lambda;
    float x = 0.0f, y = 0.0f;
    if (m11 * m11 + m01 * m01 > m00 * m00 + m01 * m01) {
        x = m11;
        y = -m01;
    } else {
        x = -m01;
        y = m00;
    }
    const float length2 = x * x + y * y;
    if (length2 <= kFloatEpsilon) {
        x = 1.0f;
        y = 0.0f;
    } else {
        const float scale = 1.0f / (std::sqrt(length2) + kTinyFloat);
        x *= scale;
        y *= scale;
    }
    return x * u + y * w;
}

void GeneralEigenvectors(const Sym3& m, const float sorted[3], Vec3 frame[3]) {
    const bool lowestIsolated = (sorted[1] - sorted[2]) > (sorted[0] - sorted[1]);
    const float isolated = lowestIsolated ? sorted[2] : sorted[0];
    const float other = lowestIsolated ? sorted[0] : sorted[2];
    const Vec3 a = IsolatedEigenvector(m, isolated);
    const Vec3 u = Orthogonal(a);
    const Vec3 w = Cross(a, u);
    const Vec3 b = EigenvectorInPlane(m, u, w, other);
    if (lowestIsolated) {
        frame[0] = b;
        frame[1] = Cross(b, a);
        frame[2] = -a;
    } else {
        frame[0] = a;
        frame[1] = Cross(b, a);
        frame[2] = b;
    }
}

Simd4f Row(Vec3 v) { return Simd4f{{v.x, v.y, v.z, 0.0f}}; }

}  // namespace

void AnalyticalEigendecompSym3x3(NdArray<Simd4f, 2> matrix, Simd4f& eigenvalues, Simd4f* eigenvectors) {
    // Scaling to a mean entry magnitude of 1 keeps the cubic's terms (up to sixth powers)
    // inside the float range.
    float scale = 0.0f;
    for (int k = 0; k < 3; ++k) scale += std::fabs(matrix[0][k]) + std::fabs(matrix[1][k]);
    scale *= 0.16666667f;
    if (!(scale >= kTinyFloat)) scale = kTinyFloat;
    Sym3 m{};
    for (int k = 0; k < 3; ++k) {
        m.d[k] = matrix[0][k] / scale;
        m.f[k] = matrix[1][k] / scale;
    }

    const bool diagonal =
        std::fabs(m.f[0]) <= kFloatEpsilon && std::fabs(m.f[1]) <= kFloatEpsilon && std::fabs(m.f[2]) <= kFloatEpsilon;
    float values[3];
    int order[3];
    if (diagonal) {
        for (int k = 0; k < 3; ++k) values[k] = m.d[k];
    } else {
        GeneralEigenvalues(m, values);
    }
    OrderDescending(values, order);
    const float sorted[3] = {values[order[0]], values[order[1]], values[order[2]]};
    eigenvalues = Simd4f{{sorted[0] * scale, sorted[1] * scale, sorted[2] * scale, 0.0f}};
    if (eigenvectors == nullptr) return;

    Vec3 frame[3];
    if (diagonal) {
        frame[0] = Axis(order[0]);
        frame[1] = Axis(order[1]);
        frame[2] = Cross(frame[0], frame[1]);
    } else {
        GeneralEigenvectors(m, sorted, frame);
    }
    for (int k = 0; k < 3; ++k) eigenvectors[k] = Row(frame[k]);
}

}  // namespace vokra
