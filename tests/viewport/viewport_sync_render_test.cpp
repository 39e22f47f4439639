#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "net/net_test_support.h"
#include "support/protocol_fixtures.h"
#include "support/raw_debug_server.h"
#include "support/scripted_server.h"
#include "support/small_meshes.h"
#include "viewport/render_scene.h"
#include "viewport/scene_sync.h"
#include "viewport/viewport_camera.h"
#include "viewport/viewport_gl_test.h"
#include "vokra_debugger/debug_client.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using filament::math::float3;
using vokra::CoordinateSpace;
using vokra::CoordinateSpaceAxes;
using vokra::dbg::DebugClient;
using vokra::dbg::test::Image;
using vokra::dbg::test::Pixel;
using vokra::dbg::test::ViewportGl;

constexpr int kTimeoutMs = 5000;
constexpr int kSize = 256;
constexpr float kTanHalfFov = 0.46630766f;  // tan(25 degrees)

// Handles whose low 32 bits are 0, 1 and 2: the actor colours (224, 81, 81), (81, 224, 123)
// and (164, 81, 224), red, green and purple.
constexpr uint64_t kRed = 1ull << 32;
constexpr uint64_t kGreen = (2ull << 32) + 1;
constexpr uint64_t kPurple = (3ull << 32) + 2;

float3 F3(const vokra::NdArray<float, 3>& v) { return {v[0], v[1], v[2]}; }

bool IsRed(const Pixel& p) { return p.r > p.g + 40 && p.r > p.b + 40; }
bool IsGreen(const Pixel& p) { return p.g > p.r + 40 && p.g > p.b + 10; }
bool IsPurple(const Pixel& p) { return p.b > p.g + 40 && p.r > p.g + 20; }
// The clear colour after tone mapping and vignette: a dark grey.
bool IsBackground(const Pixel& p) {
    return p.r < 70 && p.g < 70 && p.b < 75 && std::abs(p.r - p.g) < 12 && std::abs(p.b - p.g) < 12;
}
bool IsYellow(const Pixel& p) { return p.r > 120 && p.g > 120 && p.b + 60 < p.g; }
bool IsCyan(const Pixel& p) { return p.g > 120 && p.b > 120 && p.r + 60 < p.g; }

// A scene in one space: positions are given in metres along the space's right, up and forward
// directions and turned into its own units and axes here, so every row of a test describes the
// same picture.
struct SpaceFrame {
    CoordinateSpace space;
    float3 r, u, f;
    float units;

    explicit SpaceFrame(const CoordinateSpace& s)
        : space(s), r(F3(s.GetRight())), u(F3(s.GetUp())), f(F3(s.GetForward())),
          units(static_cast<float>(s.unitsPerMeter)) {}

    vokra::NdArray<float, 3> At(float right, float up, float forward) const {
        const float3 p = units * (right * r + up * u + forward * f);
        return {p.x, p.y, p.z};
    }
};

// The camera three metres behind the origin, looking along forward: a point at (right, up,
// forward) metres lands where a pinhole camera of the viewport's field of view puts it. This
// is computed from the picture alone, not from the viewport's own matrices.
void PixelOf(float right, float up, float forward, int& x, int& y) {
    const float depth = forward + 3.0f;
    x = static_cast<int>(std::lround(kSize / 2.0f + right / depth / kTanHalfFov * kSize / 2.0f));
    y = static_cast<int>(std::lround(kSize / 2.0f - up / depth / kTanHalfFov * kSize / 2.0f));
}

// Whether any pixel within two of the point passes the test (lines are a pixel wide).
template <typename Test>
bool Near(const Image& image, int x, int y, Test test) {
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px >= 0 && py >= 0 && px < image.width && py < image.height && test(image.At(px, py))) return true;
        }
    }
    return false;
}

// A cube of half a metre in the space's units: 8 vertices, 12 outward triangles.
void AddCubeMesh(protocol::SceneSyncReply& reply, float units, uint64_t meshVersion) {
    const vokra::test::small_mesh::IndexedMesh cube = vokra::test::small_mesh::Cube(0.25f * units);
    vokra::dbg::test::SetMeshData(reply, cube.positions, cube.indices, meshVersion);
}

struct ActorPlacement {
    uint64_t handle;
    float right, up;
    bool withMesh = true;
};

class ViewportSyncRenderTest : public vokra::dbg::test::ViewportGlTest {
protected:
    void SetUp() override {
        ViewportGlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server.Start());
        client.Connect("127.0.0.1", server.GetPort());
        ASSERT_TRUE(server.WaitForClient(kTimeoutMs));
        server.SendWelcome(vokra::dbg::test::MakeWelcome({{1, "main"}}));
        ASSERT_TRUE(vokra::net::test::WaitFor([&] { return client.IsConnected(); }, kTimeoutMs));
        client.SetSyncSettings({true, 0.1f, true, true, true, true});
        scene = vokra::dbg::RenderScene::Create(s_gl->GetRenderer());
        scene->SetSize(kSize, kSize, 1.0f);
    }

    void UseSpace(const CoordinateSpace& space) {
        frame = std::make_unique<SpaceFrame>(space);
        scene->SetCoordinateSpace(space);
        camera.SetCoordinateSpace(space);
        camera.position = frame->units * (-3.0f * frame->f);
        camera.yaw = 0.0f;
        camera.pitch = 0.0f;
    }

    uint64_t Version() const {
        uint64_t version = 0;
        client.VisitSceneData([&](const DebugClient::SceneData& data) { version = data.version; });
        return version;
    }

    // Cubes at the placements, a yellow debug line below them and a cyan sphere at the centre.
    void SendScene(const std::vector<ActorPlacement>& actors, uint64_t meshVersion, bool sendMesh = true) {
        protocol::SceneSyncReply reply = vokra::dbg::test::MakeActorsReply(1);
        if (sendMesh) AddCubeMesh(reply, frame->units, meshVersion);
        else vokra::dbg::test::SetMeshData(reply, {}, {}, meshVersion);
        for (const ActorPlacement& a : actors) {
            const int32_t coordinates = a.withMesh && sendMesh ? 24 : 0;
            const int32_t triangles = a.withMesh && sendMesh ? 36 : 0;
            vokra::dbg::test::AddActorWithRanges(reply, a.handle, {0, coordinates}, {0, triangles});
            reply.actors->back().position = frame->At(a.right, a.up, 0.0f);
        }
        protocol::DbgDrawData& draw = reply.debugDraw.emplace();
        for (float right : {-1.2f, 1.2f}) {
            for (float v : frame->At(right, -0.9f, 0.0f)) draw.lineVertices.positions.push_back(v);
            for (uint8_t c : {255, 255, 0, 255}) draw.lineVertices.colors.push_back(c);
        }
        for (float v : frame->At(0.0f, -0.45f, 0.0f)) draw.spheres.positions.push_back(v);
        draw.spheres.radii.push_back(0.2f * frame->units);
        for (uint8_t c : {0, 255, 255, 255}) draw.spheres.colors.push_back(c);

        const uint64_t before = Version();
        server.Send(reply);
        ASSERT_TRUE(vokra::net::test::WaitFor([&] { return Version() != before; }, kTimeoutMs));
    }

    Image SyncAndRender(const std::string& name) {
        client.VisitSceneData([&](const DebugClient::SceneData& data) {
            vokra::dbg::SyncSceneData(data, true, panel, *scene);
        });
        scene->Render(camera);
        scene->FinishFrame();
        Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), kSize, kSize);
        image.Save(name);
        return image;
    }

    template <typename Test>
    bool At(const Image& image, float right, float up, Test test) const {
        int x = 0, y = 0;
        PixelOf(right, up, 0.0f, x, y);
        return Near(image, x, y, test);
    }

    vokra::dbg::test::ScriptedServer server;
    DebugClient client;
    std::unique_ptr<vokra::dbg::RenderScene> scene;
    vokra::dbg::ViewportCamera camera;
    vokra::dbg::ScenePanelState panel;
    std::unique_ptr<SpaceFrame> frame;
};

TEST_F(ViewportSyncRenderTest, ActorsAndDebugGeometryAppearWhereTheSpacePutsThem) {
    struct Case {
        const char* name;
        CoordinateSpace space;
    };
    const Case cases[] = {
        {"rub_metres", {CoordinateSpaceAxes::RUB, 1.0}},
        {"ruf_left_handed", {CoordinateSpaceAxes::RUF, 1.0}},
        {"flu_centimetres", {CoordinateSpaceAxes::FLU, 100.0}},
        {"fru_left_handed_millimetres", {CoordinateSpaceAxes::FRU, 1000.0}},
    };
    uint64_t meshVersion = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseSpace(c.space);
        // Each space starts from an empty table, as a new connection would.
        scene->Clear();
        scene->ClearDebugData();
        panel = {};
        SendScene({{kRed, -1.0f, 0.0f}, {kGreen, 1.0f, 0.0f}, {kPurple, 0.0f, 0.8f}}, meshVersion++);
        const Image image = SyncAndRender(std::string("viewport_") + c.name);
        EXPECT_EQ(scene->GetObjectCount(), 3u);
        EXPECT_TRUE(At(image, -1.0f, 0.0f, IsRed)) << "red cube on the left";
        EXPECT_TRUE(At(image, 1.0f, 0.0f, IsGreen)) << "green cube on the right";
        EXPECT_TRUE(At(image, 0.0f, 0.8f, IsPurple)) << "purple cube above";
        EXPECT_TRUE(At(image, 0.0f, -0.9f, IsYellow)) << "debug line below";
        EXPECT_TRUE(At(image, 0.2f, -0.45f, IsCyan)) << "debug sphere's rim";
        EXPECT_TRUE(At(image, 0.0f, -0.45f, IsBackground)) << "inside the wire sphere";
        EXPECT_TRUE(At(image, -0.5f, 0.5f, IsBackground)) << "nothing between the cubes";
        // The origin axis along right, a tenth of a metre long, in the colour of that axis.
        int axis = 0;
        for (int i = 0; i < 3; ++i) {
            if (frame->r[i] != 0.0f) axis = i;
        }
        const bool pointsRight = frame->r[axis] > 0.0f;
        EXPECT_TRUE(At(image, pointsRight ? 0.05f : -0.05f, 0.0f, [axis](const Pixel& p) {
            const int channel[3] = {p.r, p.g, p.b};
            return channel[axis] > 100 && channel[axis] > channel[(axis + 1) % 3] + 60 &&
                   channel[axis] > channel[(axis + 2) % 3] + 60;
        })) << "origin axis " << axis;
    }
}

TEST_F(ViewportSyncRenderTest, MovingAndRemovingActorsFollowsTheServer) {
    UseSpace({CoordinateSpaceAxes::RUB, 1.0});
    SendScene({{kRed, -1.0f, 0.0f}, {kGreen, 1.0f, 0.0f}}, 1);
    Image image = SyncAndRender("viewport_before_move");
    ASSERT_TRUE(At(image, 1.0f, 0.0f, IsGreen));

    // Same mesh version with empty ranges: the client keeps the cached cube, the viewport keeps
    // the object and only moves it.
    const int32_t greenObject = panel.actors.at(vokra::ActorHandle(kGreen)).objectId;
    SendScene({{kRed, -1.0f, 0.0f}, {kGreen, 0.9f, 0.9f}}, 1, false);
    image = SyncAndRender("viewport_after_move");
    EXPECT_EQ(panel.actors.at(vokra::ActorHandle(kGreen)).objectId, greenObject);
    EXPECT_TRUE(At(image, 0.9f, 0.9f, IsGreen)) << "green cube moved up";
    EXPECT_TRUE(At(image, 1.0f, 0.0f, IsBackground)) << "and left its old place";
    EXPECT_TRUE(At(image, -1.0f, 0.0f, IsRed));

    // A new mesh version rebuilds; leaving the data removes the object.
    SendScene({{kRed, -1.0f, 0.0f}}, 2);
    image = SyncAndRender("viewport_after_removal");
    EXPECT_EQ(panel.actors.count(vokra::ActorHandle(kGreen)), 0u);
    EXPECT_EQ(scene->GetObjectCount(), 1u);
    EXPECT_NE(panel.actors.at(vokra::ActorHandle(kRed)).objectId, 1);
    EXPECT_TRUE(At(image, 0.9f, 0.9f, IsBackground)) << "green cube gone";
    EXPECT_TRUE(At(image, -1.0f, 0.0f, IsRed));
}

// The orthographic front view framed on the scene's bounds: the eye moves back out of the
// bounds, and the picture spans the orthographic height around the bounds' centre.
TEST_F(ViewportSyncRenderTest, OrthographicFrontViewFramesTheScene) {
    UseSpace({CoordinateSpaceAxes::FLU, 100.0});
    SendScene({{kRed, -1.0f, 0.0f}, {kGreen, 1.0f, 0.0f}, {kPurple, 0.0f, 0.8f}}, 1);
    SyncAndRender("viewport_ortho_bounds");
    ASSERT_TRUE(scene->HasBounds());
    camera.preset = vokra::dbg::ViewPreset::Front;
    camera.Focus(1.0f, scene->GetBoundsMin(), scene->GetBoundsMax(), 1.0f);
    // Cubes of half a metre: right from -1.25 to 1.25 m, up from -0.25 to 1.05 m.
    EXPECT_NEAR(camera.orthoHeight, 250.0f, 0.5f);
    const Image image = SyncAndRender("viewport_ortho_front");
    const auto pixel = [&](float right, float up, int& x, int& y) {
        const float half = 1.25f;
        x = static_cast<int>(std::lround(kSize / 2.0f + right / half * kSize / 2.0f));
        y = static_cast<int>(std::lround(kSize / 2.0f - (up - 0.4f) / half * kSize / 2.0f));
    };
    struct Case {
        float right, up;
        bool (*test)(const Pixel&);
        const char* what;
    };
    const Case cases[] = {{-1.0f, 0.0f, IsRed, "red"},     {1.0f, 0.0f, IsGreen, "green"},
                          {0.0f, 0.8f, IsPurple, "purple"}, {-1.2f, 0.0f, IsRed, "red's left edge"},
                          {-0.6f, 0.0f, IsBackground, "right of the red cube"}, {0.0f, 0.4f, IsBackground, "centre"}};
    for (const Case& c : cases) {
        int x = 0, y = 0;
        pixel(c.right, c.up, x, y);
        EXPECT_TRUE(Near(image, x, y, c.test)) << c.what << " at " << x << ", " << y;
    }
}

// A server written from the protocol's bytes sends actors 0 to 3, each with parent 0, in the
// colours of their handles: red, green, purple and yellow. Handle 0 names no actor, so all four
// are drawn; before, actor 0 was taken for the parent of the other three, whose meshes its own
// hid.
TEST_F(ViewportSyncRenderTest, ActorsBesideHandleZeroAreDrawn) {
    vokra::dbg::test::RawDebugServer raw;
    DebugClient own;
    own.SetSyncSettings({true, 0.1f, true, true, true, true});
    own.Connect("127.0.0.1", raw.GetPort());
    ASSERT_TRUE(raw.Accept(kTimeoutMs));
    ASSERT_TRUE(raw.SendFrame(vokra::dbg::test::WelcomeBytes({{1, "main"}})));
    ASSERT_TRUE(vokra::net::test::WaitFor([&] { return own.IsConnected(); }, kTimeoutMs));
    // The welcome's space is X-forward, Y-left, Z-up in metres.
    UseSpace({CoordinateSpaceAxes::FLU, 1.0});
    struct Place { uint64_t handle; float right, up; bool (*test)(const Pixel&); const char* what; };
    const Place places[] = {{0, -1.0f, 0.0f, IsRed, "actor 0, red, on the left"},
                            {1, 1.0f, 0.0f, IsGreen, "actor 1, green, on the right"},
                            {2, 0.0f, 0.8f, IsPurple, "actor 2, purple, above"},
                            {3, 0.0f, -0.8f, IsYellow, "actor 3, yellow, below"}};
    std::vector<vokra::dbg::test::RawActor> actors;
    for (const Place& place : places) {
        vokra::dbg::test::RawActor actor;
        actor.handle = place.handle;
        actor.name = "actor " + std::to_string(place.handle);
        const vokra::NdArray<float, 3> at = frame->At(place.right, place.up, 0.0f);
        for (int i = 0; i < 3; ++i) actor.position[i] = at[i];
        actors.push_back(actor);
    }
    ASSERT_TRUE(raw.SendFrame(vokra::dbg::test::SyncReplyBytes(1, actors, 0.25f, 1)));
    ASSERT_TRUE(vokra::net::test::WaitFor([&] {
        size_t count = 0;
        own.VisitSceneData([&](const DebugClient::SceneData& data) { count = data.actors.size(); });
        return count == 4;
    }, kTimeoutMs));
    own.VisitSceneData([&](const DebugClient::SceneData& data) { vokra::dbg::SyncSceneData(data, true, panel, *scene); });
    scene->Render(camera);
    scene->FinishFrame();
    const Image image = ViewportGl::ReadTexture(static_cast<uint32_t>(scene->GetTextureId()), kSize, kSize);
    image.Save("viewport_handle_zero");
    EXPECT_EQ(scene->GetObjectCount(), 4u);
    for (const Place& place : places) {
        EXPECT_TRUE(panel.actors.at(vokra::ActorHandle(place.handle)).visible) << place.what;
        EXPECT_TRUE(At(image, place.right, place.up, place.test)) << place.what;
    }
}

}  // namespace
