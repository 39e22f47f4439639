/*
 * Exercises ReadGlbFromFile from end to end: a test builds a glTF or GLB in memory, writes it to a
 * temporary folder, reads it back, and compares the sections and the exact log lines. Most
 * documents share one quad buffer, which Put and QuadBuffer lay out as bytes, Gltf and Embedded
 * wrap in JSON, and QuadGlb puts in a binary container. A LogCapture is set up just before a read,
 * so its records belong to that read, and the record count is asserted before a record is indexed.
 * The compressed tests need gltfpack and draco_transcoder on the shell's path, and the last test
 * also calls PrepareForRenderer directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "support/base64.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/whole_file.h"
#include "vokra_renderer/glb_reader.h"
#include "vokra_renderer/glb_writer.h"
#include "vokra_renderer/gltf_for_renderer.h"

namespace {

using vokra_renderer::MeshSection;
using vokra_renderer::ReadGlbFromFile;
using vokra::test::Base64;

// Appends the values as raw bytes in the machine's own byte order, which matches the little-endian
// data of glTF only on a little-endian machine. Callers name T explicitly, because a list such as
// {0, 1, 2} would otherwise be deduced as int and give the wrong element size.
template <typename T>
void Put(std::vector<unsigned char>& bytes, std::initializer_list<T> values) {
    for (T v : values) {
        unsigned char b[sizeof(T)];
        // The copy through memcpy reads the value's bytes without breaking the aliasing rules, for
        // floats and integers alike.
        std::memcpy(b, &v, sizeof(T));
        bytes.insert(bytes.end(), b, b + sizeof(T));
    }
}

// One buffer of 4 vertices (48 bytes at 0), 4 normals of length 2 (48 bytes at 48) and the
// unsigned short indices 0 1 2 0 2 3 (12 bytes at 96), with accessors 0 positions, 1 normals,
// 2 indices, 3 the first two normals only.
std::vector<unsigned char> QuadBuffer() {
    std::vector<unsigned char> b;
    Put<float>(b, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    // The length of 2 makes stored normals distinguishable from renormalised ones: ExpectSections
    // looks for 2 where no transform applies and for 1 where a node has one.
    Put<float>(b, {0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 2});
    Put<uint16_t>(b, {0, 1, 2, 0, 2, 3});
    return b;
}

// The views cover the 108 bytes without gaps: 48 + 48 + 12. Accessor 3 reuses the normals' view
// with a count of 2, so it serves both as normals too short for four vertices and as an indices
// accessor of the wrong type. The text ends without a comma, which Gltf adds.
const char* const kQuadViews =
    R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":48},{"buffer":0,"byteOffset":96,"byteLength":12}],)"
    R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},{"bufferView":1,"componentType":5126,"count":4,"type":"VEC3"},)"
    R"({"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"},{"bufferView":1,"componentType":5126,"count":2,"type":"VEC3"}])";

// Puts the caller's top-level members behind the shared buffer, views and accessors. The text in
// rest carries neither a leading comma nor the closing brace, and must not define buffers, views
// or accessors again. The byte length is fixed at 108, so the URI has to lead to the bytes of
// QuadBuffer.
std::string Gltf(const std::string& rest, const std::string& bufferUri) {
    return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":108,"uri":")" + bufferUri + R"("}],)" + kQuadViews + "," + rest + "}";
}

// The buffer travels inside the JSON as a data URI, so the document needs no second file beside
// it.
std::string Embedded(const std::string& rest) {
    return Gltf(rest, "data:application/octet-stream;base64," + Base64(QuadBuffer()));
}

// What one section must hold after reading. Normals are not listed by value: ExpectSections checks
// their count and their length.
struct ExpectedSection {
    std::vector<float> positions;
    std::vector<int> indices;
    bool hasNormals;
    // Six values in a fixed order: indices 0 to 3 are compared with the base colour, 4 with
    // metallic and 5 with roughness.
    std::vector<float> color;  // base colour, metallic, roughness
};

// One document and the sections it must give, in order. An empty list means that nothing is read
// from it, and also that no message is logged.
struct DocumentCase {
    const char* name;
    std::string json;
    std::vector<ExpectedSection> sections;
};

// The positions of QuadBuffer as the reader must return them when no node moves them.
const std::vector<float> kQuad = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
// What a section gets when its primitive names no material, or a material without a
// metallic-roughness block. It differs from the glTF defaults of 1 throughout, which apply once
// the block is there, even if it is empty.
const std::vector<float> kDefaultMaterial = {0.5f, 0.5f, 0.5f, 1, 0, 0.5f};

// The documents are built on each call from one quad primitive with normals and indices, or from
// variations of it. Two of the names are compared as text by the checking code, so renaming those
// cases changes what is expected of them.
std::vector<DocumentCase> DocumentCases() {
    const std::string primitive = R"({"attributes":{"POSITION":0,"NORMAL":1},"indices":2})";
    const std::string mesh = R"("meshes":[{"primitives":[)" + primitive + "]}]";
    // Corners by hand: scale 2 and then a move of 1 along z takes (1, 1, 0) to (2, 2, 1). A matrix
    // is stored by columns, so its elements 12 to 14 are the move (0, 3, 0), and under a parent at
    // x = 5 the origin lands on (5, 3, 0). The quarter turn takes (1, 0, 0) to (0, 1, 0). Without
    // an indices accessor the vertices are numbered in order, 0 1 2 3.
    return {
        {"meshes without nodes", Embedded(mesh), {{kQuad, {0, 1, 2, 0, 2, 3}, true, kDefaultMaterial}}},
        {"no indices", Embedded(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}])"),
         {{kQuad, {0, 1, 2, 3}, false, kDefaultMaterial}}},
        {"triangle strip and lines give nothing",
         Embedded(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":5},{"attributes":{"POSITION":0},"mode":1}]}])"), {}},
        {"no position gives nothing", Embedded(R"("meshes":[{"primitives":[{"attributes":{"NORMAL":1}}]}])"), {}},
        {"short normals are left out", Embedded(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":3}}]}])"),
         {{kQuad, {0, 1, 2, 3}, false, kDefaultMaterial}}},
        {"node scale and translation",
         Embedded(mesh + R"(,"nodes":[{"mesh":0,"scale":[2,2,2],"translation":[0,0,1]}])"),
         {{{0, 0, 1, 2, 0, 1, 2, 2, 1, 0, 2, 1}, {0, 1, 2, 0, 2, 3}, true, kDefaultMaterial}}},
        {"two nodes share a mesh; a child composes with its parent",
         Embedded(mesh + R"(,"nodes":[{"mesh":0},{"translation":[5,0,0],"children":[2]},{"mesh":0,"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,3,0,1]}])"),
         {{kQuad, {0, 1, 2, 0, 2, 3}, true, kDefaultMaterial},
          {{5, 3, 0, 6, 3, 0, 6, 4, 0, 5, 4, 0}, {0, 1, 2, 0, 2, 3}, true, kDefaultMaterial}}},
        {"rotation a quarter turn about z",
         Embedded(mesh + R"(,"nodes":[{"mesh":0,"rotation":[0,0,0.70710678,0.70710678]}])"),
         {{{0, 0, 0, 0, 1, 0, -1, 1, 0, -1, 0, 0}, {0, 1, 2, 0, 2, 3}, true, kDefaultMaterial}}},
        {"material factors",
         Embedded(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],)"
                  R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.1,0.2,0.3,0.4],"metallicFactor":0.7,"roughnessFactor":0.25}}])"),
         {{kQuad, {0, 1, 2, 3}, false, {0.1f, 0.2f, 0.3f, 0.4f, 0.7f, 0.25f}}}},
        {"empty metallic-roughness block gives the glTF defaults",
         Embedded(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],"materials":[{"pbrMetallicRoughness":{}}])"),
         {{kQuad, {0, 1, 2, 3}, false, {1, 1, 1, 1, 1, 1}}}},
        {"material without the block",
         Embedded(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],"materials":[{"emissiveFactor":[1,0,0]}])"),
         {{kQuad, {0, 1, 2, 3}, false, kDefaultMaterial}}},
        {"a bad primitive is dropped, the good one kept",
         Embedded(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":3},{"attributes":{"POSITION":0}}]}])"),
         {{kQuad, {0, 1, 2, 3}, false, kDefaultMaterial}}},
    };
}

// Compares sections pairwise by position in the list, so the reader's order counts. A failed
// ASSERT returns from this helper alone and the calling test goes on, which is why the name is
// added to each check.
void ExpectSections(const std::vector<MeshSection>& sections, const std::vector<ExpectedSection>& expected, const char* name) {
    // The sizes have to agree before the loop, since it indexes both lists with the same i.
    ASSERT_EQ(sections.size(), expected.size()) << name;
    for (size_t i = 0; i < sections.size(); ++i) {
        const MeshSection& s = sections[i];
        const ExpectedSection& e = expected[i];
        ASSERT_EQ(s.positions.size(), e.positions.size()) << name;
        // A small tolerance is needed because the rotated case goes through 0.70710678, which is
        // not the exact root of one half.
        for (size_t k = 0; k < s.positions.size(); ++k) EXPECT_NEAR(s.positions[k], e.positions[k], 1e-6f) << name << " " << k;
        EXPECT_EQ(s.indices, e.indices) << name;
        EXPECT_EQ(s.hasNormals, e.hasNormals) << name;
        if (s.hasNormals) {
            // One normal for each vertex: both lists hold three floats per vertex, so their sizes
            // must match.
            ASSERT_EQ(s.normals.size(), s.positions.size()) << name;
            // Transformed normals are unit; untransformed ones stay as stored.
            const float expectedLength = name == std::string("meshes without nodes") ? 2.0f : 1.0f;
            // Steps through whole triples; the test on k + 2 keeps the last read inside the list.
            for (size_t k = 0; k + 2 < s.normals.size(); k += 3) {
                EXPECT_NEAR(std::hypot(s.normals[k], s.normals[k + 1], s.normals[k + 2]), expectedLength, 1e-6f) << name;
            }
        }
        // This and the next two lines read e.color[0] to e.color[5], so an expected section needs
        // all six values.
        for (size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s.baseColor[k], e.color[k]) << name;
        EXPECT_FLOAT_EQ(s.metallic, e.color[4]) << name;
        EXPECT_FLOAT_EQ(s.roughness, e.color[5]) << name;
    }
}

// Runs the table through one file name that is rewritten for each case, with a fresh capture each
// time so that messages cannot carry over.
TEST(ReadGlb, DocumentCases) {
    vokra::test::AssetTempDir dir;
    for (const DocumentCase& c : DocumentCases()) {
        vokra::test::WriteText(dir.Path("doc.gltf"), c.json);
        vokra::test::LogCapture sink;
        ExpectSections(ReadGlbFromFile(dir.Path("doc.gltf").c_str()), c.sections, c.name);
        // One case in the table expects a message and still expects a section: losing a primitive
        // is reported but does not cost the rest of the mesh.
        const bool dropped = c.name == std::string("a bad primitive is dropped, the good one kept");
        ASSERT_EQ(sink.Records().size(), dropped ? 1u : 0u) << c.name << (sink.Records().empty() ? "" : sink.Records()[0].message);
        if (dropped) {
            // Accessor 3 holds float vectors, so it cannot serve as indices, and the message names
            // it by its number in the file.
            EXPECT_EQ(sink.Records()[0].message, "ReadGlb: primitive dropped: indices accessor 3 does not hold unsigned integer scalars.\n");
        }
    }
}

// A node chain as deep as the file makes it, each node one step along x: every node's world
// matrix is its parent's and its own, composed once.
TEST(ReadGlb, DeepNodeChains) {
    // A chain is described by its length and by which of its nodes carry the mesh.
    struct Case {
        const char* name;
        size_t depth;
        bool everyNodeDraws;  // else only the deepest node
    };
    // A reader that called itself once per level would need 100,000 nested calls for the first
    // chain. One that walked up to the root again for each drawing node would take about 200
    // million steps for the second, 20,000 * 20,001 / 2.
    const Case cases[] = {{"100,000 nodes, the deepest drawing", 100000, false},
                          {"20,000 nodes, each drawing", 20000, true}};
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        std::string nodes;
        for (size_t n = 0; n < c.depth; ++n) {
            // The deepest node draws in both cases. In the first it is the only one, so its single
            // section shows the whole chain's sum.
            const bool draws = c.everyNodeDraws || n + 1 == c.depth;
            // Node n names n + 1 as its child, except the last, which has none. For a depth of 2
            // with the deepest drawing, the text is
            // {"translation":[1,0,0],"children":[1]},{"translation":[1,0,0],"mesh":0}.
            nodes += std::string(n == 0 ? "" : ",") + R"({"translation":[1,0,0])" + (draws ? R"(,"mesh":0)" : "") +
                     (n + 1 < c.depth ? R"(,"children":[)" + std::to_string(n + 1) + "]" : "") + "}";
        }
        // The document has no scene, so the nodes are found from the node array itself.
        vokra::test::WriteText(dir.Path("chain.gltf"),
                               Embedded(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":2}]}],"nodes":[)" + nodes + "]"));
        const std::vector<MeshSection> sections = ReadGlbFromFile(dir.Path("chain.gltf").c_str());
        // The count is asserted first because the steps below are derived from the section's
        // index.
        ASSERT_EQ(sections.size(), c.everyNodeDraws ? c.depth : 1u) << c.name;
        for (size_t s = 0; s < sections.size(); ++s) {
            // Sections in the order of the node array: node n is n + 1 steps from the origin.
            const float steps = static_cast<float>(c.everyNodeDraws ? s + 1 : c.depth);
            std::vector<float> expected = kQuad;
            // Moves the x of each vertex and leaves y and z alone, as the nodes translate along x
            // only.
            for (size_t k = 0; k < expected.size(); k += 3) expected[k] += steps;
            // Exact equality is sound here: the coordinates are whole numbers up to 100,001, which
            // a float holds without rounding.
            ASSERT_EQ(sections[s].positions, expected) << c.name << " section " << s;
        }
    }
}

// Accessors, views and indices that point outside their data drop their primitive with one line.
TEST(ReadGlb, BadRangesDropThePrimitive) {
    // The views text ends with a comma and the accessors text is a bare array, since the document
    // puts the "accessors" key between them.
    struct Case {
        const char* name;
        std::string views;
        std::string accessors;
        std::string message;
    };
    // View 0 is the quad's positions and view 1 its indices. The normals are left out, so the
    // indices are accessor 1 here and not 2 as in kQuadViews.
    const std::string goodViews =
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":96,"byteLength":12}],)";
    // Four vectors of 12 bytes fill view 0 exactly, so a shift or a wider stride pushes the last
    // one out.
    const std::string position = R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"})";
    // Six unsigned shorts fill the 12 bytes of view 1.
    const std::string indices = R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"})";
    // How the ranges fail: the view ends at 100 + 48 = 148 of 108 bytes; the shifted accessor ends
    // at 4 + 48 = 52 of 48; with a stride of 16 the last vertex ends at 3 * 16 + 12 = 60 of 48.
    // The three float indices do fit their 12 bytes, so their type alone is wrong. The sparse
    // index is read from bytes 14 and 15 of the positions, the upper half of the float 1, which
    // gives 0x3F80 = 16256 where 4 elements exist.
    const std::vector<Case> cases = {
        {"view past its buffer", R"("bufferViews":[{"buffer":0,"byteOffset":100,"byteLength":48},{"buffer":0,"byteOffset":96,"byteLength":12}],)",
         "[" + position + "," + indices + "]", "buffer view 0 of accessor 0 lies outside its buffer"},
        {"accessor past its view", goodViews,
         R"([{"bufferView":0,"byteOffset":4,"componentType":5126,"count":4,"type":"VEC3"},)" + indices + "]",
         "accessor 0 reaches past the end of buffer view 0"},
        {"stride past its view",
         R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48,"byteStride":16},{"buffer":0,"byteOffset":96,"byteLength":12}],)",
         "[" + position + "," + indices + "]", "accessor 0 reaches past the end of buffer view 0"},
        {"index past the vertices", goodViews, R"([{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)" + indices + "]",
         "index 3 is outside its 3 vertices"},
        {"float indices", goodViews, "[" + position + R"(,{"bufferView":1,"componentType":5126,"count":3,"type":"SCALAR"}])",
         "indices accessor 1 does not hold unsigned integer scalars"},
        {"zeros far larger than the file", goodViews, R"([{"componentType":5126,"count":100000000,"type":"VEC3"},)" + indices + "]",
         "accessor 0 asks for 100000000 elements without data"},
        {"sparse index past the end", goodViews,
         R"([{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","sparse":{"count":1,"indices":{"bufferView":0,"componentType":5123,"byteOffset":14},"values":{"bufferView":0}}},)" +
             indices + "]",
         "sparse data of accessor 0 names an element past the end"},
    };
    vokra::test::AssetTempDir dir;
    // Ends with the comma after the buffers, so that a case's views can follow directly.
    const std::string buffer = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":108,"uri":"data:application/octet-stream;base64,)" +
                               Base64(QuadBuffer()) + R"("}],)";
    for (const Case& c : cases) {
        // The one primitive uses accessors 0 and 1, so dropping it leaves the file without
        // sections.
        vokra::test::WriteText(dir.Path("bad.gltf"), buffer + c.views + R"("accessors":)" + c.accessors +
                                                         R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})");
        vokra::test::LogCapture sink;
        EXPECT_TRUE(ReadGlbFromFile(dir.Path("bad.gltf").c_str()).empty()) << c.name;
        // Exactly one line per dropped primitive; the assertion also guards the index on the next
        // line.
        ASSERT_EQ(sink.Records().size(), 1u) << c.name;
        EXPECT_EQ(sink.Records()[0].message, "ReadGlb: primitive dropped: " + c.message + ".\n") << c.name;
    }
}

// Tightly packed floats and 32-bit indices are copied out as they lie, also from views that start
// at an odd byte; a 32-bit index of 2^31 or more names no vertex like any other too large one.
TEST(ReadGlb, PackedFloatsAndIndicesAtAnyAlignment) {
    // The single leading byte shifts what follows to odd offsets: positions at 1, good indices at
    // 49, bad indices at 73, and the end at 85. Loading these values through float or integer
    // pointers would be misaligned.
    std::vector<unsigned char> b = {7};
    Put<float>(b, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    Put<uint32_t>(b, {0, 1, 2, 0, 2, 3});
    // The third index has its top bit set and would turn negative if it were stored in an int
    // before the check.
    Put<uint32_t>(b, {0, 1, 0x80000000u});
    // The two primitives share their positions and differ in their indices, accessor 1 being the
    // good list and accessor 2 the one with the huge index.
    const std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":85,"uri":"data:application/octet-stream;base64,)" +
                             Base64(b) +
                             R"("}],"bufferViews":[{"buffer":0,"byteOffset":1,"byteLength":48},{"buffer":0,"byteOffset":49,"byteLength":24},)"
                             R"({"buffer":0,"byteOffset":73,"byteLength":12}],)"
                             R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
                             R"({"bufferView":1,"componentType":5125,"count":6,"type":"SCALAR"},{"bufferView":2,"componentType":5125,"count":3,"type":"SCALAR"}],)"
                             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1},{"attributes":{"POSITION":0},"indices":2}]}]})";
    vokra::test::AssetTempDir dir;
    vokra::test::WriteText(dir.Path("packed.gltf"), json);
    vokra::test::LogCapture sink;
    const std::vector<MeshSection> sections = ReadGlbFromFile(dir.Path("packed.gltf").c_str());
    // The first primitive survives and the second is dropped, so one section and one message are
    // expected from the same file.
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].positions, kQuad);
    // The 32-bit indices of the file arrive as the ints of the section, in unchanged order.
    EXPECT_EQ(sections[0].indices, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    ASSERT_EQ(sink.Records().size(), 1u);
    // The index is printed as the unsigned value of the file, 2147483648, and not as a negative
    // number.
    EXPECT_EQ(sink.Records()[0].message, "ReadGlb: primitive dropped: index 2147483648 is outside its 4 vertices.\n");
}

// Indices are checked as they come out of the unpacking, sparse substitutions included: what
// counts is each index as the section would hold it, and the first of those in order outside.
TEST(ReadGlb, SparseIndicesAreCheckedAsSubstituted) {
    // Six dense indices, of which the one at position element is replaced by value before the
    // check.
    struct Case {
        const char* name;
        std::vector<uint32_t> dense;
        uint16_t element;
        uint32_t value;
        std::vector<int> indices;  // empty: the primitive is dropped with the message
        const char* message;
    };
    // Case by case: replacing element 4 gives 0 1 2 0 7 3, which fails although the dense data is
    // good. Replacing element 5 turns the bad 9 into 3, so the file reads without a message.
    // Replacing element 0 gives 7 1 9 0 2 3, where both 7 and 9 lie outside and the earlier 7 is
    // the one reported.
    const std::vector<Case> cases = {
        {"a substitution outside", {0, 1, 2, 0, 2, 3}, 4, 7, {}, "index 7 is outside its 4 vertices"},
        {"a substitution in place of the one outside", {0, 1, 2, 0, 2, 9}, 5, 3, {0, 1, 2, 0, 2, 3}, nullptr},
        {"the first outside in order, not the highest", {0, 1, 9, 0, 2, 3}, 0, 7, {}, "index 7 is outside its 4 vertices"},
    };
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        // Positions (48 bytes), 32-bit indices (24 at 48), the sparse element (2 at 72) and value (4 at 76).
        std::vector<unsigned char> b;
        Put<float>(b, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
        // The values go in one at a time, because Put takes an initializer list and the dense
        // indices are a vector.
        for (const uint32_t index : c.dense) Put<uint32_t>(b, {index});
        // The zero after the element pads it from 2 to 4 bytes, so that the 32-bit value starts at
        // 76, a multiple of 4. The view at 72 covers just the element.
        Put<uint16_t>(b, {c.element, 0});
        Put<uint32_t>(b, {c.value});
        // The substitution belongs to the indices accessor: view 2 says which element is replaced
        // and view 3 with what.
        const std::string json =
            R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":80,"uri":"data:application/octet-stream;base64,)" + Base64(b) +
            R"("}],"bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":24},)"
            R"({"buffer":0,"byteOffset":72,"byteLength":2},{"buffer":0,"byteOffset":76,"byteLength":4}],)"
            R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
            R"({"bufferView":1,"componentType":5125,"count":6,"type":"SCALAR",)"
            R"("sparse":{"count":1,"indices":{"bufferView":2,"componentType":5123},"values":{"bufferView":3}}}],)"
            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})";
        vokra::test::WriteText(dir.Path("sparse.gltf"), json);
        vokra::test::LogCapture sink;
        const std::vector<MeshSection> sections = ReadGlbFromFile(dir.Path("sparse.gltf").c_str());
        // A null message marks the case that must be read; the refusal checks below the block are
        // skipped for it.
        if (c.message == nullptr) {
            ASSERT_EQ(sections.size(), 1u) << c.name;
            EXPECT_EQ(sections[0].indices, c.indices) << c.name;
            EXPECT_TRUE(sink.Records().empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(sections.empty()) << c.name;
        ASSERT_EQ(sink.Records().size(), 1u) << c.name;
        EXPECT_EQ(sink.Records()[0].message, std::string("ReadGlb: primitive dropped: ") + c.message + ".\n") << c.name;
    }
}

// Two primitives read the same 12 bytes of positions, first as unsigned bytes with a substitution
// and then as signed bytes without one, so the component type, the stride and the sparse data each
// show in the result.
TEST(ReadGlb, SparseAndNormalizedAccessors) {
    // Positions as normalised unsigned bytes padded to a stride of 4; the third vertex replaced by
    // sparse values, which have the accessor's component type.
    std::vector<unsigned char> b = {255, 0, 0, 9, 0, 255, 0, 9, 0, 0, 255, 9, 2, 51, 102, 153};
    // The sparse index and its three values sit behind the strided bytes, at 12 and 13, in views
    // of 1 and 3 bytes. The index byte is 2 and so names the third vertex.
    const std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":16,"uri":"data:application/octet-stream;base64,)" +
                             Base64(b) +
                             R"("}],"bufferViews":[{"buffer":0,"byteLength":12,"byteStride":4},{"buffer":0,"byteOffset":12,"byteLength":1},{"buffer":0,"byteOffset":13,"byteLength":3}],)"
                             R"("accessors":[{"bufferView":0,"componentType":5121,"normalized":true,"count":3,"type":"VEC3",)"
                             R"("sparse":{"count":1,"indices":{"bufferView":1,"componentType":5121},"values":{"bufferView":2}}},)"
                             R"({"bufferView":0,"componentType":5120,"normalized":true,"count":3,"type":"VEC3"}],)"
                             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}},{"attributes":{"POSITION":1}}]}]})";
    vokra::test::AssetTempDir dir;
    vokra::test::WriteText(dir.Path("s.gltf"), json);
    const std::vector<MeshSection> sections = ReadGlbFromFile(dir.Path("s.gltf").c_str());
    // The sections come in the order of the primitives, which the two comparisons below rely on.
    ASSERT_EQ(sections.size(), 2u);
    // An unsigned byte is divided by 255: 255 gives 1, and the sparse values 51, 102 and 153 give
    // 0.2, 0.4 and 0.6. The padding bytes of 9 must not show up anywhere.
    const std::vector<float> expected = {1, 0, 0, 0, 1, 0, 0.2f, 0.4f, 0.6f};
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(sections[0].positions[k], expected[k], 1e-6f) << k;
    // Signed bytes: 255 is -1, normalised to -1/127; the same bytes without sparse values.
    const std::vector<float> signedBytes = {-1 / 127.0f, 0, 0, 0, -1 / 127.0f, 0, 0, 0, -1 / 127.0f};
    for (size_t k = 0; k < signedBytes.size(); ++k) EXPECT_NEAR(sections[1].positions[k], signedBytes[k], 1e-6f) << k;
}

// Writes sections with WriteGlbToFile and expects the reader to return the same geometry and
// material, which ties the two sides to one layout.
TEST(ReadGlb, RoundTripThroughOurWriter) {
    MeshSection box = vokra::test::BoxSection(1);
    vokra::test::AddNormals(box);
    for (float& n : box.normals) n *= 3;  // renormalised on the way back
    // The material values set here are sums of powers of two, which a float holds exactly, so they
    // can be compared with plain equality afterwards.
    box.baseColor[1] = 0.25f;
    box.metallic = 0.75f;
    box.roughness = 0.125f;
    // One vertex and no indices make no triangle. The writer leaves this section out and still
    // succeeds, so the sections behind it move up by one.
    MeshSection skipped;
    skipped.positions = {1, 2, 3};
    const std::vector<MeshSection> written = {vokra::test::TriangleSection(), skipped, box};
    vokra::test::AssetTempDir dir;
    ASSERT_TRUE(vokra_renderer::WriteGlbToFile(dir.Path("rt.glb").c_str(), written));
    const std::vector<MeshSection> back = ReadGlbFromFile(dir.Path("rt.glb").c_str());
    // Two sections return for three written; the pairs below index both of them.
    ASSERT_EQ(back.size(), 2u);
    // Pairs what was read with what was written, skipping the section in the middle: back[1]
    // belongs to written[2]. The pairs hold pointers, so nothing is copied, and both vectors must
    // stay alive and unchanged during the loop.
    for (const auto& [got, want] : {std::pair{&back[0], &written[0]}, std::pair{&back[1], &written[2]}}) {
        EXPECT_EQ(got->positions, want->positions);
        EXPECT_EQ(got->indices, want->indices);
        EXPECT_EQ(got->hasNormals, want->hasNormals);
        EXPECT_EQ(std::vector<float>(got->baseColor, got->baseColor + 4), std::vector<float>(want->baseColor, want->baseColor + 4));
        EXPECT_EQ(got->metallic, want->metallic);
        EXPECT_EQ(got->roughness, want->roughness);
    }
    ASSERT_EQ(back[1].normals.size(), box.normals.size());
    // The stored normals were three times too long, so a third of each is what must come back. The
    // tolerance allows for rounding in the renormalisation.
    for (size_t k = 0; k < box.normals.size(); ++k) EXPECT_NEAR(back[1].normals[k], box.normals[k] / 3, 1e-6f);
}

// Buffers come from the file's own folder only.
TEST(ReadGlb, ExternalBuffersOnlyFromTheFolder) {
    // The document lies in model/, with one good buffer below it and one just outside. Both files
    // hold the same valid bytes, so a refusal of the outer one comes from its place and not from
    // its content.
    vokra::test::AssetTempDir dir;
    std::filesystem::create_directories(dir.Path("model/sub"));
    vokra::test::WriteBytes(dir.Path("outside.bin"), QuadBuffer());
    vokra::test::WriteBytes(dir.Path("model/sub/quad.bin"), QuadBuffer());
    // The link's own name is inside the folder but its target is not, so looking at the path's
    // text alone would let it through.
    std::filesystem::create_symlink(dir.Path("outside.bin"), dir.Path("model/link.bin"));
    // A folder with the name of a buffer exists on disk and yet cannot be read as a file.
    std::filesystem::create_directory(dir.Path("model/folder.bin"));
    // Indices are accessor 2, as in kQuadViews, which Gltf puts into the document.
    const std::string mesh = R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":2}]}])";
    struct Case {
        std::string uri;
        bool read;
    };
    // The escape %61 is the letter a, so the second name leads to sub/quad.bin once decoded. The
    // third and fourth both climb to the existing outside.bin, the fourth by way of a subfolder,
    // and the fifth names it by its absolute path.
    const Case cases[] = {
        {"sub/quad.bin", true},
        {"sub/qu%61d.bin", true},
        {"../outside.bin", false},
        {"sub/../../outside.bin", false},
        {dir.Path("outside.bin").string(), false},
        {"link.bin", false},
        {"folder.bin", false},
        {"missing.bin", false},
    };
    for (const Case& c : cases) {
        vokra::test::WriteText(dir.Path("model/doc.gltf"), Gltf(mesh, c.uri));
        vokra::test::LogCapture sink;
        const std::vector<MeshSection> sections = ReadGlbFromFile(dir.Path("model/doc.gltf").c_str());
        EXPECT_EQ(sections.size(), c.read ? 1u : 0u) << c.uri;
        if (c.read) {
            EXPECT_TRUE(sink.Records().empty()) << c.uri;
            continue;
        }
        ASSERT_EQ(sink.Records().size(), 1u) << c.uri;
        // The same general message is given whether the buffer is missing, a folder or outside, so
        // the log does not tell these cases apart.
        EXPECT_EQ(sink.Records()[0].message, "ReadGlb: failed to load GLB buffers.\n") << c.uri;
    }
}

// Nodes that share a mesh give a copy each, up to what the input can describe: a few kilobytes
// may not become a gigabyte (the floor is 64 MiB of sections), while real data may be copied by
// many nodes.
TEST(ReadGlb, CopiesAreBoundedByWhatTheInputDescribes) {
    // A list of n nodes that all draw mesh 0; it has no trailing comma and leaves the document
    // open.
    const auto nodes = [](int n) {
        std::string text = R"("nodes":[)";
        for (int i = 0; i < n; ++i) text += std::string(i == 0 ? "" : ",") + R"({"mesh":0})";
        return text + "]";
    };
    // One mesh with the same primitive n times, so the number of sections is the number of
    // primitives times the number of nodes or instances.
    const auto primitives = [](int n, const std::string& primitive) {
        std::string text = R"("meshes":[{"primitives":[)";
        for (int i = 0; i < n; ++i) text += (i == 0 ? "" : ",") + primitive;
        return text + "]}]";
    };
    // A mebibyte of zeros: positions without a buffer view, 16 bytes of section per vertex; the
    // second accessor, zeros too, places instances.
    const std::string zeros = R"({"asset":{"version":"2.0"},"accessors":[{"componentType":5126,"count":87381,"type":"VEC3"},)"
                              R"({"componentType":5126,"count":10,"type":"VEC3"},{"componentType":5126,"count":20,"type":"VEC3"}],)";
    // A single node whose instance count is the count of the translation accessor: 10 for accessor
    // 1 and 20 for accessor 2. The translations have no data and are therefore zero.
    const auto instanced = [](int accessor) {
        return R"("nodes":[{"mesh":0,"extensions":{"EXT_mesh_gpu_instancing":{"attributes":{"TRANSLATION":)" +
               std::to_string(accessor) + "}}}}]";
    };
    const std::string zeroPrimitive = R"({"attributes":{"POSITION":0}})";
    struct Case {
        const char* name;
        std::string json;
        size_t sections;  // 0: refused
    };
    // One copy takes 87,381 * 16 = 1,398,096 bytes, 12 for a position and 4 for an index per
    // vertex. Forty copies make 55,923,840 bytes, under the floor of 67,108,864, and eighty make
    // 111,847,680, above it. Instances count the same as nodes. The 3000 quads take 72 bytes of
    // positions and indices each, 216,000 together.
    const std::vector<Case> cases = {
        {"80 copies of a mebibyte of zeros", zeros + primitives(4, zeroPrimitive) + "," + nodes(20) + "}", 0},
        {"40 copies stay under the floor", zeros + primitives(4, zeroPrimitive) + "," + nodes(10) + "}", 40},
        {"80 instanced copies of a mebibyte of zeros", zeros + primitives(4, zeroPrimitive) + "," + instanced(2) + "}", 0},
        {"40 instanced copies", zeros + primitives(4, zeroPrimitive) + "," + instanced(1) + "}", 40},
        {"a quad of real data in 3000 nodes", Embedded(primitives(1, R"({"attributes":{"POSITION":0},"indices":2})") + "," + nodes(3000)), 3000},
    };
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        vokra::test::WriteText(dir.Path("copies.gltf"), c.json);
        vokra::test::LogCapture sink;
        EXPECT_EQ(ReadGlbFromFile(dir.Path("copies.gltf").c_str()).size(), c.sections) << c.name;
        // Below the limit the copies are made without a message; above it the whole file is
        // refused and not cut down to the copies that would fit.
        if (c.sections != 0) {
            EXPECT_TRUE(sink.Records().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sink.Records().size(), 1u) << c.name;
        EXPECT_EQ(sink.Records()[0].message,
                  "ReadGlb: the sections would take more than 67108864 bytes, more than the file's data can describe.\n")
            << c.name;
    }
}

// The container is checked before any parser sees it: chunk lengths within the total length and
// the data, 4-byte alignment, JSON first and BIN only second.
TEST(ReadGlb, ContainerCases) {
    // A valid GLB from the project's own writer is the base for the cases, each of which changes a
    // few bytes of a copy.
    const std::vector<unsigned char> good = vokra_renderer::BuildGlbFromMeshSections({vokra::test::TriangleSection()});
    // Overwrites four bytes in place and so keeps the size of the data; the offset must leave room
    // for them.
    const auto u32 = [](std::vector<unsigned char>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    const auto get = [](const std::vector<unsigned char>& b, size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    // A GLB starts with 12 bytes of header, with the version at 4 and the total length at 8. The
    // first chunk's length follows at 12, its type at 16 and its data at 20.
    const size_t jsonLength = get(good, 12);
    // The second chunk's header follows the JSON directly, with its length in the first four
    // bytes.
    const size_t binHeader = 20 + jsonLength;
    // Adds a chunk with four bytes of data and corrects the total length. The chunk is thus well
    // formed, and its type and place alone decide whether the file is accepted.
    const auto appendChunk = [&](std::vector<unsigned char>& b, const char* type) {
        b.insert(b.end(), {4, 0, 0, 0});
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), {0, 0, 0, 0});
        u32(b, 8, static_cast<uint32_t>(b.size()));
    };
    struct Case {
        const char* name;
        // Edits a private copy of the good file; the offsets captured by the lambdas stay valid as
        // long as a case makes one change.
        std::function<void(std::vector<unsigned char>&)> change;
        bool read;
    };
    // The first two BIN cases differ in what is on disk: in one the chunk runs past the end of the
    // file, in the other the 8 bytes exist but the header's total length does not cover them.
    // Taking 2 or 1 off a length leaves it inside the file and breaks just the alignment.
    const std::vector<Case> cases = {
        {"intact", [](auto&) {}, true},
        {"BIN chunk 8 bytes past the file", [&](auto& b) { u32(b, binHeader, get(b, binHeader) + 8); }, false},
        {"BIN chunk past the total length", [&](auto& b) { b.insert(b.end(), 8, 0); u32(b, binHeader, get(b, binHeader) + 8); }, false},
        {"total length past the file", [&](auto& b) { u32(b, 8, get(b, 8) + 4); }, false},
        {"BIN length not a multiple of 4", [&](auto& b) { u32(b, binHeader, get(b, binHeader) - 2); }, false},
        {"JSON length not a multiple of 4", [&](auto& b) { u32(b, 12, get(b, 12) - 1); }, false},
        {"BIN chunk first", [&](auto& b) { std::memcpy(b.data() + 16, "BIN\0", 4); }, false},
        {"a second BIN chunk", [&](auto& b) { appendChunk(b, "BIN\0"); }, false},
        {"a second JSON chunk", [&](auto& b) { appendChunk(b, "JSON"); }, false},
        {"version 1", [&](auto& b) { u32(b, 4, 1); }, false},
        {"a chunk of another type after BIN is ignored", [&](auto& b) { appendChunk(b, "XTRA"); }, true},
        {"bytes after the total length are ignored", [](auto& b) { b.insert(b.end(), 3, 0xff); }, true},
    };
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one change cannot add to another.
        std::vector<unsigned char> bytes = good;
        c.change(bytes);
        vokra::test::WriteBytes(dir.Path("c.glb"), bytes);
        vokra::test::LogCapture sink;
        EXPECT_EQ(ReadGlbFromFile(dir.Path("c.glb").c_str()).size(), c.read ? 1u : 0u) << c.name;
        if (c.read) {
            EXPECT_TRUE(sink.Records().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sink.Records().size(), 1u) << c.name;
        // The container faults share one message, so the case name is what tells a failure apart.
        EXPECT_EQ(sink.Records()[0].message, "ReadGlb: failed to parse GLB data.\n") << c.name;
    }
}

// A GLB of the JSON text and the quad's buffer as its binary chunk.
std::vector<unsigned char> QuadGlb(std::string json) {
    // Rounds the length up to a multiple of 4 and fills with spaces, which JSON allows at its end:
    // 101 characters become 104, and 104 stay 104.
    json.resize((json.size() + 3) & ~size_t{3}, ' ');
    const std::vector<unsigned char> bin = QuadBuffer();
    std::vector<unsigned char> b = {'g', 'l', 'T', 'F'};
    // The 28 bytes are the file header of 12 and two chunk headers of 8. The last number is the
    // chunk type JSON read as a little-endian integer.
    Put<uint32_t>(b, {2, static_cast<uint32_t>(28 + json.size() + bin.size()), static_cast<uint32_t>(json.size()), 0x4E4F534Au});
    b.insert(b.end(), json.begin(), json.end());
    // The quad's 108 bytes are already a multiple of 4, so the binary chunk needs no padding.
    Put<uint32_t>(b, {static_cast<uint32_t>(bin.size()), 0x004E4942u});
    b.insert(b.end(), bin.begin(), bin.end());
    return b;
}

// The JSON that tinygltf reads is written anew in front of the binary chunk where it fits in the
// file's own header and JSON and the room the reader leaves before them, and apart from the chunk
// where it is longer still: all read the same.
TEST(ReadGlb, GlbJsonWrittenAnewShorterOrLonger) {
    // The buffer has no URI, which in a GLB makes it refer to the binary chunk. The extras, if
    // there are some, bring their own leading comma.
    const auto json = [](const std::string& extras) {
        return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":108}],)" + std::string(kQuadViews) + extras +
               R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":2,"material":0}]}],)"
               R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0.1,0.2,0.3,0.4],"metallicFactor":0.7,"roughnessFactor":0.25}}]})";
    };
    const std::string compact = json("");
    std::string spaced;
    // Puts seven characters of white space behind each comma and colon. No string in this document
    // contains either character, so the meaning is unchanged and just the length grows.
    for (const char c : compact) spaced += c == ',' || c == ':' ? std::string(1, c) + "    \n  " : std::string(1, c);
    // The array is left open here and closed where the case is built. Written anew, each 0.1 grows
    // from 3 characters to 19, which for 4000 of them is 16 * 4000 = 64,000.
    std::string tenths = R"(,"extras":[0.1)";
    for (int i = 1; i < 4000; ++i) tenths += ",0.1";
    struct Case {
        const char* name;
        std::string json;
    };
    // 0.1 comes back as 0.10000000000000001: the compact text grows by some bytes, the one with
    // 4000 tenths by 64000; the spaced one shrinks.
    const Case cases[] = {{"shorter when written anew", spaced},
                          {"a little longer when written anew", compact},
                          {"far longer when written anew", json(tenths + "]")}};
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        vokra::test::WriteBytes(dir.Path("quad.glb"), QuadGlb(c.json));
        vokra::test::LogCapture sink;
        // The primitive names no normals, so the section has none, although the buffer still holds
        // them. The same result is expected whichever way the new JSON is placed.
        ExpectSections(ReadGlbFromFile(dir.Path("quad.glb").c_str()),
                       {{kQuad, {0, 1, 2, 0, 2, 3}, false, {0.1f, 0.2f, 0.3f, 0.4f, 0.7f, 0.25f}}}, c.name);
        EXPECT_TRUE(sink.Records().empty()) << c.name;
    }
}

// Inputs that give no sections at all, some with a message and some without. A null path returns
// an empty result.
TEST(ReadGlb, FileAndParseFailures) {
    vokra::test::AssetTempDir dir;
    EXPECT_TRUE(ReadGlbFromFile(nullptr).empty());
    // Opening brackets without an end: a parser that descends by recursion would go 100,000 levels
    // deep before noticing that the text is incomplete.
    std::string deep(100000, '[');
    struct Case {
        const char* name;
        std::string content;
        std::string message;  // empty: no message
    };
    // An empty file is the one case here that is read without a complaint. The cut header is given
    // with its length of 8, as its zero bytes would otherwise end the string early; it stops
    // before the total length.
    const std::vector<Case> cases = {
        {"empty file", "", ""},
        {"not JSON", "glTF? no", "ReadGlb: failed to parse GLB data.\n"},
        {"GLB header cut short", std::string("glTF\2\0\0\0", 8), "ReadGlb: failed to parse GLB data.\n"},
        {"nesting too deep for any parser's stack", deep, "ReadGlb: failed to parse GLB data.\n"},
        {"node loop", Embedded(R"("nodes":[{"children":[1]},{"children":[0]}])"), "ReadGlb: failed to parse GLB data.\n"},
        {"node with two parents", Embedded(R"("nodes":[{"children":[2]},{"children":[2]},{}])"), "ReadGlb: failed to parse GLB data.\n"},
        {"no asset", R"({"meshes":[]})", "ReadGlb: failed to parse GLB data.\n"},
        // glTF 1.0 keeps its meshes in objects by name, which tinygltf would pass over in silence.
        {"glTF 1.0", R"({"asset":{"version":"1.0"},"meshes":{"m":{"primitives":[]}}})", "ReadGlb: failed to parse GLB data.\n"},
        // As would lists that are no arrays.
        {"primitives that are no array", Embedded(R"("meshes":[{"primitives":{"p":{"attributes":{"POSITION":0}}}}])"),
         "ReadGlb: failed to parse GLB data.\n"},
        {"nodes that are no array", Embedded(R"("nodes":{"n":{"mesh":0}})"), "ReadGlb: failed to parse GLB data.\n"},
    };
    for (const Case& c : cases) {
        vokra::test::WriteText(dir.Path("f.glb"), c.content);
        vokra::test::LogCapture sink;
        EXPECT_TRUE(ReadGlbFromFile(dir.Path("f.glb").c_str()).empty()) << c.name;
        // An empty message means that silence is required, not that the log is left unchecked.
        if (c.message.empty()) {
            EXPECT_TRUE(sink.Records().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sink.Records().size(), 1u) << c.name;
        EXPECT_EQ(sink.Records()[0].message, c.message) << c.name;
    }
    // A missing file and a folder take the same way out. The message comes from ReadGlbFromFile
    // and names the path, unlike the parse errors, which carry the ReadGlb prefix and no path.
    for (const std::string& path : {dir.Path("missing.glb").string(), dir.Root().string()}) {
        vokra::test::LogCapture sink;
        EXPECT_TRUE(ReadGlbFromFile(path.c_str()).empty());
        ASSERT_EQ(sink.Records().size(), 1u);
        EXPECT_EQ(sink.Records()[0].message, "ReadGlbFromFile: failed to open '" + path + "'.\n");
    }
}

// ---------------------------------------------------------------------------------------------
// Files that real tools write and files that once crashed the reader or gave wrong geometry
// (tests/data/gltf, written by tests/assets/make_gltf_fixtures.py; the fuzz replays read them too).

std::string Fixture(const std::string& name) { return std::string(VOKRA_TEST_DATA "/gltf/") + name; }

// Gives each fixture its number of sections and its one message, if it has one. The two are
// independent: a file may give a section and a warning together.
TEST(ReadGlb, FixturesGiveTheirSectionsOrOneReason) {
    struct Case {
        const char* file;
        size_t sections;
        std::string message;  // empty: none
    };
    // Shared by two fixtures whose image view is bad. The whole file is refused for it, although
    // the reader takes no textures.
    const std::string outside = "ReadGlb: buffer view 2 of image 0 lies outside its buffer.\n";
    // The extension cases show the rule: an unknown extension that is required refuses the file,
    // while one that is merely used is named in a warning and the mesh is still read. Missing
    // texture files bring neither a refusal nor a message.
    const Case cases[] = {
        {"image_view_offset_2e31.gltf", 0, outside},
        {"image_view_past_buffer.gltf", 0, outside},
        {"node_matrix_1e39.gltf", 0, "ReadGlb: node 0 places vertex positions that are not finite.\n"},
        {"nested_scales_1e30.gltf", 0, "ReadGlb: node 1 places vertex positions that are not finite.\n"},
        {"instance_scale_1e30.gltf", 0, "ReadGlb: instance 0 of node 0 places vertex positions that are not finite.\n"},
        {"instances_4.gltf", 4, ""},
        {"instances_count_mismatch.gltf", 0, "ReadGlb: the instance attributes of node 0 differ in count.\n"},
        {"required_unknown_extension.gltf", 0,
         "ReadGlb: the file requires the extension EXT_made_up, which the reader does not read.\n"},
        {"used_unknown_extension.gltf", 1,
         "ReadGlb: the file uses extensions that the reader does not read, which are passed by: EXT_made_up.\n"},
        // Textures are not read: one that is not there changes nothing.
        {"texture_missing.gltf", 1, ""},
        {"texture_windows_path.gltf", 1, ""},
        {"texture_outside_folder.gltf", 1, ""},
        {"meshopt_unknown_filter.glb", 0, "ReadGlb: meshopt buffer view has the unknown filter 'COLOR'.\n"},
        {"draco_without_indices.glb", 1, ""},
    };
    for (const Case& c : cases) {
        vokra::test::LogCapture sink;
        EXPECT_EQ(ReadGlbFromFile(Fixture(c.file).c_str()).size(), c.sections) << c.file;
        // The records are taken once, so that the count, the failure text and the comparison look
        // at the same list.
        const std::vector<vokra::test::LogRecord> records = sink.Records();
        ASSERT_EQ(records.size(), c.message.empty() ? 0u : 1u) << c.file << (records.empty() ? "" : ": " + records[0].message);
        if (!c.message.empty()) {
            EXPECT_EQ(records[0].message, c.message) << c.file;
        }
    }
}

// Each instance places a copy of the mesh by its translation, rotation and scale, and then by
// the node's transform (a move of 10 along x): the corners worked out by hand.
TEST(ReadGlb, InstancesPlaceCopiesOfTheMeshBeforeTheNode) {
    // The comparison expects the instances in the order of their attributes, one section for each.
    const std::vector<MeshSection> sections = ReadGlbFromFile(Fixture("instances_4.gltf").c_str());
    // With the node's move of 10 taken off, the mesh has the corners (-1, -1), (1, -1) and (0, 1).
    // In the third copy the quarter turn takes (-1, -1) to (1, -1), the instance's move gives (1,
    // 2) and the node's gives (11, 2). In the fourth, (-1, -1) doubles to (-2, -2), moves to (1,
    // 1) and ends at (11, 1). Applying the node first would turn or scale its move as well.
    const std::vector<std::vector<float>> corners = {
        {9, -1, 0, 11, -1, 0, 10, 1, 0},   // where it is
        {12, -1, 0, 14, -1, 0, 13, 1, 0},  // 3 along x
        {11, 2, 0, 11, 4, 0, 9, 3, 0},     // a quarter turn about z, 3 along y
        {11, 1, 0, 15, 1, 0, 13, 5, 0},    // twice the size at (3, 3)
    };
    ASSERT_EQ(sections.size(), corners.size());
    for (size_t i = 0; i < corners.size(); ++i) {
        ASSERT_EQ(sections[i].positions.size(), 9u) << i;
        for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(sections[i].positions[k], corners[i][k], 1e-5f) << i << " " << k;
        EXPECT_EQ(sections[i].indices, (std::vector<int>{0, 1, 2})) << i;
    }
}

// The instance attributes are accessors like any other: read with their component types,
// checked against their data, and of the types the extension gives them.
TEST(ReadGlb, InstanceAttributesAreCheckedLikeAnyAccessor) {
    // Two translations (24 bytes at 108), two rotations as normalised shorts (16 bytes at 132).
    std::vector<unsigned char> b = QuadBuffer();
    // The first instance stays at the origin and the second moves 5 along x.
    Put<float>(b, {0, 0, 0, 5, 0, 0});
    // Quaternions in the order x, y, z, w, with 32767 standing for 1: the first is no rotation,
    // the second (0, 1, 0, 0) is a half turn about y.
    Put<int16_t>(b, {0, 0, 0, 32767, 0, 0, 32767, 0});
    // Accessors 0 and 1 are fixed as the quad's positions and indices, so those that a case passes
    // in are numbered from 2. The buffer length of 148 is 108 + 24 + 16.
    const auto file = [&](const std::string& accessors, const std::string& attributes) {
        return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":148,"uri":"data:application/octet-stream;base64,)" + Base64(b) +
               R"("}],"bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":96,"byteLength":12},)"
               R"({"buffer":0,"byteOffset":108,"byteLength":24},{"buffer":0,"byteOffset":132,"byteLength":16}],)"
               R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
               R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"},)" + accessors +
               R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
               R"("nodes":[{"mesh":0,"extensions":{"EXT_mesh_gpu_instancing":{"attributes":)" + attributes + "}}}]}";
    };
    const std::string translations = R"({"bufferView":2,"componentType":5126,"count":2,"type":"VEC3"})";
    // The normalized flag is what turns the shorts into values from -1 to 1; the type VEC4 is the
    // one that a rotation must have.
    const std::string rotations = R"({"bufferView":3,"componentType":5122,"normalized":true,"count":2,"type":"VEC4"})";
    struct Case {
        const char* name;
        std::string json;
        std::vector<float> secondX;  // the second copy's corner x values; empty: refused
        std::string message;
    };
    // The quad's x values are 0 1 1 0. A move of 5 gives 5 6 6 5, and with the half turn 5 - x
    // gives 5 4 4 5. The custom attribute uses the six indices against two translations, so the
    // counts differ. Accessor 7 does not exist, and translations that start at byte 4 end at 28 of
    // the view's 24.
    const std::vector<Case> cases = {
        {"translations only", file(translations, R"({"TRANSLATION":2})"), {5, 6, 6, 5}, ""},
        // A half turn about y from normalised shorts: x goes to -x.
        {"normalised rotations", file(translations + "," + rotations, R"({"TRANSLATION":2,"ROTATION":3})"), {5, 4, 4, 5}, ""},
        {"a custom attribute counts alike", file(translations, R"({"TRANSLATION":2,"_ID":1})"), {},
         "ReadGlb: the instance attributes of node 0 differ in count.\n"},
        {"a rotation of three components", file(translations, R"({"ROTATION":2})"), {},
         "ReadGlb: the instance attribute ROTATION of node 0 is not of type VEC4.\n"},
        {"an attribute without an accessor", file(translations, R"({"TRANSLATION":7})"), {},
         "ReadGlb: the instance attribute TRANSLATION of node 0 names no accessor.\n"},
        {"no attributes", file(translations, "{}"), {}, "ReadGlb: the instances of node 0 have no attributes.\n"},
        {"translations past their view",
         file(R"({"bufferView":2,"byteOffset":4,"componentType":5126,"count":2,"type":"VEC3"})", R"({"TRANSLATION":2})"), {},
         "ReadGlb: accessor 2 reaches past the end of buffer view 2.\n"},
    };
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        vokra::test::WriteText(dir.Path("instances.gltf"), c.json);
        vokra::test::LogCapture sink;
        const std::vector<MeshSection> sections = ReadGlbFromFile(dir.Path("instances.gltf").c_str());
        // A fault in the instance attributes costs the whole file its sections, and the reason is
        // logged once.
        if (c.secondX.empty()) {
            EXPECT_TRUE(sections.empty()) << c.name;
            ASSERT_EQ(sink.Records().size(), 1u) << c.name;
            EXPECT_EQ(sink.Records()[0].message, c.message) << c.name;
            continue;
        }
        ASSERT_EQ(sections.size(), 2u) << c.name;
        // The first instance changes nothing, so its copy must match the quad exactly.
        EXPECT_EQ(sections[0].positions, kQuad) << c.name;
        for (size_t v = 0; v < 4; ++v) EXPECT_NEAR(sections[1].positions[3 * v], c.secondX[v], 1e-4f) << c.name << " " << v;
        EXPECT_TRUE(sink.Records().empty()) << c.name;
    }
}

// Without an indices accessor a Draco primitive's triangles are the decoded faces, which index
// the decoded points: the same triangles as the file with its indices accessor.
TEST(ReadGlb, DracoWithoutIndicesGivesTheDecodedTriangles) {
    // The reference file carries the indices accessor that the fixture lacks.
    const std::vector<MeshSection> indexed = ReadGlbFromFile(VOKRA_TEST_DATA "/../fuzz/glb/grid_draco.glb");
    const std::vector<MeshSection> unindexed = ReadGlbFromFile(Fixture("draco_without_indices.glb").c_str());
    ASSERT_EQ(indexed.size(), 1u);
    ASSERT_EQ(unindexed.size(), 1u);
    // 96 indices are 32 triangles. The fixed number keeps the comparison below from passing on two
    // empty lists.
    EXPECT_EQ(unindexed[0].indices.size(), 96u);
    // Plain equality holds because both reads are expected to give the same decoded points and
    // faces in the same order, not merely a similar shape.
    EXPECT_EQ(unindexed[0].indices, indexed[0].indices);
    EXPECT_EQ(unindexed[0].positions, indexed[0].positions);
}

// ---------------------------------------------------------------------------------------------
// Compressed files made by independent encoders: gltfpack (meshopt) and draco_transcoder (Draco).

// The triangles of a section as corner triples, for comparing meshes whose vertex and triangle
// order an encoder changed.
std::vector<std::array<float, 9>> Triangles(const MeshSection& s) {
    // One entry of nine floats per triangle, with component k of corner c at 3 * c + k. The
    // indices are used as they are, so they must lie within the section's vertices.
    std::vector<std::array<float, 9>> triangles;
    // Takes whole groups of three indices; one or two left at the end are passed over.
    for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
        std::array<float, 9> triangle;
        for (size_t c = 0; c < 3; ++c) {
            for (size_t k = 0; k < 3; ++k) triangle[3 * c + k] = s.positions[3 * static_cast<size_t>(s.indices[t + c]) + k];
        }
        triangles.push_back(triangle);
    }
    return triangles;
}

// Every triangle of `got` lies within tolerance of a triangle of `want` with the same winding
// (any corner first), and the counts agree.
void ExpectSameTriangles(const MeshSection& got, const MeshSection& want, float tolerance) {
    // Compares each triangle with the whole reference list, so the cost grows with the square of
    // the triangle count, which suits the small sphere used here.
    const auto a = Triangles(got);
    const auto b = Triangles(want);
    ASSERT_EQ(a.size(), b.size());
    for (const auto& t : a) {
        bool found = false;
        for (const auto& u : b) {
            // Tries the reference triangle from each of its three corners. Once a match is found
            // this loop no longer runs, so a later triangle cannot reset the result.
            for (size_t first = 0; first < 3 && !found; ++first) {
                bool near = true;
                // The index (3 * first + k) % 9 rotates the corners: with first = 1, corners 0 1 2
                // are compared with 1 2 0. A rotation keeps the winding, and the swapped order 0 2
                // 1 is not tried, so a flipped triangle does not match.
                for (size_t k = 0; k < 9 && near; ++k) near = std::fabs(t[k] - u[(3 * first + k) % 9]) <= tolerance;
                found = near;
            }
        }
        EXPECT_TRUE(found) << t[0] << " " << t[1] << " " << t[2];
    }
}

// Holds an uncompressed sphere as a file and as a section. The tests derived from it compress the
// file with an outside tool and compare the reader's result with the section in memory. GoogleTest
// makes a new object for each test, so they do not share files.
class CompressedFixture : public ::testing::Test {
protected:
    // Runs before each test body. If writing the sphere fails, the ASSERT keeps the body from
    // running on a missing file.
    void SetUp() override {
        _sphere = vokra::test::SphereSection(0.5f, 8, 12);
        vokra::test::AddNormals(_sphere);
        // A colour set apart here so that the Meshopt test can see that the material survives the
        // tool.
        _sphere.baseColor[0] = 0.8f;
        ASSERT_TRUE(vokra_renderer::WriteGlbToFile(_dir.Path("sphere.glb").c_str(), {_sphere}));
    }

    // Error output is merged into the normal output, so a failing tool's own message appears in
    // the test report. A nonzero exit code is recorded as a failure but does not stop the caller.
    std::string Run(const std::string& command) {
        const vokra::test::ChildResult run = vokra::test::RunShellCommand(command + " 2>&1");
        EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.out;
        return run.out;
    }

    // Compresses the sphere with the tool's command (IN and OUT stand for the paths), checks that
    // the extension is used, and reads the result back without any message.
    std::vector<MeshSection> CompressAndRead(const std::string& command, const std::string& name, const char* extension) {
        // The result stays in the folder under the given name, and tests open it again afterwards
        // to damage a copy.
        const std::string in = _dir.Path("sphere.glb").string();
        const std::string out = _dir.Path(name).string();
        std::string line = command;
        // The command must contain both placeholders, as replacing at a position that was not
        // found throws. IN is replaced first, so the folder's path must not contain OUT, or the
        // second search would stop there. The quotes keep a path with spaces together in the
        // shell.
        line.replace(line.find("IN"), 2, "'" + in + "'");
        line.replace(line.find("OUT"), 3, "'" + out + "'");
        Run(line);
        // The JSON of a GLB is plain text, so the extension's name can be searched for in the
        // file. Without this check a tool that left the mesh uncompressed would pass unnoticed.
        EXPECT_NE(vokra::test::ReadWholeFile(out).find(extension), std::string::npos);
        // Set up after the tool has run, directly before the read that must stay silent.
        vokra::test::LogCapture sink;
        std::vector<MeshSection> sections = ReadGlbFromFile(out.c_str());
        EXPECT_TRUE(sink.Records().empty()) << (sink.Records().empty() ? "" : sink.Records()[0].message);
        return sections;
    }

    // Shared by the helper and the test bodies, which find each other's files by name.
    vokra::test::AssetTempDir _dir;
    // The reference for the comparisons, with the values as they were before any quantisation.
    MeshSection _sphere;
};

TEST_F(CompressedFixture, Meshopt) {
    // With 14 bits over a length of 1, a step is about 1/16384, so the tolerance of 1/8192 below
    // is about two steps.
    const std::vector<MeshSection> sections = CompressAndRead("gltfpack -i IN -o OUT -cc", "sphere_meshopt.glb", "EXT_meshopt_compression");
    ASSERT_EQ(sections.size(), 1u);
    // Positions quantised to 14 bits over the unit box, normals to 8-bit octahedral.
    ExpectSameTriangles(sections[0], _sphere, 1.0f / 8192);
    // Just the presence of normals is checked, since their values are quantised more coarsely than
    // the positions.
    EXPECT_TRUE(sections[0].hasNormals);
    EXPECT_NEAR(sections[0].baseColor[0], 0.8f, 1e-6f);
}

// Reads a Draco file from the tool and then damages its JSON, to show that an indices accessor
// that disagrees with the decoded faces is refused.
TEST_F(CompressedFixture, Draco) {
    const std::vector<MeshSection> sections =
        CompressAndRead("draco_transcoder -i IN -o OUT", "sphere_draco.glb", "KHR_draco_mesh_compression");
    // Eleven bits give steps of about 1/2048 of the largest extent, which is 1 for this sphere, so
    // the tolerance below is again about two steps.
    ASSERT_EQ(sections.size(), 1u);
    // Draco's default position quantisation is 11 bits over the largest extent.
    ExpectSameTriangles(sections[0], _sphere, 1.0f / 1024);
    EXPECT_TRUE(sections[0].hasNormals);
    const std::string out = _dir.Path("sphere_draco.glb").string();

    // The indices accessor one short of three times the decoded faces: the whole file fails.
    std::string text = vokra::test::ReadWholeFile(out);
    // Relies on the tool writing its JSON without spaces around the colon; the assertion below
    // prints the start of the file if that text is not found.
    const std::string count = "\"count\":" + std::to_string(_sphere.indices.size());
    const size_t at = text.find(count);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 600);
    std::string shorter = "\"count\":" + std::to_string(_sphere.indices.size() - 1);
    // The new text is filled up to the old length, so that a count that loses a digit, such as 100
    // becoming 99, does not move the binary chunk or invalidate the lengths in the header. JSON
    // permits the space after the number.
    shorter.resize(count.size(), ' ');
    text.replace(at, count.size(), shorter);
    vokra::test::WriteText(_dir.Path("mismatch.glb"), text);
    vokra::test::LogCapture mismatch;
    // No section is returned, not even one with the decoded faces, and the message gives both
    // counts.
    EXPECT_TRUE(ReadGlbFromFile(_dir.Path("mismatch.glb").c_str()).empty());
    ASSERT_EQ(mismatch.Records().size(), 1u);
    EXPECT_EQ(mismatch.Records()[0].message, "ReadGlb: Draco index count mismatch (accessor " +
                                               std::to_string(_sphere.indices.size() - 1) + ", decoded " +
                                               std::to_string(_sphere.indices.size()) + ").\n");
}

// A meshopt view whose mode is unknown fails with the error -1; invalid strides are refused before
// meshoptimizer sees them.
TEST_F(CompressedFixture, MeshoptFailures) {
    // The sections are not needed here; the call is made for the file that it leaves in the folder
    // and for its checks that this file is good before it is damaged.
    CompressAndRead("gltfpack -i IN -o OUT -cc", "sphere_meshopt.glb", "EXT_meshopt_compression");
    const std::string text = vokra::test::ReadWholeFile(_dir.Path("sphere_meshopt.glb"));
    // Replaces one piece of the JSON text. The text in from must match the tool's output character
    // by character, and its first occurrence is the one changed.
    struct Case {
        const char* from;
        const char* to;
        const char* message;
    };
    // In the last case the digits 2000000 go in front of the count that is already there: a count
    // of 100 would become 2000000100, and 256 bytes for each make about 512 gigabytes. The stride
    // cases use 3 and 0, which are refused with a message of their own before decoding, while the
    // unknown mode is reported with an error number.
    const Case cases[] = {
        {"\"mode\":\"TRIANGLES\"", "\"mode\":\"TRIANGLEZ\"", "ReadGlb: meshopt decompression failed with error -1.\n"},
        {"\"byteStride\":2,\"mode\"", "\"byteStride\":3,\"mode\"", "ReadGlb: meshopt buffer view has an invalid stride or count.\n"},
        {"\"byteStride\":8,\"mode\"", "\"byteStride\":0,\"mode\"", "ReadGlb: meshopt buffer view has an invalid stride or count.\n"},
        {"\"buffer\":0,\"byteOffset\":0,", "\"buffer\":7,\"byteOffset\":0,", "ReadGlb: meshopt buffer has no data.\n"},
        {"\"buffer\":0,\"byteOffset\":0,\"byteLength\":", "\"buffer\":0,\"byteOffset\":9999999,\"byteLength\":",
         "ReadGlb: meshopt buffer view lies outside its buffer.\n"},
        // Hundreds of gigabytes from a few dozen bytes: refused before anything is allocated.
        {"\"byteStride\":8,\"mode\":\"ATTRIBUTES\",\"count\":", "\"byteStride\":256,\"mode\":\"ATTRIBUTES\",\"count\":2000000",
         "ReadGlb: meshopt decompression failed with error -2.\n"},
    };
    for (const Case& c : cases) {
        std::string broken = text;
        const size_t at = broken.find(c.from);
        // Stops the test if the tool's output no longer contains the text, as an unchanged file
        // would be read without a fault.
        ASSERT_NE(at, std::string::npos) << c.from;
        broken.replace(at, std::strlen(c.from), c.to);
        // The JSON chunk changed length: fix the header's chunk length and pad with spaces.
        uint32_t jsonLength;
        // Still the old length: the replacement changed the text behind the header, not the header
        // itself.
        std::memcpy(&jsonLength, broken.data() + 12, 4);
        // Computed in signed numbers, as the new text may be shorter than the old one.
        const int delta = static_cast<int>(std::strlen(c.to)) - static_cast<int>(std::strlen(c.from));
        // Cuts out the JSON at its new length. The cast of a negative difference wraps around, and
        // the unsigned sum wraps back to the right value.
        std::string json = broken.substr(20, jsonLength + static_cast<uint32_t>(delta));
        while (json.size() % 4 != 0) json += ' ';
        // Joins the old 20 bytes of headers, the padded JSON and the rest, which begins at the
        // binary chunk's header in the edited text.
        std::string rebuilt = broken.substr(0, 20) + json + broken.substr(20 + jsonLength + static_cast<uint32_t>(delta));
        const uint32_t newJson = static_cast<uint32_t>(json.size());
        const uint32_t total = static_cast<uint32_t>(rebuilt.size());
        // The chunk length at 12 and the total length at 8 must both match the rebuilt data, or
        // the container check would refuse the file before the meshopt view is looked at.
        std::memcpy(rebuilt.data() + 12, &newJson, 4);
        std::memcpy(rebuilt.data() + 8, &total, 4);
        vokra::test::WriteText(_dir.Path("broken.glb"), rebuilt);
        vokra::test::LogCapture sink;
        EXPECT_TRUE(ReadGlbFromFile(_dir.Path("broken.glb").c_str()).empty()) << c.to;
        ASSERT_EQ(sink.Records().size(), 1u) << c.to;
        EXPECT_EQ(sink.Records()[0].message, c.message) << c.to;
    }
}

// The renderer's load and the GLB reader refuse positions that are not finite by one rule,
// reading them where they lie in their view: only the components of each element count, not the
// bytes a stride skips, and a sparse substitution counts instead of the element it replaces.
TEST(PrepareForRenderer, PositionsAreFiniteAsTheyReadWhereverTheyLie) {
    // Comparing with NaN is false for either order, so such a value has to be looked for
    // explicitly and does not show up in a plain range check.
    const float nan = std::nanf("");
    // The gap goes into the four bytes that the stride skips behind each vertex, and lastZ is the
    // z of the third vertex. With sparse set, that vertex is replaced by (sparseX, 1, 0).
    struct Case {
        const char* name;
        float gap, lastZ;
        bool sparse;
        float sparseX;
        bool refused;
    };
    // The second and last cases hold a NaN in the buffer and must still be accepted, since it is
    // in skipped bytes or in a replaced vertex. Scanning the buffer as a whole would refuse both.
    const Case cases[] = {
        {"finite positions in a strided view", 0, 0, false, 0, false},
        {"not finite in the bytes the stride skips", nan, 0, false, 0, false},
        {"not finite in the last vertex", 0, nan, false, 0, true},
        {"a sparse value that is not finite", 0, 0, true, nan, true},
        {"a sparse value in place of the last vertex that is not", 0, nan, true, 0, false},
    };
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        // Three vertices with a stride of 16, indices 0 1 2, one sparse index (2) and its value.
        std::vector<unsigned char> b;
        // Four floats per vertex, 16 bytes, of which the accessor reads the first three.
        Put<float>(b, {0, 0, 0, c.gap, 1, 0, 0, c.gap, 0, 1, c.lastZ, c.gap});
        // Indices 0 1 2 at byte 48, a filler at 54, the sparse index 2 at 56 and another filler at
        // 58, so that the sparse value starts at 60 and the buffer ends at 72.
        Put<uint16_t>(b, {0, 1, 2, 0, 2, 0});
        Put<float>(b, {c.sparseX, 1, 0});
        // Placed inside accessor 0 or left empty. Views 2 and 3 are in the document either way and
        // are simply not referred to without it.
        const std::string sparse =
            c.sparse ? R"(,"sparse":{"count":1,"indices":{"bufferView":2,"componentType":5123},"values":{"bufferView":3}})" : "";
        const std::string text =
            R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":72,"uri":"data:application/octet-stream;base64,)" +
            Base64(b) +
            R"("}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48,"byteStride":16},{"buffer":0,"byteOffset":48,"byteLength":6},)"
            R"({"buffer":0,"byteOffset":56,"byteLength":2},{"buffer":0,"byteOffset":60,"byteLength":12}],)"
            R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3")" +
            sparse + R"(},{"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})";
        std::vector<unsigned char> rewritten;
        vokra_renderer::gltf::GltfioObjects objects;
        std::string problem;
        // The text is passed from memory; the file of that name is written further down, and the
        // buffer is embedded in the JSON.
        const bool ok = vokra_renderer::gltf::PrepareForRenderer(reinterpret_cast<const unsigned char*>(text.data()),
                                                                 text.size(), dir.Path("model.gltf").c_str(), rewritten,
                                                                 objects, problem);
        EXPECT_EQ(ok, !c.refused) << c.name << ": " << problem;
        if (c.refused) {
            // The bare reason, without the prefix and the full stop that the reader puts around it
            // in its log line.
            EXPECT_EQ(problem, "accessor 0 holds a vertex position that is not finite") << c.name;
        }
        // The same text now goes through the reader, so both ways must agree on whether it is
        // accepted.
        vokra::test::WriteText(dir.Path("model.gltf"), text);
        vokra::test::LogCapture sink;
        EXPECT_EQ(ReadGlbFromFile(dir.Path("model.gltf").c_str()).size(), c.refused ? 0u : 1u) << c.name;
        if (c.refused) {
            ASSERT_EQ(sink.Records().size(), 1u) << c.name;
            // The whole file is refused here, with a message that names the accessor and does not
            // speak of a dropped primitive.
            EXPECT_EQ(sink.Records()[0].message, "ReadGlb: accessor 0 holds a vertex position that is not finite.\n");
        }
    }
}

}  // namespace
