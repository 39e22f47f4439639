#pragma once

#include <vector>

namespace vokra::test {

// A box of 24 vertices (four per face, with the face's outward normal) and 12 triangles wound
// counter-clockwise seen from outside.
struct BoxGeometry {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<int> indices;
};

inline BoxGeometry MakeBox(float hx, float hy, float hz, float cx = 0.0f, float cy = 0.0f, float cz = 0.0f) {
    BoxGeometry box;
    // Each face: normal axis and sign, then two in-plane axes u, v with u x v = normal.
    struct Face { int n; float s; int u; int v; };
    const Face faces[6] = {{0, 1, 1, 2}, {0, -1, 2, 1}, {1, 1, 2, 0}, {1, -1, 0, 2}, {2, 1, 0, 1}, {2, -1, 1, 0}};
    const float half[3] = {hx, hy, hz};
    const float centre[3] = {cx, cy, cz};
    for (const Face& f : faces) {
        const int first = static_cast<int>(box.positions.size() / 3);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            float p[3], n[3] = {0, 0, 0};
            p[f.n] = centre[f.n] + f.s * half[f.n];
            p[f.u] = centre[f.u] + c[0] * half[f.u];
            p[f.v] = centre[f.v] + c[1] * half[f.v];
            n[f.n] = f.s;
            box.positions.insert(box.positions.end(), p, p + 3);
            box.normals.insert(box.normals.end(), n, n + 3);
        }
        box.indices.insert(box.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    return box;
}

}  // namespace vokra::test
