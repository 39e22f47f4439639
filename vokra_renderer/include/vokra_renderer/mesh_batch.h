#pragma once

#include <filament/Box.h>
#include <filament/RenderableManager.h>
#include <math/quat.h>
#include <math/vec3.h>
#include <utils/Entity.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vokra_core/utils/span.h"
#include "vokra_renderer/batch_geometry.h"
#include "vokra_renderer/scene_object.h"

namespace filament {
class IndexBuffer;
class VertexBuffer;
}  // namespace filament

namespace vokra_renderer {

// Many rigid meshes drawn as one renderable with one material: each part is bound to a bone of
// its own, so a part moves by its bone alone, and the engine sees one primitive, one vertex
// buffer and one index buffer however many parts there are. This Filament has no instancing;
// its skinning of up to 255 bones is what lets one draw call place many bodies.
//
// Parts are added, removed, posed and hidden at any time; Commit hands the engine what changed
// since the last one: the packed vertices from the first that changed when parts came or went,
// the indices when parts came, went or hid (a hidden part is left out of them) and when a
// see-through batch's parts changed their order along the view, the bones and bounds when parts
// moved. The packed vertices and indices stay on the CPU, one copy the engine reads as it is, so
// that a change writes only what it changes and a new part's form is written into it directly.
//
// What the batches have in common is here; the packing of many parts, and the batch of one
// large mesh that CreateShared makes, each live in a class of their own.
class MeshBatch : public SceneObject {
public:
    static constexpr uint32_t kMaxParts = 255;

    static std::unique_ptr<MeshBatch> Create(filament::Engine* engine, std::shared_ptr<MaterialInstance> material);
    // A batch of the one geometry, its only part, drawn from buffers that every such batch of
    // that geometry shares (each keeps its own renderable, pose, visibility and material): a
    // mesh too large to pack beside others is packed and uploaded once however many show it.
    static std::unique_ptr<MeshBatch> CreateShared(filament::Engine* engine,
                                                   std::shared_ptr<MaterialInstance> material,
                                                   std::shared_ptr<const BatchGeometry> geometry);
    ~MeshBatch() override;

    // The slot of the new part, or -1 when every slot is taken or the geometry is null (or,
    // for a shared batch, not its geometry).
    int32_t AddPart(std::shared_ptr<const BatchGeometry> geometry);
    void RemovePart(int32_t part);
    void SetPartPose(int32_t part, const filament::math::quatf& rotation, const filament::math::float3& translation);
    void SetPartVisible(int32_t part, bool visible);

    uint32_t GetPartCount() const { return _partCount; }
    // The vertices and indices a part draws: its own counts once written (at Commit), before
    // that what its geometry expects; 0 for a slot without a part.
    uint64_t GetPartVertexCount(int32_t part) const;
    uint64_t GetPartIndexCount(int32_t part) const;
    // The parts' packed positions and indices (each moved to where its part's vertices lie) as
    // the engine was last given them, part after part; empty for a shared batch.
    virtual vokra::Span<const filament::math::float3> GetPackedPositions() const { return {}; }
    virtual vokra::Span<const uint32_t> GetPackedIndices() const { return {}; }
    // What the part draws; null for a slot without a part.
    const BatchGeometry* GetPartGeometry(int32_t part) const;
    bool IsFull() const { return _partCount == _parts.size(); }
    virtual bool SharesGeometry() const = 0;
    // The vertex buffer the batch draws from: one for every shared batch of one geometry.
    const filament::VertexBuffer* GetVertexBuffer() const { return _vertexBuffer; }
    // Vertices of all parts, hidden ones included: what the buffers hold after the next Commit.
    uint64_t GetVertexCount() const { return _vertexCount; }
    // What the buffers and the primitive held at the last Commit.
    uint64_t GetDrawnVertexCount() const { return _drawnVertexCount; }
    uint64_t GetDrawnIndexCount() const { return _drawnIndexCount; }
    // The slots of the visible parts in the order their indices were drawn at the last Commit.
    vokra::Span<const uint8_t> GetDrawnOrder() const { return {_drawOrder.data(), _drawOrderCount}; }
    // Whether anything waits for Commit, and whether that Commit sets the bones: the engine then
    // copies the batch's whole bone block (255 bones) into the frame's command stream. A shared
    // batch has no bones.
    bool IsDirty() const { return _geometryDirty || _indicesDirty || _posesDirty || _orderDirty; }
    bool NeedsBones() const { return _posesDirty && _boneCount > 0; }
    // The union of the visible parts' posed bounds, in the batch's own space; empty when no part
    // is visible. Current after Commit.
    bool HasBounds() const { return _hasBounds; }
    const filament::math::float3& GetBoundsMin() const { return _boundsMin; }
    const filament::math::float3& GetBoundsMax() const { return _boundsMax; }

    // Where the batch is seen from, in its own space. A see-through batch (its material blends)
    // draws its visible parts from the farthest to the nearest along the view, as the engine
    // orders see-through renderables: each part writes depth, so a near part drawn first would
    // hide the far one behind it. Commit then uploads the indices again when the order changed,
    // by the view or by the poses; an opaque batch keeps its parts in slot order.
    void SetViewDepth(const filament::math::float3& eye, const filament::math::float3& forward);

    void Commit();
    // The CPU's share of Commit alone: the parts that came are written into the packed arrays
    // and the ones that went closed over, and nothing is handed to the engine. For a batch whose
    // Commit must wait, so that the work of laying its parts out is done when they come.
    virtual void Pack() {}

    // Where a ray in the batch's own space first meets the triangles of a visible part, in the
    // pose last set (which the drawing reaches with a later Commit), and that part's slot; the
    // distance counts in lengths of the direction.
    struct RayHit {
        float distance = 0.0f;
        int32_t part = -1;
    };
    std::optional<RayHit> IntersectRay(const filament::math::float3& origin,
                                       const filament::math::float3& direction) const;
    // Whether the slot holds a part.
    bool HasPart(int32_t part) const;

    utils::Entity GetRootEntity() const override { return _entities[0]; }
    vokra::Span<const utils::Entity> GetEntities() const override { return {_entities.data(), _entityCount}; }
    void SetMaterial(std::shared_ptr<MaterialInstance> material) override;
    IInstanceable* GetInstanceable() override { return nullptr; }

protected:
    // A part as its user placed it, and the vertices and indices it draws: what its geometry
    // expects until the part is written into the buffers, then its own.
    struct Part {
        std::shared_ptr<const BatchGeometry> geometry;
        filament::math::quatf rotation = {1.0f, 0.0f, 0.0f, 0.0f};
        filament::math::float3 translation = {0.0f, 0.0f, 0.0f};
        bool visible = true;
        uint64_t vertexCount = 0;
        uint64_t indexCount = 0;
    };
    // Slots of the visible parts in the order their indices are drawn.
    using DrawOrder = std::array<uint8_t, kMaxParts>;

    // A batch of up to partLimit parts whose renderable is skinned by boneCount bones, or placed
    // by its transform with none; engine and material are not null.
    MeshBatch(filament::Engine* engine, std::shared_ptr<MaterialInstance> material, uint32_t partLimit,
              uint32_t boneCount);
    // The renderable, drawing nothing yet from the buffers it is to draw from, made as soon as
    // they are so that visibility and material apply at once.
    void BuildRenderable();
    // The renderable under a root entity that carries the batch's transform, so that the
    // renderable's own transform is free to place a part.
    void PlaceUnderRoot();
    // The renderable and the root before the buffers they draw from: each batch's destructor
    // calls this first.
    void DestroyEntities();

    // A part came into the slot or left it.
    virtual void OnPartChanged(int32_t /*slot*/) {}
    // Whether a part of the geometry may come.
    virtual bool Takes(const BatchGeometry& /*geometry*/) const { return true; }
    // Hands the engine what changed of the vertices, the indices and their order, if anything did.
    virtual void CommitDrawing() = 0;
    // Hands the engine the parts' poses and the bounds, which changed.
    virtual void CommitPoses() = 0;

    // The renderable draws the first indexCount indices, which are the parts' in order.
    void DrawIndices(uint64_t indexCount, const DrawOrder& order, uint32_t orderCount);
    void SetRenderableBounds(const filament::Box& box);
    void UniteVisibleBounds();

    utils::Entity _entity;  // the renderable
    std::shared_ptr<MaterialInstance> _batchMaterial;
    std::vector<Part> _parts;
    uint32_t _partCount = 0;
    uint64_t _vertexCount = 0;
    uint64_t _drawnVertexCount = 0;
    uint64_t _drawnIndexCount = 0;
    // What the renderable draws from: the batch's own buffers or the ones it shares.
    filament::VertexBuffer* _vertexBuffer = nullptr;
    filament::IndexBuffer* _indexBuffer = nullptr;
    bool _geometryDirty = false;
    bool _indicesDirty = false;
    bool _posesDirty = false;
    bool _orderDirty = false;
    bool _sortsParts = false;
    bool _hasView = false;
    filament::math::float3 _viewPoint = {0.0f, 0.0f, 0.0f};
    filament::math::float3 _viewDirection = {0.0f, 0.0f, -1.0f};
    DrawOrder _drawOrder = {};
    uint32_t _drawOrderCount = 0;

private:
    // Entities: the root first.
    std::array<utils::Entity, 2> _entities;
    size_t _entityCount = 1;
    uint32_t _boneCount = 0;
    bool _hasBounds = false;
    filament::math::float3 _boundsMin = {0.0f, 0.0f, 0.0f};
    filament::math::float3 _boundsMax = {0.0f, 0.0f, 0.0f};
};

}  // namespace vokra_renderer
