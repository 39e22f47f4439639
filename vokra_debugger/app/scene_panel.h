#pragma once

#include "viewport/scene_panel_state.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_debugger/handle.h"

namespace vokra::dbg {

class SceneSyncTarget;
struct UiAction;

// The widths of the actor tree's columns: the type glyphs, the eye switch and the gap after the
// type.
struct ActorColumnWidths {
    float type = 0.0f;
    float eye = 0.0f;
    float gap = 0.0f;
};

// The glyph of an actor type; a value outside the enum gets the one of None.
const char* GetActorTypeIcon(ActorType type);

// Lists every actor under its parent when the parent is in the table, else as a root; roots and
// children ordered by display name (byte-wise), then by handle.
void RebuildActorTree(ScenePanelState& state);

// The Scene panel's body over its parts: the scene selector, whose choice is queued as a
// SelectScene action, and the actor tree, whose eye switches go straight to the viewport.
void DrawScenePanelContents(ScenePanelState& state, DynamicArray<UiAction>& actions, SceneSyncTarget* viewport);

// One actor and, below a root, its children.
void DrawActorNode(ScenePanelState& state, SceneSyncTarget* viewport, ActorHandle handle,
                   const ActorColumnWidths& widths, bool isChild);

}  // namespace vokra::dbg
