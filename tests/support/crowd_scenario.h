#pragma once

// The test server's `crowd` scenario: a scene of many moving rigid actors, for trying by hand
// and in tests how the debugger holds a large simulation. The actors either share a handful of
// box and sphere meshes (as a pile of identical bodies does) or each bring a mesh of its own
// (as cloth and soft bodies do). With a triangle count every actor is a ball of about that many
// triangles instead, the scanned or finely tessellated body that one reply carries millions of.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vokra::dbg::test {

class ScriptedServer;

// One frame carries every actor's mesh at once: a hundred thousand distinct meshes with their
// actors fill about 50 MB of the protocol's 64 MiB.
constexpr size_t kMaxCrowdActors = 100000;
constexpr size_t kDefaultCrowdActors = 20000;
constexpr uint64_t kCrowdScene = 1;
// The first actor's handle; the others follow one by one.
constexpr uint64_t kFirstCrowdHandle = 100;

// The triangles one reply may carry: about 18 bytes each (a ball has half as many vertices as
// triangles), so three million stay inside the protocol's 64 MiB frame with the actors.
constexpr size_t kMaxCrowdTriangles = 3000000;

// Debug lines one reply may carry: 28 bytes each, a million fill 28 MB of the frame.
constexpr size_t kMaxCrowdDebugLines = 1000000;
// With debug lines the crowd replies this often, each reply with the lines moved on.
constexpr double kCrowdDebugRepliesPerSecond = 20.0;

struct CrowdOptions {
    size_t actors = kDefaultCrowdActors;
    bool distinct = false;
    // Each actor's mesh is a ball of about this many triangles; 0 keeps the handful of shapes.
    size_t triangles = 0;
    // Debug lines in every reply, spokes around the pile that turn a little from one reply to
    // the next, as a solver's contact normals or forces change with every step; 0 sends none.
    size_t debugLines = 0;
};

// Whether one reply of the crowd fits: distinct balls each count, shared ones once.
bool CrowdFitsOneReply(const CrowdOptions& options);

// What the scenario does once per tick (ticks count from 0 with every client that arrives):
// welcome, then every actor's pose, the meshes going out once per connection.
std::function<void(ScriptedServer& server, uint64_t tick)> MakeCrowdScenario(const CrowdOptions& options);

}  // namespace vokra::dbg::test
