// Loading a GLB of 10^5 and 10^6 triangles through the resource manager beside gltfio called
// directly (asset loader, resource loader, destruction), on Filament's no-op backend, so the
// figures are the CPU work of parsing and building, not a driver's upload. A model of 180 MB
// (3.75 million triangles) is loaded as .glb and as .gltf with its buffer in a .bin file; each
// reports the process's peak resident memory (run one per process to compare them). A triangle
// drawn by 4,000 instances (EXT_mesh_gpu_instancing) loads as a renderable per instance; one
// drawn by 10^6 is refused by the node limit before the instances become nodes.
#include <benchmark/benchmark.h>
#include <filament/Engine.h>
#include <gltfio/AssetLoader.h>
#include <gltfio/FilamentAsset.h>
#include <gltfio/MaterialProvider.h>
#include <gltfio/ResourceLoader.h>
#include <utils/EntityManager.h>
#include <utils/NameComponentManager.h>

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "renderer/gltf_fixtures.h"
#include "support/gltf_limit_fixtures.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/render_model.h"
#include "vokra_renderer/resource_manager.h"

namespace {

struct Fixture {
    filament::Engine* engine = filament::Engine::create(filament::Engine::Backend::NOOP);
    vokra::TempDirCleanup dir;
    Fixture() {
        vokra::Error error;
        dir = vokra::CreateTempDirectory("gltf_bench", error);
    }
    ~Fixture() { filament::Engine::destroy(&engine); }
    std::string File(size_t triangles) {
        const std::string file = (dir.GetPath() / ("soup" + std::to_string(triangles) + ".glb")).generic_string();
        if (!std::ifstream(file)) vokra::test::WriteBytes(file, vokra::test::MakeTriangleSoupGlb(triangles));
        return file;
    }
    // The same document as JSON text with its buffer in a file beside it.
    std::string TextFile(size_t triangles) {
        const std::string file = (dir.GetPath() / ("soup" + std::to_string(triangles) + ".gltf")).generic_string();
        if (std::ifstream(file)) return file;
        const std::vector<uint8_t> glb = vokra::test::MakeTriangleSoupGlb(triangles);
        uint32_t jsonLength = 0;
        std::memcpy(&jsonLength, glb.data() + 12, 4);
        std::string json(glb.begin() + 20, glb.begin() + 20 + jsonLength);
        json.insert(json.find("\"buffers\":[{") + 12, "\"uri\":\"soup.bin\",");
        vokra::test::WriteText(file, json);
        vokra::test::WriteBytes((dir.GetPath() / "soup.bin").generic_string(),
                                std::vector<uint8_t>(glb.begin() + 20 + jsonLength + 8, glb.end()));
        return file;
    }
};

Fixture& GetFixture() {
    static Fixture s_fixture;
    return s_fixture;
}

void LoadThroughManager(benchmark::State& state, const std::string& file) {
    Fixture& f = GetFixture();
    vokra::SetLogChannelEnabled(vokra::LogChannel::Info, false);
    auto manager = vokra_renderer::ResourceManager::Create(f.engine, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager->LoadGltf(file, false));
        manager->UnloadResource(file);
        f.engine->flushAndWait();
    }
    manager.reset();
    vokra::SetLogChannelEnabled(vokra::LogChannel::Info, true);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ManagerLoadGltf(benchmark::State& state) {
    LoadThroughManager(state, GetFixture().File(static_cast<size_t>(state.range(0))));
}

void BM_ManagerLoad180MB(benchmark::State& state) {
    Fixture& f = GetFixture();
    const size_t triangles = 3750000;
    LoadThroughManager(state, state.range(0) != 0 ? f.TextFile(triangles) : f.File(triangles));
}

void BM_ManagerLoadInstances(benchmark::State& state) {
    Fixture& f = GetFixture();
    const auto instances = static_cast<size_t>(state.range(0));
    const std::string file = (f.dir.GetPath() / ("instances" + std::to_string(instances) + ".gltf")).generic_string();
    if (!std::ifstream(file)) vokra::test::WriteText(file, vokra::test::InstancesGltf(instances));
    vokra::SetLogChannelEnabled(vokra::LogChannel::Info, false);
    vokra::SetLogChannelEnabled(vokra::LogChannel::Error, false);
    auto manager = vokra_renderer::ResourceManager::Create(f.engine, nullptr);
    bool loaded = false;
    for (auto _ : state) {
        loaded = manager->LoadGltf(file, false) != nullptr;
        manager->UnloadResource(file);
        f.engine->flushAndWait();
    }
    manager.reset();
    vokra::SetLogChannelEnabled(vokra::LogChannel::Error, true);
    vokra::SetLogChannelEnabled(vokra::LogChannel::Info, true);
    state.counters["loaded"] = loaded ? 1 : 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_GltfioLoad(benchmark::State& state) {
    Fixture& f = GetFixture();
    const std::string file = f.File(static_cast<size_t>(state.range(0)));
    gltfio::MaterialProvider* materials = gltfio::createUbershaderLoader(f.engine);
    f.engine->flushAndWait();
    utils::NameComponentManager names(utils::EntityManager::get());
    gltfio::AssetLoader* loader = gltfio::AssetLoader::create({f.engine, materials, &names});
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        gltfio::FilamentInstance* instance = nullptr;
        gltfio::FilamentAsset* asset =
            loader->createInstancedAsset(bytes.data(), static_cast<uint32_t>(bytes.size()), &instance, 1);
        gltfio::ResourceLoader resources({f.engine, file.c_str(), true, true});
        resources.loadResources(asset);
        loader->destroyAsset(asset);
        f.engine->flushAndWait();
    }
    gltfio::AssetLoader::destroy(&loader);
    materials->destroyMaterials();
    delete materials;
}

}  // namespace

BENCHMARK(BM_ManagerLoadGltf)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// 0: .glb, 1: .gltf + .bin.
BENCHMARK(BM_ManagerLoad180MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GltfioLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerLoadInstances)->Arg(4000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
