// Writes glTF documents as the renderer's glTF loading hands them to gltfio (external buffers
// embedded, a scene added where there was none, meshopt views decoded) into DIR/out, for the glTF validator, which is
// given no external resources. Usage: write_renderer_gltf_fixtures DIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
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
    std::string problem;
    if (!vokra_renderer::gltf::PrepareForRenderer(bytes.data(), bytes.size(), in.c_str(), rewritten, problem) ||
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
    const bool ok = Prepare(dir / "shapes.gltf", dir / "out/shapes.gltf") &&
                    Prepare(dir / "shapes_no_scene.glb", dir / "out/shapes_no_scene.glb") &&
                    std::system(pack.c_str()) == 0 &&
                    Prepare(dir / "shapes_meshopt.glb", dir / "out/shapes_meshopt.glb");
    return ok ? 0 : 1;
}
