/*
 * Turns debug shapes into vertices and indices appended to the line, solid or overlay set. Wire
 * shapes are built from DrawLine, while solids write triangles through an Appender, wound
 * counterclockwise as seen from the side their normals point to. Indices count from the start of
 * the whole set, so a shape takes the current vertex count as its base before it appends. The
 * calls touch only the CPU arrays and set the dirty flag, without which Commit would not upload
 * them.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/debug_draw.h"

namespace vokra_renderer {
namespace {

using filament::math::float3;
using filament::math::float4;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;

// Unit vector at angle t from b1 towards b2, given perpendicular unit vectors.
float3 Radial(float t, const float3& b1, const float3& b2) { return std::cos(t) * b1 + std::sin(t) * b2; }

// Room for more entries, growing at least to twice the capacity: an exact reserve per shape would
// reallocate on every call and make drawing many shapes quadratic.
template <typename T>
void ReserveMore(std::vector<T>& values, size_t more) {
    // With 4090 entries in a capacity of 4096, 24 more need 4114, so the array grows to 8192.
    const size_t needed = values.size() + more;
    if (values.capacity() < needed) values.reserve(std::max(needed, 2 * values.capacity()));
}

}  // namespace

// b1, b2 and the unit normal form a right-handed frame (b1 x b2 = n), on which the winding of
// cylinders and cones depends. n may have any length but zero. Close to the z axis the helper
// vector switches to x, since the cross product of nearly parallel vectors is too short to give a
// reliable direction: n = (0, 0, 1) gives b1 = (0, -1, 0) and b2 = (1, 0, 0).
void DebugDraw::BuildOrthonormalBasis(const float3& n, float3& b1, float3& b2) {
    const float3 unit = normalize(n);
    const float3 up = std::abs(unit.z) < 0.99f ? float3(0.0f, 0.0f, 1.0f) : float3(1.0f, 0.0f, 0.0f);
    b1 = normalize(cross(up, unit));
    b2 = cross(unit, b1);
}

namespace {

// Appending to one set: a vertex is a position, a colour and, in the lit sets, a normal.
struct Appender {
    std::vector<float3>& positions;
    std::vector<float3>& normals;
    std::vector<float4>& colors;
    std::vector<uint32_t>& indices;
    bool lit;
    float4 color;

    // The index the next vertex will get.
    uint32_t Count() const { return static_cast<uint32_t>(positions.size()); }
    void Vertex(const float3& p, const float3& n) {
        positions.push_back(p);
        // The tangent frames are built from the normals, so a lit set needs one per vertex; an
        // unlit set drops them.
        if (lit) normals.push_back(n);
        colors.push_back(color);
    }
    void Triangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
};

}  // namespace

// Fills Appender by position, so the arguments must follow the order of its members. Appending
// does not set the dirty flag; each shape does that itself.
#define VOKRA_APPENDER(set, c) Appender{(set).positions, (set).normals, (set).colors, (set).indices, (set).lit, (c)}

// Each line brings two vertices of its own, so lines that meet can still differ in colour.
void DebugDraw::DrawLine(const float3& a, const float3& b, const float4& color) {
    Appender out = VOKRA_APPENDER(_lines, color);
    const uint32_t base = out.Count();
    out.Vertex(a, {});
    out.Vertex(b, {});
    _lines.indices.insert(_lines.indices.end(), {base, base + 1});
    _lines.dirty = true;
}

// Three circles about the centre, in the xy, xz and yz planes. A segment adds three lines of two
// vertices, hence 6 entries per segment: 16 segments need 96.
void DebugDraw::DrawSphere(const float3& center, float radius, const float4& color, int segments) {
    if (segments < 1) return;
    const size_t more = 6 * static_cast<size_t>(segments);
    ReserveMore(_lines.positions, more);
    ReserveMore(_lines.colors, more);
    ReserveMore(_lines.indices, more);
    for (int k = 0; k < segments; ++k) {
        const float t0 = static_cast<float>(k) * kTwoPi / static_cast<float>(segments);
        const float t1 = static_cast<float>(k + 1) * kTwoPi / static_cast<float>(segments);
        const float c0 = radius * std::cos(t0), s0 = radius * std::sin(t0);
        const float c1 = radius * std::cos(t1), s1 = radius * std::sin(t1);
        DrawLine(center + float3(c0, s0, 0.0f), center + float3(c1, s1, 0.0f), color);
        DrawLine(center + float3(c0, 0.0f, s0), center + float3(c1, 0.0f, s1), color);
        DrawLine(center + float3(0.0f, c0, s0), center + float3(0.0f, c1, s1), color);
    }
}

// The 12 edges of two vertices each give the 24 entries: a ring of four at low z, another at high
// z, and four lines joining them.
void DebugDraw::DrawBox(const filament::Box& box, const float4& color) {
    ReserveMore(_lines.positions, 24);
    ReserveMore(_lines.colors, 24);
    ReserveMore(_lines.indices, 24);
    const float3 c = box.center, h = box.halfExtent;
    // xs and ys together walk round the rectangle corner by corner, so entries i and (i + 1) % 4
    // always share an edge.
    const float xs[4] = {c.x - h.x, c.x + h.x, c.x + h.x, c.x - h.x};
    const float ys[4] = {c.y - h.y, c.y - h.y, c.y + h.y, c.y + h.y};
    const float zs[2] = {c.z - h.z, c.z + h.z};
    for (const float z : zs) {
        for (int i = 0; i < 4; ++i) {
            const int j = (i + 1) % 4;
            DrawLine({xs[i], ys[i], z}, {xs[j], ys[j], z}, color);
        }
    }
    for (int i = 0; i < 4; ++i) DrawLine({xs[i], ys[i], zs[0]}, {xs[i], ys[i], zs[1]}, color);
}

namespace {

// Six faces of the corners 0..7 (x fastest: -,+,+,- in x and -,-,+,+ in y, then z - and +),
// each as four corners; normals are given per face by the caller.
constexpr int kBoxFaces[6][4] = {{0, 3, 2, 1}, {5, 6, 7, 4}, {4, 7, 3, 0}, {1, 2, 6, 5}, {4, 0, 1, 5}, {3, 7, 6, 2}};

// Corners are repeated per face, 24 vertices for 8 corners, because each face has its own normal.
// The normals must come in the order of kBoxFaces: -z, +z, -x, +x, -y, +y.
void AppendBox(Appender& out, const float3 (&corners)[8], const float3 (&faceNormals)[6]) {
    for (int f = 0; f < 6; ++f) {
        const uint32_t e = out.Count();
        for (const int corner : kBoxFaces[f]) out.Vertex(corners[corner], faceNormals[f]);
        out.Triangle(e, e + 1, e + 2);
        out.Triangle(e, e + 2, e + 3);
    }
}

// x, y and z are half axes and need not follow the world axes. Corner i + 4 lies across from
// corner i along z.
void BoxCorners(const float3& c, const float3& x, const float3& y, const float3& z, float3 (&corners)[8]) {
    const float3 lowZ[4] = {c - x - y, c + x - y, c + x + y, c - x + y};
    for (int i = 0; i < 4; ++i) {
        corners[i] = lowZ[i] - z;
        corners[i + 4] = lowZ[i] + z;
    }
}

}  // namespace

void DebugDraw::DrawSolidAxisAlignedBox(const filament::Box& box, const float4& color, bool overlay) {
    Set& set = SolidTarget(overlay);
    Appender out = VOKRA_APPENDER(set, color);
    float3 corners[8];
    BoxCorners(box.center, {box.halfExtent.x, 0, 0}, {0, box.halfExtent.y, 0}, {0, 0, box.halfExtent.z}, corners);
    const float3 normals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    AppendBox(out, corners, normals);
    set.dirty = true;
}

// Each half axis needs a length above zero, as it is normalised for the face normals. In the order
// given they must be right-handed: a mirrored set would wind the faces inwards while the normals
// still point out.
void DebugDraw::DrawSolidOrientedBox(const float3& center, const float3& halfAxisX, const float3& halfAxisY,
                                     const float3& halfAxisZ, const float4& color, bool overlay) {
    Set& set = SolidTarget(overlay);
    Appender out = VOKRA_APPENDER(set, color);
    float3 corners[8];
    BoxCorners(center, halfAxisX, halfAxisY, halfAxisZ, corners);
    const float3 x = normalize(halfAxisX), y = normalize(halfAxisY), z = normalize(halfAxisZ);
    const float3 normals[6] = {-z, z, -x, x, -y, y};
    AppendBox(out, corners, normals);
    set.dirty = true;
}

// The axis gives both direction and height. Side and caps do not share rim vertices, as their
// normals differ there: with 8 segments the side takes 18 vertices and 48 indices, the two caps
// together another 20 and 48.
void DebugDraw::DrawSolidCylinder(const float3& base, const float3& axis, float radius, const float4& color,
                                  int segments, bool caps, bool overlay) {
    Set& set = SolidTarget(overlay);
    Appender out = VOKRA_APPENDER(set, color);
    const float3 dir = normalize(axis);
    float3 b1, b2;
    BuildOrthonormalBasis(dir, b1, b2);
    const float3 top = base + axis;
    const auto angle = [segments](int k) { return static_cast<float>(k) * kTwoPi / static_cast<float>(segments); };
    const uint32_t side = out.Count();
    // One pair more than there are segments: the last repeats the first after a full turn, so no
    // quad has to wrap round. Even offsets from side lie on the base, odd ones on the top.
    for (int k = 0; segments >= 0 && k <= segments; ++k) {
        const float3 r = Radial(angle(k), b1, b2);
        out.Vertex(base + radius * r, r);
        out.Vertex(top + radius * r, r);
    }
    for (int k = 0; k < segments; ++k) {
        const uint32_t v = side + 2 * static_cast<uint32_t>(k);
        out.Triangle(v, v + 2, v + 1);
        out.Triangle(v + 1, v + 2, v + 3);
    }
    if (caps) {
        const float3 ends[2] = {base, top};
        for (int end = 0; end < 2; ++end) {
            const float3 normal = end == 0 ? -dir : dir;
            const uint32_t c = out.Count();
            out.Vertex(ends[end], normal);
            for (int k = 0; k <= segments; ++k) out.Vertex(ends[end] + radius * Radial(angle(k), b1, b2), normal);
            for (uint32_t k = 0; static_cast<int>(k) < segments; ++k) {
                // The base fan runs the other way round, so that it faces away from the cylinder.
                if (end == 0) out.Triangle(c, c + k + 2, c + k + 1);
                else out.Triangle(c, c + k + 1, c + k + 2);
            }
        }
    }
    set.dirty = true;
}

// The axis runs from the centre of the base to the apex and must not be zero, since it is divided
// by its length.
void DebugDraw::DrawSolidCone(const float3& base, const float3& axis, float radius, const float4& color,
                              int segments, bool cap, bool overlay) {
    Set& set = SolidTarget(overlay);
    Appender out = VOKRA_APPENDER(set, color);
    const float h = length(axis);
    const float3 dir = axis / h;
    float3 b1, b2;
    BuildOrthonormalBasis(dir, b1, b2);
    const float3 apex = base + axis;
    // The angle by which the side normal leans from the radial direction towards the apex. Radius
    // 3 and height 4 give 0.8 radial + 0.6 axial, which is perpendicular to the slope of -3 radial
    // + 4 axial: -2.4 + 2.4 = 0.
    const float slope = std::atan2(radius, h);
    const float cs = std::cos(slope), sn = std::sin(slope);
    const auto angle = [segments](int k) { return static_cast<float>(k) * kTwoPi / static_cast<float>(segments); };
    for (int k = 0; k < segments; ++k) {
        const float3 r0 = Radial(angle(k), b1, b2), r1 = Radial(angle(k + 1), b1, b2);
        const uint32_t v = out.Count();
        // The apex is repeated for each segment with a normal halfway between those of its two rim
        // vertices, as no single normal would suit the whole side.
        out.Vertex(apex, cs * normalize((r0 + r1) / 2.0f) + sn * dir);
        out.Vertex(base + radius * r0, cs * r0 + sn * dir);
        out.Vertex(base + radius * r1, cs * r1 + sn * dir);
        out.Triangle(v, v + 1, v + 2);
    }
    if (cap) {
        // The cap has its own rim vertices, facing -dir, and the fan order that makes it face away
        // from the apex.
        const uint32_t c = out.Count();
        out.Vertex(base, -dir);
        for (int k = 0; k <= segments; ++k) out.Vertex(base + radius * Radial(angle(k), b1, b2), -dir);
        for (uint32_t k = 0; static_cast<int>(k) < segments; ++k) out.Triangle(c, c + k + 2, c + k + 1);
    }
    set.dirty = true;
}

void DebugDraw::DrawSolidArc(const float3& center, const float3& normal, const float3& startDirection, float sweep,
                             float r1, float r2, const float4& color, int segments, bool overlay) {
    if (!VOKRA_CHECK(segments > 0, "segments > 0", "DrawSolidArc requires a positive segment count.") &&
        segments < 0) {
        return;
    }
    Set& set = SolidTarget(overlay);
    Appender out = VOKRA_APPENDER(set, color);
    const float3 n = normalize(normal);
    // Only the part of startDirection perpendicular to n counts, so the two must not be parallel.
    // For n = (0, 0, 1) a start of (1, 0, 1) gives u = (1, 0, 0) and v = (0, 1, 0), and a positive
    // sweep turns from u towards v.
    const float3 u = normalize(startDirection - dot(startDirection, n) * n);
    const float3 v = cross(n, u);
    // The ring runs from r1 to r2 while the angle turns about n: when both grow together (or
    // both shrink) the face towards n is wound the other way round, so the side each normal
    // lights is the side a viewer sees.
    const bool flip = (r2 - r1) * sweep > 0.0f;
    // The ring is flat, so it is laid down twice, with opposite normals and winding, to be lit
    // properly from either side.
    for (int face = 0; face < 2; ++face) {
        const float3 faceNormal = face == 0 ? n : -n;
        const uint32_t first = out.Count();
        for (int k = 0; k <= segments; ++k) {
            const float t = (static_cast<float>(k) / static_cast<float>(segments)) * sweep;
            const float3 d = std::cos(t) * u + std::sin(t) * v;
            out.Vertex(center + r1 * d, faceNormal);
            out.Vertex(center + r2 * d, faceNormal);
        }
        // Front as drawn originally: (W, W + 2, W + 1), (W + 1, W + 2, W + 3); the back reversed.
        const bool reversed = (face == 1) != flip;
        // With r1 = 1, r2 = 2 and a positive sweep, flip is true: the side facing n takes the
        // reversed order and the side facing -n the plain one.
        for (uint32_t k = 0; static_cast<int>(k) < segments; ++k) {
            const uint32_t w = first + 2 * k;
            if (!reversed) {
                out.Triangle(w, w + 2, w + 1);
                out.Triangle(w + 1, w + 2, w + 3);
            } else {
                out.Triangle(w, w + 1, w + 2);
                out.Triangle(w + 2, w + 1, w + 3);
            }
        }
    }
    set.dirty = true;
}

// Rows of vertices run from the +y pole to the -y pole. 8 stacks and 16 slices make 9 x 17 = 153
// vertices and 6 x 8 x 16 = 768 indices.
void DebugDraw::DrawSolidSphere(const float3& center, float radius, const float4& color, int stacks, int slices,
                                bool overlay) {
    if (stacks < 0 || slices < 0) return;
    Set& set = SolidTarget(overlay);
    Appender out = VOKRA_APPENDER(set, color);
    const uint32_t base = out.Count();
    for (int i = 0; i <= stacks; ++i) {
        const float phi = static_cast<float>(i) * kPi / static_cast<float>(stacks);
        for (int j = 0; j <= slices; ++j) {
            const float theta = static_cast<float>(j) * kTwoPi / static_cast<float>(slices);
            const float3 normal(std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta));
            out.Vertex(center + radius * normal, normal);
        }
    }
    // Vertices per row, one more than the slices because the column at a full turn repeats the
    // first; adding row to an index moves one stack down.
    const auto row = static_cast<uint32_t>(slices) + 1;
    for (uint32_t i = 0; static_cast<int>(i) < stacks; ++i) {
        for (uint32_t j = 0; static_cast<int>(j) < slices; ++j) {
            const uint32_t k = base + i * row + j;
            // At a pole the whole row lies on one point, so a triangle of each quad there
            // collapses to no area; it is still added, which keeps 6 indices per quad.
            out.Triangle(k, k + 1, k + row);
            out.Triangle(k + 1, k + row + 1, k + row);
        }
    }
    set.dirty = true;
}

#undef VOKRA_APPENDER

}  // namespace vokra_renderer
