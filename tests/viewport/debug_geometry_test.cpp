#include "viewport/debug_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/protocol_fixtures.h"
#include "viewport/viewport_camera.h"

namespace {

using filament::math::float3;
using vokra::dbg::DebugGeometry;
using vokra::dbg::DebugSelection;
using vokra::dbg::DebugView;
using vokra::dbg::ViewPreset;
using vokra::dbg::ViewportCamera;
using vokra::dbg::protocol::DbgDrawData;

// The default camera at the origin looking along -Z, with a square view of 512 pixels.
DebugView DefaultView() {
    const ViewportCamera camera;
    return vokra::dbg::MakeDebugView(camera, 512, 512, camera.position, camera.nearPlane, camera.farPlane);
}

void AddLine(DbgDrawData& draw, const float3& a, const float3& b) {
    for (const float v : {a.x, a.y, a.z, b.x, b.y, b.z}) draw.lineVertices.positions.push_back(v);
    for (int k = 0; k < 8; ++k) draw.lineVertices.colors.push_back(255);
}

void AddSphere(DbgDrawData& draw, const float3& centre, float radius) {
    for (const float v : {centre.x, centre.y, centre.z}) draw.spheres.positions.push_back(v);
    draw.spheres.radii.push_back(radius);
    for (int k = 0; k < 4; ++k) draw.spheres.colors.push_back(255);
}

DebugSelection Select(const DbgDrawData& draw, const DebugView& view, size_t budget) {
    DebugGeometry geometry;
    geometry.Set(draw);
    DebugSelection selection;
    geometry.Select(view, budget, selection);
    return selection;
}

// The kinds are the members of the record, in its order.
constexpr uint32_t kLines = 0;
constexpr uint32_t kSpheres = 1;

// The chosen items of one kind, by their index in the record, in the selection's order.
std::vector<uint32_t> Chosen(const DebugSelection& selection, uint32_t kind) {
    std::vector<uint32_t> indices;
    for (const DebugSelection::Item& item : selection.items) {
        if (item.kind == kind) indices.push_back(item.index);
    }
    return indices;
}

// A line or sphere wholly outside the view is left out whatever the budget; one that only
// crosses it, or pokes into it, is kept.
TEST(DebugGeometry, OnlyWhatIsInViewIsChosen) {
    struct Case {
        const char* what;
        float3 a, b;
        bool kept;
    };
    const Case lines[] = {
        {"in front", {-0.1f, 0.0f, -2.0f}, {0.1f, 0.0f, -2.0f}, true},
        {"behind the eye", {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 2.0f}, false},
        {"far to the right", {50.0f, 0.0f, -2.0f}, {60.0f, 0.0f, -2.0f}, false},
        {"above", {0.0f, 10.0f, -2.0f}, {1.0f, 10.0f, -2.0f}, false},
        {"past the far plane", {0.0f, 0.0f, -60.0f}, {0.0f, 0.1f, -70.0f}, false},
        {"across the view, both ends outside", {-50.0f, 0.0f, -2.0f}, {50.0f, 0.0f, -2.0f}, true},
        {"from behind into the view", {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -3.0f}, true},
    };
    for (const Case& c : lines) {
        DbgDrawData draw;
        AddLine(draw, c.a, c.b);
        EXPECT_EQ(Chosen(Select(draw, DefaultView(), 1000), kLines).size(), c.kept ? 1u : 0u) << c.what;
    }
    struct SphereCase {
        const char* what;
        float3 centre;
        float radius;
        bool kept;
    };
    const SphereCase spheres[] = {
        {"in front", {0.0f, 0.0f, -5.0f}, 0.5f, true},
        {"behind", {0.0f, 0.0f, 5.0f}, 0.5f, false},
        {"behind, reaching past the eye", {0.0f, 0.0f, 1.0f}, 2.0f, true},
        {"around the eye", {0.0f, 0.0f, 0.0f}, 1.0f, true},
        {"beside the view, its edge inside", {3.0f, 0.0f, -5.0f}, 1.5f, true},
        {"beside the view", {8.0f, 0.0f, -5.0f}, 1.0f, false},
        {"a negative radius is its size", {0.0f, 0.0f, 1.0f}, -2.0f, true},
    };
    for (const SphereCase& c : spheres) {
        DbgDrawData draw;
        AddSphere(draw, c.centre, c.radius);
        const DebugSelection selection = Select(draw, DefaultView(), 1000);
        EXPECT_EQ(Chosen(selection, kSpheres).size(), c.kept ? 1u : 0u) << c.what;
        EXPECT_EQ(selection.notDrawn, 0u) << c.what;
    }
}

// Thousands of spheres behind the camera take nothing of the budget from the one in view, and
// past the budget the nearest items are drawn: the count left out is of items in view only.
TEST(DebugGeometry, TheBudgetGoesToTheNearestInView) {
    DbgDrawData draw;
    for (int k = 0; k < 5000; ++k) AddSphere(draw, {0.0f, 0.0f, 10.0f + static_cast<float>(k)}, 0.5f);
    AddSphere(draw, {0.0f, 0.0f, -5.0f}, 0.5f);
    DebugSelection selection = Select(draw, DefaultView(), 100);
    ASSERT_EQ(Chosen(selection, kSpheres).size(), 1u);
    EXPECT_EQ(Chosen(selection, kSpheres)[0], 5000u);
    EXPECT_EQ(selection.notDrawn, 0u);

    // Lines at distances 9, 1, 5, 3, 7 in array order and room for three: the nearest three.
    DbgDrawData lines;
    for (const float z : {-9.0f, -1.0f, -5.0f, -3.0f, -7.0f}) AddLine(lines, {0.0f, 0.0f, z}, {0.01f, 0.0f, z});
    selection = Select(lines, DefaultView(), 3);
    std::vector<uint32_t> chosen = Chosen(selection, kLines);
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(selection.notDrawn, 2u);
    // With room for all, all in the arrays' order.
    EXPECT_EQ(Chosen(Select(lines, DefaultView(), 5), kLines), (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    // Lines at 1 and 9 and a sphere between them of 84 segments, with room for 85: the sphere
    // goes before the far line, and the chosen items still come kind by kind, lines first, as
    // they are drawn.
    DbgDrawData mixed;
    for (const float z : {-9.0f, -1.0f}) AddLine(mixed, {0.0f, 0.0f, z}, {0.01f, 0.0f, z});
    AddSphere(mixed, {0.0f, 0.0f, -5.0f}, 0.5f);
    ASSERT_EQ(vokra::dbg::OutlineOf(DefaultView(), {0.0f, 0.0f, -5.0f}, 0.5f).Segments(), 84u);
    selection = Select(mixed, DefaultView(), 85);
    ASSERT_EQ(selection.items.size(), 2u);
    EXPECT_EQ(selection.items[0].kind, kLines);
    EXPECT_EQ(selection.items[0].index, 1u);
    EXPECT_EQ(selection.items[1].kind, kSpheres);
    EXPECT_EQ(selection.items[1].index, 0u);
    EXPECT_EQ(selection.notDrawn, 1u);
}

// What a sphere costs follows its size on the screen: the three great circles close up, one
// circle of four segments when it is a pixel or two.
TEST(DebugGeometry, SpheresCostWhatTheirSizeOnTheScreenNeeds) {
    const DebugView view = DefaultView();
    EXPECT_EQ(vokra::dbg::OutlineOf(view, {0.0f, 0.0f, -2.0f}, 1.0f).Segments(), 96u);
    EXPECT_EQ(vokra::dbg::OutlineOf(view, {0.0f, 0.0f, -40.0f}, 0.001f).Segments(), 4u);
    EXPECT_EQ(vokra::dbg::OutlineOf(view, {0.0f, 0.0f, 0.0f}, 1.0f).Segments(), 96u) << "around the eye";
}

TEST(DebugGeometry, OrthographicViewsCullBySize) {
    ViewportCamera camera;
    camera.preset = ViewPreset::Front;
    camera.orthoHeight = 2.0f;
    const DebugView view = vokra::dbg::MakeDebugView(camera, 400, 200, camera.position - camera.GetForward() * 10.0f,
                                                     0.1f, 100.0f);
    const float3 f = camera.GetForward(), r = camera.GetRight(), u = camera.GetUp();
    DbgDrawData draw;
    const float3 centre = camera.position + f * 5.0f;
    AddSphere(draw, centre + r * 1.9f, 0.05f);  // inside the half width of 2
    AddSphere(draw, centre + r * 2.2f, 0.05f);  // outside it
    AddSphere(draw, centre + u * 1.2f, 0.05f);  // above the half height of 1
    const DebugSelection selection = Select(draw, view, 1000);
    ASSERT_EQ(Chosen(selection, kSpheres).size(), 1u);
    EXPECT_EQ(Chosen(selection, kSpheres)[0], 0u);
}

TEST(DebugGeometry, AChangeIsTold) {
    DebugGeometry geometry;
    DbgDrawData draw;
    EXPECT_FALSE(geometry.Set(draw)) << "nothing held, nothing given";
    AddLine(draw, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f});
    EXPECT_TRUE(geometry.Set(draw));
    EXPECT_FALSE(geometry.Set(draw)) << "the same again";
    draw.lineVertices.colors[0] = 0;
    EXPECT_TRUE(geometry.Set(draw)) << "a colour";
    EXPECT_TRUE(geometry.Clear());
    EXPECT_FALSE(geometry.Clear());
    EXPECT_TRUE(geometry.IsEmpty());
}

// The record is taken whole: a change in any one of its arrays is a change, and the same record
// again is none. An array left out of the copy would make every reply look changed.
TEST(DebugGeometry, EveryArrayOfTheRecordIsTaken) {
    int arrays = 0;
    DbgDrawData counted;
    vokra::dbg::test::ForEachDrawArray(counted, [&](const char*, auto&) { ++arrays; });
    for (int chosen = 0; chosen < arrays; ++chosen) {
        DebugGeometry geometry;
        const DbgDrawData full = vokra::dbg::test::MakeDebugDraw(2, 2);
        ASSERT_TRUE(geometry.Set(full));
        DbgDrawData changed = full;
        const char* label = "";
        int index = 0;
        vokra::dbg::test::ForEachDrawArray(changed, [&](const char* name, auto& array) {
            if (index++ != chosen) return;
            label = name;
            array[0] += 1;
        });
        EXPECT_TRUE(geometry.Set(changed)) << label;
        EXPECT_FALSE(geometry.Set(changed)) << label;
        EXPECT_FALSE(geometry.IsEmpty()) << label;
    }
}

}  // namespace
