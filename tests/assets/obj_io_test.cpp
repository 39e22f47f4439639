/*
 * Tests the OBJ reader and writer on small files built in temporary folders. A typical read test
 * writes the OBJ text, starts a log capture, calls ReadObjFromFile and compares both the returned
 * sections and the logged records; the capture has to exist before the call to see its messages. A
 * refused file gives no sections and one record, while an unusable material library gives one
 * record and geometry in default colours. The writer tests compare exact text, provoke failed
 * writes, and have assimp and the reader load a written file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "model/polygon_fixtures.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/whole_file.h"
#include "vokra_renderer/obj_io.h"

namespace {

using vokra_renderer::MeshSection;
using vokra_renderer::ReadObjFromFile;

// What one section must look like. positionFloats counts floats, not vertices: nine for a
// triangle, so two triangles give 18.
struct ExpectedSection {
    size_t positionFloats;
    std::vector<float> baseColor;
    float roughness;
    bool hasNormals;
};

struct ObjCase {
    const char* name;
    const char* obj;
    const char* mtl;  // written as m.mtl beside the OBJ when not null
    std::vector<ExpectedSection> sections;
};

// Kd gives the colour and d the alpha, which stays 1 where d is absent. Expected roughness matches
// sqrt(2 / (Ns + 2)): Ns 0 gives 1, Ns 98 gives sqrt(0.02) = 0.14142136 and Ns 2 gives sqrt(0.5) =
// 0.70710677.
const char* const kMaterials =
    "newmtl red\nKd 1 0 0\nd 0.5\nNs 0\n"
    "newmtl shiny\nKd 0 1 0\nNs 98\n"
    "newmtl two\nKd 0 0 1\nNs 2\n";

// Without a material a section is grey 0.5 with roughness 0.5. Sections follow first use, not
// library or shape order: shiny comes before red, though the library lists red first, and gathers
// its faces from both shapes into 18 floats. A file with vertices but no faces yields no sections
// and no message.
const std::vector<ObjCase> kObjCases = {
    {"no usemtl", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", nullptr, {{9, {0.5f, 0.5f, 0.5f, 1}, 0.5f, false}}},
    {"quad split in two", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", nullptr,
     {{18, {0.5f, 0.5f, 0.5f, 1}, 0.5f, false}}},
    {"materials by first use across shapes",
     "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\no a\nusemtl shiny\nf 1 2 3\nusemtl red\nf 1 2 3\n"
     "o b\nusemtl shiny\nf 1 2 3\nusemtl two\nf 1 3 2\n",
     kMaterials,
     {{18, {0, 1, 0, 1}, 0.14142136f, false}, {9, {1, 0, 0, 0.5f}, 1.0f, false}, {9, {0, 0, 1, 1}, 0.70710677f, false}}},
    {"one corner without a normal loses that section's normals",
     "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nusemtl red\nf 1//1 2//1 3//1\nusemtl two\nf 1//1 2 3//1\n",
     kMaterials, {{9, {1, 0, 0, 0.5f}, 1.0f, true}, {9, {0, 0, 1, 1}, 0.70710677f, false}}},
    {"no faces", "v 0 0 0\n", nullptr, {}},
};

TEST(ReadObjFromFile, Cases) {
    for (const ObjCase& c : kObjCases) {
        // A new folder for each case keeps one case's m.mtl from being found by the next.
        vokra::test::AssetTempDir dir;
        vokra::test::WriteText(dir.Path("mesh.obj"), c.obj);
        if (c.mtl != nullptr) vokra::test::WriteText(dir.Path("m.mtl"), c.mtl);
        vokra::test::LogCapture sink;
        const std::vector<MeshSection> sections = ReadObjFromFile(dir.Path("mesh.obj").c_str());
        EXPECT_TRUE(sink.Records().empty()) << c.name;
        ASSERT_EQ(sections.size(), c.sections.size()) << c.name;
        for (size_t i = 0; i < sections.size(); ++i) {
            const MeshSection& s = sections[i];
            const ExpectedSection& e = c.sections[i];
            EXPECT_EQ(s.positions.size(), e.positionFloats) << c.name << " " << i;
            // The reader makes one vertex for each corner, so the indices simply count up: 9
            // floats give 0, 1, 2.
            std::vector<int> counting(e.positionFloats / 3);
            for (size_t k = 0; k < counting.size(); ++k) counting[k] = static_cast<int>(k);
            EXPECT_EQ(s.indices, counting) << c.name << " " << i;
            EXPECT_EQ(std::vector<float>(s.baseColor, s.baseColor + 4), e.baseColor) << c.name << " " << i;
            EXPECT_FLOAT_EQ(s.roughness, e.roughness) << c.name << " " << i;
            EXPECT_EQ(s.metallic, 0.0f);
            EXPECT_EQ(s.hasNormals, e.hasNormals) << c.name << " " << i;
            // Without the flag the normals must be empty, not partly filled from the corners that
            // had one.
            EXPECT_EQ(s.normals.size(), e.hasNormals ? s.positions.size() : 0u) << c.name << " " << i;
        }
    }
}

// The single vn line must be repeated for all six corners of the two triangles. Which diagonal
// cuts the quad is left open, so the area is checked instead of exact positions.
TEST(ReadObjFromFile, QuadWithNormals) {
    vokra::test::AssetTempDir dir;
    vokra::test::WriteText(dir.Path("q.obj"), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n");
    const std::vector<MeshSection> sections = ReadObjFromFile(dir.Path("q.obj").c_str());
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].positions.size(), 18u);
    EXPECT_EQ(sections[0].normals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    EXPECT_TRUE(sections[0].hasNormals);
    // Both triangles lie in the quad and together use all four corners.
    float area = 0;
    // Adds signed areas from x and y, as z is 0 throughout. Corners (0,0), (1,0), (1,1) give 0.5 *
    // (1 * 1 - 0 * 1) = 0.5, and two halves make 1. A triangle wound the other way would lower the
    // sum.
    for (size_t t = 0; t < 2; ++t) {
        const float* p = &sections[0].positions[9 * t];
        area += 0.5f * ((p[3] - p[0]) * (p[7] - p[1]) - (p[4] - p[1]) * (p[6] - p[0]));
    }
    EXPECT_FLOAT_EQ(area, 1.0f);
}

// Material libraries are read from the OBJ's folder only. Libraries elsewhere exist, with a colour
// that must not show up.
TEST(ReadObjFromFile, MaterialLibraryOnlyFromItsFolder) {
    vokra::test::AssetTempDir dir;
    std::filesystem::create_directories(dir.Path("models/sub"));
    const std::string outside = "newmtl red\nKd 1 0 0\n";
    vokra::test::WriteText(dir.Path("outside.mtl"), outside);
    vokra::test::WriteText(dir.Path("models/sub/inside.mtl"), outside);
    // The link lies in the allowed folder but its target does not, so checking the name alone
    // would let it through.
    std::filesystem::create_symlink(dir.Path("outside.mtl"), dir.Path("models/link.mtl"));
    std::filesystem::create_directory(dir.Path("models/folder.mtl"));
    struct Case {
        std::string library;
        bool read;
    };
    // Paths start from models. Going down into sub is allowed; sub/../../outside.mtl starts the
    // same way but climbs to the parent of models and is refused, as is the absolute path to that
    // file.
    const Case cases[] = {
        {"sub/inside.mtl", true},
        {"./sub/inside.mtl", true},
        {"../outside.mtl", false},
        {"sub/../../outside.mtl", false},
        {dir.Path("outside.mtl").string(), false},
        {"link.mtl", false},
        {"folder.mtl", false},
        {"missing.mtl", false},
    };
    for (const Case& c : cases) {
        vokra::test::WriteText(dir.Path("models/mesh.obj"),
                               "mtllib " + c.library + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
        vokra::test::LogCapture sink;
        const std::vector<MeshSection> sections = ReadObjFromFile(dir.Path("models/mesh.obj").c_str());
        ASSERT_EQ(sections.size(), 1u) << c.library;
        // Red 1 shows that the library's Kd was used, 0.5 that the default stood in. The section
        // exists either way.
        EXPECT_EQ(sections[0].baseColor[0], c.read ? 1.0f : 0.5f) << c.library;
        if (c.read) {
            EXPECT_TRUE(sink.Records().empty()) << c.library;
            continue;
        }
        ASSERT_EQ(sink.Records().size(), 1u) << c.library;
        EXPECT_EQ(sink.Records()[0].channel, vokra::LogChannel::Warning);
        const std::string prefix = "ReadObjFromFile: '" + dir.Path("models/mesh.obj").string() +
                                   "' names a material library that could not be loaded; its geometry will use default "
                                   "colors. Material file [ " + c.library + " ]";
        // Searching from position 0 can match only at the start, so this is a starts-with check.
        // The text after the library name is left free.
        EXPECT_EQ(sink.Records()[0].message.rfind(prefix, 0), 0u) << sink.Records()[0].message;
    }
}

// Faces of many corners are cut into triangles that tile them, each wound as the face is, in
// time near n log n: an 8,300-corner polygon (231 KB) and one of 60,000 read, stars, gears and
// faces with a hole too.
// A face that crosses itself everywhere leaves no ear to cut and is refused before any parsing.
TEST(ReadObjFromFile, LargePolygonsAreTriangulated) {
    using vokra::test::PolygonShape;
    struct Case {
        PolygonShape shape;
        int corners;
        bool read;
    };
    // Shape decides the last case, not size: the gear has as many corners and is read.
    const Case cases[] = {{PolygonShape::Circle, 2000, true},   {PolygonShape::Circle, 8300, true},
                          {PolygonShape::Circle, 60000, true},  {PolygonShape::Star, 8300, true},
                          {PolygonShape::Gear, 20000, true},    {PolygonShape::Ring, 2002, true},
                          {PolygonShape::Scattered, 20000, false}};
    for (const Case& c : cases) {
        vokra::test::AssetTempDir dir;
        const std::string path = dir.Path("polygon.obj").string();
        vokra::test::WriteText(path, vokra::test::PolygonObj(c.shape, c.corners));
        vokra::test::LogCapture sink;
        const std::vector<MeshSection> sections = ReadObjFromFile(path.c_str());
        if (!c.read) {
            EXPECT_TRUE(sections.empty()) << c.corners;
            ASSERT_EQ(sink.Records().size(), 1u) << c.corners;
            EXPECT_EQ(sink.Records()[0].message,
                      "ReadObjFromFile: failed to read '" + path + "': a face of " + std::to_string(c.corners) +
                          " corners could not be cut into triangles in the time its size allows\n");
            continue;
        }
        EXPECT_TRUE(sink.Records().empty()) << c.corners;
        ASSERT_EQ(sections.size(), 1u) << c.corners;
        const std::vector<float>& p = sections[0].positions;
        // Cutting n corners into triangles without adding any gives n - 2 of them, at nine floats
        // each: 2,000 corners give 1,998 triangles and 17,982 floats. The ring is one face of
        // 2,002 corners, so the same rule holds.
        ASSERT_EQ(p.size(), 9u * (c.corners - 2)) << c.corners;
        double sum = 0;
        size_t reversed = 0;
        for (size_t t = 0; t < p.size(); t += 9) {
            const double area = vokra::test::TriangleArea2(&p[t], &p[t + 3], &p[t + 6]);
            // Counted apart from the sum, where a reversed triangle could be hidden by an overlap
            // elsewhere.
            reversed += area < 0 ? 1 : 0;
            sum += area;
        }
        EXPECT_EQ(reversed, 0u) << c.corners;
        // Must be on the same scale as the triangle areas, and positive, because the tolerance
        // below is a share of it.
        const double polygon = vokra::test::PolygonArea2(vokra::test::PolygonCorners(c.shape, c.corners));
        // The file's corners are floats: within what rounding them moves the area.
        EXPECT_NEAR(sum, polygon, 1e-6 * polygon) << c.corners;
    }
}

// A corner that names no vertex is refused, as model import refuses it (one check for both), and
// never becomes a corner at the origin; nor does a number that tinyobjloader would wrap.
TEST(ReadObjFromFile, CornersThatNameNoVertex) {
    // The file has four vertices. 9 is past the end; 4294967300 is 2^32 + 4 and would become a
    // valid 4 if cut to 32 bits; -5 counts back to one before the first vertex; the last is a
    // plain 5 behind zeros. The message must quote the corner as written, with its /1 or //1.
    const struct {
        const char* face;
        const char* corner;
    } cases[] = {{"f 1 2 9\n", "9"},
                 {"f 1 2 4294967300\n", "4294967300"},
                 {"f -1 -2 -5/1\n", "-5/1"},
                 {"f 1 2 0000000000000000005//1\n", "0000000000000000005//1"}};
    for (const auto& c : cases) {
        vokra::test::AssetTempDir dir;
        const std::string path = dir.Path("m.obj").string();
        // A good face comes first, so an empty result shows that one bad corner refuses the whole
        // file, not just its own face.
        vokra::test::WriteText(path, std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n") + c.face);
        vokra::test::LogCapture sink;
        EXPECT_TRUE(ReadObjFromFile(path.c_str()).empty()) << c.face;
        ASSERT_EQ(sink.Records().size(), 1u) << c.face;
        EXPECT_EQ(sink.Records()[0].message, "ReadObjFromFile: failed to read '" + path + "': a face corner \"" +
                                                 c.corner + "\" names no vertex of the 4 the file has\n");
    }
}

// A UTF-8 byte-order mark does not hide the first vertex line.
TEST(ReadObjFromFile, ByteOrderMarkIsPassedOver) {
    vokra::test::AssetTempDir dir;
    // The escape ends at BF because v is no hex digit. Losing the first vertex would leave face
    // corner 3 without one, and its value 1 1 1 cannot be mistaken for the origin.
    vokra::test::WriteText(dir.Path("m.obj"), "\xEF\xBB\xBFv 1 1 1\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::vector<MeshSection> sections = ReadObjFromFile(dir.Path("m.obj").c_str());
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].positions, (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 1, 0}));
}

// A bare file name reads its material library from the working directory, as "./m.obj" does.
TEST(ReadObjFromFile, BareFileNameKeepsItsMaterialLibrary) {
    vokra::test::AssetTempDir dir;
    vokra::test::WriteText(dir.Path("m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
    vokra::test::WriteText(dir.Path("m.mtl"), "newmtl red\nKd 1 0 0\n");
    const vokra::test::WorkingDirectory here(dir.Root());
    // The bare name has no folder part to put before the library's name, while "./m.obj" has one;
    // both must find the same m.mtl.
    for (const char* path : {"m.obj", "./m.obj"}) {
        vokra::test::LogCapture sink;
        const std::vector<MeshSection> sections = ReadObjFromFile(path);
        ASSERT_EQ(sections.size(), 1u) << path;
        EXPECT_EQ(sections[0].baseColor[0], 1.0f) << path;
        EXPECT_TRUE(sink.Records().empty()) << path;
    }
}

// Corners that no float holds are refused, as model import refuses them.
TEST(ReadObjFromFile, NonFiniteVertices) {
    // 1e39 fits a double but passes the largest float, about 3.4e38; -1e400 passes the largest
    // double too, about 1.8e308.
    for (const char* v : {"v 1e39 0 0\n", "v 0 -1e400 0\n"}) {
        vokra::test::AssetTempDir dir;
        const std::string path = dir.Path("m.obj").string();
        vokra::test::WriteText(path, std::string("v 0 0 0\nv 1 0 0\n") + v + "f 1 2 3\n");
        vokra::test::LogCapture sink;
        EXPECT_TRUE(ReadObjFromFile(path.c_str()).empty()) << v;
        ASSERT_EQ(sink.Records().size(), 1u) << v;
        EXPECT_EQ(sink.Records()[0].message, "ReadObjFromFile: failed to read '" + path +
                                                 "': a vertex coordinate is not finite\n")
            << v;
    }
}

// A material library past the bound (here a sparse file of 1 GiB) is not read: the geometry reads
// with the default colour, after the warning a missing library gives.
TEST(ReadObjFromFile, MaterialLibraryPastTheBoundIsNotRead) {
    vokra::test::AssetTempDir dir;
    const std::string library = "newmtl red\nKd 1 0 0\n";
    vokra::test::WriteText(dir.Path("big.mtl"), library);
    // Growing the file keeps its text at the start, so reading even the beginning would give red.
    // 2^30 bytes is 1,024 times the 1,048,576 named in the message.
    std::filesystem::resize_file(dir.Path("big.mtl"), uintmax_t{1} << 30);
    vokra::test::WriteText(dir.Path("small.mtl"), library);
    struct Case {
        const char* library;
        float red;
    };
    for (const Case& c : {Case{"small.mtl", 1.0f}, Case{"big.mtl", 0.5f}}) {
        vokra::test::WriteText(dir.Path("mesh.obj"), std::string("mtllib ") + c.library +
                                                         "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
        vokra::test::LogCapture sink;
        const std::vector<MeshSection> sections = ReadObjFromFile(dir.Path("mesh.obj").c_str());
        ASSERT_EQ(sections.size(), 1u) << c.library;
        EXPECT_EQ(sections[0].baseColor[0], c.red) << c.library;
        if (c.red == 1.0f) {
            EXPECT_TRUE(sink.Records().empty());
            continue;
        }
        ASSERT_EQ(sink.Records().size(), 1u);
        EXPECT_NE(sink.Records()[0].message.find("names a material library that could not be loaded; its geometry "
                                                 "will use default colors. Material file [ big.mtl ] not read: the "
                                                 "material libraries of one OBJ file may hold 1048576 bytes together"),
                  std::string::npos)
            << sink.Records()[0].message;
    }
}

TEST(ReadObjFromFile, Failures) {
    // Called before the capture exists, so whatever a null path logs does not count towards the
    // one record expected below.
    EXPECT_TRUE(ReadObjFromFile(nullptr).empty());
    vokra::test::AssetTempDir dir;
    vokra::test::LogCapture sink;
    const std::string missing = dir.Path("missing.obj").string();
    EXPECT_TRUE(ReadObjFromFile(missing.c_str()).empty());
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].message, "ReadObjFromFile: failed to read '" + missing + "': Cannot open file [" + missing + "]\n\n");
}

using vokra_renderer::WriteObjToFile;

// Ten floats hold three whole vertices and four indices one whole face; the leftovers are dropped.
// Numbers carry six significant digits, so 123456789 becomes 1.23457e+08. OBJ numbers vertices
// from 1 across the whole file, so the second section's 0, 1, 2 become 4, 5, 6 after the first
// section's three vertices.
TEST(WriteObjToFile, Text) {
    MeshSection a = vokra::test::TriangleSection();
    a.positions = {0.1f, 1e-7f, -2.5f, 123456789.0f, 0, 1, 0, 1, 0, 7};  // one trailing float
    a.indices = {0, 1, 2, 2};                                           // one trailing index
    MeshSection b = vokra::test::TriangleSection();
    vokra::test::AssetTempDir dir;
    const std::string path = dir.Path("out.obj").string();
    ASSERT_TRUE(WriteObjToFile(path.c_str(), {a, b}));
    const std::string expected =
        "# Exported by TollVane\n"
        "v 0.1 1e-07 -2.5\nv 1.23457e+08 0 1\nv 0 1 0\nf 1 2 3\n"
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 4 5 6\n";
    EXPECT_EQ(vokra::test::ReadWholeFile(path), expected);

    // A decimal comma would turn 0.1 into 0,1, which OBJ readers do not take as one number. Active
    // is asserted first, since without the locale in force the second comparison would prove
    // nothing.
    vokra::test::DecimalCommaLocale locale(dir.Root());
    ASSERT_TRUE(locale.Active());
    ASSERT_TRUE(WriteObjToFile(path.c_str(), {a, b}));
    EXPECT_EQ(vokra::test::ReadWholeFile(path), expected);
}

// An empty list is a success and still replaces the file, leaving nothing of the old text.
TEST(WriteObjToFile, NoSectionsGiveTheHeaderAlone) {
    vokra::test::AssetTempDir dir;
    const std::string path = dir.Path("empty.obj").string();
    vokra::test::WriteText(path, "previous");
    ASSERT_TRUE(WriteObjToFile(path.c_str(), {}));
    EXPECT_EQ(vokra::test::ReadWholeFile(path), "# Exported by TollVane\n");
}

TEST(WriteObjToFile, Failures) {
    vokra::test::AssetTempDir dir;
    const std::string path = dir.Path("keep.obj").string();
    vokra::test::WriteText(path, "previous");
    // keep.obj is a file, so nothing can be created beneath it, and the failed call must leave its
    // text alone.
    EXPECT_FALSE(WriteObjToFile(dir.Path("keep.obj/x.obj").c_str(), {vokra::test::TriangleSection()}));
    EXPECT_EQ(vokra::test::ReadWholeFile(path), "previous");
    EXPECT_FALSE(WriteObjToFile(dir.Path("no/dir/x.obj").c_str(), {vokra::test::TriangleSection()}));
    EXPECT_FALSE(WriteObjToFile(nullptr, {vokra::test::TriangleSection()}));
    // This Linux device opens normally but fails writes for lack of space. Output this short may
    // wait in a buffer, so an error that appears only on flushing must be reported too.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(WriteObjToFile("/dev/full", {vokra::test::TriangleSection()}));
    }
}

// assimp, an independent reader, finds what we wrote: two meshes' worth of vertices and faces.
TEST(WriteObjToFile, AssimpReadsIt) {
    vokra::test::AssetTempDir dir;
    const std::string path = dir.Path("shapes.obj").string();
    ASSERT_TRUE(WriteObjToFile(path.c_str(), {vokra::test::BoxSection(1), vokra::test::TetrahedronSection()}));
    const vokra::test::ChildResult run = vokra::test::RunShellCommand("assimp info '" + path + "' 2>&1");
    const std::string& info = run.out;
    ASSERT_EQ(run.exitCode, 0) << info;
    // The box has 12 triangles and the tetrahedron 4. The run of spaces must match assimp's
    // layout.
    EXPECT_NE(info.find("Faces:              16"), std::string::npos) << info;
    // assimp info joins identical vertices: the box's 8 and the tetrahedron's 4.
    EXPECT_NE(info.find("Vertices:           12"), std::string::npos) << info;
    EXPECT_NE(info.find("Minimum point      (-1.000000 -1.000000 -1.000000)"), std::string::npos) << info;

    // And our reader reads it back as one section of the same triangles.
    const std::vector<MeshSection> back = ReadObjFromFile(path.c_str());
    ASSERT_EQ(back.size(), 1u);
    // 16 triangles of three corners. Both meshes come back as one section because the written text
    // names no material.
    EXPECT_EQ(back[0].indices.size(), 48u);
    const MeshSection box = vokra::test::BoxSection(1);
    // Corners come back in file order, each with its own vertex, so corner n must equal the vertex
    // that box.indices[n] names. The box was written first and starts at 0; the tetrahedron is
    // covered only by the count above.
    for (size_t corner = 0; corner < box.indices.size(); ++corner) {
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(back[0].positions[3 * corner + k], box.positions[3 * static_cast<size_t>(box.indices[corner]) + k]);
        }
    }
}

}  // namespace
