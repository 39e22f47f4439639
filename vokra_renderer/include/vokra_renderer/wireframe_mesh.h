#pragma once

#include <filament/Box.h>
#include <math/vec3.h>
#include <math/vec4.h>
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

// The edges of a triangle mesh. Every triangle corner is a vertex of its own carrying its
// barycentric coordinate, so the wire material can shade the edges; the same triangles are
// drawn twice, first with the depth material (primitive 0), then with the wire material
// (primitive 1). A dynamic mesh takes new positions and normals through Update and new
// topology through UpdateGeometry; instances follow both. A mesh destroyed before its instances
// detaches them, and they draw nothing from then on.
class WireframeMesh final : public SceneObject, public IInstanceable {
public:
    // x, y, z triples of positions and normals and three vertex indices per triangle. No
    // positions, a null engine or material, fewer normals than vertices or an index outside the
    // vertices is an assertion failure and gives null; a trailing partial triple, normals of
    // another size or an index count that is not a multiple of 3 is an assertion failure after
    // which the mesh is made from what was given. Named WireframeMesh<k> from a process-wide
    // counter.
    static std::unique_ptr<WireframeMesh> CreateWireframeMesh(filament::Engine* engine,
                                                              vokra::Span<const float> positions,
                                                              vokra::Span<const float> normals,
                                                              vokra::Span<const int> indices,
                                                              std::shared_ptr<MaterialInstance> wireMaterial,
                                                              std::shared_ptr<MaterialInstance> depthMaterial,
                                                              bool cullBackFaces, bool shadows, bool dynamic);
    ~WireframeMesh() override;

    // New topology for a dynamic mesh: false with a Warning record for a static one, with an
    // Error record for empty input, and after an assertion failure for fewer normals than
    // vertices or an index outside them; nothing changes then.
    bool UpdateGeometry(vokra::Span<const float> positions, vokra::Span<const float> normals,
                        vokra::Span<const int> indices);
    // New positions and normals of the vertices the corners name: false for a static mesh, and
    // after an assertion failure when normals and positions differ in size or do not cover every
    // corner's vertex.
    bool Update(vokra::Span<const float> positions, vokra::Span<const float> normals);
    // The wire material's "color".
    void SetColor(const filament::math::float4& color);

    bool IsDynamic() const { return _dynamic; }
    uint64_t GetVertexCount() const { return _vertexCount; }
    uint64_t GetIndexCount() const { return _indexCount; }
    const filament::Box& GetBounds() const { return _bounds; }
    const std::shared_ptr<MaterialInstance>& GetWireMaterial() const { return _wireMaterial; }
    const std::shared_ptr<MaterialInstance>& GetDepthMaterial() const { return _depthMaterial; }

    utils::Entity GetRootEntity() const override { return _root; }
    vokra::Span<const utils::Entity> GetEntities() const override { return {&_root, 1}; }
    // The mesh keeps its two materials: a Warning record, nothing else.
    void SetMaterial(std::shared_ptr<MaterialInstance> material) override;
    IInstanceable* GetInstanceable() override { return this; }

    std::unique_ptr<SceneObject> GetInstance() override;
    int32_t GetInstanceCount() const override { return _instances.Count(); }

private:
    friend class SourceInstance<WireframeMesh>;
    WireframeMesh(filament::Engine* engine, bool shadows, bool dynamic);
    void BuildRenderable(utils::Entity entity) const;
    void HoldCorners(vokra::Span<const int> indices);
    // The root's and every instance's renderable.
    template <typename Fn>
    void ForEachRenderable(Fn&& fn) const;

    uint64_t _vertexCount = 0;
    uint64_t _indexCount = 0;
    utils::Entity _root;
    filament::VertexBuffer* _vertexBuffer = nullptr;
    filament::IndexBuffer* _indexBuffer = nullptr;
    std::shared_ptr<MaterialInstance> _depthMaterial;
    std::shared_ptr<MaterialInstance> _wireMaterial;
    filament::Box _bounds;
    bool _shadows = false;
    bool _dynamic = false;
    InstanceLinks<SourceInstance<WireframeMesh>> _instances;
    std::vector<int> _corners;
    // Vertices the corners need in Update: the largest corner index plus one.
    uint64_t _cornerVertexSpan = 0;
};

// A further renderable of a wireframe mesh's buffers; made only by GetInstance.
class WireframeMeshInstance final : public SourceInstance<WireframeMesh> {
public:
    using SourceInstance::SourceInstance;
};

}  // namespace vokra_renderer
