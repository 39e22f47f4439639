/*
 * Runs GUI code frame by frame in a private ImGui context and finds items by sweeping the mouse
 * along a straight line. Each probe sets the mouse position, runs a whole frame with the caller's
 * body, then compares the context's HoveredId with the wanted id. The methods act on whichever
 * ImGui context is current, so this object's context must stay current between calls. The body
 * runs once per probe, often hundreds of times in a search.
 */
#include "gui_frames.h"

#include <imgui_internal.h>

#include "imguios/style.h"

namespace vokra::test {

GuiFrames::GuiFrames() : _previous(ImGui::GetCurrentContext()) {
    _context = ImGui::CreateContext();
    // CreateContext puts back a context that was already current, so the new one has to be
    // selected explicitly.
    ImGui::SetCurrentContext(_context);
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file, no window layout is loaded from or saved to disk, so runs do not affect
    // each other.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    ImGuios::ApplyHouseStyle(ImGui::GetStyle(), ImGuios::kDefaultAccent);
    ImGuios::LoadTextFonts(*io.Fonts, _fonts, 1.0f);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the pixels builds the font atlas, which NewFrame needs; the pixels themselves are
    // not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
}

GuiFrames::~GuiFrames() {
    ImGui::DestroyContext(_context);
    // Destroying the current context leaves none current, so the earlier one is restored
    // afterwards.
    ImGui::SetCurrentContext(_previous);
}

void GuiFrames::Frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
}

void GuiFrames::Click(const std::function<void()>& body, int button) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[button] = true;
    Frame(body);
    io.MouseDown[button] = false;
    Frame(body);
}

bool GuiFrames::HoverItem(unsigned id, ImVec2 from, ImVec2 to, const std::function<void()>& body) {
    constexpr int kSteps = 200;
    for (int i = 0; i <= kSteps; ++i) {
        const float t = static_cast<float>(i) / kSteps;
        MoveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        Frame(body);
        // HoveredId is 0 when nothing is hovered, so an id of 0 must not count as a match.
        if (GImGui->HoveredId == id && id != 0) return true;
    }
    return false;
}

std::optional<ImVec2> GuiFrames::FindItemCentre(unsigned id, ImVec2 from, ImVec2 to,
                                                const std::function<void()>& body) {
    constexpr int kSteps = 400;
    std::optional<ImVec2> first;
    ImVec2 last;
    for (int i = 0; i <= kSteps; ++i) {
        const float t = static_cast<float>(i) / kSteps;
        const ImVec2 p(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
        MoveMouse(p);
        Frame(body);
        const bool hovered = id != 0 && GImGui->HoveredId == id;
        if (hovered && !first) first = p;
        if (hovered) last = p;
        if (!hovered && first) break;
    }
    if (!first) return std::nullopt;
    return ImVec2((first->x + last.x) / 2, (first->y + last.y) / 2);
}

bool GuiFrames::ClickItem(const char* window, std::initializer_list<const char*> idPath, ImVec2 from, ImVec2 to,
                          const std::function<void()>& body, ImVec2* at) {
    // A menu's popup exists only once its menu opened: its id is looked up at every step. The
    // click goes to the middle of the stretch over which the item is hovered: a person's click
    // lands there, and an edge point can miss the item by a pixel in a real window.
    constexpr int kSteps = 200;
    const auto point = [&](int i) {
        const float t = static_cast<float>(i) / kSteps;
        return ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
    };
    const auto hoveredAt = [&](int i) {
        MoveMouse(point(i));
        Frame(body);
        const unsigned id = ItemId(window, idPath);
        return id != 0 && GImGui->HoveredId == id;
    };
    int first = 0;
    while (first <= kSteps && !hoveredAt(first)) ++first;
    if (first > kSteps) return false;
    // The probe that ends this loop leaves the mouse one step past the item. With x from 0 to 400
    // and hits at steps 40 to 60, it stops at 122 and the centre is 100.
    int last = first;
    while (last < kSteps && hoveredAt(last + 1)) ++last;
    const ImVec2 centre((point(first).x + point(last).x) / 2, (point(first).y + point(last).y) / 2);
    MoveMouse(centre);
    Frame(body);
    const unsigned id = ItemId(window, idPath);
    // Leaving the item may have changed the GUI, so the hover is confirmed again before clicking.
    if (id == 0 || GImGui->HoveredId != id) return false;
    if (at != nullptr) *at = centre;
    Click(body);
    return true;
}

unsigned GuiFrames::ItemId(const char* window, std::initializer_list<const char*> idPath) {
    const ImGuiWindow* found = ImGui::FindWindowByName(window);
    if (found == nullptr) return 0;
    ImGuiID id = found->ID;
    // Each label is hashed with the previous id as seed, as ImGui's id stack does; an empty path
    // yields the window's own id.
    for (const char* label : idPath) id = ImHashStr(label, 0, id);
    return id;
}

}  // namespace vokra::test
