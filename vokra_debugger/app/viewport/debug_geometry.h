#pragma once

#include <math/vec3.h>
#include <math/vec4.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vokra_debugger/protocol_data.h"

namespace vokra_renderer {
class DebugDraw;
}

namespace vokra::dbg {

struct ViewportCamera;

// The view the debug geometry is drawn for, in the simulation's units and axes: where the eye
// is, its axes, what it takes in, and how large a unit of radius looks there (pixels per unit,
// at unit distance in perspective).
struct DebugView {
    filament::math::float3 eye = {0.0f, 0.0f, 0.0f};
    filament::math::float3 right = {1.0f, 0.0f, 0.0f};
    filament::math::float3 up = {0.0f, 1.0f, 0.0f};
    filament::math::float3 forward = {0.0f, 0.0f, -1.0f};
    bool perspective = true;
    // Perspective: the tangents of half the field of view; orthographic: half the view's size.
    float halfWidth = 1.0f;
    float halfHeight = 1.0f;
    float nearPlane = 0.01f;
    float farPlane = 50.0f;
    float pixelsPerUnit = 1.0f;

    bool operator==(const DebugView&) const = default;
};

// The view of the camera as the viewport renders it at width by height pixels: from the eye (the
// camera's position, or where an orthographic view stands back from it) between those planes.
DebugView MakeDebugView(const ViewportCamera& camera, int width, int height, const filament::math::float3& eye,
                        float nearPlane, float farPlane);

// Where the viewport draws a point given in the simulation's units and axes: scaled to metres
// (and mirrored along Z for a left-handed space), then pulled a quarter of a percent toward the
// eye, so that geometry lying on a surface is not hidden by it.
struct DebugPlacement {
    filament::math::float3 scale = {1.0f, 1.0f, 1.0f};
    float unitScale = 1.0f;
    filament::math::float3 eye = {0.0f, 0.0f, 0.0f};

    filament::math::float3 Place(const filament::math::float3& p) const;
    bool operator==(const DebugPlacement&) const = default;
};

// How a sphere is outlined: one circle facing the camera, or three great circles, of so many
// segments each.
struct SphereOutline {
    int circles = 3;
    int segments = 32;
    size_t Segments() const { return static_cast<size_t>(circles) * static_cast<size_t>(segments); }
};

// What one view draws of the debug geometry: the items in view, nearest the eye first while they
// fit the segment budget, and how many of those in view did not fit. An item is named by its
// kind, the place of its member in the server's record (lines first), and its index among the
// record's items of that kind; the items of one kind come together, kind by kind.
struct DebugSelection {
    struct Item {
        uint32_t kind = 0;
        uint32_t index = 0;
        uint32_t segments = 0;
    };
    std::vector<Item> items;
    size_t notDrawn = 0;
};

// The server's debug lines and spheres, as the debug client checked and holds them: lines from
// point pairs with each first point's colour, spheres of a centre, a radius and a colour. Which
// of them a view draws is chosen here: those wholly outside the view cost nothing, and of the
// rest the ones nearest the eye are drawn first, as many as the segment budget allows (a line
// is one segment, a sphere as many as its size on the screen needs). What each kind holds,
// costs and draws is one row of the table of kinds in the source file.
class DebugGeometry {
public:
    // Takes a copy of the whole record; false when it holds the same already.
    bool Set(const protocol::DbgDrawData& draw);
    // Gives the memory back too; false when nothing was held.
    bool Clear();
    bool IsEmpty() const;
    // Lines and spheres together: how much of the scene's size the debug geometry makes up.
    size_t ItemCount() const;

    void Select(const DebugView& view, size_t segmentBudget, DebugSelection& out) const;
    // Draws what the view selects; the count of items in view left out.
    size_t Draw(const DebugView& view, const DebugPlacement& placement, size_t segmentBudget,
                vokra_renderer::DebugDraw& out);
    // Before a view is known: how many would not fit if every item took its kind's fewest
    // segments.
    size_t CountNotFitting(size_t segmentBudget) const;

private:
    protocol::DbgDrawData _draw;
    // The most items of each kind held since the record's arrays were last emptied: the room
    // their blocks may take.
    std::vector<size_t> _room;
    DebugSelection _selection;  // kept for its room
};

// As many segments as a sphere's size on the screen needs: a sphere of a few pixels is the one
// circle it looks like, facing the camera; a larger one the three great circles, up to 32
// segments each.
SphereOutline OutlineOf(const DebugView& view, const filament::math::float3& centre, float radius);

}  // namespace vokra::dbg
