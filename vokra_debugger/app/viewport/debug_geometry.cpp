#include "viewport/debug_geometry.h"

#include <algorithm>
#include <cmath>

#include "viewport/viewport_camera.h"
#include "vokra_renderer/debug_draw.h"

namespace vokra::dbg {
namespace {

using filament::math::float3;
using filament::math::float4;

constexpr int kSphereSegments = 32;
// The fewest segments a sphere takes: one circle of four, a pixel or two across.
constexpr size_t kLeastSphereSegments = 4;

// The view's six half-spaces, each a unit normal n and an offset d with dot(n, p) + d >= 0
// inside.
class Frustum {
public:
    explicit Frustum(const DebugView& view) {
        const float3 f = view.forward, r = view.right, u = view.up;
        Add(f, -view.nearPlane, view.eye);
        Add(-f, view.farPlane, view.eye);
        if (view.perspective) {
            Add(normalize(f * view.halfWidth - r), 0.0f, view.eye);
            Add(normalize(f * view.halfWidth + r), 0.0f, view.eye);
            Add(normalize(f * view.halfHeight - u), 0.0f, view.eye);
            Add(normalize(f * view.halfHeight + u), 0.0f, view.eye);
        } else {
            Add(-r, view.halfWidth, view.eye);
            Add(r, view.halfWidth, view.eye);
            Add(-u, view.halfHeight, view.eye);
            Add(u, view.halfHeight, view.eye);
        }
    }

    // Wholly outside: both ends beyond one plane. A segment that crosses the view between two
    // planes is kept, which costs a segment at most.
    bool ExcludesSegment(const float3& a, const float3& b) const {
        for (int i = 0; i < 6; ++i) {
            if (Signed(i, a) < 0.0f && Signed(i, b) < 0.0f) return true;
        }
        return false;
    }
    bool ExcludesSphere(const float3& centre, float radius) const {
        for (int i = 0; i < 6; ++i) {
            if (Signed(i, centre) < -radius) return true;
        }
        return false;
    }

private:
    // The plane through the point offset by the distance along the normal from the eye.
    void Add(const float3& normal, float distance, const float3& eye) {
        _normals[_count] = normal;
        _offsets[_count] = distance - dot(normal, eye);
        ++_count;
    }
    float Signed(int i, const float3& p) const { return dot(_normals[i], p) + _offsets[i]; }

    float3 _normals[6];
    float _offsets[6] = {};
    int _count = 0;
};

// The record was checked where it arrived: four colour bytes for every point and sphere.
float4 ColorOf(const DynamicArray<uint8_t>& colors, size_t item) {
    const uint8_t* rgba = colors.data() + 4 * item;
    return float4(rgba[0], rgba[1], rgba[2], rgba[3]) / 255.0f;
}

// Arrays that shrink a lot give their memory back: a server that once sent a flood of debug
// geometry must not keep it resident.
template <typename T>
void CopyInto(DynamicArray<T>& out, const DynamicArray<T>& values) {
    if (out.capacity() > 2 * values.size() + 4096) out = DynamicArray<T>();
    out.resize(values.size());
    if (!values.empty()) std::copy(values.data(), values.data() + values.size(), out.data());
}

// An item in view with what it costs, for the choice of the nearest when not all fit.
struct Candidate {
    float distance;
    uint32_t index;
    uint32_t segments;  // 1 for a line
    SphereOutline outline;
    bool sphere;
};

// A circle of the sphere's radius (in metres) facing the camera, whose axes are given in the
// simulation's axes and mirrored as the points are.
void DrawFacingCircle(const DebugView& view, const DebugPlacement& placement, const float3& centre, float radius,
                      const float4& color, int segments, vokra_renderer::DebugDraw& out) {
    const float3 mirror = placement.scale / placement.unitScale;
    const float3 right = view.right * mirror * radius;
    const float3 up = view.up * mirror * radius;
    float3 previous = centre + right;
    for (int k = 1; k <= segments; ++k) {
        const float t = static_cast<float>(k) * 6.2831855f / static_cast<float>(segments);
        const float3 next = centre + right * std::cos(t) + up * std::sin(t);
        out.DrawLine(previous, next, color);
        previous = next;
    }
}

}  // namespace

float3 DebugPlacement::Place(const float3& p) const {
    const float3 scaled = p * scale;
    const float3 scaledEye = eye * scale;
    return scaled + (scaledEye - scaled) * 0.0025f;
}

DebugView MakeDebugView(const ViewportCamera& camera, int width, int height, const float3& eye, float nearPlane,
                        float farPlane) {
    DebugView view;
    view.eye = eye;
    view.right = camera.GetRight();
    view.up = camera.GetUp();
    view.forward = camera.GetForward();
    view.perspective = camera.preset == ViewPreset::Perspective;
    const float aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
    view.halfHeight = view.perspective ? std::tan(camera.fovY / 2.0f) : camera.orthoHeight / 2.0f;
    view.halfWidth = view.halfHeight * aspect;
    view.nearPlane = nearPlane;
    view.farPlane = farPlane;
    view.pixelsPerUnit = static_cast<float>(height) / std::max(2.0f * view.halfHeight, 1e-30f);
    return view;
}

SphereOutline OutlineOf(const DebugView& view, const float3& centre, float radius) {
    float pixels = std::fabs(radius) * view.pixelsPerUnit;
    if (view.perspective) pixels /= std::max(length(centre - view.eye), 1e-30f);
    if (!(pixels < 12.0f)) {
        const float segments = std::isfinite(pixels) ? std::ceil(pixels / 2.0f) : static_cast<float>(kSphereSegments);
        return {3, static_cast<int>(std::clamp(segments, 8.0f, static_cast<float>(kSphereSegments)))};
    }
    return {1, pixels < 3.0f ? 4 : 8};
}

bool DebugGeometry::Set(const protocol::DbgDrawData& draw) {
    if (draw == _draw) return false;
    CopyInto(_draw.lineVertices.positions, draw.lineVertices.positions);
    CopyInto(_draw.lineVertices.colors, draw.lineVertices.colors);
    CopyInto(_draw.spheres.positions, draw.spheres.positions);
    CopyInto(_draw.spheres.radii, draw.spheres.radii);
    CopyInto(_draw.spheres.colors, draw.spheres.colors);
    return true;
}

bool DebugGeometry::Clear() {
    const bool held = !(_draw == protocol::DbgDrawData());
    _draw = protocol::DbgDrawData();
    return held;
}

void DebugGeometry::GetLine(size_t line, float3& a, float3& b) const {
    const float* p = _draw.lineVertices.positions.data() + 6 * line;
    a = {p[0], p[1], p[2]};
    b = {p[3], p[4], p[5]};
}

// The colour of the line's first point.
float4 DebugGeometry::GetLineColor(size_t line) const { return ColorOf(_draw.lineVertices.colors, 2 * line); }

float3 DebugGeometry::GetSphereCentre(size_t sphere) const {
    const float* c = _draw.spheres.positions.data() + 3 * sphere;
    return {c[0], c[1], c[2]};
}

float4 DebugGeometry::GetSphereColor(size_t sphere) const { return ColorOf(_draw.spheres.colors, sphere); }

size_t DebugGeometry::CountNotFitting(size_t segmentBudget) const {
    const size_t lines = std::min(LineCount(), segmentBudget);
    const size_t spheres = std::min(SphereCount(), (segmentBudget - lines) / kLeastSphereSegments);
    return (LineCount() - lines) + (SphereCount() - spheres);
}

void DebugGeometry::Select(const DebugView& view, size_t segmentBudget, DebugSelection& out) const {
    out.lines.clear();
    out.spheres.clear();
    out.notDrawn = 0;
    const Frustum frustum(view);
    // Most views fit the budget: the items in view are taken in array order and nothing is
    // sorted.
    size_t segments = 0;
    for (size_t line = 0; line < LineCount(); ++line) {
        float3 a, b;
        GetLine(line, a, b);
        if (frustum.ExcludesSegment(a, b)) continue;
        out.lines.push_back(static_cast<uint32_t>(line));
        ++segments;
    }
    for (size_t sphere = 0; sphere < SphereCount(); ++sphere) {
        const float3 centre = GetSphereCentre(sphere);
        const float radius = std::fabs(GetSphereRadius(sphere));
        if (frustum.ExcludesSphere(centre, radius)) continue;
        const SphereOutline outline = OutlineOf(view, centre, radius);
        out.spheres.push_back({static_cast<uint32_t>(sphere), outline});
        segments += outline.Segments();
    }
    if (segments <= segmentBudget) return;

    std::vector<Candidate> candidates;
    candidates.reserve(out.lines.size() + out.spheres.size());
    for (const uint32_t line : out.lines) {
        float3 a, b;
        GetLine(line, a, b);
        candidates.push_back({std::min(length(a - view.eye), length(b - view.eye)), line, 1, {}, false});
    }
    for (const DebugSelection::Sphere& sphere : out.spheres) {
        const float distance = length(GetSphereCentre(sphere.index) - view.eye) - std::fabs(GetSphereRadius(sphere.index));
        candidates.push_back({distance, sphere.index, static_cast<uint32_t>(sphere.outline.Segments()), sphere.outline, true});
    }
    // Ties keep the arrays' order; an item whose distance is no number comes last.
    for (Candidate& candidate : candidates) {
        if (std::isnan(candidate.distance)) candidate.distance = INFINITY;
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.distance < b.distance;
    });
    out.lines.clear();
    out.spheres.clear();
    size_t used = 0;
    for (const Candidate& candidate : candidates) {
        if (used + candidate.segments > segmentBudget) {
            ++out.notDrawn;
            continue;
        }
        used += candidate.segments;
        if (candidate.sphere) {
            out.spheres.push_back({candidate.index, candidate.outline});
        } else {
            out.lines.push_back(candidate.index);
        }
    }
}

size_t DebugGeometry::Draw(const DebugView& view, const DebugPlacement& placement, size_t segmentBudget,
                           vokra_renderer::DebugDraw& out) {
    Select(view, segmentBudget, _selection);
    for (const uint32_t line : _selection.lines) {
        float3 a, b;
        GetLine(line, a, b);
        out.DrawLine(placement.Place(a), placement.Place(b), GetLineColor(line));
    }
    for (const DebugSelection::Sphere& sphere : _selection.spheres) {
        const float3 centre = placement.Place(GetSphereCentre(sphere.index));
        const float radius = GetSphereRadius(sphere.index) * placement.unitScale;
        const float4 color = GetSphereColor(sphere.index);
        if (sphere.outline.circles == 3) {
            out.DrawSphere(centre, radius, color, sphere.outline.segments);
        } else {
            DrawFacingCircle(view, placement, centre, radius, color, sphere.outline.segments, out);
        }
    }
    return _selection.notDrawn;
}

}  // namespace vokra::dbg
