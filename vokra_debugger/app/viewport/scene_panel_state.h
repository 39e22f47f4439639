#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_debugger/debug_client_state.h"
#include "vokra_debugger/handle.h"

namespace vokra::dbg {

// One actor of the synchronised scene as the Scene panel and the viewport know it.
struct ActorEntry {
    // Taken when the actor first shows up and kept until it leaves the data.
    ActorHandle parent;
    ActorType type = ActorType::None;
    std::string name;
    std::string displayName;
    bool hasMesh = false;
    DynamicArray<ActorHandle> children;  // filled by the Scene panel when the tree is dirty
    bool visible = true;
    // Set by the user's eye button: visibility no longer follows the parent.
    bool visibilityPinned = false;
    int32_t objectId = 0;  // render scene object, 0 = none
    // What the render object was built from.
    uint64_t vertexCount = 0;
    uint64_t meshVersion = 0;
    uint64_t meshKey = 0;
    bool wasRigid = false;
    bool seen = false;  // present in the data being synchronised
    bool inParentCycle = false;  // set by MarkParentCycles
};

// The UI's record of the Scene panel: the scene list and the actor table that the
// synchronisation keeps.
struct ScenePanelState {
    DynamicArray<DebugClientState::SceneInfo> scenes;
    int32_t selectedIndex = 0;
    uint64_t dataVersion = 0;
    bool hasDataVersion = false;
    ActorHandle selectedActor;
    std::unordered_map<ActorHandle, ActorEntry, HandleHash> actors;
    DynamicArray<ActorHandle> roots;
    bool treeDirty = false;
};

}  // namespace vokra::dbg
