#include <filament/Material.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/Texture.h>
#include <filament/TransformManager.h>
#include <gltfio/FilamentAsset.h>
#include <gltfio/FilamentInstance.h>
#include <gtest/gtest.h>
#include <utils/EntityManager.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "renderer/gltf_fixtures.h"
#include "renderer/resource_manager_fixture.h"
#include "support/log_capture.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/glb_reader.h"
#include "vokra_renderer/render_model.h"
#include "vokra_renderer/resource_manager.h"

namespace {

using vokra::test::LogRecord;
using vokra_renderer::RenderModel;
using vokra_renderer::Resource;
using vokra_renderer::ResourceManager;

TEST(ResourceName, FromPath) {
    struct Case { const char* path; const char* name; };
    const Case cases[] = {{"/models/robot.vokra.json", "robot"},
                          {"/models/Robot.VOKRA.h5", "Robot"},
                          {"/models/part.copy.gltf", "part.copy"},
                          {"/models/noext", "noext"},
                          {"/models/a.vokra.b.glb", "a.vokra.b"}};
    for (const Case& c : cases) EXPECT_EQ(Resource::GetNameFromPath(c.path), c.name) << c.path;
}

class ResourceManagerTest : public vokra::test::ResourceManagerFixture {
protected:
    // The entities of the model's asset that draw something.
    size_t Renderables(const RenderModel& model) const {
        const filament::RenderableManager& rm = engine->getRenderableManager();
        const gltfio::FilamentAsset* asset = model.GetAsset();
        size_t renderables = 0;
        for (size_t e = 0; e < asset->getEntityCount(); ++e) renderables += rm.getInstance(asset->getEntities()[e]) ? 1 : 0;
        return renderables;
    }
    std::string WriteTriangle(const std::string& name) const {
        vokra::test::WriteBytes(File(name), vokra::test::MakeTriangleGlb(1, 0, 0, false));
        return File(name);
    }
};

TEST_F(ResourceManagerTest, NineMaterialsInOrder) {
    using filament::math::float3;
    using filament::math::float4;
    filament::Texture* texture = filament::Texture::Builder().width(4).height(4).build(*engine);
    std::shared_ptr<vokra_renderer::MaterialInstance> made[] = {
        manager->CreateLitOpaqueMaterial(float3(1), 0.5f, 0),
        manager->CreateFlatLitOpaqueMaterial(float3(1), 0.5f, 0),
        manager->CreateLitSeeThroughMaterial(float3(1), 0.5f, 0.5f, 0),
        manager->CreateFlatLitSeeThroughMaterial(float3(1), 0.5f, 0.5f, 0),
        manager->CreateOutlineMaterial(float4(1), 0.01f),
        manager->CreateUnlitSeeThroughMaterial(float4(1)),
        manager->CreateWireframeMaterial(float4(1), 1.0f, 0.001f),
        manager->CreateWireframeDepthMaterial(),
        manager->CreateHighlightCompositeMaterial(texture, 0.5f),
    };
    const char* names[] = {"LitOpaque", "FlatLitOpaque", "LitSeeThrough", "FlatLitSeeThrough", "Outline",
                           "UnlitSeeThrough", "Wireframe", "WireframeDepth", "HighlightComposite"};
    for (size_t i = 0; i < 9; ++i) EXPECT_STREQ(made[i]->Get()->getMaterial()->getName(), names[i]);
    // Instances of one kind share the manager's material.
    EXPECT_EQ(manager->CreateLitOpaqueMaterial(float3(0), 1, 1)->Get()->getMaterial(), made[0]->Get()->getMaterial());
    EXPECT_NE(manager->CreateLitOpaqueMaterial(float3(0), 1, 1)->Get(), made[0]->Get());
    for (auto& instance : made) instance.reset();
    engine->destroy(texture);
}

TEST_F(ResourceManagerTest, AHighlightCompositeNeedsATexture) {
    vokra::test::AssertionRecorder asserts;
    EXPECT_EQ(manager->CreateHighlightCompositeMaterial(nullptr, 1.0f), nullptr);
    ASSERT_EQ(asserts.Expressions().size(), 1u);
    EXPECT_EQ(asserts.Expressions()[0], "texture != nullptr");
}

TEST(ResourceManagerCreate, ANullEngineIsAnAssertionAndGivesNull) {
    vokra::test::AssertionRecorder asserts;
    EXPECT_EQ(ResourceManager::Create(nullptr, nullptr), nullptr);
    ASSERT_EQ(asserts.Expressions().size(), 1u);
    EXPECT_EQ(asserts.Expressions()[0], "engine != nullptr");
}

TEST_F(ResourceManagerTest, LoadingTheSamePathInAnotherCaseFindsTheFirstModel) {
    const std::string file = WriteTriangle("Tri.glb");
    RenderModel* model = manager->LoadGltf(file, false);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetName(), "Tri");
    EXPECT_EQ(model->GetPath().ToString(), file);
    std::string upper = file;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    vokra::SetLogChannelEnabled(vokra::LogChannel::Verbose, true);
    vokra::test::LogCapture sink;
    EXPECT_EQ(manager->LoadGltf(upper, false), model);
    vokra::SetLogChannelEnabled(vokra::LogChannel::Verbose, false);
    EXPECT_TRUE(Logged(sink, vokra::LogChannel::Verbose, "[gltf] Resource is already loaded from path: " + upper));
    EXPECT_EQ(manager->FindResourceByPath(upper, true), model);
}

TEST_F(ResourceManagerTest, ADirectoryLoadsItsGltfUnderTheDirectorysPath) {
    std::filesystem::create_directory(File("robot"));
    vokra::test::WriteBytes(File("robot/readme.txt"), {'h', 'i'});
    WriteTriangle("robot/body.glb");
    RenderModel* model = manager->LoadGltf(File("robot"), false);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetName(), "body");
    EXPECT_EQ(manager->FindResourceByPath(File("robot"), true), model);
}

TEST_F(ResourceManagerTest, EveryFailureLogsItsMessagesAndRegistersNothing) {
    vokra::test::WriteBytes(File("empty.glb"), {});
    WriteTriangle("upper.GLB");
    WriteTriangle("model.obj");
    vokra::test::WriteText(File("broken.gltf"), "{\"asset\": ");
    vokra::test::WriteText(File("notgltf.gltf"), "[1, 2, 3]");
    std::filesystem::create_directory(File("nothing"));
    vokra::test::WriteText(File("nothing/a.txt"), "x");
    ASSERT_EQ(::mkfifo(File("pipe.glb").c_str(), 0600), 0);
    struct Case { std::string path; std::vector<std::string> errors; };
    const Case cases[] = {
        {File("empty.glb"),
         {"[gltf] Unable to open (size=0): " + File("empty.glb"), "[gltf] CheckGltfAsset FAILED for: " + File("empty.glb")}},
        {File("upper.GLB"),
         {"[gltf] File is not a glTF/glb: " + File("upper.GLB") + " (extension: GLB)",
          "[gltf] GetPathForGltfAsset returned empty for: " + File("upper.GLB")}},
        {File("model.obj"),
         {"[gltf] File is not a glTF/glb: " + File("model.obj") + " (extension: obj)",
          "[gltf] GetPathForGltfAsset returned empty for: " + File("model.obj")}},
        {File("missing.glb"),
         {"[gltf] File not found: " + File("missing.glb"),
          "[gltf] GetPathForGltfAsset returned empty for: " + File("missing.glb")}},
        {File("nothing"),
         {"[gltf] No glTF/glb file found in directory: " + File("nothing"),
          "[gltf] GetPathForGltfAsset returned empty for: " + File("nothing")}},
        {File("broken.gltf"), {"[gltf] CheckGltfAsset FAILED for: " + File("broken.gltf")}},
        // A FIFO without a peer is refused at once rather than waited on.
        {File("pipe.glb"),
         {"[gltf] Unable to open (size=0): " + File("pipe.glb"), "[gltf] CheckGltfAsset FAILED for: " + File("pipe.glb")}},
        {File("notgltf.gltf"), {"[gltf] CheckGltfAsset FAILED for: " + File("notgltf.gltf")}},
    };
    for (const Case& c : cases) {
        vokra::test::LogCapture sink;
        EXPECT_EQ(manager->LoadGltf(c.path, false), nullptr) << c.path;
        EXPECT_EQ(ErrorsOf(sink), c.errors) << c.path;
    }
    vokra::test::LogCapture sink;
    manager->LoadGltf(File("broken.gltf"), false);
    EXPECT_TRUE(Logged(sink, vokra::LogChannel::Info,
                       "[gltf] Unable to parse glTF file (cgltf_result=3): " + File("broken.gltf")));
    int count = 0;
    manager->ForEachResource([&](Resource*, const vokra::Path&) { ++count; });
    EXPECT_EQ(count, 0);
}

// The buffer named by the document is missing. The glTF is checked by the GLB reader's rules
// before gltfio sees it, so it is refused before any asset is made, and nothing is left behind.
TEST_F(ResourceManagerTest, AGltfWhoseBufferIsMissingLeavesNothingBehind) {
    const std::vector<uint8_t> glb = vokra::test::MakeTriangleGlb(1, 1, 1, false);
    // The same document as text, with its buffer in a file that does not exist.
    const uint32_t jsonLength = glb[12] | (glb[13] << 8) | (glb[14] << 16) | (glb[15] << 24);
    std::string json(glb.begin() + 20, glb.begin() + 20 + jsonLength);
    const size_t buffers = json.find("\"buffers\":[{");
    ASSERT_NE(buffers, std::string::npos);
    json.insert(buffers + 12, "\"uri\":\"absent.bin\",");
    vokra::test::WriteText(File("external.gltf"), json);
    // Entities are numbered in order of creation: those made for an asset lie between two made
    // around the action. Counts those that still carry a transform afterwards.
    const auto leftOverBy = [&](const std::function<void()>& action, bool makesAnAsset) {
        utils::EntityManager& entities = utils::EntityManager::get();
        const utils::Entity before = entities.create();
        action();
        const utils::Entity after = entities.create();
        const filament::TransformManager& tm = engine->getTransformManager();
        int count = 0;
        for (uint32_t id = before.getId() + 1; id < after.getId(); ++id) {
            count += tm.hasComponent(utils::Entity::import(static_cast<int32_t>(id))) ? 1 : 0;
        }
        EXPECT_EQ(after.getId() > before.getId() + 1, makesAnAsset);
        entities.destroy(before);
        entities.destroy(after);
        return count;
    };
    // What this Filament leaves of an asset destroyed through its loader.
    const int residue = leftOverBy([&] {
        ASSERT_NE(manager->LoadGltf(WriteTriangle("healthy.glb"), false), nullptr);
        manager->UnloadResource(File("healthy.glb"));
    }, true);
    EXPECT_GE(residue, 0);
    vokra::test::LogCapture sink;
    const int leftOver = leftOverBy([&] { EXPECT_EQ(manager->LoadGltf(File("external.gltf"), false), nullptr); }, false);
    EXPECT_EQ(leftOver, 0);
    const std::vector<std::string> errors = ErrorsOf(sink);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "[gltf] CheckGltfAsset FAILED for: " + File("external.gltf"));
    EXPECT_EQ(manager->FindResourceByPath(File("external.gltf"), true), nullptr);
}

// The document as JSON text, with the binary chunk's bytes given to its buffer by URI.
std::string TriangleGltfText(const std::string& uri) {
    const std::vector<uint8_t> glb = vokra::test::MakeTriangleGlb(1, 1, 1, false);
    const uint32_t jsonLength = glb[12] | (glb[13] << 8) | (glb[14] << 16) | (glb[15] << 24);
    std::string json(glb.begin() + 20, glb.begin() + 20 + jsonLength);
    json.insert(json.find("\"buffers\":[{") + 12, "\"uri\":\"" + uri + "\",");
    return json;
}

std::vector<uint8_t> TriangleBin() {
    const std::vector<uint8_t> glb = vokra::test::MakeTriangleGlb(1, 1, 1, false);
    const uint32_t jsonLength = glb[12] | (glb[13] << 8) | (glb[14] << 16) | (glb[15] << 24);
    return std::vector<uint8_t>(glb.begin() + 20 + jsonLength + 8, glb.end());
}

// gltfio makes no instance of a document without a scene; it gets one of every root node.
TEST_F(ResourceManagerTest, AGltfWithoutScenesShowsItsRootNodes) {
    const std::vector<uint8_t> glb = vokra::test::MakeTriangleGlb(1, 1, 1, false);
    const uint32_t jsonLength = glb[12] | (glb[13] << 8) | (glb[14] << 16) | (glb[15] << 24);
    std::string json(glb.begin() + 20, glb.begin() + 20 + jsonLength);
    const std::string scenes = "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],";
    json.erase(json.find(scenes), scenes.size());
    json.insert(json.find("\"buffers\":[{") + 12, "\"uri\":\"tri.bin\",");
    vokra::test::WriteBytes(File("tri.bin"), TriangleBin());
    vokra::test::WriteText(File("noscene.gltf"), json);
    RenderModel* model = manager->LoadGltf(File("noscene.gltf"), false);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(Renderables(*model), 1u);
}

// gltfio 1.9.25 cannot decode meshopt data (it crashes on a file gltfpack made): the check decodes
// it and gltfio gets the decoded views, so a compressed file draws what the same geometry
// quantised but not compressed draws.
TEST_F(ResourceManagerTest, MeshoptCompressedGltfLoadsDecoded) {
    vokra::test::WriteBytes(File("tri.glb"), vokra::test::MakeTriangleGlb(1, 1, 1, false));
    std::vector<filament::Aabb> boxes;
    for (const char* options : {"", "-cc", "-cc -noq"}) {
        const std::string out = File("packed" + std::to_string(boxes.size()) + ".glb");
        const std::string pack = "gltfpack -i '" + File("tri.glb") + "' -o '" + out + "' " + options + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
        RenderModel* model = manager->LoadGltf(out, false);
        ASSERT_NE(model, nullptr) << options;
        EXPECT_EQ(Renderables(*model), 1u) << options;
        boxes.push_back(model->GetAsset()->getBoundingBox());
    }
    EXPECT_LT(boxes[0].min.x, boxes[0].max.x);
    for (const filament::Aabb& box : boxes) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(box.min[k], boxes[0].min[k], 1e-3f);
            EXPECT_NEAR(box.max[k], boxes[0].max[k], 1e-3f);
        }
    }
}

// Buffers come from data URIs and regular files inside the glTF's folder only, after links are
// followed and URIs decoded: the rule of ReadGlbFromFile.
TEST_F(ResourceManagerTest, BuffersOnlyFromTheGltfsFolder) {
    std::filesystem::create_directories(File("model/sub"));
    vokra::test::WriteBytes(File("outside.bin"), TriangleBin());
    vokra::test::WriteBytes(File("model/sub/tri.bin"), TriangleBin());
    std::filesystem::create_symlink(File("outside.bin"), File("model/link.bin"));
    struct Case {
        std::string uri;
        bool loads;
    };
    const Case cases[] = {
        {"sub/tri.bin", true},
        {"sub/tr%69.bin", true},
        {"../outside.bin", false},
        {"%2e%2e/outside.bin", false},
        {"sub/../../outside.bin", false},
        {File("outside.bin"), false},
        {"link.bin", false},
        {"/proc/self/environ", false},
        {"../../../../../../../../proc/self/environ", false},
        {"missing.bin", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = File("model/doc" + std::to_string(n++) + ".gltf");
        vokra::test::WriteText(file, TriangleGltfText(c.uri));
        vokra::test::LogCapture sink;
        RenderModel* model = manager->LoadGltf(file, false);
        EXPECT_EQ(model != nullptr, c.loads) << c.uri;
        if (model == nullptr) {
            EXPECT_TRUE(Logged(sink, vokra::LogChannel::Error, "[gltf] CheckGltfAsset FAILED for: " + file)) << c.uri;
            continue;
        }
        // The triangle's own corners: the bytes came from the file inside the folder.
        const filament::Aabb box = model->GetAsset()->getBoundingBox();
        EXPECT_EQ(box.min, (filament::math::float3{-1, -1, 0})) << c.uri;
        EXPECT_EQ(box.max, (filament::math::float3{1, 1, 0})) << c.uri;
    }
}

// gltfio's parser takes the first of two equal keys and compares keys as written; the check
// reads escapes and keeps the last. gltfio gets the checked tree written anew, so what it loads
// is what was checked: the data URI and not the file beside it, the scene that was there, the
// three vertices that the buffer holds.
TEST_F(ResourceManagerTest, EscapedAndRepeatedKeysReachGltfioAsTheCheckReadThem) {
    std::vector<uint8_t> far = TriangleBin();
    const float big[9] = {-5, -5, 0, 5, -5, 0, 0, 5, 0};
    std::memcpy(far.data(), big, sizeof(big));
    std::filesystem::create_directories(File("model"));
    vokra::test::WriteBytes(File("outside.bin"), far);
    const std::string data = "\"data:application/octet-stream;base64," + vokra::test::Base64(TriangleBin()) + "\"";
    struct Case {
        const char* name;
        std::string from, to;
    };
    const Case cases[] = {
        {"escaped uri", "\"buffers\":[{", "\"buffers\":[{\"uri\":\"../outside.bin\",\"ur\\u0069\":" + data + ","},
        {"repeated uri", "\"buffers\":[{", "\"buffers\":[{\"uri\":\"../outside.bin\",\"uri\":" + data + ","},
        {"escaped scenes", "\"scenes\":[{\"nodes\":[0]}]", "\"scenes\":[],\"sc\\u0065nes\":[{\"nodes\":[0]}]"},
        {"escaped count", "\"count\":3,\"type\":\"VEC3\"", "\"count\":100000000,\"co\\u0075nt\":3,\"type\":\"VEC3\""},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string json = TriangleGltfText("");
        json.replace(json.find("\"uri\":\"\","), 9, "");
        if (std::string(c.name).find("uri") == std::string::npos) {
            json.insert(json.find("\"buffers\":[{") + 12, "\"uri\":" + data + ",");
        }
        ASSERT_NE(json.find(c.from), std::string::npos) << c.name;
        json.replace(json.find(c.from), c.from.size(), c.to);
        const std::string file = File("model/doc" + std::to_string(n++) + ".gltf");
        vokra::test::WriteText(file, json);
        RenderModel* model = manager->LoadGltf(file, false);
        EXPECT_NE(model, nullptr) << c.name;
        if (model == nullptr) continue;
        EXPECT_EQ(Renderables(*model), 1u) << c.name;
        const filament::Aabb box = model->GetAsset()->getBoundingBox();
        EXPECT_EQ(box.min, (filament::math::float3{-1, -1, 0})) << c.name;
        EXPECT_EQ(box.max, (filament::math::float3{1, 1, 0})) << c.name;
    }
}

// A position that is not finite makes the model's bounds, and the camera framing them, NaN: such
// a file is refused as the model importer refuses it.
TEST_F(ResourceManagerTest, VertexPositionsThatAreNotFiniteAreRefused) {
    const std::vector<uint8_t> glb = vokra::test::MakeTriangleGlb(1, 1, 1, false);
    const uint32_t jsonLength = glb[12] | (glb[13] << 8) | (glb[14] << 16) | (glb[15] << 24);
    const size_t positions = 20 + jsonLength + 8;
    const float values[] = {std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    int n = 0;
    for (const float value : values) {
        std::vector<uint8_t> bad = glb;
        std::memcpy(bad.data() + positions + 4 * (n % 9), &value, sizeof(value));
        const std::string file = File("bad" + std::to_string(n++) + ".glb");
        vokra::test::WriteBytes(file, bad);
        vokra::test::LogCapture sink;
        EXPECT_EQ(manager->LoadGltf(file, false), nullptr) << value;
        EXPECT_TRUE(Logged(sink, vokra::LogChannel::Error,
                           "[gltf] Refused: " + file + ": accessor 0 holds a vertex position that is not finite"))
            << value;
    }
}

// Files that real tools write and files that once crashed the load or gave wrong geometry
// (tests/data/gltf, written by tests/assets/make_gltf_fixtures.py): each loads, with its Warnings,
// or is refused with its reason and registers nothing.
TEST_F(ResourceManagerTest, FixturesLoadOrAreRefusedWithTheirReason) {
    struct Case {
        const char* file;
        size_t renderables;  // 0: refused
        std::vector<std::string> warnings;
        std::string refusal = "";
    };
    const std::string outside = "ReadGlb: buffer view 2 of image 0 lies outside its buffer.";
    const std::string leftOut = "left out: no readable file of that name inside the glTF's folder";
    const Case cases[] = {
        {"image_view_offset_2e31.gltf", 0, {outside}, "the GLB reader refuses it"},
        {"image_view_past_buffer.gltf", 0, {outside}, "the GLB reader refuses it"},
        {"node_matrix_1e39.gltf", 0, {}, "node 0 places vertex positions that are not finite"},
        {"nested_scales_1e30.gltf", 0, {}, "node 1 places vertex positions that are not finite"},
        {"instance_scale_1e30.gltf", 0, {}, "instance 0 of node 0 places vertex positions that are not finite"},
        {"instances_4.gltf", 4, {}},
        {"instances_count_mismatch.gltf", 0, {}, "the instance attributes of node 0 differ in count"},
        {"required_unknown_extension.gltf", 0, {},
         "it requires the extension EXT_made_up, which the renderer's glTF loader does not read"},
        {"used_unknown_extension.gltf", 1,
         {"[gltf] FILE: it uses extensions that the renderer's glTF loader does not read, which are passed by: EXT_made_up"}},
        {"texture_missing.gltf", 1, {"[gltf] FILE: image 0 (\"./duckCM.tga\") " + leftOut}},
        {"texture_windows_path.gltf", 1, {"[gltf] FILE: image 0 (\"D:\\projects\\models\\SpiderTex.jpg\") " + leftOut}},
        {"texture_outside_folder.gltf", 1, {"[gltf] FILE: image 0 (\"../textures/wood.png\") " + leftOut}},
        {"meshopt_unknown_filter.glb", 0, {"ReadGlb: meshopt buffer view has the unknown filter 'COLOR'."},
         "the GLB reader refuses it"},
        {"draco_without_indices.glb", 1, {}},
    };
    for (const Case& c : cases) {
        const std::string file = std::string(VOKRA_TEST_DATA "/gltf/") + c.file;
        vokra::test::LogCapture sink;
        RenderModel* model = manager->LoadGltf(file, false);
        std::vector<std::string> warnings;
        for (std::string w : c.warnings) {
            if (w.find("FILE") != std::string::npos) w.replace(w.find("FILE"), 4, file);
            warnings.push_back(w + "\n");
        }
        EXPECT_EQ(sink.Messages(vokra::LogChannel::Warning), warnings) << c.file;
        if (c.renderables == 0) {
            EXPECT_EQ(model, nullptr) << c.file;
            EXPECT_TRUE(Logged(sink, vokra::LogChannel::Error, "[gltf] Refused: " + file + ": " + c.refusal)) << c.file;
            EXPECT_EQ(manager->FindResourceByPath(file, true), nullptr) << c.file;
            continue;
        }
        ASSERT_NE(model, nullptr) << c.file;
        EXPECT_EQ(Renderables(*model), c.renderables) << c.file;
        manager->UnloadResource(file);
    }
}

// The four instances, each a renderable of its own, stand where the GLB reader places them:
// their bounds together are the sections' bounds.
TEST_F(ResourceManagerTest, InstancesStandWhereTheGlbReaderPlacesThem) {
    const std::string file = VOKRA_TEST_DATA "/gltf/instances_4.gltf";
    RenderModel* model = manager->LoadGltf(file, false);
    ASSERT_NE(model, nullptr);
    filament::math::float3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
    for (const vokra_renderer::MeshSection& s : vokra_renderer::ReadGlbFromFile(file.c_str())) {
        for (size_t k = 0; k < s.positions.size(); ++k) {
            low[k % 3] = std::min(low[k % 3], s.positions[k]);
            high[k % 3] = std::max(high[k % 3], s.positions[k]);
        }
    }
    EXPECT_EQ(low, (filament::math::float3{9, -1, 0}));
    EXPECT_EQ(high, (filament::math::float3{15, 5, 0}));
    const filament::Aabb box = model->GetAsset()->getBoundingBox();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(box.min[k], low[k], 1e-5f) << k;
        EXPECT_NEAR(box.max[k], high[k], 1e-5f) << k;
    }
}

// Which extensions each reader reads: a file that requires one it lacks is refused, one that
// only uses it loads after one Warning naming it. gltfio reads unlit materials and lights, which
// the GLB reader's sections have no room for; KTX2 textures the renderer leaves out.
TEST_F(ResourceManagerTest, EachReaderRefusesWhatItDoesNotReadWhenRequired) {
    struct Case {
        const char* extension;
        bool required;
        bool sectionsRead, rendererLoads;
        bool sectionsWarn, rendererWarns;
    };
    const Case cases[] = {
        {"EXT_mesh_gpu_instancing", true, true, true, false, false},
        {"KHR_mesh_quantization", true, true, true, false, false},
        {"KHR_materials_unlit", true, false, true, false, false},
        {"KHR_materials_unlit", false, true, true, true, false},
        {"KHR_texture_basisu", true, false, true, false, false},
        {"KHR_materials_volume", true, false, false, false, false},
        {"KHR_materials_volume", false, true, true, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string json = TriangleGltfText("data:application/octet-stream;base64," + vokra::test::Base64(TriangleBin()));
        const std::string list = "[\"" + std::string(c.extension) + "\"]";
        json.insert(json.rfind('}'), ",\"extensionsUsed\":" + list + (c.required ? ",\"extensionsRequired\":" + list : ""));
        const std::string file = File("extension" + std::to_string(n++) + ".gltf");
        vokra::test::WriteText(file, json);
        const std::string name = std::string(c.extension) + (c.required ? " required" : " used");
        {
            vokra::test::LogCapture sink;
            EXPECT_EQ(vokra_renderer::ReadGlbFromFile(file.c_str()).size(), c.sectionsRead ? 1u : 0u) << name;
            const std::vector<std::string> warnings = sink.Messages(vokra::LogChannel::Warning);
            const bool refused = !c.sectionsRead;
            ASSERT_EQ(warnings.size(), refused || c.sectionsWarn ? 1u : 0u) << name << (warnings.empty() ? "" : ": " + warnings[0]);
            if (!warnings.empty()) {
                EXPECT_NE(warnings[0].find(c.extension), std::string::npos) << name << ": " << warnings[0];
            }
        }
        vokra::test::LogCapture sink;
        RenderModel* model = manager->LoadGltf(file, false);
        EXPECT_EQ(model != nullptr, c.rendererLoads) << name;
        const std::vector<std::string> warnings = sink.Messages(vokra::LogChannel::Warning);
        ASSERT_EQ(warnings.size(), c.rendererWarns ? 1u : 0u) << name;
        if (c.rendererWarns) {
            EXPECT_NE(warnings[0].find(c.extension), std::string::npos) << name;
        }
        if (!c.rendererLoads) {
            EXPECT_TRUE(Logged(sink, vokra::LogChannel::Error,
                               "[gltf] Refused: " + file + ": it requires the extension " + c.extension +
                                   ", which the renderer's glTF loader does not read"))
                << name;
        }
    }
}

TEST_F(ResourceManagerTest, ANewLoadFinishesThePendingAsynchronousOne) {
    RenderModel* first = manager->LoadGltf(WriteTriangle("a.glb"), true);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(manager->IsAsyncLoadPending());
    vokra::test::LogCapture sink;
    RenderModel* second = manager->LoadGltf(WriteTriangle("b.glb"), false);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(manager->IsAsyncLoadPending());
    EXPECT_TRUE(ErrorsOf(sink).empty());
    // The first model's geometry arrived: its renderable draws from a vertex buffer.
    EXPECT_EQ(Renderables(*first), 1u);
}

TEST_F(ResourceManagerTest, RegistryOperations) {
    RenderModel* model = manager->LoadGltf(WriteTriangle("one.glb"), false);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(manager->RegisterResource(File("ONE.glb"),
                                        std::make_unique<RenderModel>(engine.get(), "x", File("ONE.glb"),
                                                                      vokra_renderer::RenderModelFormat::Obj)),
              nullptr);
    EXPECT_EQ(manager->FindResourceByPath(File("one.glb"), true), model);
    EXPECT_FALSE(manager->RewriteResourcePath(File("one.glb"), File("One.GLB")));
    EXPECT_TRUE(manager->RewriteResourcePath(File("one.glb"), File("moved/Robot.vokra.glb")));
    EXPECT_EQ(model->GetName(), "Robot");
    EXPECT_EQ(model->GetPath().ToString(), File("moved/Robot.vokra.glb"));
    Resource* other = manager->RegisterResource(
        File("a.obj"), std::make_unique<RenderModel>(engine.get(), "a", File("a.obj"), vokra_renderer::RenderModelFormat::Obj));
    ASSERT_NE(other, nullptr);
    std::vector<std::string> order;
    manager->ForEachResource([&](Resource* r, const vokra::Path& p) { order.push_back(p.ToString()); });
    EXPECT_EQ(order, (std::vector<std::string>{File("a.obj"), File("moved/Robot.vokra.glb")}));

    vokra::test::LogCapture sink;
    EXPECT_EQ(manager->FindResourceByPath(File("gone"), false), nullptr);
    EXPECT_EQ(ErrorsOf(sink), std::vector<std::string>{"Resource not found: " + File("gone")});
    EXPECT_TRUE(manager->UnloadResource(File("A.OBJ")));
    EXPECT_FALSE(manager->UnloadResource(File("a.obj")));
    manager->UnloadAllResources();
    EXPECT_EQ(manager->FindResourceByPath(File("moved/Robot.vokra.glb"), true), nullptr);
}

class RenderModelTest : public ResourceManagerTest {
protected:
    void SetUp() override {
        ResourceManagerTest::SetUp();
        model = manager->LoadGltf(WriteTriangle("tri.glb"), false);
        ASSERT_NE(model, nullptr);
    }
    RenderModel* model = nullptr;
};

TEST_F(RenderModelTest, TheFirstCopyIsTheInstanceThatCameWithTheAsset) {
    EXPECT_EQ(model->GetInstanceCount(), 0);
    const utils::Entity loaded = model->GetInstanceList()[0]->getRoot();
    const std::unique_ptr<vokra_renderer::SceneObject> first = model->GetInstance();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetRootEntity(), loaded);
    EXPECT_EQ(first->GetName(), "tri");
    EXPECT_EQ(model->GetInstanceList().size(), 1u);
    const std::unique_ptr<vokra_renderer::SceneObject> second = model->GetInstance();
    ASSERT_TRUE(second);
    EXPECT_EQ(model->GetInstanceList().size(), 2u);
    EXPECT_NE(second->GetRootEntity(), loaded);
    EXPECT_EQ(model->GetInstanceCount(), 2);
    EXPECT_EQ(second->GetInstanceable(), model);
}

TEST_F(RenderModelTest, TheCapRefusesCopiesAndFreedSlotsAreReused) {
    model->SetMaxInstances(2);
    std::unique_ptr<vokra_renderer::SceneObject> a = model->GetInstance();
    std::unique_ptr<vokra_renderer::SceneObject> b = model->GetInstance();
    {
        vokra::test::LogCapture sink;
        EXPECT_EQ(model->GetInstance(), nullptr);
        EXPECT_EQ(ErrorsOf(sink),
                  std::vector<std::string>{"RenderModel 'tri' reached its instance cap (2); cannot create more instances."});
    }
    const utils::Entity freed = a->GetRootEntity();
    a->SetVisible(false);
    a->SetLocalTransform(vokra::Quaternion::Identity(), {{5, 0, 0}}, nullptr);
    a.reset();
    EXPECT_EQ(model->GetInstanceCount(), 1);
    std::unique_ptr<vokra_renderer::SceneObject> again = model->GetInstance();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRootEntity(), freed);
    // Whatever the previous holder set: identity, visible.
    EXPECT_TRUE(again->GetVisible());
    EXPECT_EQ(again->GetLocalTransform(), filament::math::mat4f());

    for (const int bad : {0, -3}) {
        vokra::test::LogCapture sink;
        model->SetMaxInstances(bad);
        EXPECT_EQ(ErrorsOf(sink), std::vector<std::string>{"RenderModel 'tri': SetMaxInstances requires a positive cap (got " +
                                                            std::to_string(bad) + "); ignoring."});
        EXPECT_EQ(model->GetMaxInstances(), 2);
    }
}

TEST_F(RenderModelTest, UnloadingAModelWithLiveCopiesLeavesThemEmpty) {
    std::unique_ptr<vokra_renderer::SceneObject> copy = model->GetInstance();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(manager->UnloadResource(File("tri.glb")));
    // The asset and its entities are gone: the copy holds none and touches nothing of them.
    EXPECT_EQ(copy->GetEntities().size, 0u);
    EXPECT_TRUE(copy->GetRootEntity().isNull());
    EXPECT_EQ(copy->GetInstanceable(), nullptr);
    copy->SetLocalTransform(vokra::Quaternion::Identity(), {{5, 0, 0}}, nullptr);
    copy->SetMaterial(manager->CreateUnlitSeeThroughMaterial(filament::math::float4(1)));
    copy.reset();
}

TEST_F(RenderModelTest, ALoweredCapLeavesHigherSlotsUnused) {
    std::unique_ptr<vokra_renderer::SceneObject> a = model->GetInstance();
    std::unique_ptr<vokra_renderer::SceneObject> b = model->GetInstance();
    b.reset();
    model->SetMaxInstances(1);
    vokra::test::LogCapture sink;
    EXPECT_EQ(model->GetInstance(), nullptr);
    EXPECT_EQ(ErrorsOf(sink).size(), 1u);
}

TEST_F(RenderModelTest, MaterialsComeBackWhenACopyGoes) {
    const filament::RenderableManager& rm = engine->getRenderableManager();
    std::unique_ptr<vokra_renderer::SceneObject> copy = model->GetInstance();
    const auto materialOf = [&] {
        for (const utils::Entity e : copy->GetEntities()) {
            if (rm.getInstance(e)) return rm.getMaterialInstanceAt(rm.getInstance(e), 0);
        }
        return static_cast<filament::MaterialInstance*>(nullptr);
    };
    filament::MaterialInstance* own = materialOf();
    ASSERT_NE(own, nullptr);
    const auto first = manager->CreateUnlitSeeThroughMaterial(filament::math::float4(1));
    const auto second = manager->CreateUnlitSeeThroughMaterial(filament::math::float4(0.5f));
    copy->SetMaterial(first);
    copy->SetMaterial(second);
    EXPECT_EQ(materialOf(), second->Get());
    const utils::Entity root = copy->GetRootEntity();
    copy.reset();
    copy = model->GetInstance();
    EXPECT_EQ(copy->GetRootEntity(), root);
    EXPECT_EQ(materialOf(), own);
}

TEST_F(RenderModelTest, ReplacementGeometry) {
    {
        vokra::test::LogCapture sink;
        const float p[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        model->UpdateGeometry({}, {}, {});
        model->UpdateGeometry(p, p, {});
        EXPECT_EQ(ErrorsOf(sink), (std::vector<std::string>{"RenderModel::UpdateGeometry called with empty geometry.",
                                                             "RenderModel::UpdateGeometry called with empty geometry."}));
    }
    const float positions[] = {10, 10, 10, 12, 10, 10, 10, 14, 10};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const int indices[] = {0, 1, 2};
    model->UpdateGeometry(positions, normals, indices);
    model->UpdateGeometry(positions, normals, indices);  // replaces the first replacement
    const std::unique_ptr<vokra_renderer::SceneObject> copy = model->GetInstance();
    const std::unique_ptr<vokra_renderer::SceneObject> later = model->GetInstance();
    for (const auto* object : {copy.get(), later.get()}) {
        const filament::Box box = object->GetAABB();
        EXPECT_FLOAT_EQ(box.center.x, 11.0f);
        EXPECT_FLOAT_EQ(box.halfExtent.y, 2.0f);
    }
}

}  // namespace
