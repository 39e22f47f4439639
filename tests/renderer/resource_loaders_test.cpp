/*
 * Checks how ResourceManager turns files, in-memory models and mesh sections into registered
 * RenderModels, and what it logs when it refuses them. Tests usually write a small fixture file,
 * call a loader, then look at the returned pointer, the captured log and the registry. The path is
 * the key throughout: a second load of a registered path returns the existing resource, while a
 * failed load must leave nothing under it. Later tests cover what happens between reader and
 * Filament, namely the memory bound, the merging of sections by material and the dropping of
 * incomplete triangles.
 */
#include <gltfio/FilamentAsset.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "renderer/gltf_fixtures.h"
#include "renderer/resource_manager_fixture.h"
#include "support/log_capture.h"
#include "vokra_core/model/model_data.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/collada_reader.h"
#include "vokra_renderer/ibl.h"
#include "vokra_renderer/obj_io.h"
#include "vokra_renderer/render_model.h"
#include "vokra_renderer/resource_manager.h"

namespace {

using vokra::LogChannel;
using vokra::test::LogRecord;
using vokra::test::LogCapture;
using vokra_renderer::MeshSection;
using vokra_renderer::RenderModel;
using vokra_renderer::RenderModelFormat;
using vokra_renderer::Resource;
using vokra_renderer::ResourceManager;

// One triangle with corners (0, 0, 0), (1, 0, 0), (0, 1, 0) in each mesh format.
const char kStl[] =
    "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
    "endsolid t\n";
// OBJ counts its vertices from 1, so the face 1 2 3 names the same corners as 0 1 2 in the other
// formats.
const char kObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
// Other tests edit this text by searching for its index list, its node element and offset="0".
// Keep those pieces spelled as they are and occurring once, since std::string::replace throws when
// the search finds nothing.
const char kDae[] =
    "<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\"><asset><up_axis>Y_UP</up_axis></asset>"
    "<library_geometries><geometry id=\"g\"><mesh><source id=\"pos\"><float_array>0 0 0 1 0 0 0 1 0</float_array>"
    "<technique_common><accessor stride=\"3\"/></technique_common></source>"
    "<vertices id=\"vtx\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
    "<triangles><input semantic=\"VERTEX\" source=\"#vtx\" offset=\"0\"/><p>0 1 2</p></triangles>"
    "</mesh></geometry></library_geometries><library_visual_scenes><visual_scene id=\"s\"><node>"
    "<instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>"
    "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";

// The same triangle as a model: nine coordinates for three nodes and one element of three node
// indices. The box field stays unset, so the mesh is the model's only geometry.
vokra::ModelData TriangleModel() {
    vokra::ModelData model;
    model.mesh.emplace();
    model.mesh->nodesPerElement = 3;
    for (float c : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) model.mesh->coordinates.push_back(c);
    for (int i : {0, 1, 2}) model.mesh->connectivity.push_back(i);
    return model;
}

class ResourceLoadersTest : public vokra::test::ResourceManagerFixture {
protected:
    // The temporary stream is closed at the end of its statement, so the file is complete when the
    // path is returned. Binary mode keeps line endings as given, which the HDF5 signature in a
    // later test needs.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
        return File(name);
    }
    // Uses EXPECT rather than ASSERT because GoogleTest's fatal checks can only return from void
    // functions. The path is therefore returned even when saving failed.
    std::string WriteModel(const std::string& name, vokra::FileFormat format) const {
        vokra::Error error;
        vokra::model::SaveToFile(TriangleModel(), File(name), format, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        return File(name);
    }
};

TEST_F(ResourceLoadersTest, EachExtensionGoesToItsLoader) {
    enum class Kind { Text, Glb, JsonModel, Hdf5Model };
    struct Case {
        const char* file;
        Kind kind;
        const char* text;
        RenderModelFormat format;
        const char* name;
    };
    // The mixed-case names show that the extension is matched without regard to case while the
    // stem keeps its own. The double extension is removed as a whole: "Robot.VOKRA.JSON" gives the
    // name "Robot", not "Robot.VOKRA".
    const Case cases[] = {
        {"PART.STL", Kind::Text, kStl, RenderModelFormat::Stl, "PART"},
        {"chair.obj", Kind::Text, kObj, RenderModelFormat::Obj, "chair"},
        {"part.Dae", Kind::Text, kDae, RenderModelFormat::Collada, "part"},
        {"robot.vokra.json", Kind::JsonModel, nullptr, RenderModelFormat::ModelFile, "robot"},
        {"Robot.VOKRA.JSON", Kind::JsonModel, nullptr, RenderModelFormat::ModelFile, "Robot"},
        {"any-stem.h5", Kind::Hdf5Model, nullptr, RenderModelFormat::ModelFile, "any-stem"},
        {"tri.glb", Kind::Glb, nullptr, RenderModelFormat::Gltf, "tri"},
    };
    for (const Case& c : cases) {
        std::string path = File(c.file);
        switch (c.kind) {
            case Kind::Text: Write(c.file, c.text); break;
            case Kind::Glb: vokra::test::WriteBytes(path, vokra::test::MakeTriangleGlb(1, 0, 0, false)); break;
            case Kind::JsonModel: WriteModel(c.file, vokra::FileFormat::Json); break;
            case Kind::Hdf5Model: WriteModel(c.file, vokra::FileFormat::Hdf5); break;
        }
        // Both entry points must choose the same loader, so each file is loaded once through
        // LoadResource and once through LoadRenderModel.
        for (bool renderModelOnly : {false, true}) {
            // Without this the second pass would get the resource registered by the first and
            // never reach a loader.
            manager->UnloadAllResources();
            Resource* loaded = renderModelOnly ? manager->LoadRenderModel(path) : manager->LoadResource(path);
            ASSERT_NE(loaded, nullptr) << c.file;
            // Must be fatal, because the static_cast below is only valid for a RenderModel.
            ASSERT_EQ(loaded->GetType(), vokra_renderer::ResourceType::RenderModel) << c.file;
            auto* model = static_cast<RenderModel*>(loaded);
            EXPECT_EQ(model->GetOriginalFormat(), c.format) << c.file;
            EXPECT_EQ(model->GetName(), c.name) << c.file;
            EXPECT_EQ(model->GetInstanceList().size(), 1u) << c.file;
        }
    }
}

// The triangle lies in the source space's x-y plane: in render space (x, y, z) -> (x, z, -y) its
// second axis is -z. COLLADA brings its own Y-up axis and is not converted again.
TEST_F(ResourceLoadersTest, MeshFilesAreConvertedToRenderSpaceExceptCollada) {
    struct Case {
        const char* file;
        const char* content;
        filament::math::float3 boxMin, boxMax;
    };
    // For STL and OBJ the corner (0, 1, 0) becomes (0, 0, -1), so the box is flat in y and reaches
    // from -1 to 0 in z. For COLLADA the corner stays, and the box reaches from 0 to 1 in y.
    const Case cases[] = {
        {"t.stl", kStl, {0, 0, -1}, {1, 0, 0}},
        {"t.obj", kObj, {0, 0, -1}, {1, 0, 0}},
        {"t.dae", kDae, {0, 0, 0}, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        RenderModel* model = manager->LoadRenderModel(Write(c.file, c.content));
        ASSERT_NE(model, nullptr) << c.file;
        const filament::Aabb box = model->GetAsset()->getBoundingBox();
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(box.min[axis], c.boxMin[axis], 1e-6f) << c.file << " axis " << axis;
            EXPECT_NEAR(box.max[axis], c.boxMax[axis], 1e-6f) << c.file << " axis " << axis;
        }
    }
}

TEST_F(ResourceLoadersTest, UnsupportedExtensionsAreRefusedWithTheirWarning) {
    struct Case {
        const char* file;
        bool renderModelOnly;
        const char* warning;
    };
    // The message shows which entry point refused the file and gives the extension in lower case,
    // as ".HDR" does here. A plain ".json" is not a model file, and a name without a dot leaves
    // the extension empty.
    const Case cases[] = {
        {"robot.json", false, "Failed to load unsupported resource type with extension .json: "},
        {"robot.json", true, "Failed to load unsupported RenderModel type with extension .json: "},
        {"noext", false, "Failed to load unsupported resource type with extension : "},
        {"sky.HDR", true, "Failed to load unsupported RenderModel type with extension .hdr: "},
        {"mesh.ply", false, "Failed to load unsupported resource type with extension .ply: "},
    };
    for (const Case& c : cases) {
        // The content is the same for all cases, as the extension alone decides the refusal.
        const std::string path = Write(c.file, "{}");
        LogCapture sink;
        Resource* loaded = c.renderModelOnly ? manager->LoadRenderModel(path) : manager->LoadResource(path);
        EXPECT_EQ(loaded, nullptr) << c.file;
        EXPECT_TRUE(Logged(sink, LogChannel::Warning, c.warning + path)) << c.file;
    }
    // The callback runs once per registered resource, so a single leftover fails the test and
    // prints its path.
    manager->ForEachResource([](Resource*, const vokra::Path& path) { ADD_FAILURE() << path.ToString(); });
}

TEST_F(ResourceLoadersTest, ASecondLoadOfThePathReturnsTheFirstWithoutReading) {
    const std::string path = WriteModel("robot.vokra.json", vokra::FileFormat::Json);
    RenderModel* first = manager->LoadRenderModel(path);
    ASSERT_NE(first, nullptr);
    // With the file gone, a load that went back to the disk would fail instead of returning the
    // first pointer.
    std::filesystem::remove(path);
    // The message about a loaded path goes to the verbose channel, so that has to be on before the
    // calls. It is switched off again below because the setting is global and would otherwise
    // reach later tests.
    vokra::SetLogChannelEnabled(LogChannel::Verbose, true);
    LogCapture sink;
    EXPECT_EQ(manager->LoadResource(path), first);
    EXPECT_EQ(manager->LoadVokraModel(path), first);
    // An empty ModelData is refused when its path is new, so getting the first model back shows
    // that the registered path is looked up before the data is judged.
    EXPECT_EQ(manager->LoadVokraModel(path, vokra::ModelData{}), first);
    vokra::SetLogChannelEnabled(LogChannel::Verbose, false);
    EXPECT_TRUE(Logged(sink, LogChannel::Verbose, "Resource is already loaded from path: " + path));
}

TEST_F(ResourceLoadersTest, AnImageBasedLightIsNoRenderModel) {
    const std::string path = File("sky.hdr");
    // No sky.hdr is written: the light is registered directly under the path, so the calls below
    // meet a registered resource of another type, not a file.
    Resource* ibl = manager->RegisterResource(path, std::make_unique<vokra_renderer::IBL>(engine.get(), "sky", path));
    ASSERT_NE(ibl, nullptr);
    LogCapture sink;
    EXPECT_EQ(manager->LoadRenderModel(path), nullptr);
    EXPECT_EQ(manager->LoadStl(path), nullptr);
    EXPECT_EQ(manager->LoadVokraModel(path), nullptr);
    EXPECT_TRUE(Logged(sink, LogChannel::Error, "Failed to cast resource to RenderModel: " + path));
    // The failed casts must leave the light registered, and the general loader still returns it.
    EXPECT_EQ(manager->LoadResource(path), ibl);
}

TEST_F(ResourceLoadersTest, FailuresLogTheirMessagesAndRegisterNothing) {
    struct Case {
        const char* file;
        const char* content;
        std::vector<std::string> errorStarts;  // the path follows each when it ends with ": "
    };
    // Each case fails at a different stage: no geometry, broken syntax, an empty model, or
    // geometry that is rejected. In the last one all four corners have z = 0, so the tetrahedron
    // they span has no volume.
    const Case cases[] = {
        {"empty.stl", "", {"STL file contains no geometry: "}},
        {"empty.obj", "# nothing\n", {"OBJ file contains no geometry: "}},
        {"bad.dae", "<COLLADA", {"COLLADA file contains no geometry: "}},
        // Sent to the model loader, which reads ".H5" as HDF5 too: a bare signature fails there.
        {"upper.H5", "\x89HDF\r\n\x1a\n", {"[VOKRA ERROR] "}},
        {"broken.vokra.json", "{", {"[VOKRA ERROR] "}},
        {"empty.vokra.json", "{}", {"[VOKRA ERROR] "}},
        {"flat.vokra.json",
         R"({"mesh":{"nodesPerElement":4,"coordinates":[0,0,0,1,0,0,0,1,0,1,1,0],"connectivity":[0,1,2,3]}})",
         {"[VOKRA ERROR] Tetrahedral mesh elements must have nonzero volume"}},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.file, c.content);
        LogCapture sink;
        EXPECT_EQ(manager->LoadResource(path), nullptr) << c.file;
        for (const std::string& start : c.errorStarts) {
            // Messages ending in ": " are compared whole, with the path appended. The others
            // continue with text that this test does not fix, so only their start is compared.
            const bool withPath = start.size() > 2 && start.substr(start.size() - 2) == ": ";
            EXPECT_TRUE(withPath ? Logged(sink, LogChannel::Error, start + path)
                                 : LoggedStart(sink, LogChannel::Error, start))
                << c.file << ": " << start;
        }
    }
    // None of the failed loads above may have left an entry behind.
    manager->ForEachResource([](Resource*, const vokra::Path& path) { ADD_FAILURE() << path.ToString(); });
}

TEST_F(ResourceLoadersTest, AReaderMessageComesBeforeTheNoGeometryMessage) {
    const std::string path = Write("two.stl", "solid a\nendsolid a\nsolid b\nendsolid b\n");
    LogCapture sink;
    EXPECT_EQ(manager->LoadStl(path), nullptr);
    // Fatal, since back() on an empty list would be undefined. Two records are the least that can
    // show an order.
    ASSERT_GE(sink.Records().size(), 2u);
    // The message about missing geometry has to be the last record, so the reader's warning
    // checked below can only have come before it.
    EXPECT_EQ(sink.Records().back().message, "STL file contains no geometry: " + path + "\n");
    EXPECT_TRUE(LoggedStart(sink, LogChannel::Warning, "ReadStlFromFile: "));
}

// A COLLADA geometry of `triangles` triangles placed by `instances` nodes: each placement is a
// copy of its own, so a file of a few kilobytes asks for megabytes.
std::string InstancedDae(int triangles, int instances) {
    std::string p;
    for (int t = 0; t < triangles; ++t) p += "0 1 2 ";
    std::string nodes;
    for (int i = 0; i < instances; ++i) nodes += "<node><instance_geometry url=\"#g\"/></node>";
    std::string dae = kDae;
    // These must match the text of kDae exactly. The index list is repeated inside one <p>, while
    // the whole node is repeated to place the geometry again.
    const std::string triangle = "<p>0 1 2</p>", node = "<node><instance_geometry url=\"#g\"/></node>";
    dae.replace(dae.find(triangle), triangle.size(), "<p>" + p + "</p>");
    dae.replace(dae.find(node), node.size(), nodes);
    return dae;
}

// The reader bounds its sections by what the file can describe; normals, the GLB and gltfio's
// copies make about four times as much again, and the whole load is held to the same bound.
TEST_F(ResourceLoadersTest, AColladaLoadIsBoundedAsAWholeNotOnlyItsSections) {
    // 2000 triangles placed 150 times make 300,000, yet the text needs only about 12,000 bytes of
    // indices and 6,300 bytes of nodes, well below the 64 KiB checked next.
    const std::string heavy = Write("heavy.dae", InstancedDae(2000, 150));
    ASSERT_LT(std::filesystem::file_size(heavy), size_t{64} << 10);
    size_t sectionBytes = 0;
    for (const MeshSection& s : vokra_renderer::ReadColladaFromFile(heavy.c_str())) {
        // Counts four bytes for each position, normal and index element. The reader is called
        // directly here, so this is the size of its sections before the manager adds anything.
        sectionBytes += 4 * (s.positions.size() + s.normals.size() + s.indices.size());
    }
    EXPECT_GT(sectionBytes, size_t{12} << 20);  // the reader's own bound lets them through
    LogCapture sink;
    EXPECT_EQ(manager->LoadCollada(heavy), nullptr);
    // 67108864 bytes is 64 MiB. The sections alone passed the reader, so this refusal has to come
    // from the estimate for the whole load.
    EXPECT_TRUE(LoggedStart(sink, LogChannel::Error, "COLLADA file would take more than 67108864 bytes to load"));
    EXPECT_EQ(manager->FindResourceByPath(heavy, true), nullptr);

    // The same geometry placed 4 times is 8,000 triangles and must load, which shows that the
    // total is bounded and not the triangle count of one geometry.
    const std::string light = Write("light.dae", InstancedDae(2000, 4));
    RenderModel* model = manager->LoadCollada(light);
    ASSERT_NE(model, nullptr);
}

// Filament takes each primitive's buffers from a fixed pool of driver handles: a file of thousands
// of groups or instances of one material is one primitive, and a second material a second one.
TEST_F(ResourceLoadersTest, SectionsOfOneMaterialAreOnePrimitive) {
    std::string obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    std::string mtl = "newmtl blue\nKd 0 0 1\n";
    // The 3000 red materials differ in name but have the same colour, so they must count as one
    // material. Blue is the only one that differs, which gives two primitives for 3001 sections.
    for (int i = 0; i < 3000; ++i) {
        mtl += "newmtl red" + std::to_string(i) + "\nKd 1 0 0\n";
        obj += "usemtl red" + std::to_string(i) + "\nf 1 2 3\n";
    }
    obj += "usemtl blue\nf 1 3 2\n";
    // Written before the OBJ is read, because the mtllib line refers to it by its bare name, next
    // to the OBJ file.
    Write("m.mtl", mtl);
    struct Case {
        std::string path;
        size_t sections;
        size_t primitives;
    };
    const Case cases[] = {
        {Write("groups.obj", obj), 3001, 2},
        {Write("instances.dae", InstancedDae(1, 3000)), 3000, 1},
    };
    for (const Case& c : cases) {
        // Calling the reader directly shows that it still returns one section per group or
        // placement. The merging into primitives therefore happens later, during the manager's
        // load.
        const std::vector<MeshSection> sections = c.path.ends_with(".obj")
                                                      ? vokra_renderer::ReadObjFromFile(c.path.c_str())
                                                      : vokra_renderer::ReadColladaFromFile(c.path.c_str());
        EXPECT_EQ(sections.size(), c.sections) << c.path;
        RenderModel* model = manager->LoadRenderModel(c.path);
        ASSERT_NE(model, nullptr) << c.path;
        EXPECT_EQ(vokra::test::PrimitiveCount(*engine, *model->GetAsset()), c.primitives) << c.path;
    }
}

// A mesh section always holds whole triangles: a COLLADA offset that would leave two corners, and
// sections with one or two indices past their last triangle, never reach Filament as such.
TEST_F(ResourceLoadersTest, OnlyWholeTrianglesReachFilament) {
    std::string dae = kDae;
    const std::string input = "offset=\"0\"";
    // A vertex offset of -1 lies before the first index of a corner. The reader has to reject the
    // file with a warning, after which the manager finds no geometry.
    dae.replace(dae.find(input), input.size(), "offset=\"-1\"");
    const std::string path = Write("offset.dae", dae);
    {
        LogCapture sink;
        EXPECT_EQ(manager->LoadCollada(path), nullptr);
        EXPECT_TRUE(Logged(sink, LogChannel::Warning,
                           "ReadColladaFromFile: failed to read '" + path + "': an <input> has the offset -1."));
        EXPECT_TRUE(Logged(sink, LogChannel::Error, "COLLADA file contains no geometry: " + path));
    }
    MeshSection trailing;
    trailing.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Five indices are one triangle and two left over: 0 1 2 is kept, and 2 1 must be dropped.
    trailing.indices = {0, 1, 2, 2, 1};
    MeshSection twoIndices = trailing;
    twoIndices.indices = {0, 1};
    // The second section has no whole triangle and so adds no primitive, but it must not make the
    // load of the first one fail. No file exists at this path; it serves as the registry key and
    // the source of the name.
    RenderModel* model = manager->LoadModelFromMeshSections(File("trailing.obj"), {trailing, twoIndices}, RenderModelFormat::Obj);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(vokra::test::PrimitiveCount(*engine, *model->GetAsset()), 1u);
    LogCapture sink;
    // With no whole triangle in any section there is nothing left to build, and the load is
    // refused like an empty list.
    EXPECT_EQ(manager->LoadModelFromMeshSections(File("two.obj"), {twoIndices}, RenderModelFormat::Obj), nullptr);
    EXPECT_TRUE(Logged(sink, LogChannel::Error, "Model has no geometry: " + File("two.obj")));
}

TEST_F(ResourceLoadersTest, ModelsInMemory) {
    vokra::ModelData box;
    box.box = vokra::Box{};
    struct Case {
        const char* name;
        vokra::ModelData model;
        bool loads;
    };
    const Case cases[] = {
        {"box", box, true},
        {"triangle", TriangleModel(), true},
        {"nothing", vokra::ModelData{}, false},
    };
    for (const Case& c : cases) {
        // Nothing is written to disk. The path gives the resource its key, and its stem without
        // the double extension gives the name checked below.
        const std::string path = File(std::string(c.name) + ".vokra.json");
        LogCapture sink;
        RenderModel* model = manager->LoadVokraModel(path, c.model);
        EXPECT_EQ(model != nullptr, c.loads) << c.name;
        if (model != nullptr) {
            EXPECT_EQ(model->GetName(), c.name);
            EXPECT_EQ(model->GetOriginalFormat(), RenderModelFormat::ModelFile);
            EXPECT_EQ(manager->FindResourceByPath(path, true), model);
        } else {
            EXPECT_TRUE(Logged(sink, LogChannel::Error, "Vokra model has empty or invalid geometry: " + path));
            EXPECT_EQ(manager->FindResourceByPath(path, true), nullptr);
        }
    }
    LogCapture sink;
    // This overload takes no model data, so it has to read from the path, and an empty one must
    // end in a logged error and null.
    EXPECT_EQ(manager->LoadVokraModel(vokra::Path()), nullptr);
    EXPECT_TRUE(LoggedStart(sink, LogChannel::Error, "[VOKRA ERROR] Invalid file path"));
}

TEST_F(ResourceLoadersTest, SectionsInMemory) {
    MeshSection triangle;
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    triangle.indices = {0, 1, 2};
    MeshSection badNormals = triangle;
    badNormals.hasNormals = true;
    // Three numbers are a single normal, while three vertices need nine. Reading them as they are
    // would run past the end.
    badNormals.normals = {0, 0, 1};
    MeshSection badIndex = triangle;
    // With three vertices the valid indices are 0 to 2, so 3 is the first one outside.
    badIndex.indices = {0, 1, 3};
    struct Case {
        const char* name;
        std::vector<MeshSection> sections;
        const char* error;  // followed by the path; null when it loads
    };
    const Case cases[] = {
        {"one", {triangle}, nullptr},
        // Normals of the wrong size are made again before the writer sees them.
        {"normals of another size", {badNormals, triangle}, nullptr},
        {"none", {}, "Model has no geometry: "},
        {"an index outside the vertices", {triangle, badIndex}, "Failed to load model as glTF asset: "},
    };
    for (const Case& c : cases) {
        const std::string path = File(std::string(c.name) + ".obj");
        LogCapture sink;
        // Bad sections must be handled through the log and a null result. The recorder proves that
        // no assertion fires on the way, in the failing cases too.
        vokra::test::AssertionRecorder asserts;
        RenderModel* model = manager->LoadModelFromMeshSections(path, c.sections, RenderModelFormat::Obj);
        EXPECT_TRUE(asserts.Messages().empty()) << c.name;
        EXPECT_EQ(model == nullptr, c.error != nullptr) << c.name;
        if (c.error != nullptr) {
            EXPECT_TRUE(Logged(sink, LogChannel::Error, c.error + path)) << c.name;
        }
        if (model != nullptr) {
            EXPECT_EQ(model->GetName(), c.name);
        }
    }
}

}  // namespace
