// What the viewport's debug geometry costs the frame loop when the view changes: choosing the
// server's lines and spheres in view within the segment budget (all fit; more than fit, which
// sorts them by distance), and drawing the choice into the renderer's debug drawer on Filament's
// no-op backend, so the figures are the CPU work alone.
#include <benchmark/benchmark.h>
#include <filament/Engine.h>

#include <cstdint>
#include <memory>

#include "viewport/debug_geometry.h"
#include "viewport/viewport_camera.h"
#include "vokra_renderer/debug_draw.h"

namespace {

using vokra::dbg::DebugGeometry;
using vokra::dbg::DebugView;

constexpr size_t kBudget = size_t{5} << 19;  // the viewport's budget of segments a frame

// Lines and spheres scattered through the default camera's view, a third of them out of it
// (behind the eye), each with its colour as the debug client's check requires.
vokra::dbg::protocol::DbgDrawData Scatter(size_t lines, size_t spheres) {
    vokra::dbg::protocol::DbgDrawData draw;
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    const auto point = [&](vokra::DynamicArray<float>& out) {
        const float z = next() < 1.0f / 3.0f ? 5.0f : -1.0f - 40.0f * next();
        const float spread = -z * 0.4f;
        out.push_back((next() - 0.5f) * spread);
        out.push_back((next() - 0.5f) * spread);
        out.push_back(z);
    };
    for (size_t k = 0; k < lines; ++k) {
        point(draw.lineVertices.positions);
        const size_t at = draw.lineVertices.positions.size();
        for (int axis = 3; axis > 0; --axis) draw.lineVertices.positions.push_back(draw.lineVertices.positions[at - axis] + 0.01f);
        for (int c = 0; c < 8; ++c) draw.lineVertices.colors.push_back(static_cast<uint8_t>(40 * c));
    }
    for (size_t k = 0; k < spheres; ++k) {
        point(draw.spheres.positions);
        draw.spheres.radii.push_back(0.01f + 0.2f * next());
        for (int c = 0; c < 4; ++c) draw.spheres.colors.push_back(static_cast<uint8_t>(60 * c));
    }
    return draw;
}

DebugView DefaultView() {
    const vokra::dbg::ViewportCamera camera;
    return vokra::dbg::MakeDebugView(camera, 1920, 1080, camera.position, camera.nearPlane, camera.farPlane);
}

void SetCounts(benchmark::State& state, size_t items) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}

// Taking the server's record when it changed, as every reply that carries debug drawing does:
// two records of the same size by turns.
void BM_DebugSet(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0)), spheres = static_cast<size_t>(state.range(1));
    vokra::dbg::protocol::DbgDrawData records[2] = {Scatter(lines, spheres), Scatter(lines, spheres)};
    records[1].lineVertices.positions[0] += 1.0f;
    DebugGeometry geometry;
    size_t turn = 0;
    for (auto _ : state) benchmark::DoNotOptimize(geometry.Set(records[turn++ % 2]));
    SetCounts(state, lines + spheres);
}
BENCHMARK(BM_DebugSet)->Args({1000000, 10000})->Unit(benchmark::kMillisecond);

// Arguments: lines, spheres. 10^6 lines and 10^4 spheres fit the budget; 4 x 10^6 lines do not.
void BM_DebugSelect(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0)), spheres = static_cast<size_t>(state.range(1));
    DebugGeometry geometry;
    geometry.Set(Scatter(lines, spheres));
    const DebugView view = DefaultView();
    vokra::dbg::DebugSelection selection;
    for (auto _ : state) {
        geometry.Select(view, kBudget, selection);
        benchmark::DoNotOptimize(selection);
    }
    SetCounts(state, lines + spheres);
}
BENCHMARK(BM_DebugSelect)->Args({1000000, 10000})->Args({4000000, 0})->Unit(benchmark::kMillisecond);

void BM_DebugDraw(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0)), spheres = static_cast<size_t>(state.range(1));
    filament::Engine* engine = filament::Engine::create(filament::Engine::Backend::NOOP);
    {
        std::unique_ptr<vokra_renderer::DebugDraw> out = vokra_renderer::DebugDraw::Create(engine);
        DebugGeometry geometry;
        geometry.Set(Scatter(lines, spheres));
        const DebugView view = DefaultView();
        const vokra::dbg::DebugPlacement placement = {{1.0f, 1.0f, 1.0f}, 1.0f, view.eye};
        for (auto _ : state) {
            benchmark::DoNotOptimize(geometry.Draw(view, placement, kBudget, *out));
            state.PauseTiming();
            out->Clear();
            state.ResumeTiming();
        }
        SetCounts(state, lines + spheres);
    }
    filament::Engine::destroy(&engine);
}
BENCHMARK(BM_DebugDraw)->Args({1000000, 10000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
