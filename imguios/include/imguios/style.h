#pragma once

#include <imgui.h>

namespace ImGuios {

// The accent colour the shell starts with.
inline const ImVec4 kDefaultAccent(0.0f, 0.455f, 0.898f, 1.0f);

// The house style: sizes, roundings and the dark palette around the accent colour.
void ApplyHouseStyle(ImGuiStyle& style, const ImVec4& accent);

// The accent with its HSV value raised by a fifth (clamped), alpha 1: hovered states.
ImVec4 AccentLight(const ImVec4& accent);

// Scales every style size by the content scale of a high-density screen; a scale of 1 or less
// leaves the sizes as they are.
void ScaleStyleToContent(ImGuiStyle& style, float contentScale);

}  // namespace ImGuios
