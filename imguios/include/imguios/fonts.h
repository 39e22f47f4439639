#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include <imgui.h>

namespace ImGuios {

// A TrueType font embedded in the program's data.
struct EmbeddedFont {
    const char* name;
    const unsigned char* data;
    size_t size;
};

// Roboto Regular, Bold, Italic, then Roboto Mono Regular, Bold, Italic: the shell's text fonts,
// in the order it loads them (the first is the GUI's default font).
const std::array<EmbeddedFont, 6>& GetTextFonts();
// Font Awesome 5 Free Solid, merged into every text font.
const EmbeddedFont& GetIconFont();

// Pixel size of the shell's fonts before the content scale.
inline constexpr float kFontPixels = 16.0f;
// Icon code points merged into each text font.
inline constexpr ImWchar kIconFirst = 0xE005;
inline constexpr ImWchar kIconLast = 0xF8FF;

// The name without white space, in lower case: "Roboto Mono Regular" is robotomonoregular.
std::string FontRegistryName(std::string_view name);

// Fonts of one GUI context by registry name.
using FontRegistry = std::map<std::string, ImFont*>;

// Adds the text font to the atlas at pixels x contentScale with the icon font merged into it,
// and registers it under its registry name, replacing an earlier font of that name. The data
// stays the caller's and must outlive the atlas.
ImFont* AddFontWithIcons(ImFontAtlas& atlas, FontRegistry& registry, float contentScale, const char* name,
                         const void* data, size_t size, float pixels);

// Empties the atlas and the registry and adds the six text fonts at kFontPixels.
void LoadTextFonts(ImFontAtlas& atlas, FontRegistry& registry, float contentScale);

}  // namespace ImGuios
