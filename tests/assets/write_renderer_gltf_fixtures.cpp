// Writes glTF documents as the renderer's glTF loading hands them to gltfio (external buffers
// embedded, a scene added where there was none, meshopt views decoded, sparse indices made dense,
// instances made nodes, what gltfio cannot take dropped) into DIR/out, and the documents at gltfio's limits as they are
// into DIR/limits, for the glTF validator, which is given no external resources.
// Usage: write_renderer_gltf_fixtures DIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "support/gltf_limit_fixtures.h"
#include "support/whole_file.h"
#include "vokra_renderer/glb_writer.h"
#include "vokra_renderer/gltf_for_renderer.h"

namespace {

// The writer's GLB of the sections, its JSON without the scene, and its binary chunk.
struct Parts {
    std::vector<unsigned char> glb;
    std::string json;
    std::vector<unsigned char> bin;
};

Parts WithoutScene(const std::vector<vokra_renderer::MeshSection>& sections) {
    Parts parts;
    parts.glb = vokra_renderer::BuildGlbFromMeshSections(sections);
    const uint32_t jsonLength = parts.glb[12] | (parts.glb[13] << 8) | (parts.glb[14] << 16) | (parts.glb[15] << 24);
    parts.json.assign(parts.glb.begin() + 20, parts.glb.begin() + 20 + jsonLength);
    const std::string scene = "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],";
    parts.json.erase(parts.json.find(scene), scene.size());
    while (parts.json.back() == ' ') parts.json.pop_back();
    parts.bin.assign(parts.glb.begin() + 28 + jsonLength, parts.glb.end());
    return parts;
}

bool Prepare(const std::filesystem::path& in, const std::filesystem::path& out) {
    const std::vector<unsigned char> bytes = vokra::test::ReadWholeFileBytes(in);
    std::vector<unsigned char> rewritten;
    vokra_renderer::gltf::GltfioObjects objects;
    std::string problem;
    if (!vokra_renderer::gltf::PrepareForRenderer(bytes.data(), bytes.size(), in.c_str(), rewritten, objects, problem) ||
        rewritten.empty()) {
        std::fprintf(stderr, "%s: %s\n", in.c_str(), problem.c_str());
        return false;
    }
    vokra::test::WriteBytes(out, rewritten);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir / "out");
    vokra_renderer::MeshSection box = vokra::test::BoxSection(1.0f);
    vokra::test::AddNormals(box);
    const Parts parts = WithoutScene({vokra::test::TriangleSection(), box});
    // A JSON glTF with its buffer in a file beside it, and the same as GLB, both without a scene.
    std::string json = parts.json;
    json.insert(json.find("\"buffers\":[{") + 12, "\"uri\":\"shapes.bin\",");
    vokra::test::WriteText(dir / "shapes.gltf", json);
    vokra::test::WriteBytes(dir / "shapes.bin", parts.bin);
    std::vector<unsigned char> glb = vokra_renderer::BuildGlbFromMeshSections({vokra::test::TriangleSection(), box});
    const std::string withScene(glb.begin(), glb.end());
    std::string text = withScene;
    const std::string scene = "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],";
    text.replace(text.find(scene), scene.size(), std::string(scene.size(), ' '));
    vokra::test::WriteText(dir / "shapes_no_scene.glb", text);
    // gltfpack's meshopt compression, which gltfio gets decoded.
    vokra::test::WriteBytes(dir / "shapes.glb", glb);
    const std::string pack = "gltfpack -cc -i '" + (dir / "shapes.glb").string() + "' -o '" +
                             (dir / "shapes_meshopt.glb").string() + "' > /dev/null 2>&1";
    // The limits' documents, valid as they are, at the sizes the renderer's tests take and just
    // past each limit (the load_gltf fuzz target's seeds); the chain only just past, since the
    // validator's own walk of the node tree overflows its stack on the 60,000 the tests take.
    std::filesystem::create_directories(dir / "limits");
    const struct {
        const char* name;
        std::string json;
        bool loads;
    } limits[] = {
        {"chain_1025", vokra::test::NodeChainGltf(1025), false},
        {"chain_1024", vokra::test::NodeChainGltf(1024), true},
        {"sparse_indices", vokra::test::SparseIndicesGltf(), true},
        {"skin_300", vokra::test::SkinGltf(300), false},
        {"skin_257", vokra::test::SkinGltf(257), false},
        {"skin_256", vokra::test::SkinGltf(256), true},
        {"uv_sets_9", vokra::test::UvSetsGltf(9, 8), true},
        // Its weights, without the second set, add up to a half: gltfio normalises them.
        {"influences_8", vokra::test::EightInfluencesGltf(), false},
        {"primitives_10000", vokra::test::PrimitivesGltf(10000), false},
        {"primitives_2390", vokra::test::PrimitivesGltf(2390), false},
        {"nodes_4608", vokra::test::PrimitivesGltf(1, 4608), false},
        {"images_4_16384", vokra::test::ImagesGltf(4, 16384), false},
        {"image_16384", vokra::test::ImagesGltf(1, 16384), false},
        // Each instance a node of its own, under the instanced node.
        {"instances_100", vokra::test::InstancesGltf(100), true},
    };
    bool ok = true;
    for (const auto& limit : limits) {
        const std::filesystem::path file = dir / "limits" / (std::string(limit.name) + ".gltf");
        vokra::test::WriteText(file, limit.json);
        if (limit.loads) ok = Prepare(file, dir / "out" / (std::string(limit.name) + ".glb")) && ok;
    }
    // The image that is not there goes with its texture's source; the other keeps its texture,
    // renumbered.
    vokra::test::WriteText(dir / "missing_texture.gltf", vokra::test::MissingTextureGltf());
    ok = ok && Prepare(dir / "shapes.gltf", dir / "out/shapes.gltf") &&
                    Prepare(dir / "missing_texture.gltf", dir / "out/missing_texture.gltf") &&
                    Prepare(dir / "shapes_no_scene.glb", dir / "out/shapes_no_scene.glb") &&
                    std::system(pack.c_str()) == 0 &&
                    Prepare(dir / "shapes_meshopt.glb", dir / "out/shapes_meshopt.glb");
    return ok ? 0 : 1;
}
