// The test server's crowd scenario as the debug client receives it: every actor arrives with a
// closed, outward-wound mesh, drawn from a handful of shared boxes and spheres or, with
// --distinct, each its own in its bytes, or with --triangles one ball of about that many
// triangles; the actors move without being asked to play; and the command line refuses counts
// and options it cannot honour (a crowd too large for one reply among them). In a network of its own, for its
// fixed port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/crowd_scenario.h"
#include "support/private_network.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"
#include "vokra_debugger/debug_client.h"

namespace {

using vokra::dbg::DebugClient;
using vokra::test::ProgramProcess;

constexpr uint16_t kPort = 7352;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) { return vokra::test::WaitFor(done, timeoutMs, 50); }

struct Mesh {
    std::vector<float> coordinates;
    std::vector<int32_t> connectivity;
    auto operator<=>(const Mesh&) const = default;
};

// What the client holds of the crowd.
struct Crowd {
    size_t actors = 0;
    size_t withMesh = 0;
    std::set<uint64_t> handles;
    std::map<Mesh, size_t> meshes;  // each distinct mesh and how many actors show it
    std::vector<float> heights;     // every actor's position along the up axis
};

Crowd Look(const DebugClient& client) {
    Crowd crowd;
    client.VisitSceneData([&](const DebugClient::SceneData& data) {
        crowd.actors = data.actors.size();
        for (size_t i = 0; i < data.actors.size(); ++i) {
            crowd.handles.insert(data.actors[i].handle.value);
            crowd.heights.push_back(data.actors[i].position[2]);
            if (i >= data.meshes.size() || data.meshes[i].coordinates.size == 0) continue;
            ++crowd.withMesh;
            const DebugClient::MeshView& view = data.meshes[i];
            Mesh mesh{{view.coordinates.data, view.coordinates.data + view.coordinates.size},
                      {view.connectivity.data, view.connectivity.data + view.connectivity.size}};
            ++crowd.meshes[mesh];
        }
    });
    return crowd;
}

// Closed: every directed edge once, and its reverse once, so each edge joins two triangles
// wound the same way.
bool IsClosed(const Mesh& mesh) {
    std::map<std::pair<int32_t, int32_t>, int> edges;
    for (size_t t = 0; t + 2 < mesh.connectivity.size(); t += 3) {
        for (int k = 0; k < 3; ++k) ++edges[{mesh.connectivity[t + k], mesh.connectivity[t + (k + 1) % 3]}];
    }
    for (const auto& [edge, count] : edges) {
        const auto reverse = edges.find({edge.second, edge.first});
        if (count != 1 || reverse == edges.end() || reverse->second != 1) return false;
    }
    return !edges.empty();
}

// By the divergence theorem: positive when the triangles face outward.
double SignedVolume(const Mesh& mesh) {
    double volume = 0.0;
    const auto at = [&](int32_t index, int axis) { return static_cast<double>(mesh.coordinates[3 * index + axis]); };
    for (size_t t = 0; t + 2 < mesh.connectivity.size(); t += 3) {
        const int32_t a = mesh.connectivity[t], b = mesh.connectivity[t + 1], c = mesh.connectivity[t + 2];
        volume += (at(a, 0) * (at(b, 1) * at(c, 2) - at(b, 2) * at(c, 1)) -
                   at(a, 1) * (at(b, 0) * at(c, 2) - at(b, 2) * at(c, 0)) +
                   at(a, 2) * (at(b, 0) * at(c, 1) - at(b, 1) * at(c, 0))) /
                  6.0;
    }
    return volume;
}

// A box: its 8 corners take two values along each axis.
std::optional<double> BoxVolume(const Mesh& mesh) {
    if (mesh.coordinates.size() != 24) return std::nullopt;
    double volume = 1.0;
    for (int axis = 0; axis < 3; ++axis) {
        std::set<float> values;
        for (size_t v = 0; v < 8; ++v) values.insert(mesh.coordinates[3 * v + axis]);
        if (values.size() != 2) return std::nullopt;
        volume *= static_cast<double>(*values.rbegin() - *values.begin());
    }
    return volume;
}

DebugClient::SyncSettings Everything() {
    DebugClient::SyncSettings settings;
    settings.enableAutoSync = true;
    settings.syncInterval = 0.01f;
    settings.syncActors = true;
    settings.syncMeshes = true;
    settings.syncDebugDraw = true;
    return settings;
}

class TestServerCrowd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vokra::test::EnterPrivateNetwork()) << "needs scripts/sandbox.sh";
    }

    // The crowd served with these extra arguments, the client connected until every one of the
    // actors shows its mesh.
    Crowd Serve(const std::vector<std::string>& extra, size_t actors) {
        std::vector<std::string> args = {"crowd", std::to_string(kPort), "300"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_TRUE(server.Start(VOKRA_TEST_SERVER, args, workDir, "server"));
        client.SetSyncSettings(Everything());
        client.Connect("127.0.0.1", kPort);
        const bool complete = WaitUntil([&] { return Look(client).withMesh == actors; }, 120000);
        EXPECT_TRUE(complete) << server.ReadOutput() << server.ReadErrors();
        return Look(client);
    }

    const vokra::test::TempFolder folder{"test_server_crowd"};
    const std::string workDir = folder.Text();
    ProgramProcess server;
    DebugClient client;
};

void ExpectClosedAndOutward(const Crowd& crowd) {
    for (const auto& [mesh, actors] : crowd.meshes) {
        EXPECT_TRUE(IsClosed(mesh)) << mesh.coordinates.size() / 3 << " vertices";
        EXPECT_GT(SignedVolume(mesh), 0.0) << mesh.coordinates.size() / 3 << " vertices";
        if (const std::optional<double> box = BoxVolume(mesh)) {
            EXPECT_NEAR(SignedVolume(mesh), *box, 1e-6 * *box);
        }
    }
}

TEST_F(TestServerCrowd, SharedMeshesAreAHandfulOfBoxesAndSpheres) {
    const Crowd crowd = Serve({"--actors", "600"}, 600);
    EXPECT_EQ(crowd.actors, 600u);
    EXPECT_EQ(crowd.handles.size(), 600u) << "two actors with one handle";
    ASSERT_EQ(crowd.meshes.size(), 5u);
    size_t boxes = 0;
    for (const auto& [mesh, actors] : crowd.meshes) {
        boxes += BoxVolume(mesh).has_value() ? 1 : 0;
        EXPECT_EQ(actors, 120u) << "the shapes are not dealt out evenly";
    }
    EXPECT_EQ(boxes, 3u) << "three boxes and two spheres";
    ExpectClosedAndOutward(crowd);
}

TEST_F(TestServerCrowd, DistinctMeshesDifferInTheirBytes) {
    const Crowd crowd = Serve({"--distinct", "--actors", "600"}, 600);
    EXPECT_EQ(crowd.actors, 600u);
    EXPECT_EQ(crowd.meshes.size(), 600u) << "actors share a mesh";
    ExpectClosedAndOutward(crowd);
}

TEST_F(TestServerCrowd, WithATriangleCountEveryActorIsOneBallOfAboutThatMany) {
    const Crowd crowd = Serve({"--actors", "4", "--triangles", "20000"}, 4);
    ASSERT_EQ(crowd.meshes.size(), 1u) << "the actors share the ball";
    const auto& [mesh, actors] = *crowd.meshes.begin();
    EXPECT_EQ(actors, 4u);
    EXPECT_NEAR(static_cast<double>(mesh.connectivity.size() / 3), 20000.0, 400.0);
    ExpectClosedAndOutward(crowd);
}

TEST_F(TestServerCrowd, TwentyThousandActorsByDefaultAndTheyMoveUnasked) {
    const Crowd first = Serve({}, vokra::dbg::test::kDefaultCrowdActors);
    EXPECT_EQ(first.actors, vokra::dbg::test::kDefaultCrowdActors);
    EXPECT_EQ(first.meshes.size(), 5u);
    // The scene was never asked to play.
    EXPECT_TRUE(WaitUntil([&] { return Look(client).heights != first.heights; }, 10000)) << "the crowd stood still";
    EXPECT_EQ(Look(client).withMesh, vokra::dbg::test::kDefaultCrowdActors) << "the meshes went with the next poses";
}

// Debug lines in every reply, a new set each time, twenty replies a second.
TEST_F(TestServerCrowd, DebugLinesMoveOnWithEveryReply) {
    Serve({"--actors", "1", "--debug-lines", "5000"}, 1);
    const auto lines = [&] {
        std::vector<float> positions;
        client.VisitSceneData([&](const DebugClient::SceneData& data) {
            const auto& p = data.debugDraw.lineVertices.positions;
            positions.assign(p.data(), p.data() + p.size());
        });
        return positions;
    };
    ASSERT_TRUE(WaitUntil([&] { return lines().size() == 6u * 5000u; }, 10000));
    const std::vector<float> first = lines();
    const auto start = std::chrono::steady_clock::now();
    int changes = 0;
    for (std::vector<float> last = first; changes < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10);) {
        const std::vector<float> now = lines();
        if (now != last) ++changes;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(changes, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "fewer than five replies a second";
}

// The program's exit status for a command line; nothing when it still runs after a minute.
std::optional<int> ExitStatus(const std::vector<std::string>& args, const std::string& workDir, std::string& errors) {
    ProgramProcess program;
    if (!program.Start(VOKRA_TEST_SERVER, args, workDir, "arguments")) return std::nullopt;
    const std::optional<int> status = program.WaitForExit(60000);
    errors = program.ReadErrors();
    return status;
}

TEST_F(TestServerCrowd, CommandLinesItCannotHonourGetTheUsage) {
    const std::vector<std::vector<std::string>> refused = {
        {"crowd", "0", "1", "--actors"},          {"crowd", "0", "1", "--actors", "0"},
        {"crowd", "0", "1", "--actors", "12x"},   {"crowd", "0", "1", "--actors", "-5"},
        {"crowd", "0", "1", "--actors", "100001"}, {"actors", "0", "1", "--distinct"},
        {"scenes", "0", "1", "--actors", "5"},    {"crowd", "0", "1", "2"},
        {"crowd", "0", "1", "--triangles", "0"},  {"crowd", "0", "1", "--triangles", "3000001"},
        {"actors", "0", "1", "--triangles", "5"},
        {"crowd", "0", "1", "--debug-lines", "0"}, {"crowd", "0", "1", "--debug-lines", "1000001"},
        {"actors", "0", "1", "--debug-lines", "5"},
        // Two distinct balls of two million triangles would not fit one reply.
        {"crowd", "0", "1", "--distinct", "--actors", "2", "--triangles", "2000000"},
    };
    for (const std::vector<std::string>& args : refused) {
        std::string errors;
        const std::optional<int> status = ExitStatus(args, workDir, errors);
        std::string line;
        for (const std::string& arg : args) line += arg + " ";
        EXPECT_EQ(status, 1) << line;
        EXPECT_NE(errors.find("Usage: vokra_test_server"), std::string::npos) << line << ": " << errors;
    }
    // The options may stand before the scenario as well as after it.
    std::string errors;
    EXPECT_EQ(ExitStatus({"--distinct", "--actors", "100000", "crowd", "0", "0.3"}, workDir, errors), 0) << errors;
}

}  // namespace
