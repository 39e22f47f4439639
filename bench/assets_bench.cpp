// Mesh and image file exchange beside peer libraries doing the same work: GLB writing beside
// tinygltf, GLB reading beside tinygltf's own load and beside that load with the sections
// unpacked by hand, STL and OBJ reading beside assimp doing the same work (welding STL corners,
// keeping OBJ corners apart), PNG writing beside libpng at the same compression level (zlib level
// 8, where libpng's files are smaller) and at the level where its file comes nearest ours in size.
// GLB reading of a cube drawn by 10^6 instances (EXT_mesh_gpu_instancing, as glTF Transform's
// instance command lays it out) gives a section for each, within the section budget; its peak
// resident memory is the process's, so read it from a run of that benchmark alone.
//
// For medians that both sides measured under the same load:
//   assets_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <tiny_gltf.h>
#if VOKRA_PEER_LIBPNG
#include <png.h>
#endif

#if VOKRA_PEER_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "peer_ratio.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/glb_reader.h"
#include "vokra_renderer/glb_writer.h"
#include "vokra_renderer/obj_io.h"
#include "vokra_renderer/png_writer.h"
#include "vokra_renderer/stl_reader.h"

namespace {

using vokra_renderer::MeshSection;

// A wavy grid of 2 n^2 triangles with normals.
MeshSection Grid(int n) {
    MeshSection s;
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            const float fx = static_cast<float>(x) / n, fy = static_cast<float>(y) / n;
            s.positions.insert(s.positions.end(), {fx, fy, 0.05f * std::sin(20 * fx) * std::cos(20 * fy)});
            s.normals.insert(s.normals.end(), {0, 0, 1});
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            s.indices.insert(s.indices.end(), {a, b, d, a, d, c});
        }
    }
    s.hasNormals = true;
    return s;
}

// 1000 x 1000 x 2 = 2 * 10^6 triangles would double the memory for no insight: 707^2 * 2 is 10^6.
constexpr int kGridSide = 707;

const MeshSection& Mesh() {
    static const MeshSection s_mesh = Grid(kGridSide);
    return s_mesh;
}

struct Fixtures {
    vokra::TempDirCleanup dir;
    std::string glb, stl, obj, chain, instances;
};

// kChainDepth nodes in one chain, each a step along x, the deepest drawing one triangle.
constexpr size_t kChainDepth = 100000;

std::string ChainGltf() {
    // Three vertices (36 bytes) and their indices (12 bytes) as a data URI.
    static const char* const kTriangle = "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAEAAAACAAAA";
    std::string json = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":48,"uri":"data:application/octet-stream;base64,)" +
                       std::string(kTriangle) +
                       R"("}],"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12}],)"
                       R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
                       R"({"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR"}],)"
                       R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"nodes":[)";
    for (size_t n = 0; n < kChainDepth; ++n) {
        json += std::string(n == 0 ? "" : ",") + R"({"translation":[1,0,0],)" +
                (n + 1 < kChainDepth ? R"("children":[)" + std::to_string(n + 1) + "]}" : R"("mesh":0})");
    }
    return json + "]}";
}

constexpr size_t kInstances = 1000000;

template <typename T>
void Put(std::vector<unsigned char>& bytes, std::initializer_list<T> values) {
    for (const T v : values) {
        const auto* b = reinterpret_cast<const unsigned char*>(&v);
        bytes.insert(bytes.end(), b, b + sizeof(T));
    }
}

// A unit cube of 24 vertices with normals and 36 indices, drawn by kInstances instances on a grid,
// each turned and scaled: 40 MB of instance data.
std::vector<unsigned char> InstancedCubesGlb() {
    std::vector<unsigned char> bin;
    const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (const auto& face : faces) {
        for (const int c : face) Put<float>(bin, {corners[c][0], corners[c][1], corners[c][2]});
    }
    for (const auto& n : normals) {
        for (int c = 0; c < 4; ++c) Put<float>(bin, {n[0], n[1], n[2]});
    }
    for (uint16_t f = 0; f < 6; ++f) {
        const uint16_t v = static_cast<uint16_t>(4 * f);
        Put<uint16_t>(bin, {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2), v,
                            static_cast<uint16_t>(v + 2), static_cast<uint16_t>(v + 3)});
    }
    const size_t translations = bin.size();  // 360
    for (size_t i = 0; i < kInstances; ++i) {
        Put<float>(bin, {static_cast<float>(i % 1000) * 2, static_cast<float>(i / 1000) * 2, 0});
    }
    const size_t rotations = bin.size();
    for (size_t i = 0; i < kInstances; ++i) Put<float>(bin, {0, 0, 0.38268343f, 0.92387953f});
    const size_t scales = bin.size();
    for (size_t i = 0; i < kInstances; ++i) Put<float>(bin, {0.5f, 0.5f, 0.5f});
    const auto view = [](size_t offset, size_t length) {
        return R"({"buffer":0,"byteOffset":)" + std::to_string(offset) + R"(,"byteLength":)" + std::to_string(length) + "}";
    };
    const std::string count = std::to_string(kInstances);
    std::string json =
        R"({"asset":{"version":"2.0"},"extensionsUsed":["EXT_mesh_gpu_instancing"],"buffers":[{"byteLength":)" +
        std::to_string(bin.size()) + R"(}],"bufferViews":[)" + view(0, 288) + "," + view(288, 288) + "," + view(576, 72) + "," +
        view(translations, 12 * kInstances) + "," + view(rotations, 16 * kInstances) + "," + view(scales, 12 * kInstances) +
        R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":24,"type":"VEC3"},)"
        R"({"bufferView":1,"componentType":5126,"count":24,"type":"VEC3"},{"bufferView":2,"componentType":5123,"count":36,"type":"SCALAR"},)"
        R"({"bufferView":3,"componentType":5126,"count":)" + count + R"(,"type":"VEC3"},)"
        R"({"bufferView":4,"componentType":5126,"count":)" + count + R"(,"type":"VEC4"},)"
        R"({"bufferView":5,"componentType":5126,"count":)" + count + R"(,"type":"VEC3"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2}]}],)"
        R"("nodes":[{"mesh":0,"extensions":{"EXT_mesh_gpu_instancing":{"attributes":{"TRANSLATION":3,"ROTATION":4,"SCALE":5}}}}],)"
        R"("scene":0,"scenes":[{"nodes":[0]}]})";
    json.resize((json.size() + 3) & ~size_t{3}, ' ');
    bin.resize((bin.size() + 3) & ~size_t{3}, 0);
    std::vector<unsigned char> glb = {'g', 'l', 'T', 'F'};
    Put<uint32_t>(glb, {2, static_cast<uint32_t>(28 + json.size() + bin.size()), static_cast<uint32_t>(json.size()), 0x4E4F534Au});
    glb.insert(glb.end(), json.begin(), json.end());
    Put<uint32_t>(glb, {static_cast<uint32_t>(bin.size()), 0x004E4942u});
    glb.insert(glb.end(), bin.begin(), bin.end());
    return glb;
}

const Fixtures& Files() {
    static const Fixtures s_files = [] {
        vokra::Error error;
        Fixtures f{vokra::CreateTempDirectory("assets_bench", error), {}, {}, {}, {}, {}};
        f.glb = (f.dir.GetPath() / "grid.glb").string();
        f.stl = (f.dir.GetPath() / "grid.stl").string();
        f.obj = (f.dir.GetPath() / "grid.obj").string();
        f.chain = (f.dir.GetPath() / "chain.gltf").string();
        f.instances = (f.dir.GetPath() / "instances.glb").string();
        const std::vector<unsigned char> instances = InstancedCubesGlb();
        vokra::WriteFile(f.instances, vokra::Span<const char>(reinterpret_cast<const char*>(instances.data()), instances.size()),
                         error);
        const std::string chain = ChainGltf();
        vokra::WriteFile(f.chain, vokra::Span<const char>(chain.data(), chain.size()), error);
        vokra_renderer::WriteGlbToFile(f.glb.c_str(), {Mesh()});
        vokra_renderer::WriteObjToFile(f.obj.c_str(), {Mesh()});
        // Binary STL: 80-byte header, count, 50 bytes per triangle.
        const MeshSection& m = Mesh();
        std::vector<unsigned char> stl(84 + 50 * (m.indices.size() / 3), 0);
        const uint32_t count = static_cast<uint32_t>(m.indices.size() / 3);
        std::memcpy(stl.data() + 80, &count, 4);
        for (size_t t = 0; t < count; ++t) {
            for (size_t c = 0; c < 3; ++c) {
                std::memcpy(stl.data() + 84 + 50 * t + 12 + 12 * c, &m.positions[3 * static_cast<size_t>(m.indices[3 * t + c])], 12);
            }
        }
        FILE* out = std::fopen(f.stl.c_str(), "wb");
        std::fwrite(stl.data(), 1, stl.size(), out);
        std::fclose(out);
        return f;
    }();
    return s_files;
}

size_t FileSize(const std::string& path) { return static_cast<size_t>(std::filesystem::file_size(path)); }

void BM_GlbWrite_Vokra(benchmark::State& state) {
    const std::vector<MeshSection> sections = {Mesh()};
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<unsigned char> glb = vokra_renderer::BuildGlbFromMeshSections(sections);
        bytes = glb.size();
        benchmark::DoNotOptimize(glb.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The same accessors, views and material through tinygltf's model and its binary writer.
void BM_GlbWrite_TinyGltf(benchmark::State& state) {
    const MeshSection& m = Mesh();
    size_t bytes = 0;
    for (auto _ : state) {
        tinygltf::Model model;
        tinygltf::Buffer buffer;
        const size_t p = m.positions.size() * 4, n = m.normals.size() * 4, i = m.indices.size() * 4;
        buffer.data.resize(p + n + i);
        std::memcpy(buffer.data.data(), m.positions.data(), p);
        std::memcpy(buffer.data.data() + p, m.normals.data(), n);
        std::memcpy(buffer.data.data() + p + n, m.indices.data(), i);
        model.buffers.push_back(std::move(buffer));
        const size_t offsets[3] = {0, p, p + n}, lengths[3] = {p, n, i};
        for (int k = 0; k < 3; ++k) {
            tinygltf::BufferView view;
            view.buffer = 0;
            view.byteOffset = offsets[k];
            view.byteLength = lengths[k];
            model.bufferViews.push_back(view);
            tinygltf::Accessor accessor;
            accessor.bufferView = k;
            accessor.componentType = k == 2 ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT : TINYGLTF_COMPONENT_TYPE_FLOAT;
            accessor.count = k == 2 ? m.indices.size() : m.positions.size() / 3;
            accessor.type = k == 2 ? TINYGLTF_TYPE_SCALAR : TINYGLTF_TYPE_VEC3;
            if (k == 0) {
                accessor.minValues = {0, 0, -0.05};
                accessor.maxValues = {1, 1, 0.05};
            }
            model.accessors.push_back(accessor);
        }
        tinygltf::Material material;
        material.pbrMetallicRoughness.baseColorFactor = {0.5, 0.5, 0.5, 1};
        material.pbrMetallicRoughness.metallicFactor = 0;
        material.pbrMetallicRoughness.roughnessFactor = 0.5;
        material.doubleSided = true;
        model.materials.push_back(material);
        tinygltf::Primitive primitive;
        primitive.attributes = {{"POSITION", 0}, {"NORMAL", 1}};
        primitive.indices = 2;
        primitive.material = 0;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        tinygltf::Mesh mesh;
        mesh.primitives.push_back(primitive);
        model.meshes.push_back(mesh);
        tinygltf::Node node;
        node.mesh = 0;
        model.nodes.push_back(node);
        tinygltf::Scene scene;
        scene.nodes = {0};
        model.scenes.push_back(scene);
        model.defaultScene = 0;
        model.asset.version = "2.0";
        std::ostringstream out;
        tinygltf::TinyGLTF writer;
        writer.WriteGltfSceneToStream(&model, out, false, true);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_GlbRead_Vokra(benchmark::State& state) {
    const std::string& path = Files().glb;
    for (auto _ : state) {
        const std::vector<MeshSection> sections = vokra_renderer::ReadGlbFromFile(path.c_str());
        if (sections.size() != 1) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(sections.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}

// A node hierarchy far deeper than any model's: the deepest node's world matrix is the work.
void BM_GlbReadDeepChain_Vokra(benchmark::State& state) {
    const std::string& path = Files().chain;
    for (auto _ : state) {
        const std::vector<MeshSection> sections = vokra_renderer::ReadGlbFromFile(path.c_str());
        if (sections.size() != 1) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(sections.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kChainDepth));
}

// 10^6 instances of a cube of 12 triangles: a section each, placed by the instance and the node.
void BM_GlbReadInstances_Vokra(benchmark::State& state) {
    const std::string& path = Files().instances;
    for (auto _ : state) {
        const std::vector<MeshSection> sections = vokra_renderer::ReadGlbFromFile(path.c_str());
        if (sections.size() != kInstances) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(sections.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInstances));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What a tinygltf user writes to get the same section: the accessors' elements copied out of the
// buffer as they lie (the file is tightly packed floats and 32-bit indices), the material's factors.
template <typename T, typename Stored>
std::vector<T> CopyAccessor(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& a = model.accessors[static_cast<size_t>(index)];
    const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(a.bufferView)];
    const auto* first = reinterpret_cast<const Stored*>(model.buffers[static_cast<size_t>(view.buffer)].data.data() +
                                                        view.byteOffset + a.byteOffset);
    return std::vector<T>(first, first + a.count * static_cast<size_t>(tinygltf::GetNumComponentsInType(a.type)));
}

MeshSection UnpackByHand(const tinygltf::Model& model) {
    const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
    MeshSection s;
    s.positions = CopyAccessor<float, float>(model, primitive.attributes.at("POSITION"));
    s.normals = CopyAccessor<float, float>(model, primitive.attributes.at("NORMAL"));
    s.hasNormals = s.normals.size() == s.positions.size();
    s.indices = CopyAccessor<int, uint32_t>(model, primitive.indices);
    const tinygltf::PbrMetallicRoughness& pbr = model.materials[static_cast<size_t>(primitive.material)].pbrMetallicRoughness;
    for (size_t k = 0; k < 4; ++k) s.baseColor[k] = static_cast<float>(pbr.baseColorFactor[k]);
    s.metallic = static_cast<float>(pbr.metallicFactor);
    s.roughness = static_cast<float>(pbr.roughnessFactor);
    return s;
}

// tinygltf's load of the file, with the sections unpacked by hand when asked.
void ReadTinyGltf(benchmark::State& state, bool unpack) {
    const std::string& path = Files().glb;
    for (auto _ : state) {
        tinygltf::Model model;
        tinygltf::TinyGLTF loader;
        std::string err, warn;
        if (!loader.LoadBinaryFromFile(&model, &err, &warn, path)) state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(model.buffers.data());
        if (!unpack) continue;
        const MeshSection section = UnpackByHand(model);
        if (section.indices.size() != Mesh().indices.size()) state.SkipWithError("unpacking failed");
        benchmark::DoNotOptimize(section.positions.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
}

void BM_GlbRead_TinyGltf(benchmark::State& state) { ReadTinyGltf(state, false); }
void BM_GlbReadUnpacked_TinyGltf(benchmark::State& state) { ReadTinyGltf(state, true); }

template <std::vector<MeshSection> (*Read)(const char*)>
void ReadOurs(benchmark::State& state, const std::string& path) {
    size_t vertices = 0;
    for (auto _ : state) {
        const std::vector<MeshSection> sections = Read(path.c_str());
        if (sections.empty()) {
            state.SkipWithError("read failed");
            return;
        }
        vertices = sections[0].positions.size() / 3;
        benchmark::DoNotOptimize(sections.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
    state.counters["vertices"] = static_cast<double>(vertices);
}

#if VOKRA_PEER_ASSIMP
// Assimp asked for the work our reader does: our STL reader merges equal corners into one vertex,
// which assimp's STL importer leaves to aiProcess_JoinIdenticalVertices; our OBJ reader keeps
// every corner apart, as assimp's OBJ importer does without post-processing. The counters say
// that both ended with the same vertices.
void ReadAssimp(benchmark::State& state, const std::string& path, unsigned flags) {
    size_t vertices = 0;
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, flags);
        if (scene == nullptr || scene->mNumMeshes == 0) {
            state.SkipWithError(importer.GetErrorString());
            return;
        }
        vertices = scene->mMeshes[0]->mNumVertices;
        benchmark::DoNotOptimize(scene);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize(path)));
    state.counters["vertices"] = static_cast<double>(vertices);
}
#endif

void BM_StlRead_Vokra(benchmark::State& state) { ReadOurs<vokra_renderer::ReadStlFromFile>(state, Files().stl); }
void BM_ObjRead_Vokra(benchmark::State& state) { ReadOurs<vokra_renderer::ReadObjFromFile>(state, Files().obj); }
#if VOKRA_PEER_ASSIMP
void BM_StlRead_Assimp(benchmark::State& state) { ReadAssimp(state, Files().stl, aiProcess_JoinIdenticalVertices); }
void BM_ObjRead_Assimp(benchmark::State& state) { ReadAssimp(state, Files().obj, 0); }
#endif

// A 1024 x 1024 RGBA image with smooth gradients and some noise, as a render read-back might be.
const std::vector<uint8_t>& Image() {
    static const std::vector<uint8_t> s_image = [] {
        std::vector<uint8_t> image(1024 * 1024 * 4);
        uint32_t noise = 1;
        for (size_t i = 0; i < image.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const size_t pixel = i / 4, x = pixel % 1024, y = pixel / 1024;
            image[i] = static_cast<uint8_t>((x + y * (i % 4 + 1)) / 8 + ((noise >> 29) & 3));
        }
        return image;
    }();
    return s_image;
}

void BM_PngWrite_Vokra(benchmark::State& state) {
    const std::string path = (Files().dir.GetPath() / "ours.png").string();
    const std::vector<uint8_t>& image = Image();
    for (auto _ : state) {
        vokra::Error error;
        vokra_renderer::WritePng(path, 1024, 1024, 4, {image.data(), image.size()}, error);
        if (!error.IsOK()) state.SkipWithError(error.message);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
    state.counters["file_bytes"] = static_cast<double>(FileSize(path));
}

#if VOKRA_PEER_LIBPNG
// The image written by libpng at a zlib level, with its default choice of row filters; false
// when libpng failed.
bool WriteLibPng(const std::string& path, int level) {
    const std::vector<uint8_t>& image = Image();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, 1024, 1024, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (size_t y = 0; y < 1024; ++y) png_write_row(png, image.data() + y * 1024 * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}

void WriteLibPngAt(benchmark::State& state, int level) {
    const std::string path = (Files().dir.GetPath() / ("libpng" + std::to_string(level) + ".png")).string();
    for (auto _ : state) {
        if (!WriteLibPng(path, level)) {
            state.SkipWithError("libpng failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Image().size()));
    state.counters["file_bytes"] = static_cast<double>(FileSize(path));
    state.counters["zlib_level"] = level;
}

// The zlib level at which libpng's file is nearest in size to ours (the lower level on a tie):
// near the same compression, the two times compare more directly than at one level.
int LevelOfOurFileSize() {
    static const int s_level = [] {
        const std::string ours = (Files().dir.GetPath() / "ours_size.png").string();
        vokra::Error error;
        vokra_renderer::WritePng(ours, 1024, 1024, 4, {Image().data(), Image().size()}, error);
        const double target = static_cast<double>(FileSize(ours));
        int best = 0;
        double bestGap = -1;
        for (int level = 0; level <= 9; ++level) {
            const std::string path = (Files().dir.GetPath() / "probe.png").string();
            if (!WriteLibPng(path, level)) continue;
            const double gap = std::abs(static_cast<double>(FileSize(path)) - target);
            if (bestGap < 0 || gap < bestGap) best = level, bestGap = gap;
        }
        return best;
    }();
    return s_level;
}

// At the level our writer is asked for (smaller files than ours), and at the level that makes a
// file nearest ours in size.
void BM_PngWrite_LibPngLevel8(benchmark::State& state) { WriteLibPngAt(state, 8); }
void BM_PngWrite_LibPngNearestSize(benchmark::State& state) { WriteLibPngAt(state, LevelOfOurFileSize()); }
#endif

BENCHMARK(BM_GlbWrite_Vokra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbWrite_TinyGltf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbRead_Vokra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbRead_TinyGltf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbReadDeepChain_Vokra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbReadInstances_Vokra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlbReadUnpacked_TinyGltf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StlRead_Vokra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjRead_Vokra)->Unit(benchmark::kMillisecond);
#if VOKRA_PEER_ASSIMP
BENCHMARK(BM_StlRead_Assimp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjRead_Assimp)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_PngWrite_Vokra)->Unit(benchmark::kMillisecond);
#if VOKRA_PEER_LIBPNG
BENCHMARK(BM_PngWrite_LibPngLevel8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWrite_LibPngNearestSize)->Unit(benchmark::kMillisecond);
#endif

// Everything the benchmarks read or compare with, made before any of them is timed: made inside
// whichever runs first, it would count in that one's first repetition.
void MakeFixtures() {
    Files();
    Image();
#if VOKRA_PEER_LIBPNG
    LevelOfOurFileSize();
#endif
}

}  // namespace

int main(int argc, char** argv) {
    MakeFixtures();
    return bench::RunBenchmarksWithRatios(argc, argv,
                                          {{"BM_GlbWrite_Vokra", "BM_GlbWrite_TinyGltf", ""},
                                           {"BM_GlbRead_Vokra", "BM_GlbReadUnpacked_TinyGltf", ""},
                                           {"BM_GlbRead_Vokra", "BM_GlbRead_TinyGltf", ""},
                                           {"BM_StlRead_Vokra", "BM_StlRead_Assimp", ""},
                                           {"BM_ObjRead_Vokra", "BM_ObjRead_Assimp", ""},
                                           {"BM_PngWrite_Vokra", "BM_PngWrite_LibPngLevel8", ""},
                                           {"BM_PngWrite_Vokra", "BM_PngWrite_LibPngNearestSize", ""}});
}
