#pragma once

#include <filament/Box.h>
#include <utils/Entity.h>

#include <cstdint>
#include <memory>

#include "vokra_core/utils/span.h"
#include "vokra_renderer/instance_links.h"
#include "vokra_renderer/scene_object.h"
#include "vokra_renderer/shared_span.h"

namespace filament {
class IndexBuffer;
class VertexBuffer;
}  // namespace filament

namespace vokra_renderer {

// A triangle mesh in a scene: one renderable on its root entity over its own buffers, and its
// triangles for picking. A dynamic mesh takes new positions and normals through Update.
// Instances draw the same buffers with their own transform, visibility and material; a mesh
// destroyed before them detaches them, and they draw nothing from then on.
class Mesh final : public SceneObject, public IInstanceable {
public:
    // Flat x, y, z triples of positions and normals and triangle corner indices. Broken input
    // (no positions, a normal count unlike the position count, an index outside the vertices)
    // is an assertion failure; when the callback lets execution continue, a mesh whose data
    // cannot be read safely is not made and the result is null. Names the mesh Mesh<k> from a
    // process-wide counter.
    static std::unique_ptr<Mesh> CreateMesh(filament::Engine* engine, vokra::Span<const float> positions,
                                            vokra::Span<const float> normals, vokra::Span<const int> indices,
                                            std::shared_ptr<MaterialInstance> material, bool dynamic,
                                            bool cullBackFaces);
    // The same from positions and indices that their owners keep: the engine uploads them as
    // they are and picking reads them, so the mesh holds no copy of them, only their owners.
    static std::unique_ptr<Mesh> CreateMesh(filament::Engine* engine, const SharedSpan<float>& positions,
                                            vokra::Span<const float> normals, const SharedSpan<int>& indices,
                                            std::shared_ptr<MaterialInstance> material, bool dynamic,
                                            bool cullBackFaces);
    ~Mesh() override;

    // New positions and normals of the same vertex count: false for a static mesh, or when the
    // counts do not match and the assertion callback lets execution continue.
    bool Update(vokra::Span<const float> positions, vokra::Span<const float> normals);
    bool IsDynamic() const { return _dynamic; }
    uint64_t GetVertexCount() const { return _vertexCount; }
    uint64_t GetIndexCount() const { return _indexCount; }
    // The bounds computed at creation, which every instance receives.
    const filament::Box& GetBounds() const { return _bounds; }

    utils::Entity GetRootEntity() const override { return _root; }
    vokra::Span<const utils::Entity> GetEntities() const override { return {&_root, 1}; }
    // The mesh's own renderable only; the material's culling follows this mesh's flag.
    void SetMaterial(std::shared_ptr<MaterialInstance> material) override;
    IInstanceable* GetInstanceable() override { return this; }
    // The triangles kept for picking.
    const PickGeometry* GetPickGeometry() const override { return _pickGeometry.get(); }

    std::unique_ptr<SceneObject> GetInstance() override;
    int32_t GetInstanceCount() const override { return _instances.Count(); }

private:
    friend class SourceInstance<Mesh>;
    Mesh(filament::Engine* engine, bool dynamic, bool cullBackFaces);
    void BuildRenderable(utils::Entity entity, const std::shared_ptr<MaterialInstance>& material) const;
    void ApplyCulling(MaterialInstance& material) const;

    bool _dynamic = false;
    bool _cullBackFaces = false;
    uint64_t _vertexCount = 0;
    uint64_t _indexCount = 0;
    utils::Entity _root;
    filament::VertexBuffer* _vertexBuffer = nullptr;
    filament::IndexBuffer* _indexBuffer = nullptr;
    filament::Box _bounds;
    std::shared_ptr<MaterialInstance> _meshMaterial;
    std::unique_ptr<PickGeometry> _pickGeometry;
    InstanceLinks<SourceInstance<Mesh>> _instances;
};

// A further renderable of a mesh's buffers; made only by Mesh::GetInstance.
class MeshInstance final : public SourceInstance<Mesh> {
public:
    using SourceInstance::SourceInstance;
};

}  // namespace vokra_renderer
