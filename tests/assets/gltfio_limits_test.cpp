/*
 * Tests two checks made on glTF input: whether an attribute name is one that gltfio takes, and
 * what size an image header states. The name check runs over a table. ReadImageSize is compared
 * with ImageMagick's own answer on images generated in a temporary directory, then given short
 * hand-made headers that it must accept or refuse. The generated images need the convert and
 * identify commands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "gltfio_limits.h"
#include "image_header.h"
#include "support/child_process.h"
#include "support/whole_file.h"

namespace {

using vokra_renderer::ImageSize;
using vokra_renderer::ReadImageSize;

// The attribute names as gltfio's parser reads them: the part before the first '_' is the
// semantic, whatever follows is its set.
TEST(GltfioTakesAttribute, Names) {
    struct Case {
        const char* name;
        bool taken;
    };
    // TEXCOORD takes sets 0 to 7, written without sign or leading zero; COLOR, JOINTS and WEIGHTS
    // take set 0 alone; POSITION, NORMAL and TANGENT take no set. Names with another semantic
    // pass: _TEMPERATURE has nothing before its first underscore, and POSITIONS is not POSITION.
    const Case cases[] = {
        {"POSITION", true},      {"NORMAL", true},      {"TANGENT", true},       {"TEXCOORD_0", true},
        {"TEXCOORD_7", true},    {"COLOR_0", true},     {"JOINTS_0", true},      {"WEIGHTS_0", true},
        {"_TEMPERATURE", true},  {"FOO", true},         {"POSITIONS", true},     {"TEXCOORD_8", false},
        {"TEXCOORD_10", false},  {"TEXCOORD_-1", false}, {"TEXCOORD_01", false}, {"TEXCOORD_", false},
        {"COLOR_1", false},      {"COLOR", false},      {"JOINTS_1", false},     {"WEIGHTS_1", false},
        {"POSITION_1", false},   {"NORMAL_0", false},   {"TANGENT_1", false},    {"TEXCOORD", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vokra_renderer::gltf::GltfioTakesAttribute(c.name), c.taken) << c.name;
}

// The sizes that ImageMagick reads from the images it writes, whatever the format's variant.
TEST(ReadImageSize, AsImageMagickReadsThem) {
    vokra::test::AssetTempDir dir;
    // The output name must stay the last word, because the loop cuts it off at the last space. No
    // image is square, so swapped width and height would show, and sizes such as 300, 2049 and
    // 16000 need more than one byte.
    const char* const variants[] = {
        "-size 37x19 xc:red a.png",
        "-size 37x19 xc:red -interlace PNG b.png",
        "-size 300x7 xc:black -depth 1 -type bilevel c.png",
        "-size 3x2049 xc:gray -depth 16 d.png",
        "-size 37x19 xc:red e.jpg",
        "-size 37x19 xc:red -interlace JPEG f.jpg",
        "-size 640x3 xc:blue -set comment hello -sampling-factor 2x2 g.jpg",
        "-size 1x16000 xc:white -colorspace Gray h.jpg",
    };
    for (const char* variant : variants) {
        const std::string file = std::string(variant).substr(std::string(variant).rfind(' ') + 1);
        // convert runs inside the temporary directory, so the bare file name lands there.
        const vokra::test::ChildResult converted =
            vokra::test::RunShellCommand("cd '" + dir.Root().string() + "' && convert " + variant);
        ASSERT_TRUE(converted.exited && converted.exitCode == 0) << variant << ": " << converted.err;
        const std::string identified =
            vokra::test::RunShellCommand("identify -format '%w %h' '" + dir.Path(file).string() + "'").out;
        const std::vector<unsigned char> bytes = vokra::test::ReadWholeFileBytes(dir.Path(file));
        ImageSize size;
        ASSERT_TRUE(ReadImageSize(bytes.data(), bytes.size(), size)) << variant;
        EXPECT_EQ(std::to_string(size.width) + " " + std::to_string(size.height), identified) << variant;
    }
}

TEST(ReadImageSize, NoSizeWithout) {
    // The shortest header that gives a size: 8 signature bytes, chunk length, chunk type, then
    // big-endian width 0 0 1 0 = 256 and height 0 0 2 0 = 512, 24 bytes in all.
    const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                            0, 0, 1, 0, 0, 0, 2, 0};
    std::vector<unsigned char> otherChunkFirst = png;
    // Byte 12 is the first letter of the chunk type, so the first chunk is no longer IHDR.
    otherChunkFirst[12] = 't';
    // 23 bytes: the last byte of the height is gone.
    const std::vector<unsigned char> truncated(png.begin(), png.end() - 1);
    // SOI, an APP0 segment of 4 bytes, then the scan with no frame header before it.
    const std::vector<unsigned char> scanFirst = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xDA, 0, 2};
    const std::vector<unsigned char> bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0};
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        bool read;
    } cases[] = {
        {"a whole PNG header", png, true},   {"a chunk before IHDR", otherChunkFirst, false},
        {"a header cut short", truncated, false}, {"a JPEG scan before any frame", scanFirst, false},
        {"a BMP", bmp, false},              {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        ImageSize size;
        EXPECT_EQ(ReadImageSize(c.bytes.data(), c.bytes.size(), size), c.read) << c.name;
        // Only a successful read says anything about the size, so refused inputs are not checked
        // for one.
        if (c.read) {
            EXPECT_TRUE(size.width == 256 && size.height == 512) << c.name;
        }
    }
}

}  // namespace
