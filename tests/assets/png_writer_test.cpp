#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "vokra_renderer/png_writer.h"

namespace {

using vokra_renderer::WritePng;

vokra::Span<const uint8_t> View(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

TEST(WritePng, ArgumentFailuresTouchNoFile) {
    struct Case {
        const char* name;
        int32_t width, height, channels;
        int64_t extraBytes;
        const char* message;
    };
    const Case cases[] = {
        {"width 0", 0, 2, 3, 0, "PNG dimensions must be positive."},
        {"negative height", 2, -1, 3, 0, "PNG dimensions must be positive."},
        {"two channels", 2, 2, 2, 0, "PNG channels must be 1, 3 or 4."},
        {"negative channels", 2, 2, -3, 0, "PNG channels must be 1, 3 or 4."},
        {"width 0 and five channels", 0, 2, 5, 0, "PNG dimensions must be positive."},
        {"one byte more", 2, 2, 3, 1, "PNG pixel buffer size does not match width*height*channels."},
        {"one byte less", 2, 2, 3, -1, "PNG pixel buffer size does not match width*height*channels."},
    };
    vokra::test::AssetTempDir dir;
    const std::string path = dir.Path("x.png").string();
    for (const Case& c : cases) {
        const int64_t count = std::max<int64_t>(0, int64_t{c.width} * c.height * c.channels) + c.extraBytes;
        const std::vector<uint8_t> pixels(static_cast<size_t>(std::max<int64_t>(count, 0)), 7);
        vokra::Error error;
        WritePng(path, c.width, c.height, c.channels, View(pixels), error);
        EXPECT_STREQ(error.message, c.message) << c.name;
        EXPECT_STREQ(error.file, "vokra_renderer/src/image_io/png_writer.cpp") << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }

    vokra::Error failed;
    failed.SetFirstError("earlier", "here", 1);
    const std::vector<uint8_t> one = {0x80};
    WritePng(path, 1, 1, 1, View(one), failed);
    EXPECT_STREQ(failed.message, "earlier");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The encoder's sizes are ints: an image whose filtered rows pass that is refused before any byte
// is read (the pixel view here points at one byte only).
TEST(WritePng, TooLargeForTheEncoderIsRefused) {
    vokra::test::AssetTempDir dir;
    const uint8_t byte = 0;
    const int32_t width = 65536, height = 16384;
    vokra::Error error;
    WritePng(dir.Path("big.png").string(), width, height, 4,
             vokra::Span<const uint8_t>(&byte, uint64_t{width} * height * 4), error);
    EXPECT_STREQ(error.message, "PNG image is too large to encode.");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("big.png")));
}

TEST(WritePng, WriteFailures) {
    vokra::test::AssetTempDir dir;
    const std::vector<uint8_t> one = {0x80};
    for (const std::string& path : {dir.Path("no/dir/x.png").string(), std::string("/dev/full")}) {
        if (path == "/dev/full" && !std::filesystem::exists(path)) continue;
        vokra::Error error;
        WritePng(path, 1, 1, 1, View(one), error);
        EXPECT_STREQ(error.message, "Failed to write PNG file.") << path;
    }
}

// pngcheck and ImageMagick, independent of stb, read back what was written.
TEST(WritePng, IndependentReadersAgree) {
    struct Case {
        int32_t width, height, channels;
        const char* colourType;
        const char* magickFormat;
    };
    const Case cases[] = {
        {1, 1, 1, "8-bit grayscale", "gray"},
        {7, 5, 3, "24-bit RGB", "rgb"},
        {5, 3, 4, "32-bit RGB+alpha", "rgba"},
    };
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width * c.height * c.channels));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 0x80);
        const std::string path = dir.Path(std::string(c.magickFormat) + ".png").string();
        vokra::Error error;
        WritePng(path, c.width, c.height, c.channels, View(pixels), error);
        ASSERT_TRUE(error.IsOK()) << error.message;

        int status = 0;
        const std::string check = vokra::test::RunCommand("pngcheck -vv '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        const std::string ihdr = std::to_string(c.width) + " x " + std::to_string(c.height) + " image, " + c.colourType +
                                 ", non-interlaced";
        EXPECT_NE(check.find(ihdr), std::string::npos) << check;
        for (const char* chunk : {"chunk IHDR at offset 0x0000c, length 13", "chunk IDAT", "chunk IEND", "No errors detected"}) {
            EXPECT_NE(check.find(chunk), std::string::npos) << chunk << "\n" << check;
        }
        EXPECT_EQ(check.find("CRC error"), std::string::npos) << check;

        const std::string raw = dir.Path("raw").string();
        vokra::test::RunCommand("convert '" + path + "' -depth 8 " + c.magickFormat + ":'" + raw + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
        const std::vector<unsigned char> back = vokra::test::ReadBytes(raw);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), pixels) << c.magickFormat;
    }
}

}  // namespace
