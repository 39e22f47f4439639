#include <gltfio/FilamentAsset.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/gltf_fixtures.h"
#include "renderer/resource_manager_fixture.h"
#include "support/gltf_limit_fixtures.h"
#include "support/log_capture.h"
#include "vokra_renderer/render_model.h"

namespace {

using vokra::LogChannel;

class GltfioLimitsTest : public vokra::test::ResourceManagerFixture {};

// Each of these valid files ended the process inside gltfio or the engine (a stack overflow, a
// broken precondition, a write past an array, a crash in the driver) or made it decode gigabytes:
// now a file past a limit is refused with the limit it passes, a part of a good file that gltfio
// cannot take is dropped with a Warning and the rest loads, and a file at the limit loads.
TEST_F(GltfioLimitsTest, RefusedPastEachDroppedWherePartsCanGo) {
    struct Case {
        const char* name;
        std::string json;
        // Loaded: the primitives drawn and the Warnings; refused: the reason, or its start.
        size_t primitives;
        std::vector<std::string> warnings;
        std::string refusal = "";
    };
    const std::string uvSets = "attributes dropped that the renderer's glTF loader does not take (it takes TEXCOORD_0 to "
                               "TEXCOORD_7 and one set each of COLOR, JOINTS and WEIGHTS): ";
    const Case cases[] = {
        {"a chain of 60,000 nodes", vokra::test::NodeChainGltf(60000), 0, {},
         "its node hierarchy is deeper than the 1024 levels the renderer's glTF loader takes"},
        {"a chain of 1,024 nodes", vokra::test::NodeChainGltf(1024), 1, {}},
        {"sparse indices", vokra::test::SparseIndicesGltf(), 1, {}},
        {"a skin of 300 joints", vokra::test::SkinGltf(300), 0, {},
         "skin 0 has 300 joints, more than the 256 bones the renderer takes"},
        {"a skin of 256 joints", vokra::test::SkinGltf(256), 1, {}},
        {"nine UV sets, the texture reading the ninth", vokra::test::UvSetsGltf(9, 8), 1,
         {uvSets + "TEXCOORD_8 (1)",
          "1 texture references dropped whose texCoord names none of the 8 UV sets the renderer's glTF loader takes"}},
        {"eight UV sets, the texture reading the eighth", vokra::test::UvSetsGltf(8, 7), 1, {}},
        {"eight influences", vokra::test::EightInfluencesGltf(), 1, {uvSets + "JOINTS_1 (1), WEIGHTS_1 (1)"}},
        {"one mesh of 10,000 primitives", vokra::test::PrimitivesGltf(10000), 0, {},
         "it would take 30001 small, 10001 medium and 10000 large driver handles, more than the renderer's budget of "
         "7168, 4608 and 4827"},
        {"one mesh of 100 primitives", vokra::test::PrimitivesGltf(100), 100, {}},
        {"5,000 nodes drawing one mesh", vokra::test::PrimitivesGltf(1, 5000), 0, {},
         "it would take 4 small, 5001 medium and 1 large driver handles, more than the renderer's budget of 7168, 4608 "
         "and 4827"},
        {"four images of 16384 x 16384", vokra::test::ImagesGltf(4, 16384), 0, {},
         "its images would take 4294967296 bytes decoded, more than the "},
        {"one image of 16384 x 16384", vokra::test::ImagesGltf(1, 16384), 0, {},
         "its images would take 1073741824 bytes decoded, more than the "},
        {"one image of 1024 x 1024", vokra::test::ImagesGltf(1, 1024), 1, {}},
        // Every instance is a renderable of its own, within the driver's budget.
        {"100 instances", vokra::test::InstancesGltf(100), 100, {}},
        {"5,000 instances", vokra::test::InstancesGltf(5000), 0, {},
         "it would take 4 small, 5001 medium and 1 large driver handles, more than the renderer's budget of 7168, 4608 "
         "and 4827"},
        {"70,000 instances", vokra::test::InstancesGltf(70000), 0, {},
         "its scene makes more than the 65536 nodes the renderer's glTF loader takes"},
        // gltfio unpacks the positions anew for every node's bounds: 25 nodes drawing 40 such
        // primitives, a file of 1.6 KB, held a load for 47 s under ASan.
        {"70 nodes drawing 87,381 positions without data", vokra::test::ZeroPositionsGltf(70), 0, {},
         "its nodes place 6116670 vertices, whose positions the renderer's glTF loader unpacks for each node: more "
         "than the 67108864 bytes its data can describe"},
        {"60 nodes drawing 87,381 positions without data", vokra::test::ZeroPositionsGltf(60), 60, {}},
        // gltfio refused the whole model for an image it could not read.
        {"a texture whose image file is missing", vokra::test::MissingTextureGltf(), 1,
         {"image 0 (\"missing.png\") left out: no readable file of that name inside the glTF's folder"}},
        // This gltfio has no texture provider for KTX2: the model loads without the texture.
        {"a KTX2 texture", vokra::test::Ktx2TextureGltf(), 1, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = File("limit" + std::to_string(n++) + ".gltf");
        vokra::test::WriteText(file, c.json);
        vokra::test::LogCapture sink;
        vokra_renderer::RenderModel* model = manager->LoadGltf(file, false);
        if (!c.refusal.empty()) {
            EXPECT_EQ(model, nullptr) << c.name;
            EXPECT_TRUE(LoggedStart(sink, LogChannel::Error, "[gltf] Refused: " + file + ": " + c.refusal)) << c.name;
            continue;
        }
        ASSERT_NE(model, nullptr) << c.name;
        EXPECT_EQ(vokra::test::PrimitiveCount(*engine, *model->GetAsset()), c.primitives) << c.name;
        std::vector<std::string> expected;
        for (const std::string& warning : c.warnings) expected.push_back("[gltf] " + file + ": " + warning + "\n");
        EXPECT_EQ(sink.Messages(LogChannel::Warning), expected) << c.name;
        manager->UnloadResource(file);
    }
}

}  // namespace
