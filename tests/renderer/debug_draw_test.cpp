/*
 * Exercises DebugDraw on a no-op engine, so its arrays and counters can be checked without
 * rendering an image. Draw calls add vertices and indices to one of three sets: lines, solid or
 * overlay. Commit uploads sets that have changed and, given a camera position, sorts the overlay
 * triangles; Clear empties the sets for the next frame. Tests read the results through GetSetInfo
 * and the position, normal and index getters. Since drawing accumulates until Clear, tests that
 * loop over cases clear before each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "renderer/noop_engine_fixture.h"
#include "vokra_renderer/debug_draw.h"

namespace {

using filament::math::float3;
using filament::math::float4;
using vokra_renderer::DebugDraw;
using Kind = vokra_renderer::DebugDrawSetKind;

const float4 kRed(1, 0, 0, 1);

class DebugDrawTest : public vokra::test::NoopEngineTest {
protected:
    // The base class creates the engine, so it has to run before DebugDraw::Create uses it.
    void SetUp() override {
        NoopEngineTest::SetUp();
        draw = DebugDraw::Create(engine.get());
    }
    // The reverse of SetUp: draw was created from the engine and has to be gone before the base
    // class tears that down.
    void TearDown() override {
        draw.reset();
        NoopEngineTest::TearDown();
    }
    std::unique_ptr<DebugDraw> draw;
};

TEST_F(DebugDrawTest, VertexAndIndexCountsOfEveryShape) {
    struct Case {
        const char* what;
        std::function<void(DebugDraw&)> call;
        Kind kind;
        uint32_t vertices, indices;
    };
    const float3 o(0), x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    // The counts can be worked out by hand. A cylinder of 8 has two rings of 9 vertices, 18, and 8
    // quads of 6 indices, 48; its caps add two fans of 10 vertices and 24 indices. A sphere of 4
    // by 6 has 5 x 7 = 35 vertices and 4 x 6 x 6 = 144 indices. In the solid calls the last
    // argument chooses overlay over solid.
    const Case cases[] = {
        {"two lines", [&](DebugDraw& d) { d.DrawLine(o, x, kRed); d.DrawLine(o, y, kRed); }, Kind::Lines, 4, 4},
        {"wire sphere of 32", [&](DebugDraw& d) { d.DrawSphere(o, 1, kRed, 32); }, Kind::Lines, 192, 192},
        {"wire sphere of 0", [&](DebugDraw& d) { d.DrawSphere(o, 1, kRed, 0); }, Kind::Lines, 0, 0},
        {"wire box", [&](DebugDraw& d) { d.DrawBox({o, float3(1)}, kRed); }, Kind::Lines, 24, 24},
        {"solid box", [&](DebugDraw& d) { d.DrawSolidAxisAlignedBox({o, float3(1)}, kRed, false); }, Kind::Solid, 24, 36},
        {"oriented box", [&](DebugDraw& d) { d.DrawSolidOrientedBox(o, x, y, z, kRed, true); }, Kind::Overlay, 24, 36},
        {"cylinder of 8", [&](DebugDraw& d) { d.DrawSolidCylinder(o, z, 1, kRed, 8, false, false); }, Kind::Solid, 18, 48},
        {"capped cylinder of 8", [&](DebugDraw& d) { d.DrawSolidCylinder(o, z, 1, kRed, 8, true, false); }, Kind::Solid,
         18 + 20, 96},
        {"cone of 6", [&](DebugDraw& d) { d.DrawSolidCone(o, z, 1, kRed, 6, false, false); }, Kind::Solid, 18, 18},
        {"capped cone of 6", [&](DebugDraw& d) { d.DrawSolidCone(o, z, 1, kRed, 6, true, false); }, Kind::Solid, 26, 36},
        {"sphere of 4 by 6", [&](DebugDraw& d) { d.DrawSolidSphere(o, 1, kRed, 4, 6, false); }, Kind::Solid, 35, 144},
        {"sphere of negative stacks", [&](DebugDraw& d) { d.DrawSolidSphere(o, 1, kRed, -1, 6, false); }, Kind::Solid, 0, 0},
        {"arc of 5", [&](DebugDraw& d) { d.DrawSolidArc(o, z, x, 1.0f, 1, 2, kRed, 5, true); }, Kind::Overlay, 24, 60},
    };
    for (const Case& c : cases) {
        // Without this the counts would include the shapes of earlier cases.
        draw->Clear();
        c.call(*draw);
        const vokra_renderer::DebugDrawSetInfo info = draw->GetSetInfo(c.kind);
        EXPECT_EQ(info.vertexCount, c.vertices) << c.what;
        EXPECT_EQ(info.indexCount, c.indices) << c.what;
    }
}

TEST_F(DebugDrawTest, ArcWithoutSegmentsIsAnAssertionAndAddsNoTriangle) {
    // An arc of n segments has 4 x (n + 1) vertices, 24 for the 5 above. With 0 segments that
    // still leaves 4, though no index uses them, and with -3 there are none.
    struct Case { int segments; uint32_t vertices; };
    for (const Case c : {Case{0, 4}, Case{-3, 0}}) {
        draw->Clear();
        // Records the failed assertion, which lets the test look at what the call added after it.
        vokra::test::AssertionRecorder asserts;
        draw->DrawSolidArc(float3(0), float3(0, 0, 1), float3(1, 0, 0), 1.0f, 1, 2, kRed, c.segments, false);
        ASSERT_EQ(asserts.Expressions().size(), 1u);
        EXPECT_EQ(asserts.Expressions()[0], "segments > 0");
        EXPECT_EQ(asserts.Messages()[0], "DrawSolidArc requires a positive segment count.");
        EXPECT_EQ(draw->GetSetInfo(Kind::Solid).vertexCount, c.vertices) << c.segments;
        EXPECT_EQ(draw->GetSetInfo(Kind::Solid).indexCount, 0u) << c.segments;
    }
}

// Every triangle wound counter-clockwise seen from the side its vertex normals point to, so the
// lit side is the side that back-face culling keeps.
void ExpectWoundAlongNormals(const DebugDraw& draw, const char* what) {
    const auto& p = draw.GetPositions(Kind::Solid);
    const auto& n = draw.GetNormals(Kind::Solid);
    const auto& idx = draw.GetIndices(Kind::Solid);
    // Without this check a shape that drew nothing would pass, as the loop below would have no
    // triangle to test.
    ASSERT_FALSE(idx.empty()) << what;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        const float3 a = p[idx[t]], b = p[idx[t + 1]], c = p[idx[t + 2]];
        // This cross product points towards a viewer who sees a, b, c counter-clockwise.
        const float3 face = cross(b - a, c - a);
        if (length(face) < 1e-6f) continue;  // the poles of a sphere
        // The sum is not normalised because only the sign of the dot product matters.
        const float3 normal = n[idx[t]] + n[idx[t + 1]] + n[idx[t + 2]];
        EXPECT_GT(dot(face, normal), 0.0f) << what << ": triangle " << t / 3;
    }
}

TEST_F(DebugDrawTest, SolidShapesAreWoundAlongTheirNormals) {
    struct Case { const char* what; std::function<void(DebugDraw&)> call; };
    const float3 o(0), x(1, 0, 0), z(0, 0, 1);
    const Case cases[] = {
        {"box", [&](DebugDraw& d) { d.DrawSolidAxisAlignedBox({float3(1, 2, 3), float3(1, 2, 0.5f)}, kRed, false); }},
        {"oriented box", [&](DebugDraw& d) {
             // The axes need not have unit length, but their order matters: x cross y is (0, 0,
             // 2), the same direction as z, so they are right-handed.
             d.DrawSolidOrientedBox(o, float3(1, 1, 0), float3(-1, 1, 0), float3(0, 0, 2), kRed, false); }},
        {"capped cylinder", [&](DebugDraw& d) { d.DrawSolidCylinder(o, float3(0, 2, 1), 0.5f, kRed, 12, true, false); }},
        {"capped cone", [&](DebugDraw& d) { d.DrawSolidCone(o, z, 1, kRed, 9, true, false); }},
        {"sphere", [&](DebugDraw& d) { d.DrawSolidSphere(o, 2, kRed, 6, 8, false); }},
        // Both faces of an arc, for radii growing or shrinking and a sweep either way.
        {"arc growing outward", [&](DebugDraw& d) { d.DrawSolidArc(o, z, x, 1.5f, 1, 2, kRed, 6, false); }},
        {"arc shrinking inward", [&](DebugDraw& d) { d.DrawSolidArc(o, z, x, 1.5f, 2, 1, kRed, 6, false); }},
        {"arc swept backwards", [&](DebugDraw& d) { d.DrawSolidArc(o, z, x, -1.5f, 1, 2, kRed, 6, false); }},
        {"arc from the centre", [&](DebugDraw& d) { d.DrawSolidArc(o, float3(0, 1, 0), x, 3.0f, 0, 1, kRed, 4, false); }},
    };
    for (const Case& c : cases) {
        draw->Clear();
        c.call(*draw);
        ExpectWoundAlongNormals(*draw, c.what);
    }
}

TEST_F(DebugDrawTest, CommitUploadsOnlyTheSetsDrawnInto) {
    draw->DrawLine(float3(0), float3(1), kRed);
    draw->DrawLine(float3(1), float3(2), kRed);
    draw->Commit(std::nullopt);
    vokra_renderer::DebugDrawSetInfo lines = draw->GetSetInfo(Kind::Lines);
    // Two lines give four indices, sent in a single upload.
    EXPECT_EQ(lines.drawnIndexCount, 4u);
    EXPECT_EQ(lines.uploadCount, 1u);
    EXPECT_EQ(draw->GetSetInfo(Kind::Solid).uploadCount, 0u);

    draw->Commit(std::nullopt);
    // A second Commit with nothing new drawn must not upload again.
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).uploadCount, 1u);

    draw->DrawSolidSphere(float3(0), 1, kRed, 2, 3, false);
    draw->Commit(std::nullopt);
    // Drawing into the solid set leaves the lines' upload count alone.
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).uploadCount, 1u);
    EXPECT_EQ(draw->GetSetInfo(Kind::Solid).uploadCount, 1u);
    EXPECT_EQ(draw->GetSetInfo(Kind::Overlay).uploadCount, 0u);

    // Drawing again without a clear accumulates.
    draw->DrawLine(float3(0), float3(3), kRed);
    draw->Commit(std::nullopt);
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).drawnIndexCount, 6u);
}

TEST_F(DebugDrawTest, ClearLeavesEveryRenderableDrawingNothing) {
    draw->DrawLine(float3(0), float3(1), kRed);
    draw->DrawSolidAxisAlignedBox({float3(0), float3(1)}, kRed, true);
    draw->Commit(std::nullopt);
    draw->Clear();
    // Read after Clear and before Commit, so the comparison at the end shows that committing
    // emptied sets uploads nothing.
    const uint64_t linesUploads = draw->GetSetInfo(Kind::Lines).uploadCount;
    draw->Commit(std::nullopt);
    for (const Kind kind : {Kind::Lines, Kind::Solid, Kind::Overlay}) {
        const vokra_renderer::DebugDrawSetInfo info = draw->GetSetInfo(kind);
        EXPECT_EQ(info.drawnIndexCount, 0u);
        EXPECT_EQ(info.vertexCount, 0u);
    }
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).uploadCount, linesUploads);
}

TEST_F(DebugDrawTest, BuffersGrowToTwiceTheNeedOnlyWhenOutgrown) {
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).vertexCapacity, 65536u);
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).indexCapacity, 65536u);
    // 32768 lines are exactly 65536 vertices, which still fit; growth must wait for the first
    // vertex beyond that.
    for (int i = 0; i < 32768; ++i) draw->DrawLine(float3(0), float3(1), kRed);
    draw->Commit(std::nullopt);
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).vertexCapacity, 65536u);
    draw->DrawLine(float3(0), float3(1), kRed);  // 65538 vertices
    draw->Commit(std::nullopt);
    const vokra_renderer::DebugDrawSetInfo info = draw->GetSetInfo(Kind::Lines);
    // Twice what was needed, 131076, and not twice the old capacity.
    EXPECT_EQ(info.vertexCapacity, 2u * 65538u);
    EXPECT_EQ(info.indexCapacity, 2u * 65538u);
    EXPECT_EQ(info.drawnIndexCount, 65538u);
    // Use that varies by less than four times keeps the buffers.
    draw->Clear();
    // 40000 vertices in a capacity of 131076 is a ratio of about 3.3, below the factor of four at
    // which buffers would shrink.
    for (int i = 0; i < 20000; ++i) draw->DrawLine(float3(0), float3(1), kRed);
    draw->Commit(std::nullopt);
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).vertexCapacity, 2u * 65538u);
}

TEST_F(DebugDrawTest, MemoryOfABurstReturnsWhenLessIsDrawn) {
    // A burst of 100,000 spheres' worth of segments, then one line: the arrays and the buffers
    // give back what they no longer need.
    for (int i = 0; i < 300000; ++i) draw->DrawLine(float3(0), float3(1), kRed);
    draw->Commit(std::nullopt);
    // 300,000 lines are 600,000 vertices, doubled on growth.
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).vertexCapacity, 1200000u);
    draw->Clear();
    EXPECT_LE(draw->GetPositions(Kind::Lines).capacity(), 4u * 600000u);
    draw->DrawLine(float3(0), float3(1), kRed);
    draw->Commit(std::nullopt);
    // One line would need a capacity of 4 by the doubling rule, but the buffers do not go below
    // their starting size of 65536.
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).vertexCapacity, 65536u);
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).drawnIndexCount, 2u);
    draw->Clear();
    // The array in main memory shrinks further than the buffer, to at most 16384 entries, once a
    // frame with little in it has been cleared.
    EXPECT_LE(draw->GetPositions(Kind::Lines).capacity(), 4u * 4096u);
    // A frame that draws nothing at all also gives the buffers back.
    for (int i = 0; i < 300000; ++i) draw->DrawLine(float3(0), float3(1), kRed);
    draw->Commit(std::nullopt);
    draw->Clear();
    // Nothing was drawn since Clear, yet this Commit must still bring the large buffers back to
    // their starting size.
    draw->Commit(std::nullopt);
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).vertexCapacity, 65536u);
    EXPECT_EQ(draw->GetSetInfo(Kind::Lines).indexCapacity, 65536u);
}

TEST_F(DebugDrawTest, OverlayTrianglesAreSortedFarthestFirstOnlyWithACamera) {
    // Three boxes along X; each adds twelve triangles.
    const float centres[3] = {1.0f, 10.0f, 5.0f};
    const auto drawBoxes = [&] {
        draw->Clear();
        // A half size of 0.1 keeps a triangle's centroid within 0.1 of its box's centre, well
        // inside the tolerance of 0.2 used below.
        for (const float cx : centres) draw->DrawSolidAxisAlignedBox({float3(cx, 0, 0), float3(0.1f)}, kRed, true);
    };
    // Goes through the index array, which is where the order after Commit can be seen.
    const auto centroidX = [&](size_t triangle) {
        const auto& p = draw->GetPositions(Kind::Overlay);
        const auto& idx = draw->GetIndices(Kind::Overlay);
        return (p[idx[3 * triangle]].x + p[idx[3 * triangle + 1]].x + p[idx[3 * triangle + 2]].x) / 3.0f;
    };
    drawBoxes();
    draw->Commit(std::nullopt);
    // Without a camera the drawing order 1, 10, 5 stays, so triangle 0 belongs to the first box
    // and triangle 35 to the last.
    EXPECT_NEAR(centroidX(0), 1.0f, 0.2f);
    EXPECT_NEAR(centroidX(35), 5.0f, 0.2f);

    drawBoxes();
    draw->Commit(float3(0));
    // Seen from the origin the boxes must come as 10, 5, 1. The 0.2 allows for triangles of the
    // same box, whose centroids can differ in X by that much.
    for (size_t t = 1; t < 36; ++t) EXPECT_GE(centroidX(t - 1) + 0.2f, centroidX(t)) << t;
    EXPECT_NEAR(centroidX(0), 10.0f, 0.2f);
    EXPECT_NEAR(centroidX(35), 1.0f, 0.2f);

    // A lone overlay triangle keeps its place.
    draw->Clear();
    // One segment and no cap make a single triangle, for which sorting has nothing to compare.
    draw->DrawSolidCone(float3(0), float3(0, 0, 1), 1, kRed, 1, false, true);
    const std::vector<uint32_t> single = draw->GetIndices(Kind::Overlay);
    draw->Commit(float3(5, 5, 5));
    EXPECT_EQ(draw->GetIndices(Kind::Overlay), single);
}

}  // namespace
