#pragma once

#include <math/vec3.h>
#include <math/vec4.h>

#include <cstddef>

#include "viewport/render_resources.h"
#include "viewport/render_settings.h"
#include "vokra_core/utils/quaternion.h"

namespace vokra::dbg {

// What every actor of the viewport holds, rigid or deformable: its pose and colour, what its
// material shows, whether it waits to be built or for room, and its box.
struct ActorRecord {
    Quaternion rotation = Quaternion::Identity();
    filament::math::float3 position = {0.0f, 0.0f, 0.0f};
    Rgba8 color = 0;
    bool movable = true;
    bool visible = true;
    // The key the actor is built with, and the one its material shows now: a shared colour never
    // overwrites the actor's own, and a refused actor keeps showing what it last showed.
    MaterialKey materialKey;
    MaterialKey applied;
    // Kept, listed and moved, but not drawn: the budget had no room for it.
    bool notDrawn = false;
    // Waiting for the next Update to be built: nothing reaches the engine before.
    bool pending = false;
    // Closedness and the boxes are learnt when the actor is first built (Update): a mesh of
    // millions of triangles takes long to walk, too long for the caller's lock.
    bool shapeKnown = false;
    bool closed = true;
    // The box of the vertices in the actor's own space, and placed by its pose.
    filament::math::float3 localMin = {0.0f, 0.0f, 0.0f};
    filament::math::float3 localMax = {0.0f, 0.0f, 0.0f};
    filament::math::float4 boundsMin = {0.0f, 0.0f, 0.0f, 1.0f};
    filament::math::float4 boundsMax = {0.0f, 0.0f, 0.0f, 1.0f};
    bool hasBounds = false;

    bool SeeThrough() const { return Rgba8Channel(applied.color, 3) != 255; }
    // The box of the own box turned and moved by the pose: what every vertex placed by the pose
    // lies in, without visiting the vertices.
    void PlaceBox();
    void SetLocalBox(const filament::math::float3& lo, const filament::math::float3& hi);
    // A server that is paused keeps sending the same poses: they must not count as a change.
    bool SetPose(const ObjectTransform& transform);
    // The key of the actor's colour and kind under the settings; flat for a deformable actor
    // drawn flat, whose material shades it so.
    MaterialKey SelectMaterialKey(const RenderSettings& settings, bool flat) const;
    // Adds the placed box to lo and hi when the actor is visible with a finite one.
    bool UniteBounds(filament::math::float3& lo, filament::math::float3& hi) const;
};

// Sets the flag and keeps the count of the actors that have it.
void SetNotDrawn(ActorRecord& actor, bool notDrawn, size_t& notDrawnCount);

// An actor thrown to infinity by an exploding simulation is left out of the framing.
bool IsFiniteBox(const filament::math::float3& lo, const filament::math::float3& hi);

}  // namespace vokra::dbg
