// The shell's fonts in a GUI context of their own, without a window: what is embedded, how the
// six text fonts are added, sized for the content scale and merged with the icons.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>

#include "imguios/fonts.h"
#include "support/child_process.h"
#include "support/whole_file.h"

namespace {

using ImGuios::EmbeddedFont;

// Splits the '|'-separated macro into paths and keeps their order. The order matters: the byte
// test pairs paths with embedded fonts by index, and the icon test takes the last path as the icon
// font's. An empty macro string gives an empty vector.
std::vector<std::string> FontSourceFiles() {
    std::vector<std::string> files;
    std::stringstream list(IMGUIOS_TEST_FONT_SOURCES);
    for (std::string file; std::getline(list, file, '|');) files.push_back(file);
    return files;
}

// Code points of a font as fontconfig reads them ("e005 f000-f002 ...").
std::set<unsigned> FontconfigCharset(const std::string& path) {
    // If the command prints nothing, the set comes back empty; the caller's count check then
    // fails, rather than two empty sets being compared.
    const std::string text = vokra::test::RunShellCommand("fc-query --format '%{charset}' '" + path + "'").out;
    std::set<unsigned> codePoints;
    std::stringstream ranges(text);
    for (std::string range; ranges >> range;) {
        unsigned first = 0;
        unsigned last = 0;
        // A lone "e005" converts one number only, so last would stay 0 and the loop below would
        // add nothing; setting it to first makes a range of one. "f000-f002" converts both and
        // adds three code points, as the end is inclusive.
        if (std::sscanf(range.c_str(), "%x-%x", &first, &last) < 2) last = first;
        for (unsigned c = first; c <= last; ++c) codePoints.insert(c);
    }
    return codePoints;
}

// Each test starts with an empty atlas and registry. The atlas stands alone, with no ImGui context
// created. The registry's values point to fonts that live in the atlas, so they mean nothing once
// the atlas is cleared or gone.
class FontAtlas : public ::testing::Test {
protected:
    ImFontAtlas atlas;
    ImGuios::FontRegistry registry;
};

TEST(EmbeddedFonts, BytesAreThoseOfTheSourceFiles) {
    std::vector<EmbeddedFont> embedded(ImGuios::GetTextFonts().begin(), ImGuios::GetTextFonts().end());
    // The icon font goes last, to match its place in the source list.
    embedded.push_back(ImGuios::GetIconFont());
    const std::vector<std::string> sources = FontSourceFiles();
    // Fatal on a mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(sources.size(), embedded.size());
    for (size_t i = 0; i < embedded.size(); ++i) {
        const std::string file = vokra::test::ReadWholeFile(sources[i]);
        ASSERT_FALSE(file.empty()) << sources[i];
        // The sizes must agree before memcmp, which reads file.size() bytes from both sides.
        ASSERT_EQ(embedded[i].size, file.size()) << embedded[i].name;
        EXPECT_EQ(std::memcmp(embedded[i].data, file.data(), file.size()), 0) << embedded[i].name;
    }
}

TEST(EmbeddedFonts, TextFontsInLoadingOrder) {
    // The order is relied on elsewhere in these tests: index 0 is taken as the regular font and
    // index 1 as the bold one.
    const char* const expected[] = {"Roboto Regular",      "Roboto Bold",      "Roboto Italic",
                                    "Roboto Mono Regular", "Roboto Mono Bold", "Roboto Mono Italic"};
    const auto& fonts = ImGuios::GetTextFonts();
    for (size_t i = 0; i < fonts.size(); ++i) EXPECT_STREQ(fonts[i].name, expected[i]);
}

TEST(FontRegistryName, DropsWhiteSpaceAndCase) {
    struct Case { const char* name; const char* registryName; };
    // Spaces, tabs and newlines go wherever they stand, and letters become lower case; the hyphen
    // and the digit of "Font-Awesome 5" stay. An empty name gives an empty key.
    const Case cases[] = {{"Roboto Mono Regular", "robotomonoregular"},
                          {"roboto mono regular", "robotomonoregular"},
                          {" Roboto\tBold\n", "robotobold"},
                          {"ROBOTO", "roboto"},
                          {"Font-Awesome 5", "font-awesome5"},
                          {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(ImGuios::FontRegistryName(c.name), c.registryName) << c.name;
}

TEST_F(FontAtlas, SixTextFontsEachWithTheIconsMerged) {
    ImGuios::LoadTextFonts(atlas, registry, 1.0f);
    const auto& textFonts = ImGuios::GetTextFonts();
    ASSERT_EQ(atlas.Fonts.Size, 6);
    // Each font adds two configurations, its text and then the icons merged into it, so font i has
    // its text at 2 * i and its icons at 2 * i + 1.
    ASSERT_EQ(atlas.ConfigData.Size, 12);
    EXPECT_EQ(registry.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const ImFontConfig& text = atlas.ConfigData[2 * i];
        const ImFontConfig& icons = atlas.ConfigData[2 * i + 1];
        EXPECT_STREQ(text.Name, textFonts[i].name);
        EXPECT_FALSE(text.MergeMode);
        EXPECT_EQ(text.SizePixels, 16.0f);
        EXPECT_EQ(text.DstFont, atlas.Fonts[i]);
        EXPECT_EQ(registry.at(ImGuios::FontRegistryName(textFonts[i].name)), atlas.Fonts[i]);

        EXPECT_TRUE(icons.MergeMode);
        EXPECT_TRUE(icons.PixelSnapH);
        EXPECT_EQ(icons.OversampleH, 1);
        EXPECT_EQ(icons.OversampleV, 1);
        EXPECT_EQ(icons.GlyphOffset.x, 0.0f);
        EXPECT_EQ(icons.GlyphOffset.y, 0.0f);
        EXPECT_EQ(icons.SizePixels, 16.0f);
        // Dear ImGui 1.86 keeps a copy of data it does not own.
        ASSERT_EQ(static_cast<size_t>(icons.FontDataSize), ImGuios::GetIconFont().size);
        EXPECT_EQ(std::memcmp(icons.FontData, ImGuios::GetIconFont().data, ImGuios::GetIconFont().size), 0);
        ASSERT_EQ(static_cast<size_t>(text.FontDataSize), textFonts[i].size);
        EXPECT_EQ(std::memcmp(text.FontData, textFonts[i].data, textFonts[i].size), 0);
        // Text and icons name the same target font, which is what makes the pair one font with
        // both sets of glyphs.
        EXPECT_EQ(icons.DstFont, atlas.Fonts[i]);
        ASSERT_NE(icons.GlyphRanges, nullptr);
        EXPECT_EQ(icons.GlyphRanges[0], 0xE005);
        EXPECT_EQ(icons.GlyphRanges[1], 0xF8FF);
        // Dear ImGui reads glyph ranges as first/last pairs up to a zero, so this zero ends the
        // list after its one pair. It keeps the pointer and not a copy: the array must still be
        // there when the atlas is built.
        EXPECT_EQ(icons.GlyphRanges[2], 0);
    }
}

// Every icon fontconfig finds in Font Awesome's range is a glyph of every built text font, and
// the text glyphs are still there.
TEST_F(FontAtlas, BuiltFontsCarryEveryIconOfTheRange) {
    ImGuios::LoadTextFonts(atlas, registry, 1.0f);
    ASSERT_TRUE(atlas.Build());
    const std::vector<std::string> sources = FontSourceFiles();
    std::set<unsigned> icons;
    for (const unsigned c : FontconfigCharset(sources.back())) {
        // Code points the icon font has outside the range are left out, as the merge does not ask
        // for them.
        if (c >= ImGuios::kIconFirst && c <= ImGuios::kIconLast) icons.insert(c);
    }
    // Guards the comparison below: an empty or cut-short answer from fc-query must not pass as the
    // expected set.
    ASSERT_GT(icons.size(), 900u);
    for (ImFont* font : atlas.Fonts) {
        EXPECT_EQ(font->FontSize, 16.0f);
        // The plain FindGlyph would return the fallback glyph for a missing letter and hide the
        // loss.
        ASSERT_NE(font->FindGlyphNoFallback('A'), nullptr);
        std::set<unsigned> found;
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Codepoint >= ImGuios::kIconFirst && glyph.Codepoint <= ImGuios::kIconLast) {
                found.insert(glyph.Codepoint);
            }
        }
        // Set equality works both ways: a missing icon fails, and so does one that fontconfig does
        // not list.
        EXPECT_EQ(found, icons) << font->ConfigData->Name;
    }
}

TEST_F(FontAtlas, ContentScaleSizesTextAndIcons) {
    struct Case { float scale; float pixels; };
    const Case cases[] = {{1.0f, 16.0f}, {2.0f, 32.0f}, {1.5f, 24.0f}};
    for (const Case& c : cases) {
        ImGuios::LoadTextFonts(atlas, registry, c.scale);
        // Still 12 on the second and third pass: loading again replaces the atlas's fonts instead
        // of adding six more.
        ASSERT_EQ(atlas.ConfigData.Size, 12);
        for (const ImFontConfig& config : atlas.ConfigData) EXPECT_EQ(config.SizePixels, c.pixels) << c.scale;
    }
    // The last scale's fonts, rasterised.
    ASSERT_TRUE(atlas.Build());
    // 24 is 16 * 1.5, from the last case of the table; reordering the cases changes this number.
    for (ImFont* font : atlas.Fonts) EXPECT_EQ(font->FontSize, 24.0f);
}

TEST_F(FontAtlas, SameRegistryNameReplacesTheEarlierFont) {
    const EmbeddedFont& bold = ImGuios::GetTextFonts()[1];
    ImFont* first = ImGuios::AddFontWithIcons(atlas, registry, 1.0f, "Roboto Bold", bold.data, bold.size, 16.0f);
    // Two spaces and other capitals still reduce to "robotobold", the key of the first font.
    ImFont* second = ImGuios::AddFontWithIcons(atlas, registry, 1.0f, "roboto  BOLD", bold.data, bold.size, 20.0f);
    EXPECT_NE(first, second);
    // Only the registry entry is replaced. The earlier font stays in the atlas, so pointers to it
    // remain usable.
    EXPECT_EQ(atlas.Fonts.Size, 2);
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.at("robotobold"), second);
}

// The configuration's name buffer holds 40 bytes: longer names are cut to 39 characters and
// still end in NUL.
TEST_F(FontAtlas, LongNamesAreCutToFitTheNameBuffer) {
    const EmbeddedFont& regular = ImGuios::GetTextFonts()[0];
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct Case { size_t length; size_t stored; };
    // 39 characters and the NUL fill the buffer exactly, 40 is the first length to be cut, and 62
    // takes all the letters.
    const Case cases[] = {{39, 39}, {40, 39}, {62, 39}, {5, 5}};
    for (const Case& c : cases) {
        const std::string name = letters.substr(0, c.length);
        ImGuios::AddFontWithIcons(atlas, registry, 1.0f, name.c_str(), regular.data, regular.size, 16.0f);
        // The add has just appended the text configuration and then the icons', so the text one is
        // second from the end.
        const ImFontConfig& config = atlas.ConfigData[atlas.ConfigData.Size - 2];
        ASSERT_EQ(sizeof(config.Name), 40u);
        EXPECT_EQ(std::strlen(config.Name), c.stored) << c.length;
        EXPECT_EQ(std::string(config.Name), name.substr(0, c.stored)) << c.length;
        // The 40 and 62 character names share the same 39 stored characters but keep separate
        // keys, because the key is made from the uncut name.
        EXPECT_EQ(registry.count(ImGuios::FontRegistryName(name)), 1u) << "the registry keeps the whole name";
    }
}

}  // namespace
