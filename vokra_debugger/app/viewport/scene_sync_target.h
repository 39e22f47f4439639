#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "viewport/render_settings.h"
#include "vokra_core/utils/span.h"
#include "vokra_debugger/protocol_data.h"

namespace vokra::dbg {

// What keeps a mesh's positions, indices and normals alive and unchanged past the call that
// hands them over, when their owner lets the viewport share them (the debug client's cache
// does): the viewport then keeps them instead of copying, builds from them later, outside the
// caller's lock, and uploads them as they are. A null owner: that array is valid during the
// call only.
struct MeshOwners {
    std::shared_ptr<const void> positions;
    std::shared_ptr<const void> indices;
    std::shared_ptr<const void> normals;
    bool Keep() const { return positions != nullptr && indices != nullptr; }
};

// What the scene-data synchronisation asks of the viewport: mesh objects addressed by id (0
// names none and is refused), their poses, visibility and deformation, and the debug geometry.
// Everything is in the simulation's own units and axes.
class SceneSyncTarget {
public:
    virtual ~SceneSyncTarget() = default;

    // Counts are numbers of floats; normals may be absent (count 0). 0 when the data is refused.
    // Meshes of one mesh key (not 0) are the same data: what is built from it may be shared.
    virtual int32_t AddMesh(const float* positions, size_t positionCount, const float* normals, size_t normalCount,
                            const ObjectTransform& transform, Span<const int32_t> indices, Rgba8 color, bool movable,
                            bool dynamic, uint64_t meshKey = 0, const MeshOwners& owners = {}) = 0;
    virtual void SetObjectTransform(int32_t id, const ObjectTransform& transform) = 0;
    virtual void SetObjectVisible(int32_t id, bool visible) = 0;
    virtual void UpdateMeshGeometry(int32_t id, const float* positions, size_t positionCount, const float* normals,
                                    size_t normalCount) = 0;
    virtual void RemoveObject(int32_t id) = 0;
    // The object is held but the viewport cannot draw it (its budget is spent).
    virtual bool IsObjectNotDrawn(int32_t id) const { return false; }
    // The server's debug lines and spheres as the debug client checked them.
    virtual void SetDebugDraw(const protocol::DbgDrawData& draw) = 0;
};

}  // namespace vokra::dbg
