// Writes the GLB images of a few shapes into the directory given as the only argument, for the
// glTF validator.
#include <cstdio>
#include <string>

#include "assets/asset_test_support.h"
#include "vokra_renderer/glb_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    using namespace vokra::test;
    vokra_renderer::MeshSection sphere = SphereSection(0.5f, 8, 12);
    AddNormals(sphere);
    vokra_renderer::MeshSection box = BoxSection(1.0f);
    box.baseColor[0] = 0.9f;
    box.metallic = 1.0f;
    vokra_renderer::MeshSection tetrahedron = TetrahedronSection();
    AddNormals(tetrahedron);
    const struct {
        const char* name;
        std::vector<vokra_renderer::MeshSection> sections;
    } fixtures[] = {
        {"triangle", {TriangleSection()}},
        {"box", {box}},
        {"plane", {PlaneSection(2.0f)}},
        {"sphere", {sphere}},
        {"tetrahedron", {tetrahedron}},
        {"all", {TriangleSection(), box, PlaneSection(2.0f), sphere, tetrahedron}},
    };
    for (const auto& f : fixtures) {
        const std::string path = std::string(argv[1]) + "/" + f.name + ".glb";
        if (!vokra_renderer::WriteGlbToFile(path.c_str(), f.sections)) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
