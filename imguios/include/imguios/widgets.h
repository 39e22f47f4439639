#pragma once

#include <imgui.h>

// Small widgets for panels, beside Dear ImGui's own.
namespace ImGuios {

// A button drawn faded (style alpha x 0.25) while *value is false; a click flips *value.
bool ToggleButton(const char* label, bool* value, const ImVec2& size = ImVec2(0, 0));

// A pill-shaped switch (1.55 frame heights wide) with a white knob; a left click flips *value.
bool ToggleSwitch(const char* label, bool* value);

// A button in the given colour, lighter when hovered and darker while held.
bool ColoredButton(const char* label, const ImVec4& color, const ImVec2& size = ImVec2(0, 0));

// A read-only value in a frame of the current item width, labelled like an input field.
void LabelText(const char* label, const char* format, ...) IM_FMTARGS(2);

// A checkbox pushed to the right edge of the current item width.
bool RightAlignedCheckbox(const char* label, bool* value);

}  // namespace ImGuios
