#pragma once

#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {

// The Scene panel's list: "None" (handle 0) first, then the server's scenes by name (byte-wise,
// a prefix first) and equal names by handle; a scene without a name is "unnamed_scene".
DynamicArray<DebugClient::SceneInfo> BuildSceneList(const DynamicArray<DebugClient::SceneInfo>& scenes);

// The position of the scene in such a list, 0 ("None") when it is not there.
int32_t FindSceneIndex(const DynamicArray<DebugClient::SceneInfo>& list, SceneHandle scene);

}  // namespace vokra::dbg
