#include "viewport/actor_batches.h"

#include <algorithm>
#include <cmath>

#include "vokra_renderer/driver_budget.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/scene.h"

namespace vokra::dbg {
namespace {

using filament::math::float3;
using vokra_renderer::MeshBatch;

bool HasRoom(const MeshBatch& mesh, uint64_t vertices) {
    if (mesh.IsFull() || mesh.SharesGeometry()) return false;
    // An empty batch takes any mesh, however large.
    return mesh.GetPartCount() == 0 || mesh.GetVertexCount() + vertices <= ActorBatches::kMaxBatchVertices;
}

// A large mesh holds its layout as arrays the engine can read as they are, so a batch of its own
// draws it without the copy that packing it beside others would take.
bool DrawsAlone(const vokra_renderer::BatchGeometry& geometry) {
    if (geometry.layout != nullptr) return false;
    return geometry.VertexCount() > ActorBatches::kMaxBatchVertices ||
           geometry.IndexCount() / 3 >= RigidGeometry::kAsideTriangles;
}

// What a batch holds of the driver: a batch of a large mesh whose buffers another batch made
// holds only its renderable. Asked before the batch is made and after it is gone, so that the
// buffers are counted with the first batch of the mesh and given back with the last.
vokra_renderer::DriverHandles BatchCost(const vokra_renderer::BatchGeometry* shared) {
    if (shared == nullptr) return vokra_renderer::MeshBatchCost();
    vokra_renderer::DriverHandles cost = vokra_renderer::SharedMeshBatchCost();
    if (!shared->HasSharedBuffers()) cost += vokra_renderer::SharedMeshBuffersCost();
    return cost;
}

}  // namespace

ActorBatches::ActorBatches(filament::Engine* engine, vokra_renderer::Scene& scene, RenderResources& resources)
    : _engine(engine), _scene(scene), _resources(resources) {}

ActorBatches::~ActorBatches() {
    for (auto& [key, list] : _batches) {
        for (std::unique_ptr<ActorBatch>& batch : list.batches) DestroyBatch(*batch);
    }
}

ActorBatch* ActorBatches::FindRoom(KeyBatches& list, uint64_t vertices) {
    // Batches before the hint are full; a large mesh may still skip ones that are not.
    for (size_t i = list.firstWithRoom; i < list.batches.size(); ++i) {
        if (HasRoom(*list.batches[i]->mesh, vertices)) return list.batches[i].get();
        if (i == list.firstWithRoom && list.batches[i]->mesh->IsFull()) ++list.firstWithRoom;
    }
    return nullptr;
}

bool ActorBatches::TakeBoneUpload(ActorBatch& batch) {
    if (batch.bonesFrame == _frame) return true;
    if (_boneUploads >= kBoneUploadsPerFrame) return false;
    ++_boneUploads;
    batch.bonesFrame = _frame;
    return true;
}

void ActorBatches::EndFrame() {
    ++_frame;
    _boneUploads = 0;
}

ActorBatch* ActorBatches::NewBatch(const MaterialKey& key, KeyBatches& list,
                                   std::shared_ptr<const vokra_renderer::BatchGeometry> shared) {
    const vokra_renderer::DriverHandles cost = BatchCost(shared.get());
    std::shared_ptr<vokra_renderer::MaterialInstance> material = _resources.Reserve(cost, key);
    if (material == nullptr) return nullptr;
    std::unique_ptr<MeshBatch> mesh = shared != nullptr ? MeshBatch::CreateShared(_engine, material, shared)
                                                        : MeshBatch::Create(_engine, material);
    if (mesh == nullptr) {
        _resources.ReleaseMaterial(key);
        return nullptr;
    }
    _resources.Take(cost);
    auto batch = std::make_unique<ActorBatch>();
    batch->material = std::move(material);
    batch->key = key;
    batch->shared = std::move(shared);
    batch->mesh = static_cast<MeshBatch*>(_scene.AddSceneObject(std::move(mesh)));
    batch->mesh->SetVisible(_shown);
    batch->mesh->SetLocalTransform(Quaternion::Identity(), {0.0f, 0.0f, 0.0f}, {_scale.x, _scale.y, _scale.z},
                                   nullptr);
    // A new renderable's bone block goes to the engine with its first frame; a mesh drawn alone
    // has none.
    if (batch->shared == nullptr) TakeBoneUpload(*batch);
    list.batches.push_back(std::move(batch));
    ++_count;
    return list.batches.back().get();
}

Placement ActorBatches::Add(const MaterialKey& key, std::shared_ptr<const vokra_renderer::BatchGeometry> geometry,
                            BatchSlot& slot) {
    if (geometry == nullptr) return Placement::Refused;
    KeyBatches& list = _batches[key];
    const bool alone = DrawsAlone(*geometry);
    ActorBatch* batch = alone ? nullptr : FindRoom(list, geometry->VertexCount());
    if (batch == nullptr) {
        if (!alone && _boneUploads >= kBoneUploadsPerFrame) {
            if (list.batches.empty()) _batches.erase(key);
            return Placement::Later;
        }
        batch = NewBatch(key, list, alone ? geometry : nullptr);
    }
    if (batch == nullptr) {
        if (list.batches.empty()) _batches.erase(key);
        return Placement::Refused;
    }
    slot.part = batch->mesh->AddPart(std::move(geometry));
    slot.batch = batch;
    MarkDirty(*batch);
    return Placement::Placed;
}

void ActorBatches::Remove(BatchSlot& slot) {
    if (!slot.IsPlaced()) return;
    slot.batch->mesh->RemovePart(slot.part);
    MarkDirty(*slot.batch);
    KeyBatches& list = _batches.at(slot.batch->key);
    list.firstWithRoom = 0;
    slot = BatchSlot{};
    // Room in a batch is room for what waits.
    _resources.MarkFreed();
}

void ActorBatches::SetPose(const BatchSlot& slot, const filament::math::quatf& rotation, const float3& translation) {
    if (!slot.IsPlaced()) return;
    slot.batch->mesh->SetPartPose(slot.part, rotation, translation);
    MarkDirty(*slot.batch);
}

void ActorBatches::SetVisible(const BatchSlot& slot, bool visible) {
    if (!slot.IsPlaced()) return;
    slot.batch->mesh->SetPartVisible(slot.part, visible);
    MarkDirty(*slot.batch);
}

void ActorBatches::SetShown(bool shown) {
    if (shown == _shown) return;
    _shown = shown;
    ForEachBatch([&](const ActorBatch& batch) { batch.mesh->SetVisible(shown); });
}

void ActorBatches::SetScale(const float3& scale) {
    _scale = scale;
    ForEachBatch([&](const ActorBatch& batch) {
        batch.mesh->SetLocalTransform(Quaternion::Identity(), {0.0f, 0.0f, 0.0f}, {scale.x, scale.y, scale.z},
                                      nullptr);
    });
}

void ActorBatches::SetViewDepth(const float3& eye, const float3& forward) {
    for (auto& [key, list] : _batches) {
        for (const std::unique_ptr<ActorBatch>& batch : list.batches) {
            batch->mesh->SetViewDepth(eye, forward);
            if (batch->mesh->IsDirty()) MarkDirty(*batch);
        }
    }
}

void ActorBatches::MarkDirty(ActorBatch& batch) {
    if (batch.dirty) return;
    batch.dirty = true;
    _dirty.push_back(&batch);
}

void ActorBatches::DestroyBatch(ActorBatch& batch) {
    _scene.DestroySceneObject(batch.mesh);
    batch.mesh = nullptr;
    batch.material.reset();
    _resources.ReleaseMaterial(batch.key);
    _resources.GiveBack(BatchCost(batch.shared.get()));
    batch.shared.reset();
}

// A batch left empty goes here rather than when its last part went, so that the dirty list
// never points at a batch that is gone.
void ActorBatches::Commit() {
    std::vector<ActorBatch*> waiting;
    for (ActorBatch* batch : _dirty) {
        if (batch->mesh->GetPartCount() > 0) {
            if (batch->mesh->NeedsBones() && !TakeBoneUpload(*batch)) {
                // Its parts are laid out now, as they came; only the engine's share waits.
                batch->mesh->Pack();
                waiting.push_back(batch);
                continue;
            }
            batch->dirty = false;
            batch->mesh->Commit();
            continue;
        }
        batch->dirty = false;
        const MaterialKey key = batch->key;
        KeyBatches& list = _batches.at(key);
        DestroyBatch(*batch);
        std::erase_if(list.batches, [batch](const std::unique_ptr<ActorBatch>& b) { return b.get() == batch; });
        list.firstWithRoom = 0;
        --_count;
        if (list.batches.empty()) _batches.erase(key);
    }
    _dirty.swap(waiting);
}

bool ActorBatches::UniteBounds(float3& lo, float3& hi) const {
    bool any = false;
    ForEachBatch([&](const ActorBatch& batch) {
        if (!batch.mesh->HasBounds()) return;
        lo = min(lo, batch.mesh->GetBoundsMin());
        hi = max(hi, batch.mesh->GetBoundsMax());
        any = true;
    });
    return any;
}

}  // namespace vokra::dbg
