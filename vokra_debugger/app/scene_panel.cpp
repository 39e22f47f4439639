#include "scene_panel.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "debugger_ui.h"
#include "panel.h"
#include "panel_draw.h"
#include "viewport/render_scene.h"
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

// Names are drawn as they are, so that "##" or "%" in a server's name is shown, not read.
bool DrawSceneEntry(const std::string& name, bool selected) {
    const bool clicked = ImGui::Selectable("##entry", selected);
    ImGui::GetWindowDrawList()->AddText(ImGui::GetItemRectMin(), ImGui::GetColorU32(ImGuiCol_Text), name.data(),
                                        name.data() + name.size());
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
        if (inRange) DrawText(state.scenes[static_cast<size_t>(state.selectedIndex)].name);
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
    for (const auto& [handle, entry] : state.actors) {
        const auto parent = state.actors.find(entry.parent);
        if (parent != state.actors.end() && !(entry.parent == handle)) {
            parent->second.children.push_back(handle);
        } else {
            state.roots.push_back(handle);
        }
    }
    SortByName(state.roots, state);
    for (auto& [handle, entry] : state.actors) SortByName(entry.children, state);
    state.treeDirty = false;
}

void DrawActorNode(ScenePanelState& state, SceneSyncTarget* viewport, ActorHandle handle,
                   const ActorColumnWidths& widths, bool isChild) {
    const auto found = state.actors.find(handle);
    if (found == state.actors.end()) return;
    ActorEntry& entry = found->second;
    ImGui::PushID(static_cast<int>(static_cast<uint32_t>(handle.value)));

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
    DrawText(entry.displayName);
    const bool onSwitch = entry.hasMesh && DrawEyeSwitch(entry, viewport, right, widths);
    if (rowClicked && !onSwitch) state.selectedActor = handle == state.selectedActor ? ActorHandle() : handle;

    if (open && !leaf) {
        if (!isChild) {
            for (const ActorHandle child : entry.children) DrawActorNode(state, viewport, child, widths, true);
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
            const ActorColumnWidths widths = MeasureColumns();
            for (const ActorHandle root : state.roots) DrawActorNode(state, viewport, root, widths, false);
        }
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

void DrawScenePanel(DebuggerUi& ui) { DrawScenePanelContents(ui._scenePanel, ui._actions, ui._renderScene); }

}  // namespace vokra::dbg
