// Writes the GLB images of a few shapes into the directory given as the only argument, for the
// glTF validator.
#include <cstdio>
#include <string>

#include "assets/asset_test_support.h"
#include "vokra_core/model/model_data.h"
#include "vokra_renderer/glb_writer.h"
#include "vokra_renderer/model_geometry.h"

namespace {

// The one section a model becomes in the renderer.
vokra_renderer::MeshSection ModelSection(const vokra::ModelData& model) {
    vokra_renderer::MeshSection section;
    // The builder fills the three arrays in place, and its result tells whether the normals are
    // there to be used.
    section.hasNormals = vokra_renderer::BuildVokraModelGeometry(model, nullptr, section.positions, section.normals,
                                                                 section.indices);
    return section;
}

// main picks these by position, so the order box, plane, sphere, tetrahedra must match the model_
// names there.
std::vector<vokra_renderer::MeshSection> ModelSections() {
    vokra::ModelData box, plane, sphere, tetrahedra;
    box.box = vokra::Box{};
    plane.plane = vokra::Plane{{0, 0, 2}, 1.0f};
    sphere.sphere = vokra::Sphere{{0, 0, 0}, 2.0f};
    tetrahedra.mesh.emplace();
    tetrahedra.mesh->nodesPerElement = 4;
    for (float c : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, -1.f}) {
        tetrahedra.mesh->coordinates.push_back(c);
    }
    // Two tetrahedra, 0 1 2 3 and 0 2 1 4, share the face of nodes 0, 1 and 2. Their tips lie at z
    // = 1 and z = -1, and the swapped 2 and 1 keep the same orientation for both.
    for (int i : {0, 1, 2, 3, 0, 2, 1, 4}) tetrahedra.mesh->connectivity.push_back(i);
    return {ModelSection(box), ModelSection(plane), ModelSection(sphere), ModelSection(tetrahedra)};
}

}  // namespace

int main(int argc, char** argv) {
    // 2 means wrong usage, 1 a file that could not be written, 0 that all were written.
    if (argc != 2) return 2;
    using namespace vokra::test;
    vokra_renderer::MeshSection sphere = SphereSection(0.5f, 8, 12);
    AddNormals(sphere);
    vokra_renderer::MeshSection box = BoxSection(1.0f);
    // A colour and metallic value set by hand, so that one fixture carries a material of its own.
    box.baseColor[0] = 0.9f;
    box.metallic = 1.0f;
    vokra_renderer::MeshSection tetrahedron = TetrahedronSection();
    AddNormals(tetrahedron);
    const std::vector<vokra_renderer::MeshSection> models = ModelSections();
    // One or two indices past the last whole triangle are left out: the index accessor's count
    // must be a multiple of 3.
    vokra_renderer::MeshSection trailing = TriangleSection();
    trailing.indices.insert(trailing.indices.end(), {0, 1});
    // The name becomes the file name, so two entries with one name would leave a single file.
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
        {"model_box", {models[0]}},
        {"model_plane", {models[1]}},
        {"model_sphere", {models[2]}},
        {"model_tetrahedra", {models[3]}},
        {"trailing_indices", {trailing}},
    };
    for (const auto& f : fixtures) {
        const std::string path = std::string(argv[1]) + "/" + f.name + ".glb";
        // Stops at the first failure; the files written before it stay in the directory.
        if (!vokra_renderer::WriteGlbToFile(path.c_str(), f.sections)) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
