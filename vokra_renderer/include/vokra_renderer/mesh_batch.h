#pragma once

#include <filament/Box.h>
#include <filament/RenderableManager.h>
#include <math/quat.h>
#include <math/vec3.h>
#include <math/vec4.h>
#include <utils/Entity.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"
#include "vokra_renderer/scene_object.h"
#include "vokra_renderer/shared_span.h"

namespace filament {
class IndexBuffer;
class VertexBuffer;
}  // namespace filament

namespace vokra_renderer {

struct PackedParts;
struct SharedBatchBuffers;

// Room in a batch's packed buffers for one part's drawn form: positions and tangent frames of
// the vertices, and the indices, each of which addresses the batch's vertices from first on.
struct BatchRoom {
    filament::math::float3* positions = nullptr;
    filament::math::short4* tangents = nullptr;
    uint32_t* indices = nullptr;
    uint32_t first = 0;
};

// A mesh's drawn form made where it is drawn: written by each part that shows it straight into
// the part's room in its batch, from the mesh as it arrived, which it keeps (and picking reads).
// A mesh that one part shows then has no layout of its own that is made and copied again.
class BatchLayout {
public:
    virtual ~BatchLayout() = default;
    // The vertices the form is expected to take, which chooses a batch with room for it, and the
    // most it can take, which is the room it is given.
    virtual size_t ExpectedVertexCount() const = 0;
    virtual size_t MaxVertexCount() const = 0;
    virtual size_t IndexCount() const = 0;
    // Writes at most MaxVertexCount vertices and exactly IndexCount indices; the vertices written.
    virtual size_t Write(const BatchRoom& room) const = 0;
    // The mesh's triangles in its own space, as kept.
    virtual SharedSpan<float> Positions() const = 0;
    virtual SharedSpan<int> Indices() const = 0;
};

// The drawn form of one rigid mesh in the mesh's own space, with its bounds: held as positions,
// tangent frames and 32-bit indices, or written into each part's room by its layout. Shared by
// every part that draws the same mesh, and never changed once made, but for the pick tree.
struct BatchGeometry {
    vokra::DynamicArray<float> positions;  // x, y, z per vertex
    std::vector<filament::math::short4> tangents;
    vokra::DynamicArray<int> indices;
    // Set when the form is written where it is drawn; the arrays above are then empty.
    std::shared_ptr<const BatchLayout> layout;
    filament::Box bounds;
    // Made on the engine's thread by the first pick ray that reaches a part drawing this mesh,
    // once for all of them: meshes that are never picked keep no second copy of their triangles.
    mutable std::shared_ptr<const PickGeometry> pick;
    // The buffers of the batches that draw this mesh alone, while one holds them: made on the
    // engine's thread by the first of them, from these arrays without a copy, so that a large
    // mesh shown by many actors is uploaded once.
    mutable std::weak_ptr<SharedBatchBuffers> buffers;

    // For a written form the expected count: a part's own count is known once it is written.
    size_t VertexCount() const { return layout != nullptr ? layout->ExpectedVertexCount() : positions.size() / 3; }
    size_t IndexCount() const { return layout != nullptr ? layout->IndexCount() : indices.size(); }
    bool HasSharedBuffers() const { return !buffers.expired(); }
};

// Takes over positions and indices (x, y, z triples; whole triangles inside the vertices) and
// builds the tangent frames from the normals, one per position; null when the data cannot be
// read safely.
std::shared_ptr<const BatchGeometry> MakeBatchGeometry(vokra::DynamicArray<float>&& positions,
                                                       vokra::Span<const float> normals,
                                                       vokra::DynamicArray<int>&& indices);
// A form written by the layout, with the bounds of what it writes; null without a layout.
std::shared_ptr<const BatchGeometry> MakeWrittenBatchGeometry(std::shared_ptr<const BatchLayout> layout,
                                                              const filament::Box& bounds);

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
class MeshBatch final : public SceneObject {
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
    vokra::Span<const filament::math::float3> GetPackedPositions() const;
    vokra::Span<const uint32_t> GetPackedIndices() const;
    // What the part draws; null for a slot without a part.
    const BatchGeometry* GetPartGeometry(int32_t part) const;
    bool IsFull() const { return _partCount == (SharesGeometry() ? 1 : kMaxParts); }
    bool SharesGeometry() const { return _shared != nullptr; }
    // The vertex buffer the batch draws from: one for every shared batch of one geometry.
    const filament::VertexBuffer* GetVertexBuffer() const;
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
    bool NeedsBones() const { return _posesDirty && _shared == nullptr; }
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
    void Pack();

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

private:
    struct Part {
        std::shared_ptr<const BatchGeometry> geometry;
        filament::math::quatf rotation = {1.0f, 0.0f, 0.0f, 0.0f};
        filament::math::float3 translation = {0.0f, 0.0f, 0.0f};
        bool visible = true;
        // Where the part lies in the packed arrays once written, and what it takes there.
        bool written = false;
        uint32_t firstVertex = 0;
        uint32_t vertexCount = 0;
        uint64_t firstIndex = 0;
        uint32_t indexCount = 0;
    };

    MeshBatch(filament::Engine* engine, std::shared_ptr<MaterialInstance> material);
    // Slots of the visible parts in the order their indices are drawn.
    using DrawOrder = std::array<uint8_t, kMaxParts>;

    static std::unique_ptr<MeshBatch> Make(filament::Engine* engine, std::shared_ptr<MaterialInstance> material,
                                           std::shared_ptr<const BatchGeometry> shared);
    void DrawShared();
    uint32_t FillDrawOrder(DrawOrder& order) const;
    uint64_t IndexCountOf(const DrawOrder& order, uint32_t count) const;
    bool EnsureCapacity(uint64_t vertices, uint64_t indices);
    void PackParts();
    void UploadVertices(uint64_t from);
    void UploadIndices(const DrawOrder& order, uint32_t count);
    void UniteVisibleBounds();
    void UploadBones();
    void PlaceShared();

    // The renderable. A shared batch places its one part by the renderable's own transform, under
    // a root entity that carries the batch's, so it needs no bones: the vertex shader skips the
    // skinning, and a pose sets one transform, not a bone block. Entities: the root first.
    utils::Entity _entity;
    std::array<utils::Entity, 2> _entities;
    size_t _entityCount = 1;
    std::shared_ptr<MaterialInstance> _batchMaterial;
    std::array<Part, kMaxParts> _parts;
    uint32_t _partCount = 0;
    uint64_t _vertexCount = 0;
    uint64_t _vertexCapacity = 0;
    uint64_t _indexCapacity = 0;
    uint64_t _drawnVertexCount = 0;
    uint64_t _drawnIndexCount = 0;
    filament::VertexBuffer* _vertexBuffer = nullptr;
    filament::IndexBuffer* _indexBuffer = nullptr;
    // Every part's vertices and indices as the engine was last given them; null for a shared
    // batch. The first vertex whose packed value the engine has not been given yet.
    std::shared_ptr<PackedParts> _packed;
    uint64_t _firstChangedVertex = UINT64_MAX;
    uint64_t _packedIndexCount = 0;
    // Set for a shared batch, whose buffers above are then the shared ones, not its own.
    std::shared_ptr<SharedBatchBuffers> _shared;
    std::shared_ptr<const BatchGeometry> _sharedGeometry;
    bool _geometryDirty = false;
    bool _packDirty = false;
    bool _indicesDirty = false;
    bool _posesDirty = false;
    bool _orderDirty = false;
    bool _sortsParts = false;
    bool _hasView = false;
    filament::math::float3 _viewPoint = {0.0f, 0.0f, 0.0f};
    filament::math::float3 _viewDirection = {0.0f, 0.0f, -1.0f};
    DrawOrder _drawOrder = {};
    uint32_t _drawOrderCount = 0;
    bool _hasBounds = false;
    filament::math::float3 _boundsMin = {0.0f, 0.0f, 0.0f};
    filament::math::float3 _boundsMax = {0.0f, 0.0f, 0.0f};
};

}  // namespace vokra_renderer
