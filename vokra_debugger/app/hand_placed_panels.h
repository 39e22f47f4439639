#pragma once

#include <set>
#include <string>

struct ImGuiContext;

namespace vokra::dbg {

// The panels that the user moved or resized by hand: they stay where the user put them, while
// every other panel follows the default layout of the main window as it changes. Kept in the
// GUI layout file beside the windows' own places, so a restart keeps them too.
class HandPlacedPanels {
public:
    HandPlacedPanels() = default;
    // Saves the layout file while the set can still be written into it, then leaves the GUI
    // context, which may outlive this set.
    ~HandPlacedPanels();
    HandPlacedPanels(const HandPlacedPanels&) = delete;
    HandPlacedPanels& operator=(const HandPlacedPanels&) = delete;

    // Reads and writes the set with the current GUI context's layout file from now on; call it
    // before the first frame loads that file. Nothing without a current context.
    void AttachToLayoutFile();

    bool Contains(const std::string& name) const { return _names.count(name) != 0; }
    void Add(const std::string& name);
    void Remove(const std::string& name);
    void Clear();

private:
    friend struct HandPlacedPanelsIni;
    std::set<std::string> _names;
    ImGuiContext* _context = nullptr;
};

}  // namespace vokra::dbg
