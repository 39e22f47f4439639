#pragma once

#include <string>
#include <string_view>

#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {

// The Scene panel's list: "None" (handle 0) first, then the server's scenes by name (byte-wise,
// a prefix first) and equal names by handle; a scene without a name is "unnamed_scene".
DynamicArray<DebugClient::SceneInfo> BuildSceneList(const DynamicArray<DebugClient::SceneInfo>& scenes);

// The position of the scene in such a list, 0 ("None") when it is not there.
int32_t FindSceneIndex(const DynamicArray<DebugClient::SceneInfo>& list, SceneHandle scene);

// A name from the wire as one line of text: control characters (line breaks and tabs among them)
// and bytes that are not UTF-8 are written out as \xNN, so that a name cannot draw over its
// neighbours in a list or pass for another entry.
std::string NameForDisplay(std::string_view name);

}  // namespace vokra::dbg
