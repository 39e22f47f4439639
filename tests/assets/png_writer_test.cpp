/*
 * Tests WritePng from its arguments to the bytes on disk. Bad arguments, an image too large for
 * the encoder and an Error that is already set must end the call before a file appears, so those
 * tests check both the message and the path. Failures of the file itself share one message.
 * Successful writes are judged from outside, by reading the file back and by tools that must
 * recover the same pixels. The function returns nothing, so the outcome is read from the Error
 * passed in.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "assets/asset_test_support.h"
#include "support/child_process.h"
#include "support/whole_file.h"
#include "vokra_renderer/png_writer.h"

namespace {

using vokra_renderer::WritePng;

// Points at the vector's bytes without copying them, so the vector must outlive the view and not
// be resized meanwhile.
vokra::Span<const uint8_t> View(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

TEST(WritePng, ArgumentFailuresTouchNoFile) {
    struct Case {
        const char* name;
        int32_t width, height, channels;
        // Makes the buffer wrong by this much: 2 x 2 x 3 is 12, so 1 and -1 give 13 and 11 bytes.
        int64_t extraBytes;
        const char* message;
    };
    // The order of the checks is tested too: width 0 with five channels breaks two rules and must
    // report the dimensions.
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
        // Multiplied in 64 bits. A negative product, such as 2 x -1 x 3 = -6, becomes 0 because a
        // vector cannot have a negative size.
        const int64_t count = std::max<int64_t>(0, int64_t{c.width} * c.height * c.channels) + c.extraBytes;
        const std::vector<uint8_t> pixels(static_cast<size_t>(std::max<int64_t>(count, 0)), 7);
        vokra::Error error;
        WritePng(path, c.width, c.height, c.channels, View(pixels), error);
        EXPECT_STREQ(error.message, c.message) << c.name;
        EXPECT_STREQ(error.file, "vokra_renderer/assets/src/png_writer.cpp") << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }

    // An earlier error is kept and stops the write, although these arguments are valid.
    vokra::Error failed;
    failed.SetFirstError("earlier", "here", 1);
    const std::vector<uint8_t> one = {0x80};
    WritePng(path, 1, 1, 1, View(one), failed);
    EXPECT_STREQ(failed.message, "earlier");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The encoder's sizes are ints: an image whose filtered rows pass that is refused before any byte
// is read (the pixel view points at one byte only). The sizes near the largest dimensions are
// worked out without overflowing (UBSan stops the test where they would).
TEST(WritePng, TooLargeForTheEncoderIsRefused) {
    struct Case {
        const char* name;
        int32_t width, height, channels;
        bool sizeMatches;  // the view claims exactly width x height x channels bytes
        const char* message;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // 65536 x 16384 x 4 is 2^32 bytes, past the int limit of 2^31 - 1. The short view has the
    // dimensions of the case before it, which shows that the buffer size is compared before the
    // encoder's limit.
    const Case cases[] = {
        {"65536 x 16384 RGBA", 65536, 16384, 4, true, "PNG image is too large to encode."},
        {"largest square RGBA", kMax, kMax, 4, true, "PNG image is too large to encode."},
        {"largest square RGBA, short view", kMax, kMax, 4, false,
         "PNG pixel buffer size does not match width*height*channels."},
        {"widest row", kMax, 1, 4, true, "PNG image is too large to encode."},
        {"tallest column", 1, kMax, 3, true, "PNG image is too large to encode."},
    };
    vokra::test::AssetTempDir dir;
    const uint8_t byte = 0;
    for (const Case& c : cases) {
        // Each factor is widened first. The largest product, 4 x (2^31 - 1)^2 = 2^64 - 2^34 + 4,
        // fits in 64 unsigned bits but not in signed ones.
        const uint64_t size = c.sizeMatches ? uint64_t(c.width) * uint64_t(c.height) * uint64_t(c.channels) : 1;
        vokra::Error error;
        WritePng(dir.Path("big.png").string(), c.width, c.height, c.channels, vokra::Span<const uint8_t>(&byte, size),
                 error);
        EXPECT_STREQ(error.message, c.message) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir.Path("big.png"))) << c.name;
    }
}

// The writer takes the library's path type; text converts to it.
static_assert(std::is_same_v<decltype(&WritePng), void (*)(const vokra::Path&, int32_t, int32_t, int32_t,
                                                          vokra::Span<const uint8_t>, vokra::Error&)>);

// Nobody reads the FIFO: the write fails at once, as vokra::WriteFile fails, instead of waiting
// for a reader forever. The alarm turns a wait into a failed test rather than a stalled run.
TEST(WritePng, AFifoWithoutAReaderFailsAtOnce) {
    vokra::test::AssetTempDir dir;
    const std::filesystem::path fifo = dir.Path("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Runs in a child because the alarm's signal ends the process that receives it; the parent
    // then sees exited as false. The message comes back through the child's standard output.
    const vokra::test::ChildResult child = vokra::test::RunInChild([&] {
        alarm(5);
        const std::vector<uint8_t> one = {0x80};
        vokra::Error error;
        WritePng(vokra::Path(fifo), 1, 1, 1, View(one), error);
        std::printf("%s\n", error.message);
    });
    EXPECT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.out, "Failed to write PNG file.\n");
    // The failure must not remove the FIFO or put a regular file in its place.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The file is replaced whole: longer content before is gone, and through a link the linked file
// is what changes.
TEST(WritePng, ReplacesTheFileWhole) {
    vokra::test::AssetTempDir dir;
    const std::filesystem::path target = dir.Path("target.png");
    // Far more than a 1 x 1 PNG needs, so old content left behind would break the limit of 100
    // bytes below.
    vokra::test::WriteBytes(target, std::vector<unsigned char>(10000, 'x'));
    std::filesystem::create_symlink(target, dir.Path("link.png"));
    const std::vector<uint8_t> one = {0x80};
    vokra::Error error;
    WritePng(dir.Path("link.png"), 1, 1, 1, View(one), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Renaming a finished file over this path would replace the link itself, so that way of
    // writing would fail here.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.png")));
    const std::vector<unsigned char> written = vokra::test::ReadWholeFileBytes(target);
    ASSERT_GT(written.size(), 8u);
    EXPECT_LT(written.size(), 100u);
    EXPECT_EQ(std::vector<unsigned char>(written.begin(), written.begin() + 8),
              (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
}

TEST(WritePng, WriteFailures) {
    vokra::test::AssetTempDir dir;
    const std::vector<uint8_t> one = {0x80};
    // The first path fails on opening, as its folder does not exist, the second on writing, as the
    // device accepts no data.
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
        // Steps of 37, wrapped to a byte, give 128, 165, 202, 239, 20 and do not repeat within 256
        // samples because 37 is odd. The largest image has 7 x 5 x 3 = 105, so swapped channels,
        // rows or pixels would show.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 0x80);
        const std::string path = dir.Path(std::string(c.magickFormat) + ".png").string();
        vokra::Error error;
        WritePng(path, c.width, c.height, c.channels, View(pixels), error);
        ASSERT_TRUE(error.IsOK()) << error.message;

        const vokra::test::ChildResult pngcheck = vokra::test::RunShellCommand("pngcheck -vv '" + path + "' 2>&1");
        const std::string& check = pngcheck.out;
        EXPECT_EQ(pngcheck.exitCode, 0) << check;
        const std::string ihdr = std::to_string(c.width) + " x " + std::to_string(c.height) + " image, " + c.colourType +
                                 ", non-interlaced";
        EXPECT_NE(check.find(ihdr), std::string::npos) << check;
        // Offset 0x0c is 12: the 8-byte signature and the chunk's 4-byte length come before its
        // type.
        for (const char* chunk : {"chunk IHDR at offset 0x0000c, length 13", "chunk IDAT", "chunk IEND", "No errors detected"}) {
            EXPECT_NE(check.find(chunk), std::string::npos) << chunk << "\n" << check;
        }
        EXPECT_EQ(check.find("CRC error"), std::string::npos) << check;

        const std::string raw = dir.Path("raw").string();
        // Unpacks the PNG into bare samples of one byte each, with no header, so the result can be
        // compared with pixels directly, size included.
        const vokra::test::ChildResult convert =
            vokra::test::RunShellCommand("convert '" + path + "' -depth 8 " + c.magickFormat + ":'" + raw + "' 2>&1");
        ASSERT_EQ(convert.exitCode, 0) << convert.out;
        const std::vector<unsigned char> back = vokra::test::ReadWholeFileBytes(raw);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), pixels) << c.magickFormat;
    }
}

}  // namespace
