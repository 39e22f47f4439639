/*
 * Checks the GLB bytes that BuildGlbFromMeshSections makes from mesh sections, and what
 * WriteGlbToFile leaves on disk. One test compares a triangle byte for byte with a container
 * written out by hand. Others read chunk lengths with U32At, cut the JSON out with JsonOf and
 * search it for fragments, so they depend on the exact key order and number format. The offsets
 * follow the container: a 12-byte header, an 8-byte chunk header, JSON from byte 20, a second
 * 8-byte chunk header, then binary data at 28 plus the JSON chunk length.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "support/whole_file.h"
#include "vokra_renderer/glb_writer.h"

namespace {

using vokra_renderer::BuildGlbFromMeshSections;
using vokra_renderer::MeshSection;

// Puts a little-endian value together by shifts, so neither host byte order nor alignment matters.
// There is no bounds check: the caller must know that at + 3 lies inside b.
uint32_t U32At(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

// Takes the JSON chunk length from byte 12 and the text from byte 20, then drops the trailing
// padding spaces. The buffer must hold at least the headers and that chunk, so callers may not
// pass an empty result.
std::string JsonOf(const std::vector<unsigned char>& glb) {
    const uint32_t length = U32At(glb, 12);
    std::string json(reinterpret_cast<const char*>(glb.data()) + 20, length);
    return json.substr(0, json.find_last_not_of(' ') + 1);
}

// The lengths follow from the data: 3 vertices of 3 floats are 36 bytes, 3 indices of 4 bytes are
// 12, and the buffer is their sum, 48.
const char* const kTriangleJson =
    R"({"asset":{"version":"2.0","generator":"vokra_renderer"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,0.5,1],"metallicFactor":0,"roughnessFactor":0.5},"doubleSided":true}],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR"}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12}],"buffers":[{"byteLength":48}]})";

void Append(std::vector<unsigned char>& bytes, const std::vector<unsigned char>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

TEST(GlbWriter, OneTriangleIsByteExact) {
    std::vector<unsigned char> expected;
    // Little-endian lengths: 0x02c8 is 712, the whole file, and 0x027c is 636, the JSON chunk with
    // its padding.
    Append(expected, {'g', 'l', 'T', 'F', 2, 0, 0, 0, 0xc8, 0x02, 0, 0, 0x7c, 0x02, 0, 0, 'J', 'S', 'O', 'N'});
    // Stops here if the text was edited without its length: the copy below and the lengths in the
    // headers rely on 633.
    ASSERT_EQ(std::strlen(kTriangleJson), 633u);
    expected.insert(expected.end(), kTriangleJson, kTriangleJson + 633);
    // Three spaces bring 633 up to 636, the next multiple of 4; 48 is the length of the binary
    // chunk.
    Append(expected, {' ', ' ', ' ', 48, 0, 0, 0, 'B', 'I', 'N', 0});
    Append(expected, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                 // (0, 0, 0)
                      0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0,           // (1, 0, 0)
                      0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0,           // (0, 1, 0)
                      0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});               // 0, 1, 2
    // 12 + 8 + 636 + 8 + 48 = 712.
    ASSERT_EQ(expected.size(), 712u);
    EXPECT_EQ(BuildGlbFromMeshSections({vokra::test::TriangleSection()}), expected);
}

// Normals in the first section take an accessor and a buffer view of their own, which moves every
// later number: the first section uses 0, 1 and 2, the second 3 and 4. The bytes run 36 + 36 + 12
// = 84 for the first section and 36 + 12 more for the second, 132 in all.
TEST(GlbWriter, SectionWithNormalsFirst) {
    MeshSection first = vokra::test::TriangleSection();
    first.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    first.hasNormals = true;
    const std::vector<unsigned char> glb = BuildGlbFromMeshSections({first, vokra::test::TriangleSection()});
    const std::string json = JsonOf(glb);
    const char* const fragments[] = {
        R"("primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"material":0},{"attributes":{"POSITION":3},"indices":4,"material":1}])",
        R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3"},{"bufferView":2,"componentType":5125,"count":3,"type":"SCALAR"},{"bufferView":3,)",
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":36},{"buffer":0,"byteOffset":72,"byteLength":12},{"buffer":0,"byteOffset":84,"byteLength":36},{"buffer":0,"byteOffset":120,"byteLength":12}])",
        R"("buffers":[{"byteLength":132}]})",
    };
    for (const char* fragment : fragments) EXPECT_NE(json.find(fragment), std::string::npos) << fragment << "\n" << json;
    const size_t jsonChunk = U32At(glb, 12);
    EXPECT_EQ(U32At(glb, 20 + jsonChunk), 132u);
    float normalZ = 0;
    // Binary data starts at 28 + jsonChunk; 36 skips the first section's positions and 8 the x and
    // y of its first normal. memcpy reads the float whatever its alignment.
    std::memcpy(&normalZ, glb.data() + 28 + jsonChunk + 36 + 8, 4);
    EXPECT_EQ(normalZ, 1.0f);
}

// One input with the JSON fragments its output must contain. An empty fragment list means that the
// writer must return no bytes at all.
struct LayoutCase {
    const char* name;
    std::vector<MeshSection> sections;
    std::vector<const char*> fragments;
};

std::vector<LayoutCase> LayoutCases() {
    MeshSection noIndices;
    noIndices.positions = {1, 2, 3};
    MeshSection noPositions;
    noPositions.indices = {0, 1, 2};
    // Normals are filled in but hasNormals stays false, so the output must have the 48-byte buffer
    // of a section without normals.
    MeshSection unflagged = vokra::test::TriangleSection();
    unflagged.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    // Seven floats make two whole vertices. The accessor counts 2 and its bounds leave out the 9,
    // yet all 28 bytes are written, so the indices start at byte 28.
    MeshSection sevenFloats;
    sevenFloats.positions = {1, 5, -2, -1, 3, 4, 9};
    sevenFloats.indices = {0, 1, 1};
    MeshSection oneVertex;
    oneVertex.positions = {0.25f, -0.5f, 3};
    oneVertex.indices = {0, 0, 0};
    MeshSection trailing = vokra::test::TriangleSection();
    trailing.indices.insert(trailing.indices.end(), {2, 1});
    MeshSection twoIndices = vokra::test::TriangleSection();
    twoIndices.indices = {0, 1};
    MeshSection twoFloats;
    twoFloats.positions = {1, 2};
    twoFloats.indices = {0, 0, 0};
    MeshSection material = vokra::test::TriangleSection();
    material.metallic = 0.1f;
    material.roughness = 1;
    // Negative zero must keep its sign, and the largest float must come out in full. Nine
    // significant digits are enough to read any float back exactly, which is also why 0.1f appears
    // as 0.100000001.
    material.baseColor[0] = -0.0f;
    material.baseColor[3] = 3.40282347e+38f;
    return {
        {"skipped first", {noIndices, vokra::test::TriangleSection()},
         {R"("primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}])", R"("buffers":[{"byteLength":48}])"}},
        {"normals without the flag", {unflagged}, {R"({"attributes":{"POSITION":0},"indices":1,)", R"("buffers":[{"byteLength":48}])"}},
        {"seven floats", {sevenFloats},
         {R"("count":2,"type":"VEC3","min":[-1,3,-2],"max":[1,5,4]})", R"("byteOffset":0,"byteLength":28})",
          R"("byteOffset":28,"byteLength":12})"}},
        {"one vertex", {oneVertex}, {R"("min":[0.25,-0.5,3],"max":[0.25,-0.5,3])"}},
        {"material numbers", {material},
         {R"("baseColorFactor":[-0,0.5,0.5,3.40282347e+38],"metallicFactor":0.100000001,"roughnessFactor":1})"}},
        {"only unwritable", {noIndices, noPositions}, {}},
        // A section holds whole triangles for every reader: the rest of its indices is not written.
        {"two trailing indices", {trailing},
         {R"("componentType":5125,"count":3,"type":"SCALAR"})", R"("byteOffset":36,"byteLength":12})"}},
        {"no whole triangle or vertex", {twoIndices, twoFloats}, {}},
    };
}

TEST(GlbWriter, LayoutCases) {
    for (const LayoutCase& c : LayoutCases()) {
        const std::vector<unsigned char> glb = BuildGlbFromMeshSections(c.sections);
        // An empty result has no header, so it must not reach JsonOf or U32At.
        if (c.fragments.empty()) {
            EXPECT_TRUE(glb.empty()) << c.name;
            continue;
        }
        // 28 bytes are the file header and two chunk headers, the least that the reads below need.
        ASSERT_GE(glb.size(), 28u) << c.name;
        const std::string json = JsonOf(glb);
        for (const char* fragment : c.fragments) EXPECT_NE(json.find(fragment), std::string::npos) << c.name << ": " << fragment << "\n" << json;
        // Container invariants: JSON chunk a multiple of 4 padded with spaces, buffer length = BIN chunk.
        const uint32_t jsonChunk = U32At(glb, 12);
        EXPECT_EQ(jsonChunk % 4, 0u) << c.name;
        for (size_t i = json.size(); i < jsonChunk; ++i) EXPECT_EQ(glb[20 + i], ' ') << c.name;
        // Byte 8 holds the length of the whole file, headers included.
        EXPECT_EQ(U32At(glb, 8), glb.size()) << c.name;
        const uint32_t binChunk = U32At(glb, 20 + jsonChunk);
        EXPECT_NE(json.find("\"buffers\":[{\"byteLength\":" + std::to_string(binChunk) + "}]"), std::string::npos) << c.name;
        EXPECT_EQ(28 + jsonChunk + binChunk, glb.size()) << c.name;
    }
    EXPECT_TRUE(BuildGlbFromMeshSections({}).empty());
}

// The reference bytes are built before the locale object exists. Under a decimal comma, a number
// printed through the C locale would become 0,100000001 and break the JSON.
TEST(GlbWriter, NumbersIgnoreTheCLocale) {
    vokra::test::AssetTempDir dir;
    MeshSection s = vokra::test::TriangleSection();
    s.metallic = 0.1f;
    const std::vector<unsigned char> inC = BuildGlbFromMeshSections({s});
    vokra::test::DecimalCommaLocale locale(dir.Root());
    // Without an active comma locale the comparison would pass and prove nothing.
    ASSERT_TRUE(locale.Active());
    EXPECT_EQ(BuildGlbFromMeshSections({s}), inC);
    EXPECT_NE(JsonOf(inC).find("\"metallicFactor\":0.100000001,\"roughnessFactor\":0.5}"), std::string::npos);
}

TEST(GlbWriter, MismatchedNormalsAreAnAssertionAndLeftOut) {
    vokra::test::AssertionRecorder recorder;
    MeshSection s = vokra::test::TriangleSection();
    s.hasNormals = true;
    s.normals = {0, 0, 1};
    const std::vector<unsigned char> glb = BuildGlbFromMeshSections({s});
    // The messages are counted before the next build, so the single one belongs to the section
    // with 3 normal floats for 9 position floats.
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0], "MeshSection.hasNormals is set but normals do not match positions");
    EXPECT_EQ(glb, BuildGlbFromMeshSections({vokra::test::TriangleSection()}));
}

TEST(GlbWriter, WriteToFile) {
    vokra::test::AssetTempDir dir;
    const std::string path = dir.Path("triangle.glb").string();
    ASSERT_TRUE(vokra_renderer::WriteGlbToFile(path.c_str(), {vokra::test::TriangleSection()}));
    EXPECT_EQ(vokra::test::ReadWholeFileBytes(path), BuildGlbFromMeshSections({vokra::test::TriangleSection()}));

    // Nothing to write: false, and the file keeps what it had.
    EXPECT_FALSE(vokra_renderer::WriteGlbToFile(path.c_str(), {}));
    // 712 is the size of the triangle file written above; a writer that opened the path before
    // finding nothing to write would have truncated it to 0.
    EXPECT_EQ(vokra::test::ReadWholeFileBytes(path).size(), 712u);

    const std::string missingDir = dir.Path("no/such/dir/x.glb").string();
    EXPECT_FALSE(vokra_renderer::WriteGlbToFile(missingDir.c_str(), {vokra::test::TriangleSection()}));
    // A failed write must not create the parent directories either.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("no")));
    EXPECT_FALSE(vokra_renderer::WriteGlbToFile(nullptr, {vokra::test::TriangleSection()}));
}

// A full device makes the close fail after the bytes were accepted into the stream's buffer.
TEST(GlbWriter, WriteToFullDeviceFails) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(vokra_renderer::WriteGlbToFile("/dev/full", {vokra::test::TriangleSection()}));
}

}  // namespace
