/*
 * Pairs the font data compiled into the program with display names and sizes, in tables built on
 * the first call and valid until the program ends.
 */
#include "imguios/fonts.h"

#include "imguios_fonts.h"

namespace ImGuios {

namespace {

// The cast is spelled out because brace initialisation rejects a narrowing from int to size_t.
EmbeddedFont Embedded(const char* name, const uint8_t* data, int size) {
    return EmbeddedFont{name, data, static_cast<size_t>(size)};
}

}  // namespace

// LoadTextFonts adds the fonts in this order and derives the registry keys from the names: "Roboto
// Mono Bold" is found as "robotomonobold".
const std::array<EmbeddedFont, 6>& GetTextFonts() {
    static const std::array<EmbeddedFont, 6> s_fonts = {
        Embedded("Roboto Regular", IMGUIOS_FONTS_ROBOTOREGULAR_DATA, IMGUIOS_FONTS_ROBOTOREGULAR_SIZE),
        Embedded("Roboto Bold", IMGUIOS_FONTS_ROBOTOBOLD_DATA, IMGUIOS_FONTS_ROBOTOBOLD_SIZE),
        Embedded("Roboto Italic", IMGUIOS_FONTS_ROBOTOITALIC_DATA, IMGUIOS_FONTS_ROBOTOITALIC_SIZE),
        Embedded("Roboto Mono Regular", IMGUIOS_FONTS_ROBOTOMONOREGULAR_DATA, IMGUIOS_FONTS_ROBOTOMONOREGULAR_SIZE),
        Embedded("Roboto Mono Bold", IMGUIOS_FONTS_ROBOTOMONOBOLD_DATA, IMGUIOS_FONTS_ROBOTOMONOBOLD_SIZE),
        Embedded("Roboto Mono Italic", IMGUIOS_FONTS_ROBOTOMONOITALIC_DATA, IMGUIOS_FONTS_ROBOTOMONOITALIC_SIZE),
    };
    return s_fonts;
}

// Kept apart from the text fonts because AddFontWithIcons merges it into each font it adds.
const EmbeddedFont& GetIconFont() {
    static const EmbeddedFont s_font =
        Embedded("Font Awesome 5 Free Solid", IMGUIOS_FONTS_FONTAWESOMESOLID_DATA, IMGUIOS_FONTS_FONTAWESOMESOLID_SIZE);
    return s_font;
}

}  // namespace ImGuios
