#pragma once

// Widgets the panels and the connect dialog share.
namespace vokra::dbg {

// A button that shows its tooltip (when not empty) while hovered. A disabled one is drawn at half
// the style alpha, takes no input and returns false.
bool ButtonWithTooltip(const char* label, const char* tooltip, bool enabled);

// A check box with the same tooltip and disabled drawing; returns whether *value changed.
bool CheckboxWithTooltip(const char* label, bool* value, const char* tooltip, bool enabled);

}  // namespace vokra::dbg
