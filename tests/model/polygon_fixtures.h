#pragma once

// OBJ, OFF and PLY files of one large polygon face, and a check that triangles tile a polygon, for
// the readers that cut such faces into triangles.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vokra::test {

enum class PolygonShape {
    // A regular polygon on a circle of radius 30000.
    Circle,
    // Spikes out to radius 30000 between inner corners at radius 1000: every other corner reflex,
    // all of those crowded near the centre.
    Star,
    // A gear: teeth of four corners on a ring, half the corners reflex, spread evenly.
    Gear,
    // A ring: an outer circle and a hole of radius 15000 wound the other way, joined by a bridge
    // that visits two corners twice, as exporters write faces with holes.
    Ring,
    // Corners scattered over a square by a fixed sequence: the face crosses itself everywhere.
    Scattered,
};

inline std::vector<double> PolygonCorners(PolygonShape shape, int corners) {
    std::vector<double> xy;
    if (shape == PolygonShape::Ring) {
        // corners = 2 m + 2: m on each circle, and the two ends of the bridge again.
        const int m = (corners - 2) / 2;
        const auto on = [&](double r, int i) {
            const double a = 6.283185307179586 * i / m;
            xy.push_back(std::round(1000 * r * std::cos(a)) / 1000);
            xy.push_back(std::round(1000 * r * std::sin(a)) / 1000);
        };
        for (int i = 0; i <= m; ++i) on(30000, i % m);
        for (int i = 0; i <= m; ++i) on(15000, (m - i) % m);
        return xy;
    }
    uint64_t state = 88172645463325252ull;
    for (int i = 0; i < corners; ++i) {
        const double a = 6.283185307179586 * i / corners;
        double r = 30000;
        if (shape == PolygonShape::Star && i % 2 == 1) r = 1000;
        if (shape == PolygonShape::Gear && i % 4 >= 2) r = 29000;
        if (shape == PolygonShape::Scattered) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            xy.push_back(static_cast<double>(state % 60001));
            xy.push_back(static_cast<double>((state >> 20) % 60001));
            continue;
        }
        // Three decimals, as the file writes them.
        xy.push_back(std::round(1000 * r * std::cos(a)) / 1000);
        xy.push_back(std::round(1000 * r * std::sin(a)) / 1000);
    }
    return xy;
}

// "v x y 0" lines, then the one face over all of them.
inline std::string PolygonObj(PolygonShape shape, int corners) {
    const std::vector<double> xy = PolygonCorners(shape, corners);
    std::string text;
    for (size_t i = 0; i < xy.size(); i += 2) {
        char line[64];
        std::snprintf(line, sizeof line, "v %.3f %.3f 0\n", xy[i], xy[i + 1]);
        text += line;
    }
    text += "f";
    for (int i = 1; i <= corners; ++i) text.append(" ").append(std::to_string(i));
    return text + "\n";
}

// The corners of a comb of `teeth` teeth of height 5 on a back of height 1, counter-clockwise:
// every gap between two teeth is a pair of reflex corners.
inline std::vector<double> CombCorners(int teeth) {
    std::vector<double> xy = {0, 0, 2.0 * teeth - 1, 0};
    for (int i = teeth - 1; i >= 0; --i) {
        xy.insert(xy.end(), {2.0 * i + 1, 5, 2.0 * i, 5});
        if (i > 0) xy.insert(xy.end(), {2.0 * i, 1, 2.0 * i - 1, 1});
    }
    return xy;
}

// Corners (x, y) of a polygon in the plane z = 0 as points (x, y, z).
inline std::vector<double> InPlaneZ0(const std::vector<double>& xy) {
    std::vector<double> xyz;
    for (size_t i = 0; i < xy.size(); i += 2) xyz.insert(xyz.end(), {xy[i], xy[i + 1], 0.0});
    return xyz;
}

// A file of the corners (x, y, z each) and one face over all of them, as OFF or ASCII PLY.
inline std::string FaceFile(const std::vector<double>& xyz, bool ply) {
    const size_t corners = xyz.size() / 3;
    std::string text = ply ? "ply\nformat ascii 1.0\nelement vertex " + std::to_string(corners) +
                                 "\nproperty double x\nproperty double y\nproperty double z\n"
                                 "element face 1\nproperty list uint int vertex_indices\nend_header\n"
                           : "OFF\n" + std::to_string(corners) + " 1 0\n";
    for (size_t i = 0; i < xyz.size(); i += 3) {
        char line[96];
        std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", xyz[i], xyz[i + 1], xyz[i + 2]);
        text += line;
    }
    text += std::to_string(corners);
    for (size_t i = 0; i < corners; ++i) text.append(" ").append(std::to_string(i));
    return text + "\n";
}

// Twice the area the polygon encloses (the shoelace sum).
inline double PolygonArea2(const std::vector<double>& xy) {
    double sum = 0;
    for (size_t i = 0; i < xy.size(); i += 2) {
        const size_t j = (i + 2) % xy.size();
        sum += xy[i] * xy[j + 1] - xy[j] * xy[i + 1];
    }
    return sum;
}

// Twice the signed area of the triangle (p, q, r) of points in the plane z = 0.
inline double TriangleArea2(const float* p, const float* q, const float* r) {
    return (double{q[0]} - p[0]) * (double{r[1]} - p[1]) - (double{q[1]} - p[1]) * (double{r[0]} - p[0]);
}

}  // namespace vokra::test
