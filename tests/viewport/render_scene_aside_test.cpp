// Large rigid meshes laid out beside the frame loop: while the worker builds a mesh's layout the
// scene keeps rendering frames without it, and the first Update after the worker is done draws
// it. The worker is held by a job of the test's own until the test lets it go, so no step
// depends on how fast the layout is built or the frames are drawn.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gate.h"
#include "support/small_meshes.h"
#include "viewport/layout_worker.h"
#include "viewport/render_resources.h"
#include "viewport/render_scene.h"
#include "viewport/viewport_gl_test.h"
#include "vokra_renderer/mesh_batch.h"

namespace {

using vokra::dbg::LayoutWorker;
using vokra::dbg::MakeRgba8;
using vokra::dbg::ObjectTransform;
using vokra::dbg::RenderSettings;
using vokra::dbg::RigidGeometry;
using vokra::dbg::test::Gate;
using vokra::dbg::test::Image;
using vokra::dbg::test::Pixel;
using vokra::dbg::test::ViewportGl;
using TriangleMesh = vokra::test::small_mesh::IndexedMesh;

class RenderSceneAsideTest : public vokra::dbg::test::RenderSceneGlTest {
protected:
    void SetUp() override {
        RenderSceneGlTest::SetUp();
        if (HasFatalFailure()) return;
        // The worker's first job holds it until the gate opens; each job done is a signal.
        auto worker = std::make_unique<LayoutWorker>([this] { gate.Signal(); });
        worker->Post([this] { gate.Wait(); });
        scene->BuildLargeMeshesAside(std::move(worker));
        RenderSettings settings;
        settings.staticUseSharedMaterial = false;
        scene->SetSettings(settings);
    }
    void TearDown() override {
        gate.Open();
        scene.reset();
    }

    int32_t Add(const TriangleMesh& mesh, uint64_t meshKey, float x = 0.0f) {
        ObjectTransform pose;
        pose.position = {x, 0.0f, -5.0f};
        return scene->AddMesh(mesh.positions.data(), mesh.positions.size(), nullptr, 0, pose,
                              {mesh.indices.data(), mesh.indices.size()}, MakeRgba8(220, 30, 30, 255), true, false,
                              meshKey);
    }

    // Renders a frame (which runs Update first) and gives the viewport's middle.
    Pixel Shot(const std::string& name) {
        EXPECT_TRUE(Render()) << name << ": no frame drawn";
        Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), 512, 512);
        if (HasFailure()) image.Save("aside_" + name);
        return image.At(256, 256);
    }
    // The layouts asked for so far are done: the holding job and the given number after it.
    void LetLayoutsBuild(int layouts) {
        gate.Open();
        ASSERT_TRUE(gate.WaitForSignals(1 + layouts)) << "the worker never finished";
    }
    static bool IsRed(const Pixel& p) { return p.r > p.g + 40 && p.r > p.b + 40; }
    static bool IsDark(const Pixel& p) { return p.r < 70 && p.g < 70 && p.b < 75; }

    Gate gate;
    // Large enough to be laid out aside, small enough to be packed into a batch with others.
    const TriangleMesh ball = vokra::test::small_mesh::UvSphere(0.5f, 200, 200);
};

TEST_F(RenderSceneAsideTest, FramesGoOnWhileALargeMeshIsLaidOutAndShowItOnceDone) {
    ASSERT_GE(ball.indices.size() / 3, RigidGeometry::kAsideTriangles);
    const int32_t id = Add(ball, 7);
    ASSERT_NE(id, 0);
    // Frames while the layout waits, each from a camera moved a little so that it is drawn
    // anew: they show the scene without the mesh, which is neither drawn nor counted as left
    // out.
    for (int frame = 0; frame < 3; ++frame) {
        camera.position.y = 0.001f * static_cast<float>(frame);
        EXPECT_TRUE(IsDark(Shot("waiting")));
        EXPECT_EQ(scene->GetAwaitingLayoutCount(), 1u);
        EXPECT_EQ(scene->GetBatch(id), nullptr);
        EXPECT_EQ(scene->NotDrawnCount(), 0u);
    }
    EXPECT_EQ(gate.Signals(), 0);

    LetLayoutsBuild(1);
    camera.position.y = 0.01f;
    EXPECT_TRUE(IsRed(Shot("built"))) << "drawn by the first frame after the layout was done";
    EXPECT_EQ(scene->GetAwaitingLayoutCount(), 0u);
    ASSERT_NE(scene->GetBatch(id), nullptr);
    EXPECT_TRUE(scene->GetObject(id)->closed);
    EXPECT_TRUE(scene->HasBounds());
}

// Objects of one mesh key wait for one build and are all drawn after it; a small mesh added
// meanwhile does not wait for the large one.
TEST_F(RenderSceneAsideTest, ObjectsOfOneLargeMeshShareOneBuildAndSmallOnesDoNotWait) {
    const int32_t a = Add(ball, 11, 0.0f);
    scene->Update();
    const int32_t b = Add(ball, 11, 1.0f);
    const int32_t cube = Add(vokra::test::small_mesh::Cube(0.1f), 12, -1.5f);
    scene->Update();
    EXPECT_EQ(scene->GetAwaitingLayoutCount(), 2u);
    EXPECT_NE(scene->GetBatch(cube), nullptr) << "the small mesh is built at once";

    LetLayoutsBuild(1);
    scene->Update();
    EXPECT_EQ(scene->GetAwaitingLayoutCount(), 0u);
    ASSERT_NE(scene->GetBatch(a), nullptr);
    ASSERT_NE(scene->GetBatch(b), nullptr);
    EXPECT_EQ(scene->GetDrawnGeometry(a), scene->GetDrawnGeometry(b)) << "one layout for both";
    EXPECT_EQ(gate.Signals(), 2) << "one build";
}

// Flat shading asks for a second layout of a large mesh, built aside too: the object waits for
// it and is then drawn with three vertices a triangle.
TEST_F(RenderSceneAsideTest, TheFlatLayoutOfALargeMeshIsBuiltAsideToo) {
    const int32_t id = Add(ball, 21);
    scene->Update();
    LetLayoutsBuild(1);
    scene->Update();
    ASSERT_NE(scene->GetBatch(id), nullptr);

    RenderSettings settings = scene->GetSettings();
    settings.flatShading = true;
    scene->SetSettings(settings);
    scene->Update();
    EXPECT_EQ(scene->GetAwaitingLayoutCount(), 1u);
    EXPECT_EQ(scene->GetBatch(id), nullptr);
    ASSERT_TRUE(gate.WaitForSignals(3)) << "the worker never finished the flat layout";
    EXPECT_TRUE(IsRed(Shot("flat")));
    ASSERT_NE(scene->GetDrawnGeometry(id), nullptr);
    EXPECT_EQ(scene->GetDrawnGeometry(id)->VertexCount(), ball.indices.size());
}

// An object removed, or a scene cleared or destroyed, while its layout is being built: nothing
// of it is drawn and nothing is left behind (the sanitizers watch the worker's arrays).
TEST_F(RenderSceneAsideTest, ObjectsThatGoWhileTheirLayoutIsBuiltLeaveNothing) {
    const int32_t removed = Add(ball, 31);
    scene->Update();
    scene->RemoveObject(removed);
    Add(ball, 32);
    scene->Update();
    scene->Clear();
    EXPECT_EQ(scene->GetAwaitingLayoutCount(), 0u);
    LetLayoutsBuild(2);
    EXPECT_TRUE(IsDark(Shot("gone")));
    EXPECT_EQ(scene->GetBatchCount(), 0u);

    // A layout still to be built, and one being built, when the scene goes are given up with it.
    auto worker = std::make_unique<LayoutWorker>(nullptr);
    Gate held;
    worker->Post([&] { held.Wait(); });
    scene->BuildLargeMeshesAside(std::move(worker));
    Add(ball, 33);
    Add(vokra::test::small_mesh::UvSphere(0.5f, 201, 200), 34);
    scene->Update();
    EXPECT_EQ(scene->GetAwaitingLayoutCount(), 2u);
    held.Open();
    scene.reset();
}

}  // namespace
