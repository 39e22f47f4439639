#pragma once

#include "viewport/render_settings.h"

namespace vokra::dbg {

class DebugClient;

// Four byte drags (R, G, B, A, 0 to 255) and a swatch of the colour, then the label; writes the
// colour back and returns true when a byte changed.
bool ColorEditRgba8(const char* label, Rgba8* color);

// The Properties panel's body: the viewport's settings and, with a client, the choice of the
// visual mesh in its sync settings.
void DrawPropertiesPanelContents(RenderSettings& settings, DebugClient* client);

}  // namespace vokra::dbg
