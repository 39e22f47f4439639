/*
 * Writes small binary and text STL files into a temporary directory, reads them back with
 * ReadStlFromFile and checks both the sections that come out and what was logged meanwhile.
 * BinaryStl builds the binary files in memory from a flat list of corners, and CubeCorners
 * supplies the cube that several tests share. A log capture has to be alive before the read it
 * watches, since the tests tell a quiet empty result from a refused file by the captured records
 * alone. The cube test also runs the admesh command, so that tool must be on the path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "vokra_renderer/stl_reader.h"

namespace {

using vokra_renderer::MeshSection;
using vokra_renderer::ReadStlFromFile;

// Appends the float as it lies in memory. STL is little-endian, so the bytes are right on a
// little-endian host, while the triangle count in BinaryStl is put in order by shifts.
void PutFloat(std::vector<unsigned char>& bytes, float value) {
    unsigned char b[4];
    std::memcpy(b, &value, 4);
    bytes.insert(bytes.end(), b, b + 4);
}

// A binary STL of the given triangles (9 floats each), with the header's count given or taken
// from the triangles.
std::vector<unsigned char> BinaryStl(const std::vector<float>& corners, int64_t headerCount = -1) {
    // The header begins with "ss", so it can't be taken for the "solid" that opens a text STL.
    std::vector<unsigned char> bytes(80, 's');
    // The 64-bit parameter leaves -1 free to mean "count the triangles" while 0xffffffff can still
    // be passed as a real header count.
    const uint32_t count = headerCount >= 0 ? static_cast<uint32_t>(headerCount) : static_cast<uint32_t>(corners.size() / 9);
    // Low byte first: 12 triangles give 12, 0, 0, 0.
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(count >> (8 * k)));
    // Testing t + 8 rather than subtracting from the size keeps an empty list from wrapping round,
    // and skips a tail of fewer than nine floats.
    for (size_t t = 0; t + 8 < corners.size(); t += 9) {
        // The facet normal is left zero. With the corners and the two attribute bytes below, a
        // facet takes 12 + 36 + 2 = 50 bytes.
        for (int k = 0; k < 3; ++k) PutFloat(bytes, 0.0f);
        for (size_t k = 0; k < 9; ++k) PutFloat(bytes, corners[t + k]);
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

// Undoes the indexing: three floats for each index, in index order, so a corner shared by several
// triangles is repeated as STL needs it.
std::vector<float> CubeCorners() {
    const MeshSection box = vokra::test::BoxSection(1);
    std::vector<float> corners;
    for (int index : box.indices) {
        for (size_t k = 0; k < 3; ++k) corners.push_back(box.positions[3 * static_cast<size_t>(index) + k]);
    }
    return corners;
}

TEST(ReadStlFromFile, BinaryCube) {
    vokra::test::AssetTempDir dir;
    const std::vector<unsigned char> bytes = BinaryStl(CubeCorners());
    // 80 header bytes and 4 count bytes, then 12 facets: 684 bytes in all.
    ASSERT_EQ(bytes.size(), 84u + 12 * 50);
    vokra::test::WriteBytes(dir.Path("cube.stl"), bytes);
    vokra::test::LogCapture sink;
    const std::vector<MeshSection> sections = ReadStlFromFile(dir.Path("cube.stl").c_str());
    EXPECT_TRUE(sink.Records().empty());
    ASSERT_EQ(sections.size(), 1u);
    const MeshSection& s = sections[0];
    // The file holds 36 separate corners. 24 floats are 8 vertices, so the reader has merged equal
    // corners.
    EXPECT_EQ(s.positions.size(), 24u);
    EXPECT_EQ(s.indices.size(), 36u);
    EXPECT_FALSE(s.hasNormals);
    EXPECT_TRUE(s.normals.empty());
    EXPECT_EQ(std::vector<float>(s.baseColor, s.baseColor + 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(s.roughness, 0.5f);
    const std::vector<float> corners = CubeCorners();
    // Compared through the indices, so the order of the merged vertices is free but the order of
    // triangles and of corners within them is not.
    for (size_t c = 0; c < s.indices.size(); ++c) {
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(s.positions[3 * static_cast<size_t>(s.indices[c]) + k], corners[3 * c + k]);
    }

    // admesh, an independent STL tool, reads the same file as 12 facets and writes it as ASCII,
    // which we read as the same mesh.
    const std::string ascii = dir.Path("cube_ascii.stl").string();
    // Error output is folded into the captured text, so a failed run shows its reason in the
    // assertion message.
    const vokra::test::ChildResult admesh = vokra::test::RunShellCommand(
        "admesh --write-ascii-stl='" + ascii + "' '" + dir.Path("cube.stl").string() + "' 2>&1");
    const std::string& out = admesh.out;
    ASSERT_EQ(admesh.exitCode, 0) << out;
    // Matches admesh's column spacing exactly, so a different report layout fails here even with
    // the right count.
    EXPECT_NE(out.find("Number of facets                 :    12                  12"), std::string::npos) << out;
    const std::vector<MeshSection> fromAscii = ReadStlFromFile(ascii.c_str());
    ASSERT_EQ(fromAscii.size(), 1u);
    EXPECT_EQ(fromAscii[0].positions, s.positions);
    EXPECT_EQ(fromAscii[0].indices, s.indices);
}

TEST(ReadStlFromFile, AsciiMergesEqualCorners) {
    vokra::test::AssetTempDir dir;
    // The second facet has CRLF line ends, no indentation, a negative zero and an exponent. Its
    // corner "-0 0 0" must merge with vertex 0 and "0 1 0" with vertex 2, so six corners leave
    // four vertices.
    vokra::test::WriteText(dir.Path("a.stl"),
                           "solid two\n"
                           "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n"
                           "      vertex 0 1 0\n    endloop\n  endfacet\n"
                           "facet normal 0 0 1\r\nouter loop\r\nvertex -0 0 0\r\nvertex 0 1 0\r\nvertex -1 1.5e0 0\r\n"
                           "endloop\r\nendfacet\r\nendsolid two\n");
    const std::vector<MeshSection> sections = ReadStlFromFile(dir.Path("a.stl").c_str());
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 1.5f, 0}));
    EXPECT_EQ(sections[0].indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
}

TEST(ReadStlFromFile, Failures) {
    EXPECT_TRUE(ReadStlFromFile(nullptr).empty());
    vokra::test::AssetTempDir dir;
    const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    std::vector<unsigned char> truncated = BinaryStl(CubeCorners());
    // 683 bytes, one less than the 12 facets in the header need.
    truncated.resize(truncated.size() - 1);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::string warning;  // empty: no message
    };
    const auto text = [](const std::string& t) { return std::vector<unsigned char>(t.begin(), t.end()); };
    const std::vector<Case> cases = {
        {"two solids", text("solid a\n" + facet + "endsolid a\nsolid b\n" + facet + "endsolid b\n"), "has multiple solids; unsupported."},
        {"empty file", {}, ""},
        {"solid without facets", text("solid empty\nendsolid empty\n"), ""},
        // A header that counts four billion triangles in a short file: not binary, and nothing is
        // sized from the count.
        {"huge count", BinaryStl(CubeCorners(), 0xffffffffll), "failed to read"},
        {"truncated binary", truncated, "failed to read"},
        {"bad coordinate", text("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 zero 0\n"), "bad coordinate in line 4"},
        {"four corners", text("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\n"),
         "'vertex' outside a facet of three corners in line 7"},
        {"two corners", text("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 0 0 0\nendloop\nendfacet\n"),
         "facet without three corners in line 7"},
        // Corners that cannot be drawn are refused, as model import refuses them.
        {"binary NaN", BinaryStl({0, 0, 0, 1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0}),
         "a vertex coordinate is not finite"},
        {"binary infinity", BinaryStl({0, 0, 0, -std::numeric_limits<float>::infinity(), 0, 0, 0, 1, 0}),
         "a vertex coordinate is not finite"},
        {"text NaN", text("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex nan 0 0\nvertex 0 1 0\n"
                          "endloop\nendfacet\nendsolid x\n"),
         "a vertex coordinate is not finite"},
        {"text overflow", text("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1e39 0 0\nvertex 0 1 0\n"
                               "endloop\nendfacet\nendsolid x\n"),
         "bad coordinate in line 5"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Path("f.stl").string();
        vokra::test::WriteBytes(path, c.bytes);
        // Made anew for each case, so the records hold that case's messages only.
        vokra::test::LogCapture sink;
        EXPECT_TRUE(ReadStlFromFile(path.c_str()).empty()) << c.name;
        if (c.warning.empty()) {
            EXPECT_TRUE(sink.Records().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sink.Records().size(), 1u) << c.name;
        EXPECT_EQ(sink.Records()[0].channel, vokra::LogChannel::Warning) << c.name;
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(sink.Records()[0].message.rfind("ReadStlFromFile: ", 0), 0u) << sink.Records()[0].message;
        EXPECT_NE(sink.Records()[0].message.find(c.warning), std::string::npos) << sink.Records()[0].message;
    }

    vokra::test::LogCapture sink;
    const std::string missing = dir.Path("missing.stl").string();
    EXPECT_TRUE(ReadStlFromFile(missing.c_str()).empty());
    ASSERT_EQ(sink.Records().size(), 1u);
    // The whole message is compared, with the path in quotes and the newline at its end.
    EXPECT_EQ(sink.Records()[0].message, "ReadStlFromFile: failed to read '" + missing + "': File not found\n");
}

}  // namespace
