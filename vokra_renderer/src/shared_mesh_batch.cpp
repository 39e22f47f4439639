#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/TransformManager.h>
#include <filament/VertexBuffer.h>
#include <math/mat3.h>
#include <math/mat4.h>

#include <algorithm>

#include "engine_upload.h"
#include "mesh_batch_detail.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/posed_box.h"

namespace vokra_renderer {

// One geometry's buffers, drawn by every batch of it alone on one engine; the last of those
// batches destroys them.
struct SharedBatchBuffers {
    filament::Engine* engine = nullptr;
    filament::VertexBuffer* vertices = nullptr;
    filament::IndexBuffer* indices = nullptr;
    uint32_t batchCount = 0;
};

namespace {

using filament::math::float3;
using filament::math::mat3f;
using filament::math::short4;

// The geometry's buffers, as every batch of it alone draws them, without bones. Positions,
// tangent frames and indices go to the engine from the geometry itself, which never changes and
// which the engine holds until it has read them: a large mesh is not packed into a copy first.
// Its indices name its own vertices from 0 up, so their int bits are the unsigned ones drawn.
// Buffers on another engine stay with the batches that took them.
SharedBatchBuffers* TakeSharedBuffers(filament::Engine& engine, const std::shared_ptr<const BatchGeometry>& shared) {
    const BatchGeometry& geometry = *shared;
    if (geometry.buffers != nullptr && geometry.buffers->engine == &engine) {
        ++geometry.buffers->batchCount;
        return geometry.buffers;
    }
    const uint64_t vertexCount = geometry.VertexCount();
    const uint64_t indexCount = geometry.indices.size();
    auto* made = new SharedBatchBuffers{&engine,
                                        detail::BuildBatchVertexBuffer(engine, vertexCount, detail::kBoneIndices),
                                        detail::BuildBatchIndexBuffer(engine, std::max<uint64_t>(indexCount, 1)), 1};
    made->vertices->setBufferAt(
        engine, detail::kPositions,
        detail::LendToEngine(geometry.positions.data(), vertexCount * sizeof(float3), shared));
    made->vertices->setBufferAt(
        engine, detail::kTangents,
        detail::LendToEngine(geometry.tangents.data(), vertexCount * sizeof(short4), shared));
    if (indexCount > 0) {
        made->indices->setBuffer(engine,
                                 detail::LendToEngine(geometry.indices.data(), indexCount * sizeof(uint32_t), shared));
    }
    geometry.buffers = made;
    return made;
}

void ReleaseSharedBuffers(SharedBatchBuffers* buffers, const BatchGeometry& geometry) {
    if (--buffers->batchCount > 0) return;
    if (geometry.buffers == buffers) geometry.buffers = nullptr;
    buffers->engine->destroy(buffers->vertices);
    buffers->engine->destroy(buffers->indices);
    delete buffers;
}

// One large mesh, the batch's only part, drawn from buffers shared with every batch of it. The
// renderable places the part by its own transform, under a root entity that carries the batch's,
// so it needs no bones: the vertex shader skips the skinning, and a pose sets one transform,
// not a bone block.
class SharedMeshBatch final : public MeshBatch {
public:
    SharedMeshBatch(filament::Engine* engine, std::shared_ptr<MaterialInstance> material,
                    std::shared_ptr<const BatchGeometry> geometry)
        : MeshBatch(engine, std::move(material), 1, 0),
          _geometry(std::move(geometry)),
          _buffers(TakeSharedBuffers(*engine, _geometry)) {
        PlaceUnderRoot();
        _vertexBuffer = _buffers->vertices;
        _indexBuffer = _buffers->indices;
        BuildRenderable();
    }

    ~SharedMeshBatch() override {
        DestroyEntities();
        ReleaseSharedBuffers(_buffers, *_geometry);
    }

    bool SharesGeometry() const override { return true; }

private:
    bool Takes(const BatchGeometry& geometry) const override { return &geometry == _geometry.get(); }
    void CommitDrawing() override;
    void CommitPoses() override;

    std::shared_ptr<const BatchGeometry> _geometry;
    SharedBatchBuffers* _buffers;
};

// The buffers hold the one part from the batch's making: a part that comes, goes or hides
// changes only how many of the indices are drawn.
void SharedMeshBatch::CommitDrawing() {
    if (!_geometryDirty && !_indicesDirty) return;
    const Part& part = _parts[0];
    const bool drawn = part.geometry != nullptr && part.visible;
    DrawIndices(drawn ? _geometry->indices.size() : 0, DrawOrder{}, drawn ? 1 : 0);
    _drawnVertexCount = _geometry->VertexCount();
}

// The one part's pose is the renderable's transform under the root, and its box the mesh's own.
// A pose that is not finite folds the mesh to a point, as a bone of such a pose would.
void SharedMeshBatch::CommitPoses() {
    UniteVisibleBounds();
    const Part& part = _parts[0];
    if (part.geometry == nullptr) return;
    float3 low, high;
    const bool finite = PoseBox(part.geometry->bounds, part.rotation, part.translation, low, high);
    const filament::math::mat4f pose = finite ? filament::math::mat4f(mat3f(part.rotation), part.translation)
                                              : filament::math::mat4f(mat3f(0.0f), float3(0.0f));
    filament::TransformManager& transforms = GetEngine()->getTransformManager();
    transforms.setTransform(transforms.getInstance(_entity), pose);
    SetRenderableBounds(part.geometry->bounds);
}

}  // namespace

std::unique_ptr<MeshBatch> MeshBatch::CreateShared(filament::Engine* engine, std::shared_ptr<MaterialInstance> material,
                                                   std::shared_ptr<const BatchGeometry> geometry) {
    if (!VOKRA_CHECK(geometry != nullptr, "geometry != nullptr")) return nullptr;
    if (!VOKRA_CHECK(geometry->layout == nullptr, "geometry->layout == nullptr")) return nullptr;
    if (!detail::CanMakeBatch(engine, material.get())) return nullptr;
    return std::make_unique<SharedMeshBatch>(engine, std::move(material), std::move(geometry));
}

}  // namespace vokra_renderer
