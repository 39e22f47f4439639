#include "scene_panel.h"

#include <algorithm>
#include <unordered_map>

#include <imgui.h>
#include <imgui_internal.h>

#include "debugger_ui.h"
#include "panel.h"
#include "panel_draw.h"
#include "scene_list.h"
#include "viewport/render_scene.h"
#include "viewport/scene_sync.h"
#include "viewport/scene_sync_target.h"

namespace vokra::dbg {
namespace {

constexpr const char* kTypeIcons[] = {
    "\xef\x84\xa8",  // U+F128 None
    "\xef\x86\xb2",  // U+F1B2 Rigid
    "\xef\x91\x9f",  // U+F45F Soft
    "\xef\x95\x84",  // U+F544 Articulated
    "\xef\x95\x93",  // U+F553 Shell
    "\xef\x9e\xa4",  // U+F7A4 Rod
};
constexpr const char* kEyeShown = "\xef\x81\xae";   // U+F06E
constexpr const char* kEyeHidden = "\xef\x81\xb0";  // U+F070

void DrawText(const std::string& text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

void SortByName(DynamicArray<ActorHandle>& handles, const ScenePanelState& state) {
    std::sort(handles.begin(), handles.end(), [&](ActorHandle a, ActorHandle b) {
        const int order = state.actors.at(a).displayName.compare(state.actors.at(b).displayName);
        return order != 0 ? order < 0 : a.value < b.value;
    });
}

// Names are drawn as they are, so that "##" or "%" in a server's name is shown, not read, and on
// one line, so that one entry cannot draw over the next.
bool DrawSceneEntry(const std::string& name, bool selected) {
    const bool clicked = ImGui::Selectable("##entry", selected);
    const std::string shown = NameForDisplay(name);
    ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text), shown.data(),
                                        shown.data() + shown.size());
    return clicked;
}

void DrawSceneSelector(ScenePanelState& state, DynamicArray<UiAction>& actions) {
    const bool inRange = state.selectedIndex >= 0 && static_cast<size_t>(state.selectedIndex) < state.scenes.size();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##scene", "", ImGuiComboFlags_CustomPreview)) {
        for (size_t i = 0; i < state.scenes.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            const bool selected = static_cast<int32_t>(i) == state.selectedIndex;
            if (DrawSceneEntry(state.scenes[i].name, selected)) {
                actions.push_back({UiActionKind::SelectScene, state.scenes[i].handle.value});
            }
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
            if (i == 0) ImGui::Separator();
        }
        ImGui::EndCombo();
    }
    if (ImGui::BeginComboPreview()) {
        if (inRange) DrawText(NameForDisplay(state.scenes[static_cast<size_t>(state.selectedIndex)].name));
        ImGui::EndComboPreview();
    }
}

ActorColumnWidths MeasureColumns() {
    ActorColumnWidths widths;
    for (const char* icon : kTypeIcons) widths.type = std::max(widths.type, ImGui::CalcTextSize(icon).x);
    widths.eye = std::max(ImGui::CalcTextSize(kEyeShown).x, ImGui::CalcTextSize(kEyeHidden).x);
    widths.gap = ImGui::GetStyle().ItemInnerSpacing.x;
    return widths;
}

// True while the pointer is on the switch: a click there is the switch's, not the row's.
bool DrawEyeSwitch(ActorEntry& entry, SceneSyncTarget* viewport, float right, const ActorColumnWidths& widths) {
    ImGui::SameLine(right - widths.eye);
    const ImGuiStyle& style = ImGui::GetStyle();
    // An actor the viewport holds but cannot draw is not shown as a visible one.
    const bool shown = entry.visible && !(viewport != nullptr && viewport->IsObjectNotDrawn(entry.objectId));
    ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[shown ? ImGuiCol_Text : ImGuiCol_TextDisabled]);
    const std::string label = std::string(shown ? kEyeShown : kEyeHidden) + "###vis";
    const bool clicked = ImGui::Selectable(label.c_str(), false, 0, ImVec2(widths.eye, 0));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor();
    if (clicked) {
        entry.visible = !entry.visible;
        entry.visibilityPinned = true;
        if (viewport != nullptr) viewport->SetObjectVisible(entry.objectId, entry.visible);
    }
    return hovered || clicked;
}

}  // namespace

const char* GetActorTypeIcon(ActorType type) {
    const int32_t index = static_cast<int32_t>(type);
    return index >= 1 && index <= 5 ? kTypeIcons[index] : kTypeIcons[0];
}

void RebuildActorTree(ScenePanelState& state) {
    state.roots.clear();
    for (auto& [handle, entry] : state.actors) entry.children.clear();
    MarkParentCycles(state);
    for (const auto& [handle, entry] : state.actors) {
        if (!entry.inParentCycle && FindParent(state, handle, entry) != nullptr) {
            state.actors.at(entry.parent).children.push_back(handle);
        } else {
            state.roots.push_back(handle);
        }
    }
    SortByName(state.roots, state);
    for (auto& [handle, entry] : state.actors) SortByName(entry.children, state);
    state.treeDirty = false;
}

namespace {

int RowId(ActorHandle handle) { return static_cast<int>(static_cast<uint32_t>(handle.value)); }

// One actor's row, inside its own id scope. True when its node is open with children: it has
// pushed a tree level that the caller pops once the children (if any are drawn) are done.
bool DrawActorRow(ScenePanelState& state, SceneSyncTarget* viewport, ActorHandle handle, ActorEntry& entry,
                  const ActorColumnWidths& widths) {
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_OpenOnArrow |
                               ImGuiTreeNodeFlags_AllowItemOverlap;
    const bool leaf = entry.children.empty();
    if (leaf) flags |= ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen;
    if (handle == state.selectedActor) flags |= ImGuiTreeNodeFlags_Selected;
    const bool open = ImGui::TreeNodeEx("##node", flags);
    // The row spans the eye switch drawn over it and sees the switch's clicks too: whether the
    // click selects is settled once the switch has had its say.
    const bool rowClicked = ImGui::IsItemClicked() && !ImGui::IsItemToggledOpen();

    ImGui::SameLine(0.0f, 0.0f);
    const float typeX = ImGui::GetCursorPosX();
    ImGui::TextUnformatted(GetActorTypeIcon(entry.type));
    ImGui::SameLine(typeX + widths.type + widths.gap);
    // One line a row: the list is laid out by rows of one height.
    DrawText(NameForDisplay(entry.displayName));
    const bool onSwitch = entry.hasMesh && DrawEyeSwitch(entry, viewport, right, widths);
    if (rowClicked && !onSwitch) state.selectedActor = handle == state.selectedActor ? ActorHandle() : handle;
    return open && !leaf;
}

// A row of the tree as it stands this frame: a root, or a child of an open root.
struct TreeRow {
    ActorHandle handle;
    ActorHandle root;
    bool isChild;
};

// Whether the node of the root is open, read from where its tree node keeps that.
bool IsRootOpen(ActorHandle root) {
    ImGui::PushID(RowId(root));
    const ImGuiID id = ImGui::GetID("##node");
    ImGui::PopID();
    return ImGui::GetStateStorage()->GetInt(id, 0) != 0;
}

DynamicArray<TreeRow> ListTreeRows(const ScenePanelState& state) {
    DynamicArray<TreeRow> rows;
    rows.reserve(state.roots.size());
    for (const ActorHandle root : state.roots) {
        rows.push_back({root, root, false});
        const auto entry = state.actors.find(root);
        if (entry == state.actors.end() || entry->second.children.empty() || !IsRootOpen(root)) continue;
        for (const ActorHandle child : entry->second.children) rows.push_back({child, root, true});
    }
    return rows;
}

// A row drawn on its own, in the id scope it has in the whole tree: a child inside its root's
// scope and tree level, so that its open state and clicks are the same whichever rows are drawn.
void DrawTreeRow(ScenePanelState& state, SceneSyncTarget* viewport, const TreeRow& row, const ActorColumnWidths& widths) {
    const auto found = state.actors.find(row.handle);
    if (found == state.actors.end()) return;
    ImGui::PushID(RowId(row.root));
    if (row.isChild) {
        ImGui::TreePush("##node");
        ImGui::PushID(RowId(row.handle));
    }
    if (DrawActorRow(state, viewport, row.handle, found->second, widths)) ImGui::TreePop();
    if (row.isChild) {
        ImGui::PopID();
        ImGui::TreePop();
    }
    ImGui::PopID();
}

// Only the rows in view are laid out, so the panel's cost follows what is on the screen, not
// the size of the scene.
void DrawActorTree(ScenePanelState& state, SceneSyncTarget* viewport, const ActorColumnWidths& widths) {
    const DynamicArray<TreeRow> rows = ListTreeRows(state);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            DrawTreeRow(state, viewport, rows[static_cast<size_t>(i)], widths);
        }
    }
}

}  // namespace

void DrawActorNode(ScenePanelState& state, SceneSyncTarget* viewport, ActorHandle handle,
                   const ActorColumnWidths& widths, bool isChild) {
    const auto found = state.actors.find(handle);
    if (found == state.actors.end()) return;
    ImGui::PushID(RowId(handle));
    if (DrawActorRow(state, viewport, handle, found->second, widths)) {
        if (!isChild) {
            for (const ActorHandle child : found->second.children) DrawActorNode(state, viewport, child, widths, true);
        }
        ImGui::TreePop();
    }
    ImGui::PopID();
}

void DrawScenePanelContents(ScenePanelState& state, DynamicArray<UiAction>& actions, SceneSyncTarget* viewport) {
    DrawSceneSelector(state, actions);
    if (!ImGui::BeginTabBar("##sceneTabs")) return;
    if (ImGui::BeginTabItem("Actors")) {
        if (state.treeDirty) RebuildActorTree(state);
        if (state.actors.empty()) {
            ImGui::TextUnformatted("No actors.");
        } else {
            DrawActorTree(state, viewport, MeasureColumns());
        }
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

void DrawScenePanel(DebuggerUi& ui) { DrawScenePanelContents(ui._scenePanel, ui._actions, ui._renderScene); }

}  // namespace vokra::dbg
