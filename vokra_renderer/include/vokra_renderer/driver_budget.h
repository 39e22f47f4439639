#pragma once

#include <cstddef>
#include <cstdint>

#include "vokra_renderer/gltf_for_renderer.h"

namespace vokra_renderer {

// Filament 1.9.25's OpenGL driver takes the handle of every buffer, primitive, uniform block,
// texture and render target from one 2 MiB arena cut into three fixed pools by handle size, and
// it does not check for a full pool: the next creation writes through a null handle and the
// process dies (first in OpenGLDriver::createIndexBufferS, the pool that fills first under
// meshes). Measured on this build by creating objects of one kind in a child process until it
// crashed:
//   small pool (handles up to 16 bytes): index buffers, buffer objects (one per vertex-buffer
//     slot), sampler groups, fences: 8,192 slots, 8,189 free after Engine::create;
//   medium pool (up to 64 bytes): render primitives (one per primitive of every renderable),
//     uniform buffers (one per material instance, a few per view), programs: 10,240 slots;
//   large pool (up to 208 bytes): vertex buffers, textures, render targets: 5,851 slots.
// A count of handles, one number per pool.
struct DriverHandles {
    uint32_t small = 0;
    uint32_t medium = 0;
    uint32_t large = 0;

    DriverHandles& operator+=(const DriverHandles& other);
    DriverHandles& operator-=(const DriverHandles& other);
    // Every pool of this count at or below the other's.
    bool FitsWithin(const DriverHandles& other) const;
    bool operator==(const DriverHandles&) const = default;
};
DriverHandles operator+(DriverHandles a, const DriverHandles& b);

// What the driver holds for each kind of object that a scene creates in numbers.
// A vertex buffer of the given slots, with its index buffer: the mesh buffers of every Mesh.
DriverHandles MeshBuffersCost(uint32_t vertexBufferSlots);
// A renderable's primitives: every Mesh and every instance has one.
DriverHandles RenderableCost(uint32_t primitives);
// A batch of meshes drawn by skinning (MeshBatch): its four vertex-buffer slots and index
// buffer, its one primitive and the uniform block of its bones.
DriverHandles MeshBatchCost();
// A batch of one mesh alone, which has no bones: its primitive, and the buffers its mesh's
// batches share (two vertex-buffer slots and the index buffer), held once for all of them.
DriverHandles SharedMeshBatchCost();
DriverHandles SharedMeshBuffersCost();
// One material instance of a material without samplers.
DriverHandles MaterialInstanceCost();
// The uniform block of a skinned renderable's bones.
DriverHandles BonesCost();
// A glTF asset's first instance as gltfio makes it: the vertex buffer (with a buffer object per
// slot) and index buffer of every primitive of each mesh its scene draws, a primitive for each one
// every node draws, the bones of each skinned node, the material instances (gltfio's materials
// sample textures, so each also holds a sampler group, a small handle) and one texture each.
// Counts past what a pool can hold give UINT32_MAX for that pool.
DriverHandles GltfAssetCost(const gltf::GltfioObjects& objects);

// The pools' sizes, and the part of them that one user may fill: the rest stays for Filament
// itself (programs, per-frame targets and textures of the frame graph, shadow maps, views) and
// for the objects created outside any budget (debug drawing, ground plane, lights, targets).
DriverHandles DriverPoolCapacity();
DriverHandles DefaultDriverBudget();

// Counts what a user has asked of the driver against a limit; an object whose cost does not
// fit is refused before anything reaches the engine. A destroyed object's handles go back to
// their pool only when the driver runs the destruction, after the engine's next flush: until
// the user says the engine has finished its work (Reclaim), they still count.
class DriverBudget {
public:
    explicit DriverBudget(const DriverHandles& limit = DefaultDriverBudget()) : _limit(limit) {}

    bool Fits(const DriverHandles& cost) const;
    // Takes the cost when it fits; false (and nothing taken) otherwise.
    bool TryTake(const DriverHandles& cost);
    // Returns what an earlier TryTake took, once the engine has run the destruction.
    void Give(const DriverHandles& cost);
    // The engine has finished all work so far (Engine::flushAndWait): what was given is free.
    void Reclaim();
    // The engine has run the work queued up to some point (a fence passed): what was given
    // back before it, as Pending read then, is free; what was given since still counts.
    void Reclaim(const DriverHandles& givenBefore);

    // Taken and not yet reclaimed; of that, taken and not given back.
    DriverHandles InUse() const { return _inUse; }
    DriverHandles Held() const;
    const DriverHandles& Pending() const { return _pending; }
    void SetLimit(const DriverHandles& limit) { _limit = limit; }

private:
    DriverHandles _limit;
    DriverHandles _inUse;
    DriverHandles _pending;
};

}  // namespace vokra_renderer
