#pragma once

// The records that the debug protocol's messages carry. Their layout is shared with the
// simulation server: sizes, alignments and field offsets enter the protocol version.

#include <cstdint>

#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/dynamic_string.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_debugger/handle.h"

namespace vokra::dbg::protocol {

// Position and rotation are in the server's coordinate space; rotation is a quaternion in the
// component order of vokra::Quaternion, kept as four plain floats (no 16-byte alignment).
struct ActorSyncData {
    ActorType type = ActorType::None;
    ActorHandle handle;
    ActorHandle parent;
    DynamicString name;
    NdArray<float, 3> position = {0.0f, 0.0f, 0.0f};
    NdArray<float, 4> rotation = {0.0f, 0.0f, 0.0f, 0.0f};
    bool isStatic = false;

    // Floats compare as floats: a NaN never equals anything.
    friend bool operator==(const ActorSyncData&, const ActorSyncData&) = default;
};

// Three floats per vertex and three vertex indices per triangle, shared by all actors of a
// reply; each actor's part is given by its MeshSyncRanges entry.
struct MeshSyncData {
    DynamicArray<float> coordinates;
    DynamicArray<int32_t> connectivity;
};

// Half-open (first, end) element ranges into MeshSyncData's two arrays; first >= end carries
// nothing new for the actor.
struct MeshSyncRanges {
    NdArray<int32_t, 2> coordinatesRange = {0, 0};
    NdArray<int32_t, 2> connectivityRange = {0, 0};
};

// Three floats and four colour bytes (RGBA) per point; consecutive points make one segment.
struct DbgLineVertices {
    DynamicArray<float> positions;
    DynamicArray<uint8_t> colors;

    friend bool operator==(const DbgLineVertices&, const DbgLineVertices&) = default;
};

// Per sphere: three floats of centre, one radius and four colour bytes (RGBA).
struct DbgSpheres {
    DynamicArray<float> positions;
    DynamicArray<float> radii;
    DynamicArray<uint8_t> colors;

    friend bool operator==(const DbgSpheres&, const DbgSpheres&) = default;
};

// Equal when every member is, element by element, floats as floats: the comparisons are the
// compiler's, so a primitive added here takes part in them (the client tells by them whether
// the drawing it holds has to go). Every kind of primitive is a member here, a clause of
// CheckDebugDraw and a row of the viewport's table of debug kinds (debug_geometry.cpp).
struct DbgDrawData {
    DbgLineVertices lineVertices;
    DbgSpheres spheres;

    friend bool operator==(const DbgDrawData&, const DbgDrawData&) = default;
};

// The arrays come from the peer: each kind's must describe whole items of the same count before
// anyone reads them by item (a line by its two points, a sphere by its centre and colour).
void CheckDebugDraw(const DbgDrawData& draw, Error& error);

// handles[i] and names[i] describe one scene.
struct SceneList {
    DynamicArray<SceneHandle> handles;
    DynamicArray<DynamicString> names;
};

}  // namespace vokra::dbg::protocol

SR_BeginStruct(vokra::dbg::protocol::ActorSyncData)
    SR_Field(type)
    SR_Field(handle)
    SR_Field(parent)
    SR_Field(name)
    SR_Field(position)
    SR_Field(rotation)
    SR_Field(isStatic)
SR_EndStruct

SR_BeginStruct(vokra::dbg::protocol::MeshSyncData)
    SR_Field(coordinates)
    SR_Field(connectivity)
SR_EndStruct

SR_BeginStruct(vokra::dbg::protocol::MeshSyncRanges)
    SR_Field(coordinatesRange)
    SR_Field(connectivityRange)
SR_EndStruct

SR_BeginStruct(vokra::dbg::protocol::DbgLineVertices)
    SR_Field(positions)
    SR_Field(colors)
SR_EndStruct

SR_BeginStruct(vokra::dbg::protocol::DbgSpheres)
    SR_Field(positions)
    SR_Field(radii)
    SR_Field(colors)
SR_EndStruct

SR_BeginStruct(vokra::dbg::protocol::DbgDrawData)
    SR_Field(lineVertices)
    SR_Field(spheres)
SR_EndStruct

SR_BeginStruct(vokra::dbg::protocol::SceneList)
    SR_Field(handles)
    SR_Field(names)
SR_EndStruct
