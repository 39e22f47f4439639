/*
 * Writes the input files of the asset tests, switches the process to decimal commas, and builds
 * small meshes as MeshSection values. The shapes carry positions and indices only; AddNormals
 * derives normals from those two arrays afterwards. The locale is state of the whole process, so
 * it stays switched for all code that runs while a DecimalCommaLocale lives.
 */
#include "assets/asset_test_support.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <utility>

#include "support/child_process.h"
#include "support/small_meshes.h"

namespace vokra::test {

// A failed ASSERT_TRUE returns from this helper alone: the test is marked failed, but its next
// line still runs.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

DecimalCommaLocale::DecimalCommaLocale(const std::filesystem::path& dir) {
    RunShellCommand("localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' 2>&1");
    setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) return;
    // A locale that loads may still print a point, so a number is printed to see the comma itself.
    char text[8];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    _active = std::string(text) == "0,5";
}

DecimalCommaLocale::~DecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

using vokra_renderer::MeshSection;

namespace {

MeshSection Section(small_mesh::IndexedMesh mesh) {
    MeshSection s;
    s.positions = std::move(mesh.positions);
    s.indices = std::move(mesh.indices);
    return s;
}

}  // namespace

MeshSection TriangleSection() { return Section(small_mesh::Triangle()); }

MeshSection BoxSection(float h) { return Section(small_mesh::Cube(h)); }

MeshSection PlaneSection(float h) {
    MeshSection s;
    s.positions = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0};
    s.indices = {0, 1, 2, 0, 2, 3};
    return s;
}

// Makes rings + 1 rows of vertices, each pole being a whole row at one point. With 2 rings and 4
// segments that is 12 vertices and 8 triangles, an octahedron.
MeshSection SphereSection(float radius, int rings, int segments) {
    MeshSection s;
    const float pi = 3.14159265f;
    for (int r = 0; r <= rings; ++r) {
        const float theta = pi * static_cast<float>(r) / static_cast<float>(rings);
        for (int g = 0; g < segments; ++g) {
            const float phi = 2 * pi * static_cast<float>(g) / static_cast<float>(segments);
            s.positions.insert(s.positions.end(), {radius * std::sin(theta) * std::cos(phi),
                                                   radius * std::sin(theta) * std::sin(phi),
                                                   radius * std::cos(theta)});
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int g = 0; g < segments; ++g) {
            const int a = r * segments + g;
            // The remainder joins the last segment to the first, so the seam needs no second
            // column of vertices.
            const int b = r * segments + (g + 1) % segments;
            const int c = a + segments;
            const int d = b + segments;
            // At the first row a and b are both the pole, at the last c and d are, so one triangle
            // of the quad has no area and is left out.
            if (r != 0) s.indices.insert(s.indices.end(), {a, c, b});
            if (r != rings - 1) s.indices.insert(s.indices.end(), {b, c, d});
        }
    }
    return s;
}

MeshSection TetrahedronSection() { return Section(small_mesh::Tetrahedron()); }

// Face normals come first because the vertex normals are weighted from them; positions and indices
// must be filled in before the call.
void AddNormals(MeshSection& section) {
    std::vector<float> faceNormals;
    vokra_renderer::ComputeFaceNormals(section.positions, section.indices, faceNormals);
    vokra_renderer::ComputeVertexNormalsAngleWeighted(section.positions, faceNormals, section.indices,
                                                      section.normals);
    section.hasNormals = true;
}

}  // namespace vokra::test
