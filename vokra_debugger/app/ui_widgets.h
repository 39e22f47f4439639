#pragma once

#include <imgui.h>

namespace vokra::dbg {

// The first font of the atlas, in the order the fonts were added, whose configured name holds
// "Mono" or "mono" ("<unknown>" for a font without configuration); else the first font; null for
// an empty atlas.
ImFont* FindMonospaceFont(const ImFontAtlas& atlas);

// The text as the tooltip of this frame, wrapped where it would be wider than the main window, so
// that the whole of it shows inside the window.
void ShowTooltip(const char* text);

// A button with a tooltip while hovered (none for an empty text); a disabled one is drawn at half
// the style alpha and cannot be pressed.
bool ButtonWithTooltip(const char* label, const char* tooltip, bool enabled);

// A check box with the same tooltip and disabled look; returns whether it changed *value.
bool CheckboxWithTooltip(const char* label, bool* value, const char* tooltip, bool enabled);

}  // namespace vokra::dbg
