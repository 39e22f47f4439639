#pragma once

#include <math/quat.h>
#include <math/vec3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "viewport/render_resources.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {
struct BatchGeometry;
class MeshBatch;
class Scene;
}  // namespace vokra_renderer

namespace vokra::dbg {

struct ActorBatch;

// Where a rigid object is drawn: a part of one batch.
struct BatchSlot {
    ActorBatch* batch = nullptr;
    int32_t part = -1;
    bool IsPlaced() const { return batch != nullptr; }
};

// One batch of the viewport: the objects of one material key, up to the parts and vertices a
// batch holds, drawn as one renderable.
struct ActorBatch {
    vokra_renderer::MeshBatch* mesh = nullptr;  // owned by the scene
    std::shared_ptr<vokra_renderer::MaterialInstance> material;
    MaterialKey key;
    // The large mesh a batch draws alone from buffers shared with every batch of it; null for
    // a batch of packed parts.
    std::shared_ptr<const vokra_renderer::BatchGeometry> shared;
    bool dirty = false;
    // The frame whose bone uploads counted this batch.
    uint64_t bonesFrame = 0;
};

// What became of an object to be placed: in a batch, refused by the budget, or to be tried
// again next frame (this frame's bone uploads are spent).
enum class Placement { Placed, Refused, Later };

// The rigid objects of the viewport in batches: the engine sees a renderable per batch, so its
// objects grow with the materials and batches, not with the objects. A batch is made when no
// batch of the key has room and its cost fits the budget, and goes with its last part.
class ActorBatches {
public:
    // Vertices one batch holds, so that a change of one part re-uploads a bounded amount; a
    // mesh larger than this, or one of RigidGeometry::kAsideTriangles triangles or more, is a
    // batch of its own, and all batches of that mesh draw from one copy of it on the GPU.
    static constexpr uint64_t kMaxBatchVertices = uint64_t{1} << 18;
    // Batches whose bones one frame sets. Filament 1.9.25 copies each skinned renderable's whole
    // bone block (16 KiB) into the frame's command stream, which it neither grows nor checks:
    // 100,000 moving actors (about 400 batches) in one frame ran past its 6 MiB and the driver
    // crashed. The rest keep their poses of the frame before and are set in the next frames.
    static constexpr size_t kBoneUploadsPerFrame = 96;

    ActorBatches(filament::Engine* engine, vokra_renderer::Scene& scene, RenderResources& resources);
    ~ActorBatches();
    ActorBatches(const ActorBatches&) = delete;
    ActorBatches& operator=(const ActorBatches&) = delete;

    // Places the geometry in a batch of the key; Refused (and nothing made) when that needs a
    // new batch or material instance beyond the budget, Later when a new batch must wait for the
    // next frame's bone uploads.
    Placement Add(const MaterialKey& key, std::shared_ptr<const vokra_renderer::BatchGeometry> geometry,
                  BatchSlot& slot);
    void Remove(BatchSlot& slot);
    void SetPose(const BatchSlot& slot, const filament::math::quatf& rotation,
                 const filament::math::float3& translation);
    void SetVisible(const BatchSlot& slot, bool visible);

    // Every batch shows (or not) and takes the viewport's scale and mirroring.
    void SetShown(bool shown);
    void SetScale(const filament::math::float3& scale);
    // The camera, in simulation units, that see-through batches order their parts for.
    void SetViewDepth(const filament::math::float3& eye, const filament::math::float3& forward);
    // Hands the engine what changed in each batch since the last call, within this frame's
    // bone uploads; what is left waits (HasWork). EndFrame after the frame is rendered.
    void Commit();
    bool HasWork() const { return !_dirty.empty(); }
    void EndFrame();
    // The union of the batches' visible parts, in simulation units; false when there is none.
    bool UniteBounds(filament::math::float3& lo, filament::math::float3& hi) const;

    size_t GetBatchCount() const { return _count; }
    template <typename Fn>
    void ForEachBatch(Fn&& fn) const {
        for (const auto& [key, list] : _batches) {
            for (const std::unique_ptr<ActorBatch>& batch : list.batches) fn(*batch);
        }
    }

private:
    struct KeyBatches {
        std::vector<std::unique_ptr<ActorBatch>> batches;
        // No batch before this one has room.
        size_t firstWithRoom = 0;
    };

    ActorBatch* FindRoom(KeyBatches& list, uint64_t vertices);
    ActorBatch* NewBatch(const MaterialKey& key, KeyBatches& list,
                         std::shared_ptr<const vokra_renderer::BatchGeometry> shared);
    // Counts the batch's bones against this frame's uploads; false when they are spent.
    bool TakeBoneUpload(ActorBatch& batch);
    void MarkDirty(ActorBatch& batch);
    void DestroyBatch(ActorBatch& batch);

    filament::Engine* _engine;
    vokra_renderer::Scene& _scene;
    RenderResources& _resources;
    std::unordered_map<MaterialKey, KeyBatches, MaterialKeyHash> _batches;
    std::vector<ActorBatch*> _dirty;
    size_t _count = 0;
    uint64_t _frame = 1;
    size_t _boneUploads = 0;
    bool _shown = true;
    filament::math::float3 _scale = {1.0f, 1.0f, 1.0f};
};

}  // namespace vokra::dbg
