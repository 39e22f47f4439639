/*
 * Speaks the debug protocol as bytes over one client socket. The builders append fields to a body
 * in wire order, and Payload puts the type id in front; SendFrame then frames the result and
 * writes it to the client that Accept took. In the other direction ReadFrame strips the length,
 * and TypeIdOf and SyncRequestScene read fields at fixed offsets in the payload. Accept has to
 * succeed before frames can pass.
 */
#include "support/raw_debug_server.h"

#include <sys/socket.h>

#include <cstring>

#include "vazoreva/type_id.h"

namespace vokra::dbg::test {
namespace {

using net::test::Concat;

void Put(Bytes& out, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Every number travels little-endian, as this machine holds it.
template <typename T>
void Put(Bytes& out, T value) {
    // The template argument fixes the width on the wire: Put<uint8_t>(body, 1) writes one byte,
    // where a deduced int would write four.
    Put(out, &value, sizeof(value));
}

void PutText(Bytes& out, const std::string& text) {
    Put<uint64_t>(out, text.size());
    Put(out, text.data(), text.size());
}

// The count is in elements, not bytes: three floats take 8 + 12 = 20 bytes.
template <typename T>
void PutArray(Bytes& out, const std::vector<T>& values) {
    Put<uint64_t>(out, values.size());
    Put(out, values.data(), values.size() * sizeof(T));
}

Bytes Payload(const char* typeName, const Bytes& body) {
    Bytes payload;
    Put<uint64_t>(payload, TypeIdOf(typeName));
    return Concat({payload, body});
}

// A cube of half-extent h: vertex i has the signs of bits 0, 1 and 2; outward triangles.
const std::vector<int32_t> kCubeTriangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// The order has to match kCubeTriangles. Vertex 5 is binary 101, so its x and z are h and its y is
// -h.
std::vector<float> CubeVertices(float h) {
    std::vector<float> positions;
    for (int i = 0; i < 8; ++i) {
        for (int axis = 0; axis < 3; ++axis) positions.push_back((i >> axis) & 1 ? h : -h);
    }
    return positions;
}

}  // namespace

RawDebugServer::RawDebugServer(int receiveBufferBytes) {
    _listener = net::test::ListenRaw(_port);
    // Accepted connections take the listener's buffer size.
    if (receiveBufferBytes > 0) {
        // Set before Accept is called, as the system can complete a connection ahead of that call.
        setsockopt(_listener.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
    }
}

bool RawDebugServer::Accept(int timeoutMs) {
    _client = net::test::AcceptRaw(_listener.Get(), timeoutMs);
    Bytes hello;
    // The chain stops at the first failure, so memcmp runs only on a hello that was read. Just its
    // first four bytes are compared.
    return _client.IsOpen() && net::test::ReadRaw(_client.Get(), 16, hello, timeoutMs) &&
           std::memcmp(hello.data(), "VCNT", 4) == 0;
}

bool RawDebugServer::SendFrame(const Bytes& payload) {
    return net::test::WriteRaw(_client.Get(), net::test::Frame(payload));
}

bool RawDebugServer::ReadFrame(Bytes& payload, int timeoutMs) {
    Bytes length;
    if (!net::test::ReadRaw(_client.Get(), 4, length, timeoutMs)) return false;
    // The length is big-endian, unlike the numbers in a payload: 00 00 01 02 is 258. The casts
    // keep a high first byte from overflowing int.
    const uint32_t size = (uint32_t{length[0]} << 24) | (uint32_t{length[1]} << 16) | (uint32_t{length[2]} << 8) | length[3];
    payload.clear();
    // A frame of length 0 is whole already and leaves payload empty.
    return size == 0 || net::test::ReadRaw(_client.Get(), size, payload, timeoutMs);
}

uint64_t TypeIdOf(const char* fullName) { return VAzoreva::ComputeTypeId(fullName); }

uint64_t TypeIdOf(const Bytes& payload) {
    uint64_t id = 0;
    if (payload.size() >= sizeof(id)) std::memcpy(&id, payload.data(), sizeof(id));
    return id;
}

// One scene named "ab" makes 58 bytes: 8 of type id, 16 for the handles, 18 for the names and 16
// for the coordinate space.
Bytes WelcomeBytes(const std::vector<std::pair<uint64_t, std::string>>& scenes) {
    Bytes body;
    Put<uint64_t>(body, scenes.size());
    for (const auto& scene : scenes) Put<uint64_t>(body, scene.first);
    Put<uint64_t>(body, scenes.size());
    for (const auto& scene : scenes) PutText(body, scene.second);
    // FLU is axes value 140.
    Put(body, Bytes{0x8c, 0x00, 0, 0, 0, 0, 0, 0}.data(), 8);
    Put<double>(body, 1.0);
    return Payload("vokra::dbg::protocol::WelcomeMessage", body);
}

Bytes SceneAddRemoveBytes(uint64_t scene, const std::string& name, bool wasAdded) {
    Bytes body;
    Put<uint64_t>(body, scene);
    PutText(body, name);
    Put<uint8_t>(body, wasAdded ? 1 : 0);
    return Payload("vokra::dbg::protocol::SceneAddRemove", body);
}

Bytes SyncReplyBytes(uint64_t scene, const std::vector<RawActor>& actors, float halfExtent, uint64_t meshVersion) {
    Bytes body;
    Put<uint64_t>(body, 0);      // requestId
    Put<uint64_t>(body, scene);
    PutText(body, "");           // error
    Put<uint8_t>(body, 1);       // actors present
    Put<uint64_t>(body, actors.size());
    for (const RawActor& actor : actors) {
        Put<int32_t>(body, 1);   // Rigid
        Put<uint64_t>(body, actor.handle);
        Put<uint64_t>(body, actor.parent);
        PutText(body, actor.name);
        PutArray(body, std::vector<float>(actor.position, actor.position + 3));
        PutArray(body, std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f});
        Put<uint8_t>(body, 0);   // isStatic
    }
    Put<uint8_t>(body, 1);       // meshData present
    PutArray(body, CubeVertices(halfExtent));
    PutArray(body, kCubeTriangles);
    Put<uint8_t>(body, 1);       // actorMeshRanges present: [first, end) of coordinates, then of indices
    Put<uint64_t>(body, actors.size());
    // One entry an actor, in the same order as the actors above. With a mesh the bounds are 0, 24,
    // 0, 36, for 8 vertices of 3 floats and 12 triangles of 3 indices; without one they are four
    // zeros, two empty ranges.
    for (const RawActor& actor : actors) {
        const int32_t coordinates = actor.withMesh ? 24 : 0;
        const int32_t indices = actor.withMesh ? static_cast<int32_t>(kCubeTriangles.size()) : 0;
        for (const int32_t bound : {0, coordinates, 0, indices}) Put<int32_t>(body, bound);
    }
    Put<uint64_t>(body, meshVersion);
    Put<uint8_t>(body, 0);       // no debug draw
    return Payload("vokra::dbg::protocol::SceneSyncReply", body);
}

uint64_t SyncRequestScene(const Bytes& payload) {
    // 24 bytes hold the type id, requestId and scene, so the read at offset 16 stays inside. A
    // request for scene 0 gives the same result as no request.
    if (payload.size() < 24 || TypeIdOf(payload) != TypeIdOf("vokra::dbg::protocol::SceneSyncRequest")) return 0;
    uint64_t scene = 0;
    std::memcpy(&scene, payload.data() + 16, sizeof(scene));
    return scene;
}

}  // namespace vokra::dbg::test
