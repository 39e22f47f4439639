#pragma once

// A simulation server written from the debug protocol's bytes by hand, with none of our message
// layer on its side: it listens on loopback, takes one client, reads its hello and then writes the
// frames the test builds here and reads what the client sends, when the test says so. Each
// builder names the layout it writes.

#include <cstdint>
#include <string>
#include <vector>

#include "net/net_test_support.h"

namespace vokra::dbg::test {

using Bytes = net::test::Bytes;

class RawDebugServer {
public:
    // A receive buffer of that many bytes (0: the system's) lets a server that stops reading
    // fill up after little.
    explicit RawDebugServer(int receiveBufferBytes = 0);

    uint16_t GetPort() const { return _port; }
    // Takes the client and reads its 16-byte hello, whatever its version.
    bool Accept(int timeoutMs);
    bool SendFrame(const Bytes& payload);
    // One frame's payload; false when none came whole within timeoutMs of each wait.
    bool ReadFrame(Bytes& payload, int timeoutMs);
    int GetClientFd() const { return _client.Get(); }

private:
    net::test::Fd _listener;
    net::test::Fd _client;
    uint16_t _port = 0;
};

// The type id a payload starts with: CityHash64 of the type's full name, little-endian.
uint64_t TypeIdOf(const Bytes& payload);
uint64_t TypeIdOf(const char* fullName);

// WelcomeMessage: the scene list (u64 count, each handle as u64; u64 count, each name as u64
// length and bytes), then the coordinate space (the axes as two bytes, six of padding, units per
// metre as a double): here X-forward, Y-left, Z-up, 1 unit a metre.
Bytes WelcomeBytes(const std::vector<std::pair<uint64_t, std::string>>& scenes);
// SceneAddRemove: the scene as u64, its name as u64 length and bytes, wasAdded as one byte.
Bytes SceneAddRemoveBytes(uint64_t scene, const std::string& name, bool wasAdded);

struct RawActor {
    uint64_t handle = 0;
    uint64_t parent = 0;
    std::string name;
    float position[3] = {0.0f, 0.0f, 0.0f};
    bool withMesh = true;
};

// SceneSyncReply with requestId 0 and no error, its actors (each a Rigid actor: type as int32,
// handle and parent as u64, name, position and rotation as fixed arrays with their counts,
// isStatic) and, for those with withMesh, the ranges of one shared cube of half-extent
// halfExtent (8 vertices, 12 triangles) under meshVersion; no debug draw.
Bytes SyncReplyBytes(uint64_t scene, const std::vector<RawActor>& actors, float halfExtent, uint64_t meshVersion);

// The scene a SceneSyncRequest asks about (its payload: type id, requestId, scene), or 0 when
// the payload is no such request.
uint64_t SyncRequestScene(const Bytes& payload);

}  // namespace vokra::dbg::test
