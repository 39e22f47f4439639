/*
 * Remembers which panels the user placed by hand, and keeps their names in ImGui's layout file as
 * a section of its own. AttachToLayoutFile registers a settings handler that points back to this
 * object, and ImGui then calls the static functions below to clear, read and write the names.
 * Attaching has to precede the loading of the file, since ImGui skips sections that have no
 * handler. The destructor takes the handler out again.
 */
#include "hand_placed_panels.h"

#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

namespace vokra::dbg {

namespace {
constexpr const char* kTypeName = "VokraPanels";
constexpr const char* kEntryName = "Layout";
constexpr const char* kLinePrefix = "HandPlaced=";
}  // namespace

// The layout file's section, in the GUI library's settings format:
//     [VokraPanels][Layout]
//     HandPlaced=Scene
struct HandPlacedPanelsIni {
    static HandPlacedPanels* Of(ImGuiSettingsHandler* handler) { return static_cast<HandPlacedPanels*>(handler->UserData); }

    static void ClearAll(ImGuiContext*, ImGuiSettingsHandler* handler) {
        if (HandPlacedPanels* panels = Of(handler)) panels->_names.clear();
    }
    // ImGui hands the returned pointer to ReadLine as its entry; nullptr makes it skip the lines
    // of an entry with another name.
    static void* ReadOpen(ImGuiContext*, ImGuiSettingsHandler* handler, const char* name) {
        return std::strcmp(name, kEntryName) == 0 ? Of(handler) : nullptr;
    }
    static void ReadLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
        const size_t prefix = std::strlen(kLinePrefix);
        if (entry == nullptr || std::strncmp(line, kLinePrefix, prefix) != 0 || line[prefix] == '\0') return;
        // Inserting directly, not through Add, keeps loading from marking the settings dirty. The
        // 11 characters of the prefix are skipped, so "HandPlaced=Scene" yields "Scene".
        static_cast<HandPlacedPanels*>(entry)->_names.insert(line + prefix);
    }
    static void WriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
        const HandPlacedPanels* panels = Of(handler);
        if (panels == nullptr || panels->_names.empty()) return;
        out->appendf("[%s][%s]\n", kTypeName, kEntryName);
        for (const std::string& name : panels->_names) out->appendf("%s%s\n", kLinePrefix, name.c_str());
        out->append("\n");
    }
};

void HandPlacedPanels::AttachToLayoutFile() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    // Without a context nothing is recorded, so a later call can still attach; once attached,
    // further calls do nothing.
    if (context == nullptr || _context != nullptr) return;
    ImGuiSettingsHandler handler;
    handler.TypeName = kTypeName;
    // ImGui looks handlers up by this hash of the section's type name, so it must come from the
    // same string that WriteAll prints.
    handler.TypeHash = ImHashStr(kTypeName);
    handler.ClearAllFn = &HandPlacedPanelsIni::ClearAll;
    handler.ReadOpenFn = &HandPlacedPanelsIni::ReadOpen;
    handler.ReadLineFn = &HandPlacedPanelsIni::ReadLine;
    handler.WriteAllFn = &HandPlacedPanelsIni::WriteAll;
    handler.UserData = this;
    context->SettingsHandlers.push_back(handler);
    _context = context;
}

HandPlacedPanels::~HandPlacedPanels() {
    // A context that is no longer current may be gone already; one that is current is ours.
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr || context != _context) return;
    ImGuiContext& g = *context;
    // Saving comes before the handler is removed, so that WriteAll still contributes the names. If
    // the settings were not loaded yet, saving would replace the file with a state that lacks its
    // contents.
    if (g.SettingsLoaded && g.IO.IniFilename != nullptr) {
        ImGui::SaveIniSettingsToDisk(g.IO.IniFilename);
        // The file is complete now; a save at the context's end would write it again without
        // this section.
        g.SettingsLoaded = false;
    }
    for (int i = 0; i < g.SettingsHandlers.Size; ++i) {
        if (g.SettingsHandlers[i].UserData == this) {
            g.SettingsHandlers.erase(g.SettingsHandlers.Data + i);
            break;
        }
    }
}

void HandPlacedPanels::Add(const std::string& name) {
    // A name already present changes nothing and so causes no write of the file.
    if (!_names.insert(name).second) return;
    // MarkIniSettingsDirty acts on the current context, which must be the one this object is
    // attached to.
    if (_context != nullptr && _context == ImGui::GetCurrentContext()) ImGui::MarkIniSettingsDirty();
}

void HandPlacedPanels::Remove(const std::string& name) {
    if (_names.erase(name) == 0) return;
    if (_context != nullptr && _context == ImGui::GetCurrentContext()) ImGui::MarkIniSettingsDirty();
}

void HandPlacedPanels::Clear() {
    if (_names.empty()) return;
    _names.clear();
    if (_context != nullptr && _context == ImGui::GetCurrentContext()) ImGui::MarkIniSettingsDirty();
}

}  // namespace vokra::dbg
