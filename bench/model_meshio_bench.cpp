// Importing a mesh of about a million triangles from each format, beside assimp (reading the same
// file with triangulation and vertex joining, which our STL and PLY importers also do) and, for
// OBJ, tinyobjloader alone (the parser our OBJ importer runs, without the conversion).

#if VOKRA_PEER_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif
#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vokra_core/model/model_utils_meshio.h"
#include "vokra_core/utils/file_utils.h"

namespace {

// A height field of kSide x kSide quads: 2 * 707^2 = 999698 triangles.
constexpr int kSide = 707;
// 708 nodes a row, one more than the quads, so the grid has 708 * 708 = 501264 vertices.
constexpr int kNodesPerRow = kSide + 1;

// The remainder runs from 0 to 16, so heights stay between 0 and 0.016. The value depends on the
// node alone, so recomputing it for a shared corner gives the same bits.
float Height(int i, int j) { return 0.001f * static_cast<float>((i * 7 + j * 13) % 17); }

// Calls corner for all nodes, row by row, before the first quad. The writers append as they are
// called, so the vertices land ahead of the faces, and a node's place in that sequence is the
// index that quad receives.
template <typename Corner, typename Quad>
void ForEachGrid(Corner&& corner, Quad&& quad) {
    for (int j = 0; j < kNodesPerRow; ++j) {
        for (int i = 0; i < kNodesPerRow; ++i) corner(static_cast<float>(i), static_cast<float>(j), Height(i, j));
    }
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            const int a = j * kNodesPerRow + i;
            // The corners go round the quad counterclockwise seen from +z. The first quad is 0, 1,
            // 709, 708.
            quad(a, a + 1, a + 1 + kNodesPerRow, a + kNodesPerRow);
        }
    }
}

// Appends the value's bytes in memory order, or reversed for bigEndian, which yields big-endian
// output on a little-endian host. The size written is that of T, so callers name T where the
// format fixes the width.
template <typename T>
void Put(std::string& out, T value, bool bigEndian = false) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) out += bytes[bigEndian ? sizeof(T) - 1 - i : i];
}

// OBJ counts vertices from 1, hence the + 1 on each index. Both triangles of a quad share the
// diagonal from a to c, as in the other writers, so every format holds the same surface.
std::string Obj() {
    std::string text;
    ForEachGrid([&](float x, float y, float z) { text += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n"; },
                [&](int a, int b, int c, int d) {
                    text += "f " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " " + std::to_string(c + 1) + "\n";
                    text += "f " + std::to_string(a + 1) + " " + std::to_string(c + 1) + " " + std::to_string(d + 1) + "\n";
                });
    return text;
}

// The header gives the vertex, face and edge counts, with the edges left at 0. Indices start at 0
// here, unlike in OBJ.
std::string Off() {
    std::string text = "OFF\n" + std::to_string(kNodesPerRow * kNodesPerRow) + " " + std::to_string(2 * kSide * kSide) + " 0\n";
    ForEachGrid([&](float x, float y, float z) { text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n"; },
                [&](int a, int b, int c, int d) {
                    text += "3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
                    text += "3 " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
                });
    return text;
}

// The three arguments must agree: format only goes into the header, while binary and bigEndian
// decide how the body is written.
std::string Ply(const char* format, bool binary, bool bigEndian) {
    std::string out = std::string("ply\nformat ") + format + " 1.0\nelement vertex " + std::to_string(kNodesPerRow * kNodesPerRow) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(2 * kSide * kSide) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
    ForEachGrid(
        [&](float x, float y, float z) {
            if (!binary) {
                out += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
                return;
            }
            for (float v : {x, y, z}) Put(out, v, bigEndian);
        },
        [&](int a, int b, int c, int d) {
            const int fan[2][3] = {{a, b, c}, {a, c, d}};
            for (const int* t : fan) {
                if (!binary) {
                    out += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + "\n";
                    continue;
                }
                // The corner count is declared as uchar, a single byte, so it has no byte order. A
                // binary face takes 1 + 3 * 4 = 13 bytes.
                out += char(3);
                for (int k = 0; k < 3; ++k) Put<int32_t>(out, t[k], bigEndian);
            }
        });
    return out;
}

// Triangle corners, for the STL writers.
template <typename Triangle>
void ForEachTriangle(Triangle&& triangle) {
    // Undoes the node numbering of ForEachGrid: node 709 gives i = 709 % 708 = 1 and j = 709 / 708
    // = 1.
    auto position = [](int node, float* p) {
        const int i = node % kNodesPerRow, j = node / kNodesPerRow;
        p[0] = static_cast<float>(i), p[1] = static_cast<float>(j), p[2] = Height(i, j);
    };
    // STL has no vertex list, so the corner calls are ignored and each triangle carries its own
    // copy of its positions. Neighbours repeat them bit for bit, which lets an importer join them
    // again.
    ForEachGrid([](float, float, float) {},
                [&](int a, int b, int c, int d) {
                    float p[3][3];
                    const int fan[2][3] = {{a, b, c}, {a, c, d}};
            for (const int* t : fan) {
                        for (int k = 0; k < 3; ++k) position(t[k], p[k]);
                        triangle(p);
                    }
                });
}

// An 80-byte header, a 32-bit triangle count and 50 bytes a triangle: 84 + 50 * 999698 = 49984984
// bytes. The header is blank because a leading "solid" marks the ASCII form.
std::string StlBinary() {
    std::string out(80, ' ');
    Put<uint32_t>(out, 2 * kSide * kSide);
    ForEachTriangle([&](float (*p)[3]) {
        for (int k = 0; k < 3; ++k) Put(out, 0.0f);
        for (int k = 0; k < 9; ++k) Put(out, p[k / 3][k % 3]);
        // The two-byte attribute field that ends each record, after 12 bytes of normal and 36 of
        // corners.
        out += std::string(2, '\0');
    });
    return out;
}

std::string StlAscii() {
    std::string out = "solid grid\n";
    ForEachTriangle([&](float (*p)[3]) {
        out += "facet normal 0 0 1\nouter loop\n";
        for (int k = 0; k < 3; ++k) {
            out += "vertex " + std::to_string(p[k][0]) + " " + std::to_string(p[k][1]) + " " + std::to_string(p[k][2]) + "\n";
        }
        out += "endloop\nendfacet\n";
    });
    return out + "endsolid grid\n";
}

// Positions that an unseeded 64-bit FNV-1 over the three coordinates' bits (as the welding of
// STL files once used) sends to one value, each a distinct position: for every x, a y is found
// that brings the hash state's upper half to one value, and z then cancels its lower half. 40,000
// triangles of them make a 2 MB file; welding must not take longer for them than for random
// positions.
std::vector<uint32_t> FnvCollidingWords(size_t positions) {
    // The prime is 2^40 + 435. Multiplying a 64-bit state by it therefore makes the new upper
    // half, modulo 2^32, the old upper half times 435 plus the upper half of the old lower half
    // times the prime.
    constexpr uint64_t kPrime = 1099511628211ull, kBasis = 1469598103934665603ull;
    constexpr uint32_t kUpper = 0x12345678u, kLower = 0x0abcdef0u;
    // Rejects infinities and NaNs, whose exponent bits are all ones, and negative zero, which
    // equals positive zero although its bits differ.
    const auto bad = [](uint32_t bits) { return ((bits >> 23) & 0xff) == 0xff || bits == 0x80000000u; };
    std::vector<uint32_t> words;
    for (uint32_t x = 0x3f800000u; words.size() < 3 * positions; ++x) {
        const uint64_t h1 = (kBasis ^ x) * kPrime;
        // XORing y changes only the lower half of h1, so the upper half's share, times 435, is
        // already fixed. target is what the lower half must contribute, with unsigned wraparound
        // intended.
        const uint32_t target = kUpper - static_cast<uint32_t>(h1 >> 32) * 435u;
        uint32_t u = 0;
        bool found = false;
        // The upper half of u * kPrime is (u << 8) plus a carry below 435. The low 24 bits of u
        // are thus target >> 8 less a small m, and only the top byte j is left to try. Some x have
        // no solution and are skipped.
        for (uint32_t m = 0; m < 3 && !found; ++m) {
            const uint32_t k = ((target >> 8) - m) & 0xffffffu;
            for (uint32_t j = 0; j < 256 && !found; ++j) {
                u = k + (j << 24);
                found = static_cast<uint32_t>((uint64_t{u} * kPrime) >> 32) == target;
            }
        }
        if (!found) continue;
        // Makes the lower half of h1 ^ y equal to u, so the upper half of h2 comes out as kUpper.
        const uint32_t y = u ^ static_cast<uint32_t>(h1);
        const uint64_t h2 = (h1 ^ y) * kPrime;
        // h2 ^ z is now kUpper followed by kLower for every triple, so the last multiplication
        // gives them all one hash. The triples still differ, since each has its own x.
        const uint32_t z = static_cast<uint32_t>(h2) ^ kLower;
        if (bad(x) || bad(y) || bad(z)) continue;
        words.insert(words.end(), {x, y, z});
    }
    return words;
}

constexpr size_t kWeldTriangles = 40000;

// Takes raw float bits, nine words a triangle, so the chosen patterns reach the file unchanged.
// The length must be a multiple of 9, or the inner loop reads past the end.
std::string StlOfWords(const std::vector<uint32_t>& words) {
    std::string out(80, ' ');
    Put<uint32_t>(out, static_cast<uint32_t>(words.size() / 9));
    for (size_t t = 0; t < words.size(); t += 9) {
        for (int k = 0; k < 3; ++k) Put(out, 0.0f);
        for (size_t k = 0; k < 9; ++k) Put(out, words[t + k]);
        out += std::string(2, '\0');
    }
    return out;
}

std::string StlColliding() { return StlOfWords(FnvCollidingWords(3 * kWeldTriangles)); }

// Xorshift from a fixed nonzero seed, so every run welds the same positions; a zero state would
// stay zero. Coordinates run from 0 to 1000.002 in steps of about 0.001.
std::string StlRandom() {
    std::vector<uint32_t> words;
    uint64_t state = 88172645463325252ull;
    while (words.size() < 9 * kWeldTriangles) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        const float value = static_cast<float>(state % 1000003) * 0.001f;
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        words.push_back(bits);
    }
    return StlOfWords(words);
}

struct Fixture {
    const char* name;
    std::string (*make)();
    void (*load)(vokra::ModelData&, std::string_view, vokra::Error&);
};

const vokra::TempDirCleanup& Folder() {
    static const vokra::TempDirCleanup s_folder = vokra::CreateTempDirectory("meshio_bench", vokra::ErrorAssert());
    return s_folder;
}

// Each file is written once, on first use.
std::string FileOf(const Fixture& fixture) {
    // The name is also the key for reuse, so two fixtures must not share one.
    const std::filesystem::path path = Folder().GetPath() / fixture.name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << fixture.make();
    return path.string();
}

// Benchmark arguments are indices into this table. The OBJ entry must stay first, because
// BM_TinyObjLoader reads kFixtures[0].
const Fixture kFixtures[] = {
    {"grid.obj", Obj, vokra::model::LoadObjFromFile},
    {"grid_binary.stl", StlBinary, vokra::model::LoadStlFromFile},
    {"grid_ascii.stl", StlAscii, vokra::model::LoadStlFromFile},
    {"grid_ascii.ply", [] { return Ply("ascii", false, false); }, vokra::model::LoadPlyFromFile},
    {"grid_le.ply", [] { return Ply("binary_little_endian", true, false); }, vokra::model::LoadPlyFromFile},
    {"grid_be.ply", [] { return Ply("binary_big_endian", true, true); }, vokra::model::LoadPlyFromFile},
    {"grid.off", Off, vokra::model::LoadOffFromFile},
    {"weld_random.stl", StlRandom, vokra::model::LoadStlFromFile},
    {"weld_fnv_colliding.stl", StlColliding, vokra::model::LoadStlFromFile},
};

void BM_Vokra(benchmark::State& state) {
    const Fixture& fixture = kFixtures[state.range(0)];
    // Generating the file happens before the timed loop and so does not count.
    const std::string path = FileOf(fixture);
    state.SetLabel(fixture.name);
    size_t triangles = 0;
    for (auto _ : state) {
        // The model is built and destroyed inside the loop, so freeing it is part of the measured
        // time.
        vokra::ModelData model;
        vokra::ErrorAssert error;
        fixture.load(model, path, error);
        triangles = model.mesh->connectivity.size() / 3;
        benchmark::DoNotOptimize(model);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}

#if VOKRA_PEER_ASSIMP
void BM_Assimp(benchmark::State& state) {
    const Fixture& fixture = kFixtures[state.range(0)];
    const std::string path = FileOf(fixture);
    state.SetLabel(fixture.name);
    size_t triangles = 0;
    for (auto _ : state) {
        // The importer owns the scene, so a new one each iteration frees the last result and
        // starts without state from it.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
        if (scene == nullptr) {
            state.SkipWithError(importer.GetErrorString());
            return;
        }
        // Reset each iteration, so that the sum over the meshes covers one import only.
        triangles = 0;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) triangles += scene->mMeshes[m]->mNumFaces;
    }
    state.counters["triangles"] = static_cast<double>(triangles);
}
#endif

void BM_TinyObjLoader(benchmark::State& state) {
    const std::string path = FileOf(kFixtures[0]);
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.triangulation_method = "simple";
    config.vertex_color = false;
    for (auto _ : state) {
        tinyobj::ObjReader reader;
        if (!reader.ParseFromFile(path, config)) state.SkipWithError("tinyobjloader failed");
        benchmark::DoNotOptimize(reader.GetAttrib().vertices.data());
    }
}

// Registers one run per fixture, so a new table entry is measured without any change here.
void AllFormats(benchmark::internal::Benchmark* benchmark) {
    for (int i = 0; i < static_cast<int>(std::size(kFixtures)); ++i) benchmark->Arg(i);
    benchmark->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Vokra)->Apply(AllFormats);
#if VOKRA_PEER_ASSIMP
BENCHMARK(BM_Assimp)->Apply(AllFormats);
#endif
BENCHMARK(BM_TinyObjLoader)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
