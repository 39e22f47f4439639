#include "viewport/debug_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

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

// An item in view with how near it comes, for the choice of the nearest when not all fit.
struct Candidate {
    float distance;
    DebugSelection::Item item;
    bool chosen;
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

using protocol::DbgDrawData;

size_t LineCount(const DbgDrawData& draw) { return draw.lineVertices.positions.size() / 6; }

void LineEnds(const DbgDrawData& draw, size_t line, float3& a, float3& b) {
    const float* p = draw.lineVertices.positions.data() + 6 * line;
    a = {p[0], p[1], p[2]};
    b = {p[3], p[4], p[5]};
}

bool LineOutside(const Frustum& frustum, const DbgDrawData& draw, size_t line) {
    float3 a, b;
    LineEnds(draw, line, a, b);
    return frustum.ExcludesSegment(a, b);
}

size_t LineSegments(const DebugView&, const DbgDrawData&, size_t) { return 1; }

float LineDistance(const DebugView& view, const DbgDrawData& draw, size_t line) {
    float3 a, b;
    LineEnds(draw, line, a, b);
    return std::min(length(a - view.eye), length(b - view.eye));
}

// In the colour of its first point.
void DrawLineItem(const DebugView&, const DebugPlacement& placement, const DbgDrawData& draw, size_t line,
                  vokra_renderer::DebugDraw& out) {
    float3 a, b;
    LineEnds(draw, line, a, b);
    out.DrawLine(placement.Place(a), placement.Place(b), ColorOf(draw.lineVertices.colors, 2 * line));
}

size_t SphereCount(const DbgDrawData& draw) { return draw.spheres.radii.size(); }

float3 SphereCentre(const DbgDrawData& draw, size_t sphere) {
    const float* c = draw.spheres.positions.data() + 3 * sphere;
    return {c[0], c[1], c[2]};
}

// A negative radius is its size.
float SphereSize(const DbgDrawData& draw, size_t sphere) { return std::fabs(draw.spheres.radii[sphere]); }

bool SphereOutside(const Frustum& frustum, const DbgDrawData& draw, size_t sphere) {
    return frustum.ExcludesSphere(SphereCentre(draw, sphere), SphereSize(draw, sphere));
}

SphereOutline SphereOutlineIn(const DebugView& view, const DbgDrawData& draw, size_t sphere) {
    return OutlineOf(view, SphereCentre(draw, sphere), SphereSize(draw, sphere));
}

size_t SphereSegments(const DebugView& view, const DbgDrawData& draw, size_t sphere) {
    return SphereOutlineIn(view, draw, sphere).Segments();
}

float SphereDistance(const DebugView& view, const DbgDrawData& draw, size_t sphere) {
    return length(SphereCentre(draw, sphere) - view.eye) - SphereSize(draw, sphere);
}

void DrawSphereItem(const DebugView& view, const DebugPlacement& placement, const DbgDrawData& draw, size_t sphere,
                    vokra_renderer::DebugDraw& out) {
    const SphereOutline outline = SphereOutlineIn(view, draw, sphere);
    const float3 centre = placement.Place(SphereCentre(draw, sphere));
    const float radius = draw.spheres.radii[sphere] * placement.unitScale;
    const float4 color = ColorOf(draw.spheres.colors, sphere);
    if (outline.circles == 3) {
        out.DrawSphere(centre, radius, color, outline.segments);
    } else {
        DrawFacingCircle(view, placement, centre, radius, color, outline.segments, out);
    }
}

// One kind of the server's debug items: how many the record holds, whether one lies wholly
// outside the view, the fewest segments one takes and those it takes in a view, how near the
// eye it comes, and how it is drawn. The rows follow the members of the record.
struct DebugKind {
    size_t (*count)(const DbgDrawData&);
    bool (*outside)(const Frustum&, const DbgDrawData&, size_t);
    size_t leastSegments;
    size_t (*segments)(const DebugView&, const DbgDrawData&, size_t);
    float (*distance)(const DebugView&, const DbgDrawData&, size_t);
    void (*draw)(const DebugView&, const DebugPlacement&, const DbgDrawData&, size_t, vokra_renderer::DebugDraw&);
};

constexpr DebugKind kKinds[] = {
    {LineCount, LineOutside, 1, LineSegments, LineDistance, DrawLineItem},
    {SphereCount, SphereOutside, kLeastSphereSegments, SphereSegments, SphereDistance, DrawSphereItem},
};
constexpr uint32_t kKindCount = static_cast<uint32_t>(std::size(kKinds));

// Calls visit with each kind's number as a constant, so that the row's functions are known where
// the loops over its items call them and are inlined there: a call through the row's pointer
// for each of millions of lines cost a sixth more instructions.
template <typename Visit, uint32_t... Kinds>
void VisitKinds(Visit&& visit, std::integer_sequence<uint32_t, Kinds...>) {
    (visit(std::integral_constant<uint32_t, Kinds>()), ...);
}

template <typename Visit>
void ForEachKind(Visit&& visit) {
    VisitKinds(visit, std::make_integer_sequence<uint32_t, kKindCount>());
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

// A record much smaller than the room its arrays took gets arrays of its own size: a server that
// once sent a flood of debug geometry must not keep it resident.
bool DebugGeometry::Set(const DbgDrawData& draw) {
    if (draw == _draw) return false;
    _room.resize(kKindCount, 0);
    bool shrinks = false;
    for (uint32_t kind = 0; kind < kKindCount; ++kind) {
        if (_room[kind] > 2 * kKinds[kind].count(draw) + 4096) shrinks = true;
    }
    // Assignment copies into the blocks held when they have room; emptied first, they go.
    if (shrinks) _draw = DbgDrawData();
    _draw = draw;
    for (uint32_t kind = 0; kind < kKindCount; ++kind) {
        const size_t count = kKinds[kind].count(draw);
        _room[kind] = shrinks ? count : std::max(_room[kind], count);
    }
    return true;
}

bool DebugGeometry::Clear() {
    const bool held = !(_draw == DbgDrawData());
    _draw = DbgDrawData();
    _room.clear();
    return held;
}

bool DebugGeometry::IsEmpty() const { return ItemCount() == 0; }

size_t DebugGeometry::ItemCount() const {
    size_t items = 0;
    for (const DebugKind& kind : kKinds) items += kind.count(_draw);
    return items;
}

size_t DebugGeometry::CountNotFitting(size_t segmentBudget) const {
    size_t left = segmentBudget, notFitting = 0;
    for (const DebugKind& kind : kKinds) {
        const size_t count = kind.count(_draw);
        const size_t fitting = std::min(count, left / kind.leastSegments);
        left -= fitting * kind.leastSegments;
        notFitting += count - fitting;
    }
    return notFitting;
}

void DebugGeometry::Select(const DebugView& view, size_t segmentBudget, DebugSelection& out) const {
    out.items.clear();
    out.notDrawn = 0;
    const Frustum frustum(view);
    // Most views fit the budget: the items in view are taken in the record's order and nothing
    // is sorted.
    size_t segments = 0;
    ForEachKind([&](auto kind) {
        constexpr const DebugKind& row = kKinds[kind];
        const size_t count = row.count(_draw);
        for (size_t index = 0; index < count; ++index) {
            if (row.outside(frustum, _draw, index)) continue;
            const size_t cost = row.segments(view, _draw, index);
            out.items.push_back({kind, static_cast<uint32_t>(index), static_cast<uint32_t>(cost)});
            segments += cost;
        }
    });
    if (segments <= segmentBudget) return;

    std::vector<Candidate> candidates;
    candidates.reserve(out.items.size());
    for (const DebugSelection::Item& item : out.items) {
        const float distance = kKinds[item.kind].distance(view, _draw, item.index);
        // An item whose distance is no number comes last.
        candidates.push_back({std::isnan(distance) ? INFINITY : distance, item, false});
    }
    // Ties keep the record's order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.distance < b.distance;
    });
    size_t used = 0;
    for (Candidate& candidate : candidates) {
        if (used + candidate.item.segments > segmentBudget) {
            ++out.notDrawn;
            continue;
        }
        used += candidate.item.segments;
        candidate.chosen = true;
    }
    out.items.clear();
    for (uint32_t kind = 0; kind < kKindCount; ++kind) {
        for (const Candidate& candidate : candidates) {
            if (candidate.chosen && candidate.item.kind == kind) out.items.push_back(candidate.item);
        }
    }
}

size_t DebugGeometry::Draw(const DebugView& view, const DebugPlacement& placement, size_t segmentBudget,
                           vokra_renderer::DebugDraw& out) {
    Select(view, segmentBudget, _selection);
    // The chosen items come kind by kind.
    const DebugSelection::Item* item = _selection.items.data();
    const DebugSelection::Item* const end = item + _selection.items.size();
    ForEachKind([&](auto kind) {
        constexpr const DebugKind& row = kKinds[kind];
        for (; item != end && item->kind == kind; ++item) row.draw(view, placement, _draw, item->index, out);
    });
    return _selection.notDrawn;
}

}  // namespace vokra::dbg
