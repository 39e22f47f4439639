#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assets/asset_test_support.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_renderer/mesh_section.h"

namespace {

using vokra_renderer::MeshSection;

TEST(MeshSection, Defaults) {
    const MeshSection s;
    EXPECT_TRUE(s.positions.empty() && s.normals.empty() && s.indices.empty());
    EXPECT_FALSE(s.hasNormals);
    EXPECT_EQ(std::vector<float>(s.baseColor, s.baseColor + 4), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(s.metallic, 0.0f);
    EXPECT_EQ(s.roughness, 0.5f);
}

struct NormalsCase {
    const char* name;
    std::vector<float> positions;
    std::vector<int> indices;
    std::vector<float> faceNormals;
    std::vector<float> angleWeighted;
    std::vector<float> areaWeighted;
};

// A flat quad in z = 0, counter-clockwise from +z; a degenerate triangle; an unused vertex; seven
// indices; ten position floats; indices outside the vertices, which must change nothing.
const std::vector<NormalsCase> kNormalsCases = {
    {"empty indices", {0, 0, 0, 1, 0, 0}, {}, {}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"flat quad", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}, {0, 0, 1, 0, 0, 1},
     {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
    {"two equal corners", {0, 0, 0, 0, 0, 0, 1, 0, 0}, {0, 1, 2}, {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"unused vertex and seventh index", {0, 0, 0, 2, 0, 0, 0, 2, 0, 5, 5, 5, -2, 0, 0}, {0, 1, 2, 0, 2, 4, 3},
     {0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
    {"ten position floats", {0, 0, 0, 1, 0, 0, 0, 1, 0, 9}, {0, 1, 2}, {0, 0, 1}, {0, 0, 1, 0, 0, 1, 0, 0, 1},
     {0, 0, 1, 0, 0, 1, 0, 0, 1}},
    {"index past the vertices", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 3, 0, 1, 2}, {0, 0, 0, 0, 0, 1},
     {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1, 0, 0, 1}},
    {"negative index", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {-1, 1, 2}, {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, const char* what,
                const char* name) {
    ASSERT_EQ(actual.size(), expected.size()) << what << ": " << name;
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6f) << what << ": " << name << " [" << i << "]";
}

TEST(MeshSectionNormals, Cases) {
    for (const NormalsCase& c : kNormalsCases) {
        std::vector<float> face = {7, 7};
        vokra_renderer::ComputeFaceNormals(c.positions, c.indices, face);
        ExpectNear(face, c.faceNormals, "face", c.name);
        std::vector<float> angle = {7};
        vokra_renderer::ComputeVertexNormalsAngleWeighted(c.positions, face, c.indices, angle);
        ExpectNear(angle, c.angleWeighted, "angle", c.name);
        std::vector<float> area;
        vokra_renderer::ComputeVertexNormalsAreaWeighted(c.positions, c.indices, area);
        ExpectNear(area, c.areaWeighted, "area", c.name);
    }
}

// At a cube corner three faces meet at right angles: angle weighting gives their equal mix, while
// area weighting leans toward the larger triangles.
TEST(MeshSectionNormals, WeightsDiffer) {
    // Vertex 0 at the origin, shared by a triangle in z = 0 (area 2, corner angle 90 degrees) and one
    // in x = 0 (area 0.5, corner angle 90 degrees).
    const std::vector<float> positions = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0};
    const std::vector<int> indices = {0, 1, 2, 0, 4, 3};
    std::vector<float> face, angle, area;
    vokra_renderer::ComputeFaceNormals(positions, indices, face);
    ExpectNear(face, {0, 0, 1, 1, 0, 0}, "face", "corner");
    vokra_renderer::ComputeVertexNormalsAngleWeighted(positions, face, indices, angle);
    const float h = 1 / std::sqrt(2.0f);
    EXPECT_NEAR(angle[0], h, 1e-6f);
    EXPECT_NEAR(angle[2], h, 1e-6f);
    vokra_renderer::ComputeVertexNormalsAreaWeighted(positions, indices, area);
    // Sum (1, 0, 4) * ... : the unnormalised normals are (0, 0, 4) and (1, 0, 0).
    EXPECT_NEAR(area[0], 1 / std::sqrt(17.0f), 1e-6f);
    EXPECT_NEAR(area[2], 4 / std::sqrt(17.0f), 1e-6f);
}

// Face normals given with fewer triangles than the indices hold: the rest add nothing.
TEST(MeshSectionNormals, ShortFaceNormalsAreNotOverread) {
    const std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<int> indices = {0, 1, 2, 0, 3, 1};
    std::vector<float> normals;
    vokra_renderer::ComputeVertexNormalsAngleWeighted(positions, {0, 0, 1}, indices, normals);
    ExpectNear(normals, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}, "angle", "short face normals");
}

vokra::CoordinateSpace Space(vokra::CoordinateSpaceAxes axes, double unitsPerMeter) { return {axes, unitsPerMeter}; }

TEST(ConvertMeshSectionsSpace, PointsScaleNormalsTurnIndicesStay) {
    using vokra::CoordinateSpaceAxes;
    // X-forward, Y-left, Z-up in metres to X-forward, Y-up, Z-right in centimetres: (x, y, z) -> (x, z, -y).
    const vokra::CoordinateSpaceConverter converter(Space(CoordinateSpaceAxes::FLU, 1.0),
                                                    Space(CoordinateSpaceAxes::FUR, 100.0));
    ASSERT_FALSE(converter.flipsHandedness);
    std::vector<MeshSection> sections(3);
    sections[0].positions = {1, 2, 3};
    sections[0].normals = {0, 1, 0};
    sections[0].hasNormals = false;  // filled normals turn all the same
    sections[0].indices = {0, 0, 0};
    sections[2].positions = {0, 0, 1, 1, 0, 0};
    sections[2].metallic = 0.25f;
    vokra_renderer::ConvertMeshSectionsSpace(sections, converter);
    ExpectNear(sections[0].positions, {100, 300, -200}, "points", "scaled");
    ExpectNear(sections[0].normals, {0, 0, -1}, "normals", "not scaled");
    EXPECT_FALSE(sections[0].hasNormals);
    EXPECT_TRUE(sections[1].positions.empty());
    ExpectNear(sections[2].positions, {0, 100, 0, 100, 0, 0}, "points", "second");
    EXPECT_EQ(sections[2].metallic, 0.25f);
}

TEST(ConvertMeshSectionsSpace, MirroringKeepsIndexOrder) {
    using vokra::CoordinateSpaceAxes;
    const vokra::CoordinateSpaceConverter converter(Space(CoordinateSpaceAxes::FLU, 1.0),
                                                    Space(CoordinateSpaceAxes::FRU, 1.0));
    ASSERT_TRUE(converter.flipsHandedness);
    std::vector<MeshSection> sections = {vokra::test::TriangleSection()};
    vokra_renderer::ConvertMeshSectionsSpace(sections, converter);
    EXPECT_EQ(sections[0].indices, (std::vector<int>{0, 1, 2}));
    ExpectNear(sections[0].positions, {0, 0, 0, 1, 0, 0, 0, -1, 0}, "points", "mirrored");
}

TEST(ConvertMeshSectionsSpace, PartialTripleIsAnAssertion) {
    const vokra::CoordinateSpaceConverter converter(vokra::CoordinateSpace{}, vokra::CoordinateSpace{});
    vokra::test::AssertionRecorder recorder;
    std::vector<MeshSection> sections(1);
    sections[0].positions = {1, 2, 3, 4};
    vokra_renderer::ConvertMeshSectionsSpace(sections, converter);
    ASSERT_EQ(recorder.Messages().size(), 1u);
    EXPECT_EQ(recorder.Messages()[0], "Expected 3 values per input vector (XYZ).");
    EXPECT_EQ(sections[0].positions, (std::vector<float>{1, 2, 3, 4}));
}

// The kernel over arrays of the caller's: it writes three floats per whole vertex and nothing
// after them, and makes unit only the sums longer than the bound it is given.
TEST(MeshSectionNormals, AreaWeightedIntoSpans) {
    // A triangle with legs of 1e-7: its normal's length is 1e-14, below the vectors' 1e-12 bound.
    const std::vector<float> positions = {0, 0, 0, 1e-7f, 0, 0, 0, 1e-7f, 0, 42};
    const std::vector<int> indices = {0, 1, 2};
    std::vector<float> normals(positions.size(), 7.0f);
    vokra_renderer::ComputeVertexNormalsAreaWeighted(vokra::Span<const float>(positions),
                                                     vokra::Span<const int>(indices), vokra::Span<float>(normals),
                                                     1e-20f);
    ExpectNear(normals, {0, 0, 1, 0, 0, 1, 0, 0, 1, 7}, "area", "tiny triangle, small bound");
    std::vector<float> kept;
    vokra_renderer::ComputeVertexNormalsAreaWeighted(positions, indices, kept);
    ASSERT_EQ(kept.size(), 9u);
    EXPECT_NEAR(kept[2], 1e-14f, 1e-16f);
}

}  // namespace

namespace {

MeshSection Colored(float red, std::vector<float> positions, std::vector<int> indices) {
    MeshSection s;
    s.positions = std::move(positions);
    s.indices = std::move(indices);
    s.baseColor[0] = red;
    return s;
}

}  // namespace

// Sections of one material become one, in the order each material first appears, with the
// later sections' indices moved past the vertices before them and only whole triangles kept.
TEST(MergeSectionsByMaterial, Cases) {
    const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    MeshSection withNormals = Colored(1, triangle, {0, 1, 2});
    withNormals.hasNormals = true;
    withNormals.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    MeshSection brokenNormals = Colored(1, triangle, {0, 1, 2});
    brokenNormals.hasNormals = true;
    brokenNormals.normals = {0, 0, 1};
    struct Expected {
        float red;
        size_t positionFloats;
        std::vector<int> indices;
        bool hasNormals;
    };
    struct Case {
        const char* name;
        std::vector<MeshSection> sections;
        std::vector<Expected> merged;
    };
    const Case cases[] = {
        {"one material", {Colored(1, triangle, {0, 1, 2}), Colored(1, triangle, {2, 1, 0})}, {{1, 18, {0, 1, 2, 5, 4, 3}, false}}},
        {"two materials interleaved",
         {Colored(1, triangle, {0, 1, 2}), Colored(0, triangle, {0, 2, 1}), Colored(1, triangle, {1, 2, 0})},
         {{1, 18, {0, 1, 2, 4, 5, 3}, false}, {0, 9, {0, 2, 1}, false}}},
        {"trailing indices and floats are left out",
         {Colored(1, {0, 0, 0, 1, 0, 0, 0, 1, 0, 7}, {0, 1, 2, 0}), Colored(1, triangle, {0, 1, 2, 2, 1})},
         {{1, 18, {0, 1, 2, 3, 4, 5}, false}}},
        {"normals are joined with normals only", {withNormals, Colored(1, triangle, {0, 1, 2}), withNormals},
         {{1, 18, {0, 1, 2, 3, 4, 5}, true}, {1, 9, {0, 1, 2}, false}}},
        {"normals of another size do not count", {brokenNormals, Colored(1, triangle, {0, 1, 2})},
         {{1, 18, {0, 1, 2, 3, 4, 5}, false}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<MeshSection> merged = vokra_renderer::MergeSectionsByMaterial(c.sections);
        ASSERT_EQ(merged.size(), c.merged.size()) << c.name;
        for (size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].baseColor[0], c.merged[i].red) << c.name << " " << i;
            EXPECT_EQ(merged[i].positions.size(), c.merged[i].positionFloats) << c.name << " " << i;
            EXPECT_EQ(merged[i].indices, c.merged[i].indices) << c.name << " " << i;
            EXPECT_EQ(merged[i].hasNormals, c.merged[i].hasNormals) << c.name << " " << i;
            EXPECT_EQ(merged[i].normals.size(), c.merged[i].hasNormals ? merged[i].positions.size() : 0u) << c.name;
        }
    }
    // The positions of a joined section are those of its parts, one after the other.
    const std::vector<MeshSection> merged =
        vokra_renderer::MergeSectionsByMaterial({Colored(1, triangle, {0, 1, 2}), Colored(1, {5, 5, 5, 6, 5, 5, 5, 6, 5}, {0, 1, 2})});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5, 6, 5, 5, 5, 6, 5}));
}
