#pragma once

#include <cstdint>

#include "viewport/render_settings.h"
#include "viewport/scene_panel_state.h"
#include "viewport/scene_sync_target.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"
#include "vokra_debugger/debug_client_state.h"

namespace vokra::dbg {

// Turns the debug client's scene data into the actor table and the viewport's objects; runs as
// the visitor of DebugClient::VisitSceneData, so with the client mutex held, and does nothing
// for a data version it has already seen. Rigid meshes are built once and moved; the others are
// deformed in place while visible; the debug geometry is copied while showDebugDraw is on.
void SyncSceneData(const DebugClientState::SceneData& data, bool showDebugDraw, ScenePanelState& state,
                   SceneSyncTarget& target);

// The entry of an actor's parent, or null when the table lists none. Handle 0 names no actor: a
// parent of 0 is no parent, and an actor whose own handle is 0 is nobody's child.
const ActorEntry* FindParent(const ScenePanelState& state, ActorHandle handle, const ActorEntry& entry);

// Marks the actors whose parent links lead back to themselves (a self-parent, or A under B under
// A): none of them is under another, in the tree or for the automatic visibility.
void MarkParentCycles(ScenePanelState& state);

// Hues spread by the golden angle, saturation 0.7 and lightness 0.6; alpha 255.
Rgba8 ComputeActorColor(int32_t index);

// Area-weighted vertex normals, normalised, into out (one per position float). Triangles with an
// index that addresses no vertex are skipped; a vertex no triangle uses keeps a zero normal.
void ComputeVertexNormals(Span<const float> positions, Span<const int32_t> connectivity, DynamicArray<float>& out);

}  // namespace vokra::dbg
