#include "imguios/fonts.h"

#include <cctype>
#include <cstring>

namespace ImGuios {

std::string FontRegistryName(std::string_view name) {
    std::string registryName;
    registryName.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte) != 0) continue;
        registryName.push_back(static_cast<char>(std::tolower(byte)));
    }
    return registryName;
}

namespace {

// The atlas keeps a pointer to the ranges until it is built, so they live as long as the program.
const ImWchar kIconRanges[] = {kIconFirst, kIconLast, 0};

// The atlas must not free or modify data that lives in the program's image.
void* AtlasData(const void* data) { return const_cast<void*>(data); }

}  // namespace

ImFont* AddFontWithIcons(ImFontAtlas& atlas, FontRegistry& registry, float contentScale, const char* name,
                         const void* data, size_t size, float pixels) {
    const float pixelSize = pixels * contentScale;

    ImFontConfig textConfig;
    textConfig.FontDataOwnedByAtlas = false;
    // The name buffer is fixed; a longer name is cut so that its terminating NUL still fits.
    const size_t nameLength = std::min(std::strlen(name), sizeof(textConfig.Name) - 1);
    std::memcpy(textConfig.Name, name, nameLength);
    textConfig.Name[nameLength] = '\0';
    ImFont* font = atlas.AddFontFromMemoryTTF(AtlasData(data), static_cast<int>(size), pixelSize, &textConfig);
    registry[FontRegistryName(name)] = font;

    ImFontConfig iconConfig;
    iconConfig.MergeMode = true;
    iconConfig.PixelSnapH = true;
    iconConfig.GlyphOffset = ImVec2(0.0f, 0.0f);
    iconConfig.OversampleH = 1;
    iconConfig.OversampleV = 1;
    iconConfig.FontDataOwnedByAtlas = false;
    const EmbeddedFont& icons = GetIconFont();
    atlas.AddFontFromMemoryTTF(AtlasData(icons.data), static_cast<int>(icons.size), pixelSize, &iconConfig,
                               kIconRanges);
    return font;
}

void LoadTextFonts(ImFontAtlas& atlas, FontRegistry& registry, float contentScale) {
    atlas.Clear();
    registry.clear();
    for (const EmbeddedFont& font : GetTextFonts()) {
        AddFontWithIcons(atlas, registry, contentScale, font.name, font.data, font.size, kFontPixels);
    }
}

}  // namespace ImGuios
