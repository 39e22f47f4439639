#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "support/coordinate_space_axes_names.h"
#include "viewport/viewport_camera.h"

namespace {

using filament::math::float3;
using filament::math::float4;
using vokra::CoordinateSpace;
using vokra::CoordinateSpaceAxes;
using vokra::dbg::ViewportCamera;
using vokra::dbg::ViewPreset;

constexpr float kDegrees = 57.29578f;

float3 F3(const vokra::NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }

void ExpectNear(const float3& a, const float3& b, float tolerance, const char* what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

CoordinateSpace Space(CoordinateSpaceAxes axes, double unitsPerMeter = 1.0) { return {axes, unitsPerMeter}; }

TEST(ViewportCamera, DefaultsBeforeAnySpace) {
    const ViewportCamera camera;
    EXPECT_EQ(camera.preset, ViewPreset::Perspective);
    EXPECT_FLOAT_EQ(camera.nearPlane, 0.01f);
    EXPECT_FLOAT_EQ(camera.farPlane, 50.0f);
    EXPECT_FLOAT_EQ(camera.fovY * kDegrees, 50.0f);
    EXPECT_FLOAT_EQ(camera.orthoHeight, 1.0f);
    EXPECT_EQ(camera.coordinateSpace.axes, CoordinateSpaceAxes::RUB);
}

// The start pose is the same in every convention: a quarter metre right, three quarters up and
// a metre back, looking at a point a quarter metre above the origin.
TEST(ViewportCamera, ResetLooksAtTheSamePointInEverySpace) {
    for (const char* name : vokra::test::kAxesNamesInOrder) {
        const auto axes = static_cast<CoordinateSpaceAxes>(vokra::test::AxesValueOfName(name));
        for (const double units : {1.0, 100.0}) {
            ViewportCamera camera;
            camera.yaw = 3.0f;
            camera.preset = ViewPreset::Top;
            const CoordinateSpace space = Space(axes, units);
            camera.SetCoordinateSpace(space);
            const float u = static_cast<float>(units);
            const float3 r = F3(space.GetRight()), up = F3(space.GetUp()), f = F3(space.GetForward());
            EXPECT_EQ(camera.preset, ViewPreset::Perspective) << name;
            ExpectNear(camera.position, u * (0.25f * r + 0.75f * up - f), 1e-4f * u, name);
            EXPECT_NEAR(camera.yaw * kDegrees, 14.036f, 0.01f) << name;
            EXPECT_NEAR(camera.pitch * kDegrees, -25.88f, 0.01f) << name;
            // Independent of the yaw and pitch formulas: the viewing direction points at the target.
            const float3 toTarget = normalize(0.25f * u * up - camera.position);
            ExpectNear(camera.GetForward(), toTarget, 1e-5f, name);
            // The camera axes are orthonormal, right and up perpendicular to the view.
            EXPECT_NEAR(dot(camera.GetRight(), camera.GetForward()), 0.0f, 1e-6f) << name;
            EXPECT_NEAR(dot(camera.GetUp(), camera.GetForward()), 0.0f, 1e-6f) << name;
            EXPECT_NEAR(dot(camera.GetUp(), camera.GetRight()), 0.0f, 1e-6f) << name;
            EXPECT_NEAR(length(camera.GetUp()), 1.0f, 1e-6f) << name;
            // With no roll the right axis stays level and up leans toward the space's up.
            EXPECT_NEAR(dot(camera.GetRight(), up), 0.0f, 1e-6f) << name;
            EXPECT_GT(dot(camera.GetUp(), up), 0.8f) << name;
        }
    }
}

TEST(ViewportCamera, ClipPlanesAndHeightFollowTheUnits) {
    ViewportCamera camera;
    camera.SetCoordinateSpace(Space(CoordinateSpaceAxes::FLU, 1000.0));
    EXPECT_FLOAT_EQ(camera.nearPlane, 10.0f);
    EXPECT_FLOAT_EQ(camera.farPlane, 50000.0f);
    EXPECT_FLOAT_EQ(camera.orthoHeight, 1000.0f);
    EXPECT_NEAR(length(camera.position), 1000.0f * std::sqrt(1.625f), 0.05f);
}

TEST(ViewportCamera, AnglesTurnTowardLeftAndUp) {
    const CoordinateSpace space = Space(CoordinateSpaceAxes::RUB);
    const float3 r = F3(space.GetRight()), up = F3(space.GetUp()), f = F3(space.GetForward());
    struct Case {
        float yaw, pitch;
        float3 forward;
    };
    const float h = 1.5707964f;
    const Case cases[] = {{0.0f, 0.0f, f}, {h, 0.0f, -r}, {-h, 0.0f, r}, {0.0f, h, up}, {0.0f, -h, -up}};
    for (const Case& c : cases) {
        ExpectNear(vokra::dbg::DirectionFromAngles(space, c.yaw, c.pitch), c.forward, 1e-6f, "direction");
        ViewportCamera camera;
        camera.coordinateSpace = space;
        camera.yaw = c.yaw;
        camera.pitch = c.pitch;
        ExpectNear(camera.GetForward(), c.forward, 1e-6f, "forward");
    }
}

TEST(ViewportCamera, PresetsLookAlongTheirAxes) {
    const CoordinateSpace space = Space(CoordinateSpaceAxes::FLU);
    const float3 r = F3(space.GetRight()), up = F3(space.GetUp()), f = F3(space.GetForward());
    struct Case {
        ViewPreset preset;
        float3 forward;
    };
    const Case cases[] = {{ViewPreset::Side, -r}, {ViewPreset::Top, -up}, {ViewPreset::Front, f}};
    const float3 point(1.0f, 2.0f, 3.0f);
    for (const Case& c : cases) {
        ViewportCamera camera;
        camera.SetCoordinateSpace(space);
        camera.preset = c.preset;
        camera.ApplyPreset(point);
        ExpectNear(camera.position, point, 0.0f, "position");
        ExpectNear(camera.GetForward(), c.forward, 1e-6f, "forward");
    }
    ViewportCamera perspective;
    perspective.SetCoordinateSpace(space);
    const float3 before = perspective.position;
    perspective.ApplyPreset(point);
    ExpectNear(perspective.position, before, 0.0f, "perspective keeps its position");
    ExpectNear(perspective.GetForward(), normalize(point - before), 1e-5f, "perspective turns");
}

TEST(ViewportCamera, PerspectiveFocusFitsTheBoundingSphere) {
    ViewportCamera camera;
    camera.SetCoordinateSpace(Space(CoordinateSpaceAxes::RUB));
    const float4 lo(1.0f, 1.0f, 1.0f, 1.0f), hi(3.0f, 5.0f, 1.0f, 1.0f);
    const float3 centre(2.0f, 3.0f, 1.0f);
    const float3 fromCentre = normalize(camera.position - centre);
    camera.Focus(1.5f, lo, hi, 0.5f);
    const float radius = std::sqrt(1.0f + 4.0f);
    const float distance = radius / (std::tan(camera.fovY / 2.0f) * 0.5f);
    ExpectNear(camera.position, centre + fromCentre * distance, 1e-4f, "along the old direction");
    ExpectNear(camera.GetForward(), -fromCentre, 1e-5f, "looks at the centre");

    // A camera at the centre backs away along -forward; a point box still gets a radius.
    camera.position = centre;
    camera.Focus(1.0f, float4(centre, 1.0f), float4(centre, 1.0f), 2.0f);
    const float3 f = F3(camera.coordinateSpace.GetForward());
    ExpectNear(camera.position, centre - f * (0.001f / std::tan(camera.fovY / 2.0f)), 1e-5f, "degenerate box");
}

// Focus never blanks the view: whatever the units, a framed box of a millimetre to a kilometre
// (and a single point) lies wholly between the clip planes, which stay the space's own (a
// centimetre and fifty metres) where those do not cut it. At 1000 units a metre the near plane
// of 10 units clipped a 1-unit box framed 3.7 units away; a kilometre lay beyond the far plane.
TEST(ViewportCamera, PerspectiveFocusKeepsTheBoxBetweenTheClipPlanes) {
    struct Case {
        double unitsPerMeter;
        CoordinateSpaceAxes axes;
        float sideMetres;  // 0: a point
        bool nearMoves, farMoves;
    };
    const Case cases[] = {
        {1.0, CoordinateSpaceAxes::RUB, 0.0f, true, false},
        {1.0, CoordinateSpaceAxes::RUB, 0.001f, true, false},
        {1.0, CoordinateSpaceAxes::RUB, 0.01f, false, false},
        {1.0, CoordinateSpaceAxes::RUB, 1.0f, false, false},
        {1.0, CoordinateSpaceAxes::RUB, 10.0f, false, false},
        {1.0, CoordinateSpaceAxes::RUB, 100.0f, false, true},
        {1.0, CoordinateSpaceAxes::RUB, 1000.0f, false, true},
        {1000.0, CoordinateSpaceAxes::FLU, 0.0f, true, false},
        {1000.0, CoordinateSpaceAxes::FLU, 0.001f, true, false},  // 1 unit
        {1000.0, CoordinateSpaceAxes::FLU, 0.01f, false, false},
        {1000.0, CoordinateSpaceAxes::FLU, 1.0f, false, false},
        {1000.0, CoordinateSpaceAxes::FLU, 100.0f, false, true},
        {1000.0, CoordinateSpaceAxes::FLU, 1000.0f, false, true},
    };
    for (const Case& c : cases) {
        const float u = static_cast<float>(c.unitsPerMeter);
        const float half = c.sideMetres * u / 2.0f;
        const float3 centre = float3(1.0f, 2.0f, 3.0f) * u;
        // The panel's margin, and the tightest one, which brings the box nearest.
        for (const float margin : {0.5f, 1.0f}) {
            ViewportCamera camera;
            camera.SetCoordinateSpace(Space(c.axes, c.unitsPerMeter));
            camera.Focus(1.0f, float4(centre - half, 1.0f), float4(centre + half, 1.0f), margin);
            std::ostringstream text;
            text << c.sideMetres << " m at " << c.unitsPerMeter << " units a metre, margin " << margin;
            const std::string label = text.str();
            ASSERT_GT(camera.nearPlane, 0.0f) << label;
            const float3 forward = camera.GetForward();
            for (int corner = 0; corner < 8; ++corner) {
                const float3 sign(corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f, corner & 4 ? 1.0f : -1.0f);
                const float depth = dot(centre + sign * half - camera.position, forward);
                EXPECT_GE(depth, camera.nearPlane) << label << ", corner " << corner;
                EXPECT_LE(depth, camera.farPlane) << label << ", corner " << corner;
            }
            if (margin != 0.5f) continue;
            EXPECT_EQ(camera.nearPlane != 0.01f * u, c.nearMoves) << label;
            EXPECT_EQ(camera.farPlane != 50.0f * u, c.farMoves) << label;
        }
    }

    // A later Focus on a box the space's planes hold gives them back.
    ViewportCamera camera;
    camera.SetCoordinateSpace(Space(CoordinateSpaceAxes::RUB, 1000.0));
    camera.Focus(1.0f, float4(0.0f, 0.0f, 0.0f, 1.0f), float4(1.0f, 1.0f, 1.0f, 1.0f), 0.5f);
    ASSERT_LT(camera.nearPlane, 10.0f);
    camera.Focus(1.0f, float4(-2e6f, 0.0f, 0.0f, 1.0f), float4(2e6f, 1.0f, 1.0f, 1.0f), 0.5f);
    ASSERT_GT(camera.farPlane, 50000.0f);
    camera.Focus(1.0f, float4(0.0f, 0.0f, 0.0f, 1.0f), float4(1000.0f, 1000.0f, 1000.0f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(camera.nearPlane, 10.0f);
    EXPECT_FLOAT_EQ(camera.farPlane, 50000.0f);
}

TEST(ViewportCamera, OrthographicFocusFitsTheSeenExtent) {
    struct Case {
        ViewPreset preset;
        float aspect, margin, height;
    };
    // The box's half extents are 1, 2, 3 along X (right), Y (up) and Z (back) of RUB.
    const Case cases[] = {
        {ViewPreset::Front, 1.0f, 1.0f, 4.0f},    // sees X by Y: max(2, 4)
        {ViewPreset::Front, 0.25f, 1.0f, 8.0f},   // width 2 over a narrow view
        {ViewPreset::Side, 1.0f, 0.5f, 12.0f},    // sees Z by Y: max(6, 4) / 0.5
        {ViewPreset::Top, 2.0f, 1.0f, 6.0f},      // sees X by Z: max(1, 6)
        {ViewPreset::Front, 1.0f, 0.01f, 80.0f},  // the margin is clamped to 0.05
    };
    for (const Case& c : cases) {
        ViewportCamera camera;
        camera.SetCoordinateSpace(Space(CoordinateSpaceAxes::RUB));
        camera.preset = c.preset;
        camera.Focus(c.aspect, float4(-1.0f, -2.0f, -3.0f, 1.0f), float4(1.0f, 2.0f, 3.0f, 1.0f), c.margin);
        EXPECT_NEAR(camera.orthoHeight, c.height, 1e-4f) << static_cast<int>(c.preset) << " " << c.aspect;
        ExpectNear(camera.position, float3(0.0f), 0.0f, "on the centre");
    }
    ViewportCamera tiny;
    tiny.SetCoordinateSpace(Space(CoordinateSpaceAxes::RUB, 10.0));
    tiny.preset = ViewPreset::Front;
    tiny.Focus(1.0f, float4(0.0f), float4(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(tiny.orthoHeight, 0.1f);
}

// An exploding simulation throws actors to infinity or to the edge of float: Focus never makes
// the camera NaN or infinite (which blanked the viewport until the next Focus); bounds it cannot
// frame leave the camera where it was.
TEST(ViewportCamera, FocusOnBoundsBeyondFloatLeavesAFiniteCamera) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float4 lo, hi;
    };
    const Case cases[] = {
        {"an actor at +Inf", float4(-1.0f, -1.0f, -1.0f, 1.0f), float4(inf, 1.0f, 1.0f, 1.0f)},
        {"an actor at -Inf", float4(-inf, -1.0f, -1.0f, 1.0f), float4(1.0f, 1.0f, 1.0f, 1.0f)},
        {"a NaN", float4(nan, -1.0f, -1.0f, 1.0f), float4(1.0f, 1.0f, 1.0f, 1.0f)},
        {"actors at -3e38 and +3e38", float4(-3e38f, -1.0f, -1.0f, 1.0f), float4(3e38f, 1.0f, 1.0f, 1.0f)},
        {"an actor at +3e38", float4(-1.0f, -1.0f, -1.0f, 1.0f), float4(3e38f, 3e38f, 3e38f, 1.0f)},
    };
    const auto finite = [](const ViewportCamera& camera) {
        return std::isfinite(camera.position.x) && std::isfinite(camera.position.y) &&
               std::isfinite(camera.position.z) && std::isfinite(camera.yaw) && std::isfinite(camera.pitch) &&
               std::isfinite(camera.orthoHeight) && std::isfinite(camera.nearPlane) &&
               std::isfinite(camera.farPlane) && camera.nearPlane > 0.0f && camera.farPlane > camera.nearPlane;
    };
    for (const ViewPreset preset : {ViewPreset::Perspective, ViewPreset::Side, ViewPreset::Top, ViewPreset::Front}) {
        for (const Case& c : cases) {
            ViewportCamera camera;
            camera.SetCoordinateSpace(Space(CoordinateSpaceAxes::RUB));
            camera.preset = preset;
            camera.Focus(1.5f, c.lo, c.hi, 0.5f);
            EXPECT_TRUE(finite(camera)) << c.name << ", preset " << static_cast<int>(preset);
        }
    }
    // A box far out but within what a float can frame is still framed.
    ViewportCamera camera;
    camera.SetCoordinateSpace(Space(CoordinateSpaceAxes::RUB));
    camera.Focus(1.0f, float4(1e30f, 0.0f, 0.0f, 1.0f), float4(1e30f + 1e24f, 1.0f, 1.0f, 1.0f), 1.0f);
    EXPECT_TRUE(finite(camera));
    EXPECT_GT(camera.position.x, 1e29f);
}

}  // namespace
