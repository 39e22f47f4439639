#pragma once

#include <filament/Box.h>
#include <math/vec3.h>
#include <utils/Entity.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vokra_core/utils/span.h"
#include "vokra_renderer/instance_links.h"
#include "vokra_renderer/scene_object.h"

namespace filament {
class IndexBuffer;
class VertexBuffer;
}  // namespace filament

namespace vokra_renderer {

// Indexed line segments with a caller-given material: one LINES renderable on the root entity
// over buffers the object owns, never culled and without shadows. A dynamic mesh takes new
// positions of the same count through Update. Instances draw the same buffers; a mesh destroyed
// before them detaches them, and they draw nothing from then on.
class LineSegmentMesh final : public SceneObject, public IInstanceable {
public:
    // x, y, z triples and two vertex indices per segment. No positions, a null engine or
    // material, or an index outside the vertices is an assertion failure and gives null; a
    // trailing partial triple or an odd index count is an assertion failure after which the mesh
    // is made from what was given. Named LineSegmentMesh<k> from a process-wide counter.
    static std::unique_ptr<LineSegmentMesh> CreateLineSegmentMesh(filament::Engine* engine,
                                                                  vokra::Span<const float> positions,
                                                                  vokra::Span<const int> indices,
                                                                  std::shared_ptr<MaterialInstance> material,
                                                                  bool dynamic);
    ~LineSegmentMesh() override;

    // False for a static mesh, or after the assertion on a vertex count unlike the mesh's.
    bool Update(vokra::Span<const float> positions);
    bool IsDynamic() const { return _dynamic; }
    uint64_t GetVertexCount() const { return _vertexCount; }
    uint64_t GetIndexCount() const { return _indexCount; }
    // The bounds computed at creation, which every instance receives.
    const filament::Box& GetBounds() const { return _bounds; }

    utils::Entity GetRootEntity() const override { return _root; }
    vokra::Span<const utils::Entity> GetEntities() const override { return {&_root, 1}; }
    // The mesh's own renderable only; instances keep theirs.
    void SetMaterial(std::shared_ptr<MaterialInstance> material) override;
    IInstanceable* GetInstanceable() override { return this; }

    std::unique_ptr<SceneObject> GetInstance() override;
    int32_t GetInstanceCount() const override { return _instances.Count(); }

private:
    friend class SourceInstance<LineSegmentMesh>;
    LineSegmentMesh(filament::Engine* engine, bool dynamic);
    void BuildRenderable(utils::Entity entity, const filament::Box& bounds) const;

    bool _dynamic = false;
    uint64_t _vertexCount = 0;
    uint64_t _indexCount = 0;
    utils::Entity _root;
    filament::VertexBuffer* _vertexBuffer = nullptr;
    filament::IndexBuffer* _indexBuffer = nullptr;
    filament::Box _bounds;
    std::shared_ptr<MaterialInstance> _lineMaterial;
    std::vector<filament::math::float3> _positions;
    InstanceLinks<SourceInstance<LineSegmentMesh>> _instances;
};

// A further renderable of a line-segment mesh's buffers; made only by GetInstance.
class LineSegmentMeshInstance final : public SourceInstance<LineSegmentMesh> {
public:
    using SourceInstance::SourceInstance;
};

}  // namespace vokra_renderer
