#include "support/crowd_scenario.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/protocol_fixtures.h"
#include "support/scripted_server.h"
#include "support/small_meshes.h"

namespace vokra::dbg::test {
namespace {

using vokra::test::small_mesh::Cube;
using TriangleMesh = vokra::test::small_mesh::IndexedMesh;

// The pile is a cube of layers of square grids with this spacing, its centre this far in front
// of the origin (along X, forward in the default coordinate space): the viewport's starting
// camera sees its first actors at the top of the view, and the viewport's Focus frames all of it
// well inside the camera's 50 m far plane, 100,000 actors included (7 units across).
constexpr float kSpacing = 0.15f;
constexpr float kPileDistance = 12.0f;
// Each distinct mesh is its shape scaled by 1 + index x this: every coordinate array differs in
// its bytes, while the actors still look like their shapes.
constexpr float kDistinctScaleStep = 2e-6f;

TriangleMesh Box(float halfX, float halfY, float halfZ) {
    TriangleMesh box = Cube(1.0f);
    const float half[] = {halfX, halfY, halfZ};
    for (size_t i = 0; i < box.positions.size(); ++i) box.positions[i] *= half[i % 3];
    return box;
}

struct Shape {
    const char* name;
    TriangleMesh mesh;
};

// The handful of meshes a pile of bodies is made of; actor i takes shape i modulo their count.
// The longest is 0.12 across, below the pile's spacing.
std::vector<Shape> MakeShapes() {
    return {{"box", Box(0.05f, 0.05f, 0.05f)},
            {"ball", vokra::test::small_mesh::UvSphere(0.05f, 4, 8)},
            {"plank", Box(0.06f, 0.025f, 0.0125f)},
            {"pebble", vokra::test::small_mesh::UvSphere(0.03f, 3, 6)},
            {"crate", Box(0.04f, 0.04f, 0.025f)}};
}

// A ball of the pile's size made of about the given number of triangles: a latitude-longitude
// sphere of twice as many segments as rings has 4 x rings^2 of them, less a ring's worth.
std::vector<Shape> MakeBall(size_t triangles) {
    const int rings = std::max(2, static_cast<int>(std::lround(std::sqrt(static_cast<double>(triangles) / 4.0))));
    return {{"ball", vokra::test::small_mesh::UvSphere(0.05f, rings, 2 * rings)}};
}

int32_t Size(const DynamicArray<float>& array) { return static_cast<int32_t>(array.size()); }
int32_t Size(const DynamicArray<int32_t>& array) { return static_cast<int32_t>(array.size()); }

// Appends the mesh, scaled, to the shared arrays; the actor's ranges into them.
protocol::MeshSyncRanges AppendMesh(protocol::MeshSyncData& meshes, const TriangleMesh& mesh, float scale) {
    protocol::MeshSyncRanges ranges;
    ranges.coordinatesRange = {Size(meshes.coordinates), Size(meshes.coordinates) + static_cast<int32_t>(mesh.positions.size())};
    ranges.connectivityRange = {Size(meshes.connectivity),
                                Size(meshes.connectivity) + static_cast<int32_t>(mesh.indices.size())};
    for (const float coordinate : mesh.positions) meshes.coordinates.push_back(coordinate * scale);
    for (const int32_t index : mesh.indices) meshes.connectivity.push_back(index);
    return ranges;
}

// Actors in a pile, each bobbing and turning about the up axis (Z in the default coordinate
// space), out of phase with its neighbours.
class Crowd {
public:
    explicit Crowd(const CrowdOptions& options) {
        const std::vector<Shape> shapes = options.triangles > 0 ? MakeBall(options.triangles) : MakeShapes();
        std::vector<protocol::MeshSyncRanges> shared;
        if (!options.distinct) {
            for (const Shape& shape : shapes) shared.push_back(AppendMesh(_meshes, shape.mesh, 1.0f));
        }
        _side = static_cast<size_t>(std::ceil(std::cbrt(static_cast<double>(options.actors))));
        _debugLines = options.debugLines;
        for (size_t i = 0; i < options.actors; ++i) {
            const Shape& shape = shapes[i % shapes.size()];
            std::string name = shape.name;
            name += ' ';
            name += std::to_string(i);
            _actors.push_back(MakeActor(kFirstCrowdHandle + i, name.c_str()));
            _ranges.push_back(options.distinct
                                  ? AppendMesh(_meshes, shape.mesh, 1.0f + kDistinctScaleStep * static_cast<float>(i))
                                  : shared[i % shapes.size()]);
            _unchangedRanges.emplace_back();
        }
        Move(0);
    }

    void Tick(ScriptedServer& server, uint64_t tick) {
        if (tick == 0) {
            _steps = 0;
            _meshSent = false;
            server.SendWelcome(MakeWelcome({{kCrowdScene, "crowd"}}));
            // The terminal's ls gets the actors by name, without meshes.
            protocol::SceneSyncReply listing = MakeActorsReply(kCrowdScene);
            listing.actors = _actors;
            server.SetRequestedSyncReply(listing);
            return;
        }
        const uint64_t scene = server.GetAutoSyncScene();
        if (scene == 0) {
            _meshSent = false;
            return;
        }
        // A load to hold rather than a simulation to steer: the crowd moves whether or not its
        // scene plays.
        Move(++_steps);
        Push(server, scene, server.GetLastSyncRequest());
    }

private:
    void Move(uint64_t steps) {
        const float centre = 0.5f * static_cast<float>(_side - 1);
        const auto offset = [&](size_t cell) { return kSpacing * (static_cast<float>(cell % _side) - centre); };
        for (size_t i = 0; i < _actors.size(); ++i) {
            const float phase = 0.05f * static_cast<float>(steps) + 0.1f * static_cast<float>(i);
            protocol::ActorSyncData& actor = _actors[i];
            actor.position = {kPileDistance + offset(i), offset(i / _side),
                              offset(i / (_side * _side)) + 0.02f * std::sin(phase)};
            actor.rotation = {0.0f, 0.0f, std::sin(phase / 2.0f), std::cos(phase / 2.0f)};
        }
    }

    // What the client asked for; the meshes go out once per connection, then only ranges that
    // leave them as they were.
    void Push(ScriptedServer& server, uint64_t scene, const protocol::SceneSyncRequest& settings) {
        protocol::SceneSyncReply reply;
        reply.scene = SceneHandle(scene);
        if (settings.syncActors) reply.actors = _actors;
        if (settings.syncActors && settings.syncMeshes) {
            reply.meshVersionCounter = 1;
            reply.meshData = _meshSent ? protocol::MeshSyncData() : _meshes;
            reply.actorMeshRanges = _meshSent ? _unchangedRanges : _ranges;
            _meshSent = true;
        }
        if (settings.syncDebugDraw && _debugLines > 0) reply.debugDraw = MakeSpokes(_steps);
        server.Send(reply);
    }

    // Spokes from points around the pile's centre, each turning about the up axis by the step.
    protocol::DbgDrawData MakeSpokes(uint64_t steps) const {
        protocol::DbgDrawData draw;
        draw.lineVertices.positions.resize(6 * _debugLines);
        draw.lineVertices.colors.resize(8 * _debugLines);
        float* p = draw.lineVertices.positions.data();
        uint8_t* colour = draw.lineVertices.colors.data();
        const float turn = 0.02f * static_cast<float>(steps);
        for (size_t line = 0; line < _debugLines; ++line) {
            const float a = 2.3999632f * static_cast<float>(line);  // the golden angle spreads them
            const float r = 0.5f + 1.5f * static_cast<float>(line % 97) / 97.0f;
            const float y = 2.0f * static_cast<float>(line % 89) / 89.0f - 1.0f;
            const float from[3] = {kPileDistance + r * std::cos(a), y, r * std::sin(a)};
            const float along[3] = {0.1f * std::cos(a + turn), 0.05f, 0.1f * std::sin(a + turn)};
            for (const float v : from) *p++ = v;
            for (int k = 0; k < 3; ++k) *p++ = from[k] + along[k];
            const uint8_t rgba[4] = {255, static_cast<uint8_t>(96 + line % 160), 64, 255};
            for (int point = 0; point < 2; ++point) colour = std::copy_n(rgba, 4, colour);
        }
        return draw;
    }

    DynamicArray<protocol::ActorSyncData> _actors;
    protocol::MeshSyncData _meshes;
    DynamicArray<protocol::MeshSyncRanges> _ranges;
    DynamicArray<protocol::MeshSyncRanges> _unchangedRanges;
    size_t _side = 1;
    size_t _debugLines = 0;
    uint64_t _steps = 0;
    bool _meshSent = false;
};

}  // namespace

bool CrowdFitsOneReply(const CrowdOptions& options) {
    if (options.triangles == 0) return true;
    const size_t copies = options.distinct ? options.actors : 1;
    return options.triangles <= kMaxCrowdTriangles / copies;
}

std::function<void(ScriptedServer& server, uint64_t tick)> MakeCrowdScenario(const CrowdOptions& options) {
    // Built at the first tick: a program that serves another scenario never builds the crowd.
    return [options, crowd = std::shared_ptr<Crowd>()](ScriptedServer& server, uint64_t tick) mutable {
        if (!crowd) crowd = std::make_shared<Crowd>(options);
        crowd->Tick(server, tick);
    };
}

}  // namespace vokra::dbg::test
