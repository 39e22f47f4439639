// One OBJ file of 10^7 vertices (a height field of 2500 x 4000 nodes in quads, written as
// exporters write it: six decimals a coordinate) read by both of our OBJ paths, model import
// (vokra::model::LoadObjFromFile) and the renderer's section reader (ReadObjFromFile), beside
// tinyobjloader (the parser both run, with triangulation on) and assimp's importer (with
// triangulation) on the same file in the same run. The file is written at start-up in a
// temporary folder and removed at the end.
//
// Each iteration reads the whole file, a few seconds: run with
//   large_obj_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// The peak memory of each path is measured apart, in a fresh process of this program that reads
// the file once (BM_PeakMemory/...: its peak resident size, and that over the file's size).

#if VOKRA_PEER_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif
#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer_ratio.h"
#include "vokra_core/model/model_utils_meshio.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/obj_io.h"

namespace {

constexpr int kColumns = 4000;
constexpr int kRows = 2500;

void AppendFixed(std::string& out, double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

void AppendInt(std::string& out, int value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Written in pieces of a few megabytes, so that the file never stands whole in memory.
bool WriteGridObj(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::string chunk;
    bool ok = true;
    const auto flush = [&](bool always) {
        if (!always && chunk.size() < (size_t{4} << 20)) return;
        ok = ok && std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
        chunk.clear();
    };
    chunk = "# a height field of " + std::to_string(kColumns * kRows) + " vertices\no grid\n";
    for (int j = 0; j < kRows; ++j) {
        for (int i = 0; i < kColumns; ++i) {
            chunk += "v ";
            AppendFixed(chunk, 0.01 * i);
            chunk += ' ';
            AppendFixed(chunk, 0.01 * j);
            chunk += ' ';
            AppendFixed(chunk, 0.05 * std::sin(0.013 * i) * std::cos(0.017 * j));
            chunk += '\n';
            flush(false);
        }
    }
    for (int j = 0; j + 1 < kRows; ++j) {
        for (int i = 0; i + 1 < kColumns; ++i) {
            const int a = j * kColumns + i + 1;
            chunk += "f ";
            for (const int corner : {a, a + 1, a + 1 + kColumns, a + kColumns}) {
                AppendInt(chunk, corner);
                chunk += ' ';
            }
            chunk.back() = '\n';
            flush(false);
        }
    }
    flush(true);
    return std::fclose(file) == 0 && ok;
}

struct GridFile {
    vokra::TempDirCleanup folder;
    std::string path;
    size_t bytes = 0;
};

const GridFile& Grid() {
    static const GridFile s_grid = [] {
        GridFile grid{vokra::CreateTempDirectory("large_obj_bench", vokra::ErrorAssert()), {}, 0};
        grid.path = (grid.folder.GetPath() / "grid.obj").string();
        if (!WriteGridObj(grid.path)) std::fprintf(stderr, "large_obj_bench: could not write %s\n", grid.path.c_str());
        grid.bytes = static_cast<size_t>(std::filesystem::file_size(grid.path));
        return grid;
    }();
    return s_grid;
}

// Each reader once over the file; the number of triangles it made, or nothing on a failure.
using Reader = std::optional<size_t> (*)(const std::string& path);

std::optional<size_t> ModelImport(const std::string& path) {
    vokra::ModelData model;
    vokra::Error error;
    vokra::model::LoadObjFromFile(model, path, error);
    if (!error.IsOK()) return std::nullopt;
    return model.mesh->connectivity.size() / 3;
}

std::optional<size_t> SectionReader(const std::string& path) {
    const std::vector<vokra_renderer::MeshSection> sections = vokra_renderer::ReadObjFromFile(path.c_str());
    if (sections.empty()) return std::nullopt;
    size_t triangles = 0;
    for (const vokra_renderer::MeshSection& section : sections) triangles += section.indices.size() / 3;
    return triangles;
}

std::optional<size_t> TinyObjLoader(const std::string& path) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.triangulation_method = "simple";
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config)) return std::nullopt;
    size_t corners = 0;
    for (const tinyobj::shape_t& shape : reader.GetShapes()) corners += shape.mesh.indices.size();
    return corners / 3;
}

#if VOKRA_PEER_ASSIMP
std::optional<size_t> AssimpImporter(const std::string& path) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    if (scene == nullptr) return std::nullopt;
    size_t triangles = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) triangles += scene->mMeshes[m]->mNumFaces;
    return triangles;
}
#endif

struct Path {
    const char* name;
    Reader read;
};

const Path kPaths[] = {
    {"model_import", ModelImport},
    {"section_reader", SectionReader},
    {"tinyobjloader", TinyObjLoader},
#if VOKRA_PEER_ASSIMP
    {"assimp", AssimpImporter},
#endif
};

void TimeReader(benchmark::State& state, Reader read) {
    const GridFile& grid = Grid();
    size_t triangles = 0;
    for (auto _ : state) {
        const std::optional<size_t> made = read(grid.path);
        if (!made) {
            state.SkipWithError("the reader failed");
            return;
        }
        triangles = *made;
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * grid.bytes));
}

void BM_Obj_ModelImport(benchmark::State& state) { TimeReader(state, ModelImport); }
void BM_Obj_SectionReader(benchmark::State& state) { TimeReader(state, SectionReader); }
void BM_Obj_TinyObjLoader(benchmark::State& state) { TimeReader(state, TinyObjLoader); }
#if VOKRA_PEER_ASSIMP
void BM_Obj_Assimp(benchmark::State& state) { TimeReader(state, AssimpImporter); }
#endif

constexpr std::string_view kPeakFlag = "--peak-of=";

// The process's own peak resident size (VmHWM), which exec starts anew: the rusage of a child
// would carry the spawning benchmark's peak over.
std::optional<double> OwnPeakBytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return std::nullopt;
    char line[256];
    std::optional<double> peak;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned long kib = 0;
        if (std::sscanf(line, "VmHWM: %lu kB", &kib) == 1) peak = static_cast<double>(kib) * 1024.0;
    }
    std::fclose(status);
    return peak;
}

// The peak resident size of a fresh process of this program that reads the file once by the
// path's reader ("none": reads nothing, the program's own size), which it prints.
std::optional<double> PeakBytes(const std::string& name, const std::string& file) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' " + std::string(kPeakFlag) + name + " '" + file + "'";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return std::nullopt;
    double bytes = 0;
    const bool read = std::fscanf(child, "%lf", &bytes) == 1;
    if (pclose(child) != 0 || !read) return std::nullopt;
    return bytes;
}

void BM_PeakMemory(benchmark::State& state) {
    const Path& path = kPaths[state.range(0)];
    const GridFile& grid = Grid();
    state.SetLabel(path.name);
    static const std::optional<double> s_program = PeakBytes("none", grid.path);
    for (auto _ : state) {
        const std::optional<double> peak = PeakBytes(path.name, grid.path);
        if (!peak || !s_program) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        state.counters["peak_MiB"] = *peak / (1 << 20);
        state.counters["program_MiB"] = *s_program / (1 << 20);
        state.counters["peak_per_file_byte"] = *peak / static_cast<double>(grid.bytes);
    }
}

// The measuring process: one read, then its peak resident size in bytes on standard output.
int ReadOnce(std::string_view name, const char* file) {
    bool ok = name == "none";
    for (const Path& path : kPaths) {
        if (name == path.name) ok = path.read(file).has_value();
    }
    const std::optional<double> peak = OwnPeakBytes();
    if (!ok || !peak) return 1;
    std::printf("%.0f\n", *peak);
    return 0;
}

}  // namespace

BENCHMARK(BM_Obj_ModelImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Obj_SectionReader)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Obj_TinyObjLoader)->Unit(benchmark::kMillisecond)->Iterations(1);
#if VOKRA_PEER_ASSIMP
BENCHMARK(BM_Obj_Assimp)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif
// Once whatever the repetitions: each is a fresh process's own peak, which the load does not move.
BENCHMARK(BM_PeakMemory)->DenseRange(0, static_cast<int>(std::size(kPaths)) - 1)->Iterations(1)->Repetitions(1);

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]).starts_with(kPeakFlag)) {
        return ReadOnce(std::string_view(argv[1]).substr(kPeakFlag.size()), argv[2]);
    }
    std::vector<bench::PeerPair> pairs = {{"BM_Obj_ModelImport", "BM_Obj_TinyObjLoader", ""},
                                          {"BM_Obj_SectionReader", "BM_Obj_TinyObjLoader", ""}};
#if VOKRA_PEER_ASSIMP
    pairs.push_back({"BM_Obj_ModelImport", "BM_Obj_Assimp", ""});
    pairs.push_back({"BM_Obj_SectionReader", "BM_Obj_Assimp", ""});
#endif
    return bench::RunBenchmarksWithRatios(argc, argv, pairs);
}
