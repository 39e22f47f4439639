/*
 * Renders a triangle over a clear colour and samples single pixels of the returned RGBA bytes to
 * check colours, placement and orientation. The drawing test needs a GL context from a hidden
 * window and stops if none opens. The refusal tests pass a null context instead, and check the
 * error text, the empty result and what a log capture installed before the call has received.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/hidden_gl_window.h"
#include "support/log_capture.h"
#include "support/smoke_render.h"

namespace {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

std::string ToString(const Rgba& c) {
    char text[32];
    std::snprintf(text, sizeof(text), "(%u, %u, %u, %u)", c.r, c.g, c.b, c.a);
    return text;
}

vokra::NdArray<float, 3> ToLinear(const Rgba& c) {
    return {{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f}};
}

Rgba PixelAt(const vokra::DynamicArray<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
    // Rows are packed without padding, top row first, four bytes to a pixel: in a 48-wide image, x
    // 24 and y 6 start at byte (6 * 48 + 24) * 4 = 1248.
    const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The pixel colours that show the triangle is where the function promises it, the right way up.
TEST(RenderSmokeTriangle, TriangleOverClearColour) {
    vokra::test::HiddenGlWindow window;
    ASSERT_TRUE(window.IsOpen());

    struct Case { uint32_t width, height; Rgba clear, triangle; };
    const Case cases[] = {
        {64, 64, {0, 0, 255, 255}, {255, 0, 0, 255}},
        {64, 64, {17, 34, 51, 255}, {204, 153, 102, 255}},
        {64, 64, {0, 0, 0, 255}, {255, 255, 255, 255}},
        // Not square, so a swapped width and height shows.
        {48, 30, {0, 255, 0, 255}, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        vokra::Error error;
        const vokra::DynamicArray<uint8_t> pixels = vokra::test::RenderSmokeTriangle(
            window.GetGlxContext(), c.width, c.height, ToLinear(c.clear), ToLinear(c.triangle), error);
        ASSERT_TRUE(error.IsOK()) << error.message;
        // Ends the test on a mismatch, since PixelAt checks no bounds and would read past a short
        // buffer.
        ASSERT_EQ(pixels.size(), static_cast<size_t>(c.width) * c.height * 4);

        const uint32_t w = c.width, h = c.height;
        struct Probe { const char* where; uint32_t x, y; Rgba expected; };
        // The upper and lower middle probes expect different colours, which tells up from down. At
        // 48x30 they fall on rows 6 and 25.
        const Probe probes[] = {
            {"centre", w / 2, h / 2, c.triangle},
            {"upper middle", w / 2, h / 5, c.triangle},
            {"lower middle", w / 2, h * 17 / 20, c.clear},
            {"top left", 0, 0, c.clear},
            {"top right", w - 1, 0, c.clear},
            {"bottom left", 0, h - 1, c.clear},
            {"bottom right", w - 1, h - 1, c.clear},
        };
        for (const Probe& p : probes) {
            const Rgba actual = PixelAt(pixels, w, p.x, p.y);
            EXPECT_EQ(actual, p.expected) << p.where << " of " << w << "x" << h << ": " << ToString(actual)
                                          << " instead of " << ToString(p.expected);
        }
    }
}

TEST(RenderSmokeTriangle, RefusesSizesOutsideOneTo4096BeforeAnyGl) {
    struct Case { uint32_t width, height; };
    // Zero and 4097 sit just outside the range, tried on each side alone; UINT32_MAX would turn
    // negative if narrowed to a signed int.
    const Case cases[] = {{0, 64}, {64, 0}, {0, 0}, {4097, 64}, {64, 4097}, {UINT32_MAX, 1}};
    for (const Case& c : cases) {
        vokra::test::LogCapture sink;
        vokra::Error error;
        const vokra::DynamicArray<uint8_t> pixels =
            vokra::test::RenderSmokeTriangle(nullptr, c.width, c.height, {}, {}, error);
        EXPECT_STREQ(error.message, "Invalid image size") << c.width << "x" << c.height;
        EXPECT_TRUE(pixels.empty());
        ASSERT_EQ(sink.Records().size(), 1u);
        EXPECT_EQ(sink.Records()[0].channel, vokra::LogChannel::Error);
    }
}

TEST(RenderSmokeTriangle, EarlierFailureStopsItSilently) {
    // Installed before the error is set, so the empty record list covers the macro as well as the
    // call.
    vokra::test::LogCapture sink;
    vokra::Error error;
    VOKRA_SET_ERROR(error, "earlier");
    const vokra::DynamicArray<uint8_t> pixels = vokra::test::RenderSmokeTriangle(nullptr, 64, 64, {}, {}, error);
    EXPECT_STREQ(error.message, "earlier");
    EXPECT_TRUE(pixels.empty());
    EXPECT_TRUE(sink.Records().empty());
}

}  // namespace
