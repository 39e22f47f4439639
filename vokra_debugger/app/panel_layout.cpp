#include "panel_layout.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace vokra::dbg {

namespace {

// The work area left by this frame's main menu bar: the viewport's own work area lags one frame
// behind the bars that take room from it.
LayoutRect CurrentWorkArea() {
    const auto* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
    const ImRect work = viewport->GetBuildWorkRect();
    return {work.Min, work.GetSize()};
}

LayoutRect RectOf(const ImGuiWindow& window) { return {window.Pos, window.Size}; }

// Where the window of that label stands: as the GUI library holds it, or, before its first begin,
// as the layout file keeps it. Nothing for a window of neither, nor for a stored size that is not
// one (the GUI library then gives the window a size of its own).
std::optional<LayoutRect> CurrentRect(const std::string& label) {
    if (const ImGuiWindow* window = ImGui::FindWindowByName(label.c_str())) return LayoutRect{window->Pos, window->SizeFull};
    const ImGuiWindowSettings* settings = ImGui::FindWindowSettings(ImHashStr(label.c_str()));
    if (settings == nullptr || settings->Size.x <= 0 || settings->Size.y <= 0) return std::nullopt;
    return LayoutRect{ImVec2(settings->Pos.x, settings->Pos.y), ImVec2(settings->Size.x, settings->Size.y)};
}

bool Contains(const LayoutRect& rect, ImVec2 p) {
    return p.x >= rect.position.x && p.x < rect.position.x + rect.size.x && p.y >= rect.position.y &&
           p.y < rect.position.y + rect.size.y;
}

// The GUI library keeps window places in whole pixels and no smaller than its minimum size.
bool SameRect(ImVec2 position, ImVec2 size, const LayoutRect& rect) {
    constexpr float kSlack = 1.0f;
    const ImVec2 minimum = ImGui::GetStyle().WindowMinSize;
    const ImVec2 wanted(std::max(rect.size.x, minimum.x), std::max(rect.size.y, minimum.y));
    return std::fabs(position.x - rect.position.x) <= kSlack && std::fabs(position.y - rect.position.y) <= kSlack &&
           std::fabs(size.x - wanted.x) <= kSlack && std::fabs(size.y - wanted.y) <= kSlack;
}

bool IsBeingMoved(const ImGuiWindow* window) {
    return window != nullptr && GImGui->MovingWindow != nullptr && GImGui->MovingWindow->RootWindow == window;
}

// Resized by a border or a corner: the active item is then the window's own.
bool IsBeingResized(const ImGuiWindow* window) {
    return window != nullptr && GImGui->ActiveIdWindow == window && !IsBeingMoved(window);
}

const LayoutRect* RectIn(const DefaultLayout& layout, const std::string& name) {
    if (name == kScenePanel) return &layout.scene;
    if (name == kViewportPanel) return &layout.viewport;
    if (name == kPropertiesPanel) return &layout.properties;
    if (name == kTerminalPanel) return &layout.terminal;
    return nullptr;
}

void SetPresent(LayoutPresence& present, const std::string& name) {
    if (name == kScenePanel) present.scene = true;
    if (name == kPropertiesPanel) present.properties = true;
    if (name == kTerminalPanel) present.terminal = true;
}

}  // namespace

bool PanelLayout::StandsInLayout(const std::string& name) const {
    const auto found = _visible.find(name);
    return found != _visible.end() && found->second && !_floating.Contains(name);
}

LayoutPresence PanelLayout::PresentInLayout() const {
    LayoutPresence present;
    present.scene = StandsInLayout(kScenePanel);
    present.properties = StandsInLayout(kPropertiesPanel);
    present.terminal = StandsInLayout(kTerminalPanel);
    return present;
}

void PanelLayout::Reset(const std::map<std::string, Panel>& panels) {
    _floating.Clear();
    _move.reset();
    const LayoutRect work = CurrentWorkArea();
    _frame = ComputeDefaultLayout(work.position, work.size);
    for (const auto& [name, panel] : panels) {
        if (const LayoutRect* rect = RectIn(_frame, name)) Place(panel.label, *rect);
    }
}

// A drag that begins lifts the panel over the others; one that ends is a drop.
void PanelLayout::TrackMove(const std::string& name, const Panel& panel, const LayoutRect& work) {
    ImGuiWindow* window = ImGui::FindWindowByName(panel.label.c_str());
    const bool moving = IsBeingMoved(window);
    const bool tracked = _move && _move->name == name;
    if (moving && !tracked) {
        _move = Move{name, RectOf(*window)};
        // A panel of the layout does not come to the front when clicked.
        ImGui::BringWindowToDisplayFront(window);
    } else if (!moving && tracked) {
        _move.reset();
        if (window != nullptr) Drop(name, *window, work);
    }
}

// As a dock node takes a window dropped over it: a panel whose middle lies over its own place in
// the layout goes back into it, one dropped anywhere else floats there.
void PanelLayout::Drop(const std::string& name, const ImGuiWindow& window, const LayoutRect& work) {
    LayoutPresence present = PresentInLayout();
    SetPresent(present, name);
    const DefaultLayout layout = ComputeDefaultLayout(work.position, work.size, present);
    const LayoutRect* own = RectIn(layout, name);
    if (own == nullptr) return;
    if (Contains(*own, window.Rect().GetCenter())) {
        _floating.Remove(name);
    } else {
        _floating.Add(name);
    }
}

// A panel that floats, or is being dragged, stays inside the room: dragged past an edge it stops
// there, resized past it it ends there, and one kept larger in the layout file, or left outside by
// a main window that shrank, comes back in, cut down to the room where it is larger.
void PanelLayout::FitFloating(const std::map<std::string, Panel>& panels, const LayoutRect& work) {
    _floatingRects.clear();
    for (const auto& [name, panel] : panels) {
        const bool moving = _move && _move->name == name;
        if (!panel.visible || (!_floating.Contains(name) && !moving)) continue;
        const std::optional<LayoutRect> rect = CurrentRect(panel.label);
        if (!rect) continue;
        const bool resizing = IsBeingResized(ImGui::FindWindowByName(panel.label.c_str()));
        _floatingRects[name] = resizing ? CutInside(*rect, work) : FitInside(*rect, work);
    }
}

// Where the shown floating panels stand; one being dragged counts where the drag began, so the
// Viewport does not change under it until it is dropped.
std::vector<LayoutRect> PanelLayout::FloatingRects(const std::map<std::string, Panel>& panels) const {
    std::vector<LayoutRect> rects;
    for (const auto& [name, panel] : panels) {
        if (!panel.visible || !_floating.Contains(name) || name == kViewportPanel) continue;
        if (_move && _move->name == name) {
            rects.push_back(_move->start);
        } else if (const auto found = _floatingRects.find(name); found != _floatingRects.end()) {
            rects.push_back(found->second);
        }
    }
    return rects;
}

// The panels in the layout are placed by the layout of this frame's work area in every frame, as
// docked panels would be: they keep their shares of the main window as it changes, and the
// Viewport takes the room of an absent neighbour.
void PanelLayout::BeginFrame(const std::map<std::string, Panel>& panels) {
    _visible.clear();
    for (const auto& [name, panel] : panels) _visible[name] = panel.visible;
    const LayoutRect work = CurrentWorkArea();
    for (const auto& [name, panel] : panels) TrackMove(name, panel, work);
    FitFloating(panels, work);
    _frame = ComputeDefaultLayout(work.position, work.size, PresentInLayout());
    _frame.viewport = LargestUncoveredRect(_frame.viewport, FloatingRects(panels));
}

ImGuiWindowFlags PanelLayout::BeforeWindow(const std::string& name, const Panel& panel) {
    _placed.reset();
    const ImGuiWindow* window = ImGui::FindWindowByName(panel.label.c_str());
    if (const auto placement = _placements.find(panel.label); placement != _placements.end()) {
        ImGui::SetNextWindowPos(placement->second.position, ImGuiCond_Always);
        ImGui::SetNextWindowSize(placement->second.size, ImGuiCond_Always);
        _placements.erase(placement);
    } else if (const auto fitted = _floatingRects.find(name); fitted != _floatingRects.end()) {
        // Set only where the panel lies outside: a place set for a panel being dragged or
        // resized would take the user's move back.
        const std::optional<LayoutRect> current = CurrentRect(panel.label);
        if (!current || !SameRect(current->position, current->size, fitted->second)) {
            ImGui::SetNextWindowPos(fitted->second.position, ImGuiCond_Always);
            ImGui::SetNextWindowSize(fitted->second.size, ImGuiCond_Always);
        }
    } else if (const LayoutRect* rect = RectIn(_frame, name); rect != nullptr && !_floating.Contains(name)) {
        // The GUI library moves a dragged window at the start of the frame; a place set for it
        // now would take the move back.
        if (!IsBeingMoved(window)) ImGui::SetNextWindowPos(rect->position, ImGuiCond_Always);
        ImGui::SetNextWindowSize(rect->size, ImGuiCond_Always);
        _placed = *rect;
    }
    // A click into a panel of the layout focuses it without lifting it over the floating ones,
    // as the dock space's windows stay behind the windows floating over it.
    const bool inLayout = !_floating.Contains(name) && !IsBeingMoved(window);
    return inLayout ? ImGuiWindowFlags_NoBringToFrontOnFocus : ImGuiWindowFlags_None;
}

void PanelLayout::AfterWindow(const std::string& name) {
    // A resize by the user shows as a size other than the one set; a drag is judged at its drop.
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (_placed && IsBeingResized(window) && !SameRect(window->Pos, window->SizeFull, *_placed)) _floating.Add(name);
}

// Floating panels in front of every panel in the layout, their own order kept. The GUI library
// stacks windows in the order they were made, so after a restart a floating panel made before the
// Viewport would lie behind it.
void PanelLayout::EndFrame(const std::map<std::string, Panel>& panels) {
    std::map<const ImGuiWindow*, bool> floating;
    for (const auto& [name, panel] : panels) {
        if (const ImGuiWindow* window = ImGui::FindWindowByName(panel.label.c_str())) {
            floating[window] = _floating.Contains(name) || IsBeingMoved(window);
        }
    }
    const auto isPanel = [&](const ImGuiWindow* window, bool wantFloating) {
        const auto found = floating.find(window);
        return found != floating.end() && found->second == wantFloating;
    };
    ImVector<ImGuiWindow*>& stack = GImGui->Windows;
    int topInLayout = -1;
    for (int i = 0; i < stack.Size; ++i) {
        if (isPanel(stack[i], false)) topInLayout = i;
    }
    for (int i = 0; i < topInLayout;) {
        if (!isPanel(stack[i], true)) {
            ++i;
            continue;
        }
        ImGuiWindow* window = stack[i];
        stack.erase(stack.Data + i);
        // Right above the topmost panel of the layout, which the erase moved down by one: below
        // any popup or dialog open over them.
        stack.insert(stack.Data + topInLayout, window);
        --topInLayout;
    }
}

}  // namespace vokra::dbg
