/*
 * Checks the OBJ, STL, PLY and OFF readers against small meshes built in memory, reading both from
 * bytes and from files. One cube in several encodings must give the same welded triangle mesh from
 * each reader, and outside tools must count the same nodes and triangles. Tables of short inputs,
 * run through a shared loop, fix the exact message of each refusal and the counts of each accepted
 * text. Other tests cover how large or concave faces are cut, how positions are welded, and that a
 * model which already holds a mesh keeps it when a load is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "model/mesh_fixtures.h"
#include "model/model_fixtures.h"
#include "model/polygon_fixtures.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "vokra_core/model/model_utils_meshio.h"
#include "vokra_core/model/position_weld.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra::test {
namespace {

using model::LoadObjFromBytes;
using model::LoadObjFromFile;
using model::LoadOffFromBytes;
using model::LoadOffFromFile;
using model::LoadPlyFromBytes;
using model::LoadPlyFromFile;
using model::LoadStlFromBytes;
using model::LoadStlFromFile;

using BytesLoader = void (*)(ModelData&, Span<const char>, Error&);
using FileLoader = void (*)(ModelData&, std::string_view, Error&);

// Loads into a model that starts empty, so a mesh found after a failed load can only have been put
// there by the loader. The span takes its length from the string, so NUL bytes inside binary data
// are passed on too.
ModelData LoadBytes(BytesLoader loader, const std::string& bytes, Error& error) {
    ModelData model;
    loader(model, Span<const char>(bytes.data(), bytes.size()), error);
    return model;
}

// Compares exactly, without a tolerance: +0 and -0 count as the same position, and a NaN equals
// nothing, itself included.
bool SamePosition(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The cube quad that holds all three corners of every triangle, -1 for a triangle that lies in
// none; the diagonal that splits a quad is the reader's choice.
std::vector<int> QuadsOf(const MeshData& mesh) {
    std::vector<int> quads;
    // Written as t + 3 <= size so that an incomplete triple at the end is never read.
    for (size_t t = 0; t + 3 <= mesh.connectivity.size(); t += 3) {
        int found = -1;
        for (int q = 0; q < 6 && found < 0; ++q) {
            // Counts matches between the triangle's corners and the quad's. As a quad's four
            // corners differ, each triangle corner adds at most 1, so a sum of 3 means that all
            // three lie on this quad.
            int inside = 0;
            for (int c = 0; c < 3; ++c) {
                const float* p = mesh.coordinates.data() + 3 * mesh.connectivity[t + c];
                for (int k = 0; k < 4; ++k) inside += SamePosition(p, kCubeCorners[kCubeQuads[q][k]]) ? 1 : 0;
            }
            if (inside == 3) found = q;
        }
        quads.push_back(found);
    }
    // Sorting makes the result independent of the order in which a reader emits its triangles; a
    // -1 would come first.
    std::sort(quads.begin(), quads.end());
    return quads;
}

// One encoding of the cube with the two loaders that read it. Both loaders must belong to the same
// format, as the tests expect equal results from them.
struct Format {
    const char* name;
    const char* extension;
    // Held as a std::string because the binary encodings contain NUL bytes, at which a C string
    // would end.
    std::string bytes;
    BytesLoader fromBytes;
    FileLoader fromFile;
};

// Lists each encoding once. The binary STL whose header starts with "solid" is there because ASCII
// STL starts with that word too: a reader that went by the first word alone would take the binary
// data for text.
std::vector<Format> CubeFormats() {
    return {
        {"obj", ".obj", kCubeObj, LoadObjFromBytes, LoadObjFromFile},
        {"stl ascii", ".stl", CubeStlAscii(), LoadStlFromBytes, LoadStlFromFile},
        {"stl binary", ".stl", CubeStlBinary(), LoadStlFromBytes, LoadStlFromFile},
        {"stl binary, header solid", ".stl", CubeStlBinary("solid cube"), LoadStlFromBytes, LoadStlFromFile},
        {"ply ascii", ".ply", kCubePlyAscii, LoadPlyFromBytes, LoadPlyFromFile},
        {"ply little endian", ".ply", CubePlyBinary(false), LoadPlyFromBytes, LoadPlyFromFile},
        {"ply big endian", ".ply", CubePlyBinary(true), LoadPlyFromBytes, LoadPlyFromFile},
        {"off", ".off", kCubeOff, LoadOffFromBytes, LoadOffFromFile},
    };
}

// GoogleTest builds a new fixture object for each test, so the folder is requested anew for each
// one and tests share no files.
class MeshFiles : public ::testing::Test {
protected:
    // A name used twice overwrites the earlier file. The three STL encodings all become cube.stl,
    // so a file has to be read before the next format is written.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = _folder.GetPath() / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps line ends and raw bytes as they are.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    TempDirCleanup _folder = CreateTempDirectory("meshio_test", ErrorAssert());
};

// Checks that the import filled in the mesh and nothing else: none of the model's other optional
// parts listed here may be set.
void ExpectOnlyTriangleMesh(const ModelData& model, const std::string& label) {
    ASSERT_TRUE(model.mesh.has_value()) << label;
    EXPECT_EQ(model.mesh->nodesPerElement, 3) << label;
    EXPECT_FALSE(model.mesh->skinning.has_value()) << label;
    EXPECT_FALSE(model.visualMesh || model.blending || model.constrainedNodes || model.elementFrameAxes ||
                 model.box || model.plane || model.sphere || model.sdf || model.material)
        << label;
}

TEST_F(MeshFiles, CubeImportsAsEightNodesAndTwelveTrianglesFromEveryFormat) {
    for (const Format& format : CubeFormats()) {
        const std::string path = Write(std::string("cube") + format.extension, format.bytes);
        // Both ways of loading use the same bytes, so a difference between them points at the file
        // reading, not at the parser.
        for (bool fromFile : {false, true}) {
            const std::string label = std::string(format.name) + (fromFile ? " by path" : " from bytes");
            Error error;
            ModelData model;
            if (fromFile) {
                format.fromFile(model, path, error);
            } else {
                model = LoadBytes(format.fromBytes, format.bytes, error);
            }
            ASSERT_TRUE(error.IsOK()) << label << ": " << MessageOf(error);
            ExpectOnlyTriangleMesh(model, label);
            // 8 nodes of 3 coordinates make 24, and 12 triangles of 3 indices make 36. STL has no
            // shared vertices and lists 36 corners for the cube, so the 8 holds only if equal
            // positions are welded.
            EXPECT_EQ(model.mesh->coordinates.size(), 24u) << label;
            EXPECT_EQ(model.mesh->connectivity.size(), 36u) << label;
            // Each of the six quads must appear twice, once for each of its triangles. This finds
            // a missing or doubled triangle that the bare counts would let through, whichever
            // diagonal was used.
            EXPECT_EQ(QuadsOf(*model.mesh), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5})) << label;
        }
    }
}

// Returns the number in the pattern's first capture group, or -1 if the pattern is not found. Mesh
// counts are never negative, so a tool that is not installed or words its report differently fails
// the comparison instead of passing unnoticed.
long Number(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) return -1;
    return std::stol(match[1]);
}

// assimp joins identical vertices and triangulates, so its counts are ours; admesh reads STL
// alone and reports facets and bounds.
TEST_F(MeshFiles, CountsAgreeWithAssimpAndAdmesh) {
    for (const Format& format : CubeFormats()) {
        const std::string path = Write(std::string("cube") + format.extension, format.bytes);
        Error error;
        ModelData model;
        format.fromFile(model, path, error);
        ASSERT_TRUE(error.IsOK()) << format.name << ": " << MessageOf(error);
        const long nodes = static_cast<long>(model.mesh->coordinates.size() / 3);
        const long triangles = static_cast<long>(model.mesh->connectivity.size() / 3);

        // Standard error is merged into the captured text, so that when the tool fails, its own
        // message appears in the test's output. The quotes keep a path with spaces in one piece.
        const std::string info = RunShellCommand("assimp info '" + path + "' 2>&1").out;
        EXPECT_EQ(Number(info, "Vertices:\\s+(\\d+)"), nodes) << format.name << "\n" << info;
        EXPECT_EQ(Number(info, "Faces:\\s+(\\d+)"), triangles) << format.name << "\n" << info;
        if (std::string(format.extension) != ".stl") continue;
        const std::string report = RunShellCommand("admesh '" + path + "' 2>&1").out;
        EXPECT_EQ(Number(report, "Number of facets\\s+:\\s+(\\d+)"), triangles) << format.name << "\n" << report;
        // The cube reaches up to x = 1. The text is matched to the character, spacing included, as
        // admesh prints it.
        EXPECT_NE(report.find("Max X =  1.000000"), std::string::npos) << report;
    }
}

// One row of a table: an input with either the message it must fail with or the counts it must
// import as. The counts are those after welding and after collapsed triangles are dropped, and
// they are not looked at when a message is set.
struct ErrorCase {
    const char* label;
    std::string bytes;
    const char* message;  // null: imports with the given counts
    size_t nodes = 0;
    size_t triangles = 0;
};

// keepsModel: a failure leaves the model as it was (every format but OBJ, whose conversion
// resets it once the vertices are accepted).
void RunCases(BytesLoader loader, const std::vector<ErrorCase>& cases, bool keepsModel = true) {
    for (const ErrorCase& c : cases) {
        Error error;
        // Each case starts from an empty model, so for a failure "as it was" means that there is
        // still no mesh.
        const ModelData model = LoadBytes(loader, c.bytes, error);
        if (c.message != nullptr) {
            EXPECT_STREQ(MessageOf(error), c.message) << c.label;
            if (keepsModel) {
                EXPECT_FALSE(model.mesh.has_value()) << c.label;
            }
            continue;
        }
        // A failure here ends the whole table, not just this case, as the lines below dereference
        // the mesh.
        ASSERT_TRUE(error.IsOK()) << c.label << ": " << MessageOf(error);
        ASSERT_TRUE(model.mesh.has_value()) << c.label;
        EXPECT_EQ(model.mesh->coordinates.size(), 3 * c.nodes) << c.label;
        EXPECT_EQ(model.mesh->connectivity.size(), 3 * c.triangles) << c.label;
    }
}

// Builds a binary STL from corner coordinates, nine per triangle. The count is passed separately
// so that it can disagree with the data: one triangle gives 80 + 4 + 50 = 134 bytes, whereas a
// count of 2 calls for 184.
std::string BinaryStl(std::initializer_list<float> values, uint32_t count) {
    std::string bytes(80, ' ');
    AppendValue<uint32_t>(bytes, count);
    size_t i = 0;
    for (float v : values) {
        // Before every ninth value goes the 12-byte normal, left at zero, and after it the 2-byte
        // attribute field. The index is raised between the two tests, so the first sees the value
        // about to be written and the second the number written so far.
        if (i % 9 == 0) bytes += std::string(12, '\0');
        AppendValue<float>(bytes, v);
        if (++i % 9 == 0) bytes += std::string(2, '\0');
    }
    return bytes;
}

TEST(StlImport, Cases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the collapse case the first triangle names (1, 0, 0) twice and is dropped, leaving 3
    // nodes and 1 triangle. In the signed zero case (-0, 0, 0) joins (0, 0, 0), so six corners
    // become 4 nodes. With two solids, the fourth value on a vertex line and the line starting
    // with a capital "Vertex" are skipped, giving 6 nodes and 2 triangles.
    const std::vector<ErrorCase> cases = {
        {"zero triangles", BinaryStl({}, 0), "STL mesh contains no triangles."},
        {"two corners at one position collapse", BinaryStl({0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0}, 2),
         nullptr, 3, 1},
        {"minus and plus zero are one node", BinaryStl({0, 0, 0, 1, 0, 0, 0, 1, 0, -0.0f, 0, 0, 0, 1, 0, 0, 0, 1}, 2),
         nullptr, 4, 2},
        {"non-finite coordinate", BinaryStl({nan, 0, 0, 1, 0, 0, 0, 1, 0}, 1), "STL mesh contains a non-finite coordinate."},
        {"count that does not match the size", BinaryStl({0, 0, 0, 1, 0, 0, 0, 1, 0}, 2),
         "Data does not appear to be a valid STL file."},
        {"ascii without vertices", "solid x\nendsolid x\n", "STL mesh contains no vertices."},
        {"ascii, solid at the very end", "  \r\n\tsolid", "STL mesh contains no vertices."},
        {"solid followed by a letter", "solidx\n", "Data does not appear to be a valid STL file."},
        {"too short", " soli", "Data does not appear to be a valid STL file."},
        {"empty", "", "Data does not appear to be a valid STL file."},
        {"malformed vertex", "solid\nvertex 1 2\n", "Malformed vertex in ASCII STL."},
        {"vertex with a word for a number", "solid\nvertex 1 2 z\n", "Malformed vertex in ASCII STL."},
        {"ascii nan", "solid\nvertex nan 0 0\nvertex 1 0 0\nvertex 0 1 0\n", "STL mesh contains a non-finite coordinate."},
        {"two vertices", "solid\nvertex 0 0 0\nvertex 1 0 0\n", "ASCII STL vertex count is not a multiple of 3 (triangles)."},
        {"two solids, extra values ignored, Vertex not a vertex",
         "solid a\nvertex 0 0 0 9\nvertex 1 0 0\nvertex 0 1 0\nVertex 5 5 5\nendsolid\nsolid b\n"
         "  vertex 0 0 1\n vertex 1 0 1\nvertex 0 1 1\nendsolid\n",
         nullptr, 6, 2},
    };
    RunCases(LoadStlFromBytes, cases);
}

TEST(OffImport, Cases) {
    // The header and all three vertices, but not the one face it announces: a case adds its own
    // face line, or none to test the data ending there.
    const std::string triangle = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n";
    // The text is read as a stream of values, which decides the colour cases. With "0 0 0 255 0 0"
    // the vertices become (0, 0, 0), (255, 0, 0) and (1, 0, 0), and the face then starts at "0 1
    // 0" with a size of 0, fewer than 3. With colours on every vertex the face starts at 0.5,
    // which is no integer, hence the other message.
    const std::vector<ErrorCase> cases = {
        {"comments before and between", "# a\n  # b\nOFF\n# c\n3 1 0\n0 0 0\n1 0 0\n# d\n\n0 1 0\n3 0 1 2\n", nullptr, 3, 1},
        {"counts without keyword", "3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", nullptr, 3, 1},
        {"keyword and counts on one line", "OFF 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2", nullptr, 3, 1},
        {"CR LF line ends", "OFF\r\n3 1 0\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n3 0 1 2\r\n", nullptr, 3, 1},
        {"quad fans into two triangles", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n", nullptr, 4, 2},
        {"hash after text is no comment", "OFF\n3 1 0 # x\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "OFF vertex data is malformed."},
        {"empty", " \n# only a comment\n", "OFF data is empty."},
        {"COFF", "COFF\n3 1 0\n", "Unsupported OFF variant (only plain OFF is supported)."},
        {"keyword with a suffix", "OFFX\n3 1 0\n", "Unsupported OFF variant (only plain OFF is supported)."},
        {"4OFF", "4OFF\n3 1 0\n", "Unsupported OFF variant (only plain OFF is supported)."},
        {"missing count", "OFF\n3 1\n", "OFF header is malformed."},
        {"non-integer count", "OFF\n3 x 0\n", "OFF header is malformed."},
        {"no counts", "OFF\n", "OFF header is malformed."},
        {"no faces", "OFF\n3 0 0\n", "OFF mesh has no vertices or no faces."},
        {"vertices cut short", "OFF\n3 1 0\n0 0 0\n1 0\n", "OFF vertex data is malformed."},
        {"face size missing", triangle, "OFF face data is malformed."},
        {"face of two", triangle + "2 0 1\n", "OFF face has fewer than 3 vertices."},
        {"index malformed", triangle + "3 0 1 y\n", "OFF face index is malformed."},
        {"index equal to the count", triangle + "3 0 1 3\n", "OFF face references an out-of-range vertex index."},
        {"negative index", triangle + "3 0 -1 2\n", "OFF face references an out-of-range vertex index."},
        // Nothing is sized from the header: a claim of 2^40 vertices fails where the data ends.
        {"huge vertex count", "OFF\n1099511627776 1 0\n0 0 0\n", "OFF vertex data is malformed."},
        {"huge face size", triangle + "1099511627776 0 1 2\n", "OFF face index is malformed."},
        // Line ends carry no meaning, but values after a face's indices on the line where they
        // end are colours: read as the next face, the first face's colour made the faces
        // (0, 1, 2) and (0, 1, 3).
        {"colour columns on faces",
         "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2 3 0 1 3\n3 1 2 3 3 0 1 3\n",
         "OFF face has more values than its vertex indices (colours are not read)."},
        {"colour after a face over two lines", triangle + "3 0 1\n2 255 0 0\n",
         "OFF face has more values than its vertex indices (colours are not read)."},
        {"a face over two lines", triangle + "3 0 1\n2\n", nullptr, 3, 1},
        {"a face's size on a line of its own, a comment within", triangle + "3\n0 1\n  # between\n2\n", nullptr, 3, 1},
        {"a vertex over two lines", "OFF\n3 1 0\n0 0\n0\n1 0 0\n0 1 0\n3 0 1 2\n", nullptr, 3, 1},
        {"vertex values wrapped at a width", "OFF\n3 1 0\n0 0 0 1\n0 0 0 1 0\n3 0 1 2\n", nullptr, 3, 1},
        {"two vertices on one line", "OFF\n3 1 0\n0 0 0 1 0 0\n0 1 0\n3 0 1 2\n", nullptr, 3, 1},
        {"the whole file on one line", "OFF 3 1 0 0 0 0 1 0 0 0 1 0 3 0 1 2", nullptr, 3, 1},
        // A vertex's colour is read as the next vertex, as the format's stream has it; what
        // then stands where the faces begin is refused.
        {"colours on a vertex", "OFF\n3 1 0\n0 0 0 255 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "OFF face has fewer than 3 vertices."},
        {"colours on every vertex", "OFF\n3 1 0\n0 0 0 0.5 0.5 0.5\n1 0 0 0.5 0.5 0.5\n0 1 0 0.5 0.5 0.5\n3 0 1 2\n",
         "OFF face data is malformed."},
        {"what follows the last face is not read", triangle + "3 0 1 2\nanything\n", nullptr, 3, 1},
    };
    RunCases(LoadOffFromBytes, cases);
}

// Counts near the ends of the integer range, where arithmetic on them would overflow (the sanitizer
// build traps on that); each fails where its data stops being what the counts ask for (the first
// file runs out of vertices).
TEST(OffImport, CountsNearTheIntegerLimits) {
    // Here the label is the name of a file in the test data folder and the bytes stay empty, as
    // the input is read from disk.
    const ErrorCase cases[] = {
        {"vertex_count_overflow.off", "", "OFF vertex data is malformed."},
        {"face_count_near_int_max.off", "", "OFF face index is malformed."},
    };
    for (const ErrorCase& c : cases) {
        const std::string path = std::string(VOKRA_TEST_DATA "/off/") + c.label;
        Error error;
        ModelData model;
        LoadOffFromFile(model, path, error);
        EXPECT_STREQ(MessageOf(error), c.message) << c.label;
        EXPECT_FALSE(model.mesh.has_value()) << c.label;
    }
}

// A star of 2 * spikes corners, alternately at radius 1 and `inner`.
std::vector<double> StarCorners(int spikes, double inner) {
    // Corners are x, y pairs in counter-clockwise order, pi / spikes apart. With 20 spikes that is
    // 40 corners at steps of 9 degrees, the even ones at radius 1.
    std::vector<double> xy;
    for (int i = 0; i < 2 * spikes; ++i) {
        const double a = 3.141592653589793 * i / spikes;
        const double r = i % 2 == 0 ? 1.0 : inner;
        xy.insert(xy.end(), {r * std::cos(a), r * std::sin(a)});
    }
    return xy;
}

// Reverses the order of the corners but keeps x, y, z within each, which turns the winding round:
// A, B, C becomes C, B, A. The unsigned index counts down to 0 and stops below 3, so it cannot
// wrap.
std::vector<double> Reversed(const std::vector<double>& xyz) {
    std::vector<double> out;
    for (size_t i = xyz.size(); i >= 3; i -= 3) out.insert(out.end(), xyz.begin() + static_cast<long>(i - 3), xyz.begin() + static_cast<long>(i));
    return out;
}

using Vector3 = std::array<double, 3>;

// Turned about x by 40 degrees, then about z by 25: a plane that no axis is normal to.
Vector3 Tilt(const Vector3& p) {
    const double cx = std::cos(0.6981317), sx = std::sin(0.6981317), cz = std::cos(0.4363323), sz = std::sin(0.4363323);
    const Vector3 q = {p[0], cx * p[1] - sx * p[2], sx * p[1] + cx * p[2]};
    return {cz * q[0] - sz * q[1], sz * q[0] + cz * q[1], q[2]};
}

// A rotation keeps lengths and areas, so a face's area is the same after tilting. A normal can go
// through Tilt as well, as no translation is involved.
std::vector<double> Tilted(const std::vector<double>& xyz) {
    std::vector<double> out;
    for (size_t i = 0; i < xyz.size(); i += 3) {
        const Vector3 p = Tilt({xyz[i], xyz[i + 1], xyz[i + 2]});
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Twice the signed area of (p, q, r) seen along the normal.
double Area2Along(const Vector3& p, const Vector3& q, const Vector3& r, const Vector3& normal) {
    const Vector3 u = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    // The dot product of the normal with the cross product of two edges. It is an area only for a
    // normal of length 1, and it is positive for corners that run counter-clockwise when the
    // normal points at the viewer: (0, 0, 0), (1, 0, 0), (0, 1, 0) along (0, 0, 1) gives 1, twice
    // the area of 0.5.
    return normal[0] * (u[1] * v[2] - u[2] * v[1]) + normal[1] * (u[2] * v[0] - u[0] * v[2]) +
           normal[2] * (u[0] * v[1] - u[1] * v[0]);
}

// Widens the stored floats to double so that the area sums add little rounding of their own. The
// node must be a valid index, as it is not checked here.
Vector3 NodeOf(const MeshData& mesh, int32_t node) {
    const float* p = mesh.coordinates.data() + 3 * static_cast<size_t>(node);
    return {p[0], p[1], p[2]};
}

// A single polygon, three coordinates per corner in the order of its outline. Cases that compare
// indices instead of areas leave the normal at zero.
struct FaceCase {
    const char* label;
    std::vector<double> xyz;
    Vector3 normal;  // of the plane the areas are seen in
};

// The fan of a concave face covers ground outside it and parts of it twice (a star of 40 corners
// and area 1.25 became triangles covering 7.76): its triangles must tile it, each wound as the
// face is, their areas adding up to the face's by the shoelace sum over the corners as written.
TEST(PolygonFaces, ConcaveAndNonPlanarFacesAreTiledInOffAndPly) {
    // The star consists of 40 triangles around the centre, each of area 0.5 * 1 * inner * sin(pi /
    // 20), together 20 * inner * sin(pi / 20). Solving for an area of 1.25 gives an inner radius
    // of about 0.4, small enough to make every second corner concave.
    const std::vector<double> star = InPlaneZ0(StarCorners(20, 1.25 / (20 * std::sin(3.141592653589793 / 20))));
    std::vector<double> bent = star;
    // Gives the corners heights of -0.05, 0 and 0.05 in turn. Seen along z the outline is
    // unchanged, so the expected area is still that of the flat star.
    for (size_t i = 2; i < bent.size(); i += 3) bent[i] = 0.05 * static_cast<double>((i / 3) % 3) - 0.05;
    const std::vector<FaceCase> cases = {
        {"concave star of 40 corners", star, {0, 0, 1}},
        {"the star wound clockwise", Reversed(star), {0, 0, 1}},
        {"the star in a tilted plane", Tilted(star), Tilt({0, 0, 1})},
        {"the star bent out of its plane", bent, {0, 0, 1}},
        {"comb of 12 teeth", InPlaneZ0(CombCorners(12)), {0, 0, 1}},
        {"tilted comb wound clockwise", Tilted(Reversed(InPlaneZ0(CombCorners(12)))), Tilt({0, 0, 1})},
        {"gear of 64 corners", InPlaneZ0(PolygonCorners(PolygonShape::Gear, 64)), {0, 0, 1}},
    };
    // Checks the test's own input first: twice the area of 1.25 is 2.5.
    EXPECT_NEAR(PolygonArea2(StarCorners(20, 1.25 / (20 * std::sin(3.141592653589793 / 20)))), 2.5, 1e-9);
    for (const FaceCase& c : cases) {
        const size_t corners = c.xyz.size() / 3;
        // Adds up the triangles from the origin to each edge, which gives twice the signed area
        // wherever the origin lies. It comes out negative for a face wound clockwise about the
        // normal, and that sign is the reference for the triangles below.
        double faceArea2 = 0;
        for (size_t i = 0; i < corners; ++i) {
            const size_t j = (i + 1) % corners;
            faceArea2 += Area2Along({0, 0, 0}, {c.xyz[3 * i], c.xyz[3 * i + 1], c.xyz[3 * i + 2]},
                                    {c.xyz[3 * j], c.xyz[3 * j + 1], c.xyz[3 * j + 2]}, c.normal);
        }
        for (const bool ply : {false, true}) {
            const std::string label = std::string(c.label) + (ply ? " (PLY)" : " (OFF)");
            Error error;
            const ModelData model = LoadBytes(ply ? LoadPlyFromBytes : LoadOffFromBytes, FaceFile(c.xyz, ply), error);
            ASSERT_TRUE(error.IsOK()) << label << ": " << MessageOf(error);
            const MeshData& mesh = *model.mesh;
            // A polygon of n corners cut without extra points gives n - 2 triangles, so the 40
            // corners of the star must give 38.
            ASSERT_EQ(mesh.connectivity.size(), 3 * (corners - 2)) << label;
            double covered2 = 0;
            for (size_t t = 0; t < mesh.connectivity.size(); t += 3) {
                const double area2 = Area2Along(NodeOf(mesh, mesh.connectivity[t]), NodeOf(mesh, mesh.connectivity[t + 1]),
                                                NodeOf(mesh, mesh.connectivity[t + 2]), c.normal);
                // The product is negative only if the triangle is wound against the face. Divided
                // by the square of the face's area, the bound says that a triangle may be reversed
                // by at most 1e-9 of the face, so slivers of almost no area pass.
                EXPECT_GE(area2 * faceArea2, -1e-9 * faceArea2 * faceArea2) << label << ": triangle " << t / 3;
                covered2 += std::abs(area2);
            }
            // Absolute areas are summed so that a reversed triangle cannot cancel the ground
            // covered twice elsewhere. The tolerance of 1e-5 allows for coordinates stored as
            // floats.
            EXPECT_NEAR(covered2, std::abs(faceArea2), 1e-5 * std::abs(faceArea2)) << label;
        }
    }
}

// Convex faces load as they always have: the fan (f0, fk, fk+1), whichever way they turn and
// whatever plane they lie in.
TEST(PolygonFaces, ConvexFacesKeepTheFan) {
    std::vector<double> bentQuad = {0, 0, 0, 1, 0, 0.1, 1, 1, 0, 0, 1, 0.1};
    // The last square has corners in the middle of its sides, so its first fan triangle (0, 0),
    // (1, 0), (2, 0) has no area. It is expected all the same: three corners in a line stay,
    // unlike two corners at one position.
    const std::vector<FaceCase> cases = {
        {"regular hexagon", InPlaneZ0(PolygonCorners(PolygonShape::Circle, 6)), {}},
        {"clockwise pentagon", Reversed(InPlaneZ0(PolygonCorners(PolygonShape::Circle, 5))), {}},
        {"tilted circle of 40 corners", Tilted(InPlaneZ0(PolygonCorners(PolygonShape::Circle, 40))), {}},
        {"quad bent out of its plane", bentQuad, {}},
        {"square with a straight corner on each side", InPlaneZ0({0, 0, 1, 0, 2, 0, 2, 1, 2, 2, 1, 2, 0, 2, 0, 1}), {}},
    };
    for (const FaceCase& c : cases) {
        const int32_t corners = static_cast<int32_t>(c.xyz.size() / 3);
        std::vector<int32_t> fan;
        // Five corners give 0 1 2, 0 2 3, 0 3 4.
        for (int32_t k = 1; k + 1 < corners; ++k) fan.insert(fan.end(), {0, k, k + 1});
        for (const bool ply : {false, true}) {
            Error error;
            const ModelData model = LoadBytes(ply ? LoadPlyFromBytes : LoadOffFromBytes, FaceFile(c.xyz, ply), error);
            ASSERT_TRUE(error.IsOK()) << c.label << ": " << MessageOf(error);
            // Compares indices in order, not just as a set. This also requires that welding
            // numbers the nodes in the order of the corners, which holds as all corners of a face
            // here differ.
            EXPECT_EQ(std::vector<int32_t>(model.mesh->connectivity.begin(), model.mesh->connectivity.end()), fan)
                << c.label << (ply ? " (PLY)" : " (OFF)");
        }
    }
}

// A face that crosses itself throughout has no triangles that tile it; cutting it is bounded by
// its size as in OBJ import, and the file is refused, the model kept.
TEST(PolygonFaces, FaceCrossingItselfThroughoutIsRefused) {
    const std::vector<double> scattered = InPlaneZ0(PolygonCorners(PolygonShape::Scattered, 20000));
    for (const bool ply : {false, true}) {
        Error error;
        // The model starts with a mesh of 4 nodes per element. Imported meshes have 3, so the
        // value checked after the refusal tells the old mesh from a new one.
        ModelData model = ModelWithMesh(Tetrahedron());
        const std::string bytes = FaceFile(scattered, ply);
        (ply ? LoadPlyFromBytes : LoadOffFromBytes)(model, Span<const char>(bytes.data(), bytes.size()), error);
        EXPECT_STREQ(MessageOf(error), ply ? "PLY face has more corners than can be triangulated in the time its size allows."
                                           : "OFF face has more corners than can be triangulated in the time its size allows.");
        EXPECT_EQ(model.mesh->nodesPerElement, 4);
    }
}

// Puts an ASCII PLY together. The header text has to end with a line break, and the body must hold
// its elements in the order in which the header declares them.
std::string Ply(const std::string& header, const std::string& body) {
    return "ply\nformat ascii 1.0\n" + header + "end_header\n" + body;
}

const char* const kVertexHeader = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
const char* const kFaceHeader = "element face 1\nproperty list uchar int vertex_indices\n";

TEST(PlyImport, Cases) {
    const std::string v = kVertexHeader;
    const std::string f = kFaceHeader;
    const char* const failed = "Failed to parse PLY data.";
    // Claims 4,000,000,000 vertices of 12 bytes, some 48 GB, while the 24 bytes that follow hold
    // just two. The reader has to fail on the data present, not try to make room for the claim.
    std::string bigEndianLie = "ply\nformat binary_big_endian 1.0\nelement vertex 4000000000\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar int vertex_indices\nend_header\n";
    bigEndianLie += std::string(24, '\0');
    // In the case with unknown properties a row such as "9 0 0 0 2 5 5" is a red value, x, y, z
    // and a list of two entries; all but the position must be stepped over, as must the edge row
    // "0 1". In the welding case vertex 3 repeats vertex 0, so 4 vertices become 3 nodes. The
    // value 1e300 is finite as a double but not as a float.
    const std::vector<ErrorCase> cases = {
        {"quad fans", Ply("element vertex 4\nproperty float x\nproperty float y\nproperty float z\n" + f,
                          "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"),
         nullptr, 4, 2},
        {"unknown element and properties skipped, CR LF header",
         "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty uchar red\r\nproperty double x\r\n"
         "property float y\r\nproperty float z\r\nproperty list uchar float extra\r\nelement edge 1\r\n"
         "property int a\r\nproperty int b\r\nelement face 1\r\nproperty list uint8 uint vertex_index\r\n"
         "end_header\r\n9 0 0 0 2 5 5\n9 1 0 0 0\n9 0 1 0 1 7\n0 1\n3 0 1 2\n",
         nullptr, 3, 1},
        {"duplicate positions welded", Ply("element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                                           "element face 1\nproperty list uchar int vertex_indices\n",
                                           "0 0 0\n1 0 0\n0 1 0\n0 0 0\n3 3 1 2\n"),
         nullptr, 3, 1},
        {"no vertices", Ply("element vertex 0\nproperty float x\nproperty float y\nproperty float z\n" + f, "3 0 1 2\n"),
         "PLY mesh contains no vertices."},
        {"no faces", Ply(v + "element face 0\nproperty list uchar int vertex_indices\n", "0 0 0 1 0 0 0 1 0\n"),
         "PLY mesh contains no faces."},
        {"face of two", Ply(v + f, "0 0 0 1 0 0 0 1 0\n2 0 1\n"), "PLY face has fewer than 3 vertices."},
        {"index out of range", Ply(v + f, "0 0 0 1 0 0 0 1 0\n3 0 1 3\n"), "PLY face references an out-of-range vertex index."},
        {"non-finite coordinate", Ply(v + f, "0 0 0 1 0 0 0 1e300 0\n3 0 1 2\n"), "PLY mesh contains a non-finite coordinate."},
        {"no face element", Ply(v, "0 0 0 1 0 0 0 1 0\n"), failed},
        {"vertex without z", Ply("element vertex 3\nproperty float x\nproperty float y\n" + f, "0 0 1 0 0 1\n3 0 1 2\n"), failed},
        {"not ply", "plyx\nformat ascii 1.0\nend_header\n", failed},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n", failed},
        {"no end_header", "ply\nformat ascii 1.0\nelement vertex 0\n", failed},
        {"body cut short", Ply(v + f, "0 0 0 1 0 0\n"), failed},
        {"malformed number", Ply(v + f, "0 0 0 1 0 0 0 q 0\n3 0 1 2\n"), failed},
        {"list longer than the data", Ply(v + f, "0 0 0 1 0 0 0 1 0\n200 0 1 2\n"), failed},
        {"count beyond the bytes present", bigEndianLie, failed},
    };
    RunCases(LoadPlyFromBytes, cases);
}

TEST(PlyImport, ReasonGoesToTheWarningLog) {
    // The capture must exist before the loads below, or their warnings would be missed.
    const vokra::test::LogCapture log;
    const std::string bytes = Ply(kVertexHeader, "0 0 0 1 0 0 0 1 0\n");
    Error error;
    // The returned model is dropped, as only the line that this failure logs matters here. The
    // text has vertices but declares no face element.
    LoadBytes(LoadPlyFromBytes, bytes, error);
    ModelData model;
    Error fileError;
    LoadPlyFromFile(model, "/nonexistent/mesh.ply", fileError);
    const std::vector<std::string> lines = log.Messages(LogChannel::Warning);
    EXPECT_STREQ(MessageOf(fileError), "Failed to read PLY file.");
    // One line for each of the two failed loads, in the order they were made. The error carries
    // just a short fixed message, and the detail is found in the log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Failed to parse PLY data: PLY data has no face element\n\n");
    // rfind with start 0 can match only at the beginning, so this tests for a prefix. The rest of
    // the line is left open and shown if the test fails.
    EXPECT_EQ(lines[1].rfind("Failed to read PLY file: ", 0), 0u) << lines[1];
}

TEST(ObjImport, Cases) {
    // Text after a line, so that its end is looked for sixteen bytes at a time, as within a file.
    const std::string kFollowing = "# a comment line after it, longer than a block\n";
    // Relative indices count back from the last vertex read: after three vertices -3, -2 and -1
    // name the first, second and third, while -4 falls before the first. 4294967300 is 2^32 + 4,
    // which cut to 32 bits would name the existing vertex 4. In the NUL cases the 99 after the NUL
    // must not be read, and the 4 just before it must be. The NUL is appended as a character
    // because a literal would end at it.
    const std::vector<ErrorCase> cases = {
        {"quad becomes two triangles", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", nullptr, 4, 2},
        {"two objects form one mesh",
         "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no b\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n", nullptr, 6, 2},
        {"no vertices", "# nothing\n", "OBJ mesh contains no vertices."},
        {"no faces", "v 0 0 0\nv 1 0 0\n", "OBJ mesh contains no faces."},
        {"coordinate past what a float holds", "v 0 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n",
         "OBJ mesh contains a non-finite coordinate."},
        // Large faces are cut by the same code as in the renderer's reader, with its bound.
        {"star of 8,300 corners", PolygonObj(PolygonShape::Star, 8300), nullptr, 8300, 8298},
        {"face crossing itself everywhere", PolygonObj(PolygonShape::Scattered, 20000),
         "OBJ face has more corners than can be triangulated in the time its size allows."},
        // Corners name vertices counted from the file's first, or back from the last one read.
        {"vertex defined after the face", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", nullptr, 3, 1},
        {"relative indices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2/1 -1//1\n", nullptr, 3, 1},
        {"index past the vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
         "OBJ face references an out-of-range vertex index."},
        {"relative index before the first vertex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n",
         "OBJ face references an out-of-range vertex index."},
        // tinyobjloader's int conversion would wrap it to 4.
        {"4294967300 is not vertex 4", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 4294967300\n",
         "OBJ face references an out-of-range vertex index."},
        {"index past 64 bits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n",
         "OBJ face references an out-of-range vertex index."},
        // Past 18 digits a corner's number is read another way: leading zeros still name a vertex.
        {"vertex named by 19 digits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0000000000000000003\n", nullptr, 3, 1},
        {"relative index of 21 digits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 -000000000000000000001\n",
         nullptr, 3, 2},
        // Line ends and NULs are looked for many bytes at a time: ones past a line's first bytes too.
        {"CR LF line ends", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", nullptr, 3, 1},
        {"NUL ends a long face line",
         std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3                 ") + '\0' + " 99\n" + kFollowing, nullptr, 3, 1},
        {"index before a NUL far into the line",
         std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2                 4") + '\0' + "\n" + kFollowing,
         "OBJ face references an out-of-range vertex index."},
        {"byte-order mark before the first vertex", "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", nullptr, 3, 1},
    };
    // The last argument drops the check that a failure leaves no mesh, which does not hold for
    // every OBJ failure.
    RunCases(LoadObjFromBytes, cases, false);
}

// Welding numbers positions in order of first appearance, +0 and -0 as one, as an ordered map
// of the positions does; many repeats of few positions, and no repeats at all, by the table and
// by the sorting it falls back to (past 16,384 nodes a radix sort).
TEST(WeldPositions, AgreesWithAnOrderedMap) {
    using Weld = size_t (*)(const float*, size_t, int32_t*, int32_t*);
    // Both functions run through the same checks, since the sorting is a fallback and must number
    // the nodes exactly as the main path does. Naming the type in each entry gives the list one
    // element type.
    for (const Weld weld : {Weld{model::WeldPositions}, Weld{model::detail::WeldPositionsBySorting}}) {
        // Three values per coordinate allow at most 27 positions for 20,000 nodes, so almost every
        // node is a repeat. Fifty allow 125,000, which mixes single and repeated positions, and
        // 2^30 makes repeats very unlikely.
        for (const int distinct : {3, 50, 1 << 30}) {
            std::vector<float> positions;
            // A fixed seed for each range, so that a failure can be repeated. It must not be 0, as
            // the shifts and exclusive ors below would then yield nothing but 0.
            uint64_t state = 2463534242ull + static_cast<uint64_t>(distinct);
            for (int i = 0; i < 3 * 20000; ++i) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                const int value = static_cast<int>(state % static_cast<uint64_t>(distinct)) - distinct / 2;
                // Centres the values on zero: three distinct ones become -1, 0 and 1. One bit of
                // the state decides whether a zero is written as -0, so both signs occur and must
                // weld together.
                positions.push_back(value == 0 && (state & (1u << 20)) != 0 ? -0.0f : static_cast<float>(value));
            }
            const size_t count = positions.size() / 3;
            std::vector<int32_t> vertexOf(count), firstOf(count);
            const size_t welded = weld(positions.data(), count, vertexOf.data(), firstOf.data());
            // The map compares with the float's less-than, under which -0 and +0 are equivalent,
            // so it joins them without special treatment. That ordering would break down on NaN,
            // which the values above never produce.
            std::map<std::array<float, 3>, int32_t> numbers;
            for (size_t i = 0; i < count; ++i) {
                const std::array<float, 3> key{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
                // The size is taken before the insertion, so a new position gets the next free
                // number: 0, 1, 2 and so on by first appearance. A known position keeps its
                // number, and the pair returned then points to the existing entry.
                const auto [it, added] = numbers.emplace(key, static_cast<int32_t>(numbers.size()));
                ASSERT_EQ(vertexOf[i], it->second) << distinct << " " << i;
                if (added) {
                    // The reverse table: for each welded vertex, the index of the first node that
                    // had its position.
                    EXPECT_EQ(firstOf[static_cast<size_t>(it->second)], static_cast<int32_t>(i)) << distinct;
                }
            }
            EXPECT_EQ(welded, numbers.size()) << distinct;
        }
    }
}

// A corner that names no vertex refuses the text before it is read, in model import as in the
// renderer's reader: the model stays as it was.
TEST(ObjImport, OutOfRangeIndexLeavesTheModel) {
    Error error;
    ModelData model = ModelWithMesh(Tetrahedron());
    // The first face is valid and the second names vertex 9 of 3. A reader that converted faces as
    // it went would already have changed the model by then.
    const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 9\n";
    LoadObjFromBytes(model, Span<const char>(text.data(), text.size()), error);
    EXPECT_STREQ(MessageOf(error), "OBJ face references an out-of-range vertex index.");
    ASSERT_TRUE(model.mesh.has_value());
    EXPECT_EQ(model.mesh->nodesPerElement, 4);
}

TEST(MeshImport, MissingFilesAndAnEarlierFailure) {
    // Pairs a loader with the message it must give for a file that does not exist.
    struct Case {
        FileLoader loader;
        const char* message;  // null: the file reader's own message
    };
    const Case cases[] = {{LoadObjFromFile, "Failed to read OBJ file."},
                          {LoadStlFromFile, nullptr},
                          {LoadPlyFromFile, "Failed to read PLY file."},
                          {LoadOffFromFile, nullptr}};
    for (const Case& c : cases) {
        Error error;
        ModelData model;
        c.loader(model, "/nonexistent/mesh", error);
        EXPECT_FALSE(error.IsOK());
        if (c.message != nullptr) {
            EXPECT_STREQ(MessageOf(error), c.message);
        }
    }
    // The cube is valid binary STL, so the STL loader would succeed and replace the mesh if it
    // ignored the error already set. For each loader an earlier error means no work at all: the
    // message stays "earlier" and the tetrahedron is kept.
    const std::string cube = CubeStlBinary();
    for (BytesLoader loader : {LoadObjFromBytes, LoadStlFromBytes, LoadPlyFromBytes, LoadOffFromBytes}) {
        Error error;
        VOKRA_SET_ERROR(error, "earlier");
        ModelData model = ModelWithMesh(Tetrahedron());
        loader(model, Span<const char>(cube.data(), cube.size()), error);
        EXPECT_STREQ(MessageOf(error), "earlier");
        EXPECT_EQ(model.mesh->nodesPerElement, 4);
    }
}

TEST(MeshImport, FailureLeavesTheModelAsItWas) {
    // OBJ is absent from this list because some of its failures come after the model has been
    // reset. A single "x" is no valid start for the other three formats.
    for (BytesLoader loader : {LoadStlFromBytes, LoadPlyFromBytes, LoadOffFromBytes}) {
        Error error;
        ModelData model = ModelWithMesh(Tetrahedron());
        loader(model, Span<const char>("x", 1), error);
        EXPECT_FALSE(error.IsOK());
        ASSERT_TRUE(model.mesh.has_value());
        EXPECT_EQ(model.mesh->nodesPerElement, 4);
    }
}

}  // namespace
}  // namespace vokra::test
