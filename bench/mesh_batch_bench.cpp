// What a mesh batch costs the engine's thread on Filament's no-op backend, where nothing is
// drawn: a full batch of 255 small parts posed and committed (the bones and the box, and for a
// see-through batch the parts' order along a turning view and the indices in it), and a part
// replaced and committed (the parts packed again and the changed vertices lent to the engine,
// which is let go of between frames).
#include <benchmark/benchmark.h>
#include <filament/Engine.h>

#include <cmath>
#include <memory>

#include "renderer/batch_geometry.h"
#include "renderer/renderer_test_support.h"
#include "vokra_renderer/mesh_batch.h"

namespace {

using filament::math::float3;
using filament::math::quatf;
using vokra_renderer::MeshBatch;

struct Context {
    vokra::test::EnginePtr engine = vokra::test::CreateNoopEngine();
    vokra::test::PackageMaterial opaque{*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(LITOPAQUE)};
    vokra::test::PackageMaterial seeThrough{*engine, VOKRA_RENDERER_MATERIAL_PACKAGE(LITSEETHROUGH)};
    std::shared_ptr<const vokra_renderer::BatchGeometry> cube =
        vokra::test::BatchGeometryOf(vokra::test::small_mesh::Cube(0.5f));

    std::unique_ptr<MeshBatch> FullBatch(bool blends) const {
        std::unique_ptr<MeshBatch> batch =
            MeshBatch::Create(engine.get(), (blends ? seeThrough : opaque).NewInstance());
        for (uint32_t k = 0; k < MeshBatch::kMaxParts; ++k) batch->AddPart(cube);
        batch->Commit();
        engine->flushAndWait();
        return batch;
    }
};

// Argument: 1 for a see-through batch.
void BM_PoseAndCommit(benchmark::State& state) {
    Context context;
    const bool blends = state.range(0) != 0;
    std::unique_ptr<MeshBatch> batch = context.FullBatch(blends);
    float phase = 0.0f;
    for (auto _ : state) {
        phase += 0.01f;
        for (uint32_t k = 0; k < MeshBatch::kMaxParts; ++k) {
            const float a = phase + 0.1f * static_cast<float>(k);
            batch->SetPartPose(static_cast<int32_t>(k), quatf(std::cos(a), 0.0f, 0.0f, std::sin(a)),
                               float3(std::cos(a) * 10.0f, std::sin(a) * 10.0f, static_cast<float>(k)));
        }
        batch->SetViewDepth(float3(0.0f, 0.0f, 100.0f), normalize(float3(std::sin(phase), 0.0f, -1.0f)));
        batch->Commit();
    }
    state.SetItemsProcessed(state.iterations() * MeshBatch::kMaxParts);
    batch.reset();
    context.engine->flushAndWait();
}
BENCHMARK(BM_PoseAndCommit)->Arg(0)->Arg(1);

void BM_ReplacePartAndCommit(benchmark::State& state) {
    Context context;
    std::unique_ptr<MeshBatch> batch = context.FullBatch(false);
    int32_t slot = 0;
    for (auto _ : state) {
        batch->RemovePart(slot);
        batch->AddPart(context.cube);
        batch->Commit();
        slot = (slot + 37) % static_cast<int32_t>(MeshBatch::kMaxParts);
        state.PauseTiming();
        context.engine->flushAndWait();
        state.ResumeTiming();
    }
    batch.reset();
    context.engine->flushAndWait();
}
BENCHMARK(BM_ReplacePartAndCommit);

}  // namespace

BENCHMARK_MAIN();
