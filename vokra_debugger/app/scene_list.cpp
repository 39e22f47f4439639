/*
 * Prepares scenes for a selectable list: orders them behind a "None" entry, finds a handle's
 * position in it and makes names printable on one line.
 */
#include "scene_list.h"

#include <algorithm>

#include "vokra_core/utils/string_utils.h"

namespace vokra::dbg {

DynamicArray<DebugClient::SceneInfo> BuildSceneList(const DynamicArray<DebugClient::SceneInfo>& scenes) {
    DynamicArray<DebugClient::SceneInfo> sorted = scenes;
    for (DebugClient::SceneInfo& scene : sorted) {
        // Filled in before sorting, so nameless scenes are ordered under the name they show, among
        // themselves by handle.
        if (scene.name.empty()) scene.name = "unnamed_scene";
    }
    std::sort(sorted.begin(), sorted.end(), [](const DebugClient::SceneInfo& a, const DebugClient::SceneInfo& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.handle.value < b.handle.value;
    });
    DynamicArray<DebugClient::SceneInfo> list;
    list.reserve(sorted.size() + 1);
    list.push_back({SceneHandle(0), "None"});
    // Moves out of the local copy; the caller's array is untouched.
    for (DebugClient::SceneInfo& scene : sorted) list.push_back(std::move(scene));
    return list;
}

int32_t FindSceneIndex(const DynamicArray<DebugClient::SceneInfo>& list, SceneHandle scene) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].handle == scene) return static_cast<int32_t>(i);
    }
    // Index 0 is valid only because BuildSceneList never returns an empty list.
    return 0;
}

std::string NameForDisplay(std::string_view name) {
    std::string shown;
    // The terminal's escaping keeps line breaks and tabs, which a one-line entry writes out too.
    for (const char c : EscapeForTerminal(name)) {
        if (c == '\n') {
            // The doubled backslash yields four visible characters, not a line break.
            shown += "\\x0a";
        } else if (c == '\t') {
            shown += "\\x09";
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace vokra::dbg
