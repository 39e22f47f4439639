// Many meshes coming and going in one scene: the engine's objects and the process's resident
// memory stay flat, and the budget keeps the engine from being asked for more than it holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "support/small_meshes.h"
#include "viewport/render_scene.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl_test.h"
#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/scene.h"

namespace {

using vokra::dbg::RenderScene;
using TriangleMesh = vokra::test::small_mesh::IndexedMesh;

size_t ResidentBytes() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Rigid boxes of five sizes, closed tetrahedra each of its own, and one deformable mesh in ten
// (buffers of their own, the most an object can cost).
struct Crowd {
    std::vector<TriangleMesh> meshes;
    std::vector<bool> dynamic;
};

Crowd MakeCrowd(int count) {
    Crowd crowd;
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            crowd.meshes.push_back(vokra::test::small_mesh::Cube(0.1f * static_cast<float>(1 + i % 5)));
        } else {
            const float x = static_cast<float>(i);
            crowd.meshes.push_back({{x, 0, 0, x + 1, 0, 0, x, 1, 0, x, 0, 1}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}});
        }
        crowd.dynamic.push_back(i % 10 == 1);
    }
    return crowd;
}

class RenderSceneStressTest : public vokra::dbg::test::ViewportGlTest {};

TEST_F(RenderSceneStressTest, TenThousandMeshesForFiftyRoundsStayFlat) {
    constexpr int kMeshes = 10000;
    constexpr int kRounds = 50;
    const Crowd crowd = MakeCrowd(kMeshes);
    std::unique_ptr<RenderScene> scene = RenderScene::Create(s_gl->GetRenderer());
    ASSERT_NE(scene, nullptr);
    const vokra::dbg::ViewportCamera camera;
    std::vector<float> normals;
    std::vector<int32_t> ids(kMeshes);
    size_t halfway = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kMeshes; ++i) {
            const TriangleMesh& mesh = crowd.meshes[i];
            normals.assign(crowd.dynamic[i] ? mesh.positions.size() : 0, 0.5f);
            vokra::dbg::ObjectTransform transform;
            transform.position = {{static_cast<float>(i % 100), static_cast<float>(i / 100), 0.0f}};
            ids[i] = scene->AddMesh(mesh.positions.data(), mesh.positions.size(), normals.data(), normals.size(),
                                    transform, {mesh.indices.data(), mesh.indices.size()},
                                    vokra::dbg::MakeRgba8(static_cast<uint8_t>(i % 7), 100, 100, 255), i % 3 != 0,
                                    crowd.dynamic[i]);
            ASSERT_NE(ids[i], 0);
        }
        ASSERT_EQ(scene->GetObjectCount(), static_cast<size_t>(kMeshes));
        scene->Update();
        EXPECT_EQ(scene->NotDrawnCount(), 0u) << "in batches the whole crowd fits";
        // Seven colours, each movable or not: a handful of batches per colour.
        EXPECT_LE(scene->GetBatchCount(), 100u);
        EXPECT_TRUE(scene->GetResources().Budget().InUse().FitsWithin(vokra_renderer::DefaultDriverBudget()));
        // Every tenth round is drawn: half of the objects go and the waiting ones take their
        // room. Drawing thousands of objects in software is what costs time here.
        if (round % 10 == 0) {
            scene->Render(camera);
            scene->FinishFrame();
            for (int i = 0; i < kMeshes; i += 2) scene->RemoveObject(ids[i]);
            scene->Render(camera);
            scene->FinishFrame();
        }
        for (const int32_t id : ids) scene->RemoveObject(id);
        scene->Render(camera);
        scene->FinishFrame();

        ASSERT_EQ(scene->GetObjectCount(), 0u);
        EXPECT_EQ(scene->NotDrawnCount(), 0u);
        EXPECT_EQ(scene->GetResources().Budget().Held(), vokra_renderer::DriverHandles{}) << round;
        EXPECT_EQ(scene->GetResources().GetRigidGeometryCount(), 0u);
        EXPECT_EQ(scene->GetBatchCount(), 0u);
        EXPECT_EQ(scene->GetResources().GetMaterialCount(), 0u);
        EXPECT_TRUE(scene->GetScene().GetSceneObjects().empty());
        // From halfway on: the first rounds fill the allocators' and the driver's caches.
        if (round == kRounds / 2) halfway = ResidentBytes();
    }
    const size_t last = ResidentBytes();
    std::printf("resident memory: %.1f MiB at round %d, %.1f MiB at round %d\n", halfway / 1048576.0, kRounds / 2,
                last / 1048576.0, kRounds);
    ASSERT_GT(halfway, 0u);
    EXPECT_LE(last, halfway + halfway / 10) << "resident memory grew by more than a tenth in the second half";
}

}  // namespace
