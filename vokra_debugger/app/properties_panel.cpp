/*
 * Draws the rendering settings as a tree of check boxes, sliders and colour editors. The widgets
 * write straight into the RenderSettings they are given, so most of their return values are
 * ignored; only the client's sync settings are edited as a copy and handed back. Nested helpers
 * draw one branch each and return early while their node is closed, because ImGui wants a TreePop
 * only for a node that reported itself open.
 */
#include "properties_panel.h"

#include <imgui.h>

#include <algorithm>

#include "debugger_ui.h"
#include "panel_draw.h"
#include "ui_widgets.h"
#include "vokra_debugger/debug_client.h"

namespace vokra::dbg {
namespace {

// The widest a slider gets, however much room the panel has.
constexpr float kSliderWidth = 160.0f;
// Narrow enough to leave a slider's label room in the panel's share of a small window, wide
// enough to show a value such as -180.000 and to be dragged.
constexpr float kNarrowestSliderWidth = 80.0f;
constexpr float kColorByteWidth = 40.0f;
constexpr float kSwatchSize = 20.0f;

// "%.3f" sliders take typed values beyond their range; "%.2f" ones clamp them.
bool Slider(const char* label, float* value, float minimum, float maximum, const char* format,
            const char* tooltip = nullptr) {
    // The slider gives up width before its label is cut; a row that still does not fit scrolls.
    const float room = ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemInnerSpacing.x -
                       ImGui::CalcTextSize(label, nullptr, true).x;
    // Room of 300 gives 160, room of 120 gives 120, and room of 30 gives 80, which makes the row
    // wider than the panel.
    ImGui::SetNextItemWidth(std::clamp(room, kNarrowestSliderWidth, kSliderWidth));
    // The third character is the precision digit, '2' in "%.2f" and '3' in "%.3f", so a format
    // passed here needs that shape.
    const ImGuiSliderFlags flags = format[2] == '2' ? ImGuiSliderFlags_AlwaysClamp : ImGuiSliderFlags_None;
    const bool changed = ImGui::SliderFloat(label, value, minimum, maximum, format, flags);
    if (tooltip != nullptr && ImGui::IsItemHovered()) ShowTooltip(tooltip);
    return changed;
}

void DrawMeshes(RenderSettings& settings, DebugClient* client) {
    if (!ImGui::TreeNode("Meshes")) return;
    if (client != nullptr) {
        // The whole struct is fetched, one field changed and the struct sent back, so the other
        // sync settings keep their values. It is sent only in a frame where the box was toggled.
        DebugClient::SyncSettings sync = client->GetSyncSettings();
        if (CheckboxWithTooltip("Visual Mesh", &sync.useVisualMesh,
                                "Some actors have a high resolution visual mesh, which is skinned to the surface of "
                                "the simulation mesh. If disabled, the simulation mesh will be rendered instead. Use "
                                "in combination with \"Show Meshes\".",
                                true)) {
            client->SetSyncSettings(sync);
        }
    }
    CheckboxWithTooltip("Flat Shading", &settings.flatShading,
                        "Flat shading helps you to see individual polygons. Use in combination with \"Show Meshes\".",
                        true);
    ImGui::TreePop();
}

void DrawLights(RenderSettings& settings) {
    if (!ImGui::TreeNode("Lights")) return;
    if (ImGui::TreeNode("Ambient Light")) {
        Slider("Intensity", &settings.ambientIntensity, 0.0f, 1.0f, "%.3f");
        ImGui::TreePop();
    }
    if (ImGui::TreeNode("Directional Light")) {
        // The same label as in the ambient node does not clash, since an open tree node puts its
        // own ID on ImGui's stack.
        Slider("Intensity", &settings.sunIntensity, 0.0f, 1.0f, "%.3f");
        Slider("Pitch", &settings.sunPitch, -90.0f, 90.0f, "%.3f");
        Slider("Yaw", &settings.sunYaw, -180.0f, 180.0f, "%.3f");
        ImGui::TreePop();
    }
    ImGui::TreePop();
}

// Both callers share the labels inside; the node's name keeps their IDs apart. The colour stays
// editable while the check box is off.
void DrawSharedMaterial(const char* node, bool* useShared, Rgba8* color) {
    if (!ImGui::TreeNode(node)) return;
    CheckboxWithTooltip("Use Shared Material", useShared, "", true);
    ColorEditRgba8("Color", color);
    ImGui::TreePop();
}

void DrawMaterials(RenderSettings& settings) {
    if (!ImGui::TreeNode("Materials")) return;
    Slider("Roughness", &settings.roughness, 0.0f, 1.0f, "%.2f",
           "Lower = shinier/tighter highlight; higher = duller (matte rubber).");
    Slider("Metallic", &settings.metallic, 0.0f, 1.0f, "%.2f", "Plastic = 0 (dielectric). 1 = metal.");
    Slider("Reflectance", &settings.reflectance, 0.0f, 1.0f, "%.2f",
           "Dielectric specular strength (0.5 ~ typical plastic). Only affects metallic=0.");
    DrawSharedMaterial("Dynamic Meshes", &settings.dynamicUseSharedMaterial, &settings.dynamicColor);
    DrawSharedMaterial("Static Meshes", &settings.staticUseSharedMaterial, &settings.staticColor);
    ImGui::TreePop();
}

}  // namespace

// Works on int copies of the four channels, as DragInt edits ints, and packs them back only after
// a change. The label is pushed as an ID because the drags have the same hidden names in every
// editor; two editors at the same ID level therefore need different labels.
bool ColorEditRgba8(const char* label, Rgba8* color) {
    constexpr const char* kIds[] = {"##R", "##G", "##B", "##A"};
    constexpr const char* kNames[] = {"Red", "Green", "Blue", "Alpha"};
    ImGui::PushID(label);
    ImGui::PushItemWidth(kColorByteWidth);
    int bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = Rgba8Channel(*color, i);
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) ImGui::SameLine();
        // The drag stands on the right of |=, which always evaluates it; a short-circuiting ||
        // would stop drawing the remaining channels once one had changed.
        changed |= ImGui::DragInt(kIds[i], &bytes[i], 1.0f, 0, 255, "%d");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kNames[i]);
    }
    ImGui::SameLine();
    // Built from the edited bytes rather than from *color, so the swatch follows a drag in the
    // same frame. ImGui takes channels from 0 to 1, hence 255 becomes 1.0. Its click result is
    // unused: the swatch only displays.
    ImGui::ColorButton("##ColorPreview", ImVec4(bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f),
                       ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoDragDrop, ImVec2(kSwatchSize, kSwatchSize));
    ImGui::SameLine();
    ImGui::TextUnformatted(label);
    ImGui::PopItemWidth();
    ImGui::PopID();
    if (changed) {
        // A typed value is not clamped by the drag: the colour keeps bytes.
        for (int& byte : bytes) byte = byte < 0 ? 0 : (byte > 255 ? 255 : byte);
        *color = MakeRgba8(static_cast<uint8_t>(bytes[0]), static_cast<uint8_t>(bytes[1]), static_cast<uint8_t>(bytes[2]),
                           static_cast<uint8_t>(bytes[3]));
    }
    return changed;
}

void DrawPropertiesPanelContents(RenderSettings& settings, DebugClient* client) {
    // Applies only while ImGui has no stored state for the node, so it starts open but stays
    // closed once the user closes it.
    ImGui::SetNextItemOpen(true, ImGuiCond_FirstUseEver);
    if (!ImGui::TreeNode("Rendering")) return;
    CheckboxWithTooltip("Show Origin", &settings.showOrigin, "Show a tri-axis at the scene origin", true);
    CheckboxWithTooltip("Show Debug Draw", &settings.showDebugDraw, "Show debug draw lines and spheres", true);
    CheckboxWithTooltip("Show Meshes", &settings.showMeshes, "Show actor surface meshes", true);
    DrawMeshes(settings, client);
    DrawLights(settings);
    DrawMaterials(settings);
    ImGui::TreePop();
}

void DrawPropertiesPanel(DebuggerUi& ui) { DrawPropertiesPanelContents(ui._renderSettings, ui._client); }

}  // namespace vokra::dbg
