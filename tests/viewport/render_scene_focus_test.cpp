#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/small_meshes.h"
#include "viewport/render_scene.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl_test.h"

namespace {

using filament::math::float3;
using vokra::CoordinateSpace;
using vokra::CoordinateSpaceAxes;
using vokra::dbg::ViewPreset;
using vokra::dbg::test::Image;
using vokra::dbg::test::Pixel;
using vokra::dbg::test::ViewportGl;

constexpr int kSize = 512;  // the render scene's first target

bool IsRed(const Pixel& p) { return p.r > p.g + 40 && p.r > p.b + 40; }

using RenderSceneFocusTest = vokra::dbg::test::RenderSceneGlTest;

// What the Focus button does to a cube that is the whole scene, at the units of the space: the
// cube fills the middle of the picture. At 1000 units a metre a 1-unit cube was framed inside
// the near plane of 10 units and a kilometre lay beyond the far plane: the view showed nothing.
TEST_F(RenderSceneFocusTest, TheFramedCubeIsDrawnAtAnyScale) {
    struct Case {
        CoordinateSpace space;
        float side;  // in the space's units
        ViewPreset preset;
    };
    const Case cases[] = {
        {{CoordinateSpaceAxes::RUB, 1000.0}, 1.0f, ViewPreset::Perspective},
        {{CoordinateSpaceAxes::FLU, 1000.0}, 1.0f, ViewPreset::Perspective},
        {{CoordinateSpaceAxes::RUB, 1.0}, 0.01f, ViewPreset::Perspective},
        {{CoordinateSpaceAxes::RUB, 1.0}, 1000.0f, ViewPreset::Perspective},
        {{CoordinateSpaceAxes::FLU, 1000.0}, 1e6f, ViewPreset::Perspective},
        {{CoordinateSpaceAxes::RUB, 1000.0}, 1.0f, ViewPreset::Top},
    };
    vokra::dbg::RenderSettings settings;
    settings.showOrigin = false;  // the axes would cross the cube's picture
    for (const Case& c : cases) {
        std::ostringstream text;
        text << c.side << " units at " << c.space.unitsPerMeter << " a metre, preset " << static_cast<int>(c.preset);
        const std::string label = text.str();
        scene = vokra::dbg::RenderScene::Create(s_gl->GetRenderer());
        ASSERT_NE(scene, nullptr);
        scene->SetSettings(settings);
        scene->SetCoordinateSpace(c.space);
        camera.SetCoordinateSpace(c.space);
        const auto cube = vokra::test::small_mesh::Cube(c.side / 2.0f);
        vokra::dbg::ObjectTransform pose;
        pose.position = {3.0f * c.side, 2.0f * c.side, -c.side};
        ASSERT_NE(scene->AddMesh(cube.positions.data(), cube.positions.size(), nullptr, 0, pose,
                                 {cube.indices.data(), cube.indices.size()}, vokra::dbg::MakeRgba8(220, 30, 30, 255),
                                 true, false),
                  0);
        Render();
        ASSERT_TRUE(scene->HasBounds()) << label;

        camera.preset = c.preset;
        camera.Focus(1.0f, scene->GetBoundsMin(), scene->GetBoundsMax(), 0.5f);
        Render();
        const Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), kSize, kSize);
        // The cube spans some two fifths of the picture: a square of 41 pixels about the middle
        // lies within it.
        int red = 0, seen = 0;
        for (int y = kSize / 2 - 20; y <= kSize / 2 + 20; y += 4) {
            for (int x = kSize / 2 - 20; x <= kSize / 2 + 20; x += 4) {
                red += IsRed(image.At(x, y)) ? 1 : 0;
                ++seen;
            }
        }
        EXPECT_EQ(red, seen) << label;
        if (red != seen) image.Save("focus_" + std::to_string(&c - cases));
    }
}

}  // namespace
