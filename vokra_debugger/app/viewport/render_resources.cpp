/*
 * Shares mesh geometry and material instances between actors and counts driver handles against a
 * budget. A geometry keeps its source arrays; Prepare hands the slow work for a large one to the
 * layout worker, Build measures what is not measured yet, and Layout makes each kind of layout on
 * first use. Finished worker results are taken over at the start of those three calls. For
 * drawing, Reserve checks the room and acquires the material, and Take then books the rest of the
 * cost. Whatever may make room again sets a flag that TakeFreedFlag reads and clears.
 */
#include "viewport/render_resources.h"

#include <filament/Color.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include <filament/Engine.h>

#include "viewport/layout_worker.h"
#include "viewport/mesh_layout.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/mesh_buffers.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/spare_room.h"
#include "vokra_renderer/resource_manager.h"

namespace vokra::dbg {
namespace {

using filament::math::float3;
using vokra_renderer::DriverHandles;

// Positions and tangent frames: two vertex-buffer slots.
constexpr uint32_t kMeshSlots = 2;

// The channels run from 0 to 255 in sRGB encoding, while the materials are given linear values:
// 128 becomes 0.502 and then about 0.216.
float3 LinearRgb(Rgba8 color) {
    const float3 srgb(Rgba8Channel(color, 0), Rgba8Channel(color, 1), Rgba8Channel(color, 2));
    return filament::Color::toLinear<filament::ACCURATE>(filament::sRGBColor(srgb / 255.0f));
}

float AlphaOf(Rgba8 color) { return static_cast<float>(Rgba8Channel(color, 3)) / 255.0f; }

std::shared_ptr<const vokra_renderer::BatchGeometry> MakeLayoutGeometry(MeshLayout&& layout) {
    return vokra_renderer::MakeBatchGeometry(std::move(layout.positions), layout.normals, std::move(layout.indices));
}

// Closedness and the bounds of the vertices the triangles use; on the worker or the frame loop.
void MeasureMesh(Span<const float> positions, Span<const int> indices, LayoutBuild& out) {
    out.closed = IsClosedSurface(indices);
    // The box starts inverted, so the first vertex sets both corners; without indices it would
    // stay so, which is why Build and Prepare turn empty meshes away first. An x range of 2 to 6
    // gives centre 4 and half extent 2.
    float3 lo(FLT_MAX), hi(-FLT_MAX);
    for (const int index : indices) {
        const float* p = positions.data + 3 * static_cast<size_t>(index);
        lo = min(lo, float3(p[0], p[1], p[2]));
        hi = max(hi, float3(p[0], p[1], p[2]));
    }
    out.bounds = filament::Box{(hi + lo) * 0.5f, (hi - lo) * 0.5f};
    out.measured = true;
}

// A layout held as arrays, made from the mesh as it arrived; on the worker or the frame loop.
std::shared_ptr<const vokra_renderer::BatchGeometry> BuildHeldLayout(Span<const float> positions,
                                                                     Span<const int> indices, bool flatShading) {
    MeshLayout arrays;
    if (flatShading) {
        BuildFlatLayout(positions, indices, arrays);
    } else {
        BuildSmoothLayout(positions, indices, arrays);
    }
    return MakeLayoutGeometry(std::move(arrays));
}

// Runs the build on the worker; the build and the data it reads are held until it is done.
std::shared_ptr<LayoutBuild> PostBuild(LayoutWorker& worker, std::function<void(LayoutBuild&)> make) {
    auto build = std::make_shared<LayoutBuild>();
    worker.Post([build, make = std::move(make)] {
        make(*build);
        // This store must come last: its release pairs with the acquire in IsDone, so a frame loop
        // that sees the flag also sees the finished layout and bounds.
        build->done.store(true, std::memory_order_release);
    });
    return build;
}

bool IsDone(const std::shared_ptr<LayoutBuild>& build) {
    return build != nullptr && build->done.load(std::memory_order_acquire);
}

// A layout made where it is drawn, from the mesh as it arrived, which it keeps. A layout has at
// most one vertex per corner; the normals go through a scratch array into tangent frames.
class WrittenLayout final : public vokra_renderer::BatchLayout {
public:
    // Copies the spans and owners instead of pointing back at the geometry, which keeps this
    // layout itself; a shared pointer back would be a cycle that frees neither.
    WrittenLayout(const RigidGeometry& geometry, bool flatShading)
        : _positions(geometry.sourcePositions),
          _indices(geometry.sourceIndices),
          _owners(geometry.sourceOwners),
          _flat(flatShading) {}

    // Exact for a flat layout, an estimate for a smooth one, where creases add vertices. A cube of
    // 8 positions and 12 triangles expects 8, writes 24 because each position has three face
    // normals, and may use up to 36.
    size_t ExpectedVertexCount() const override { return _flat ? _indices.size : _positions.size / 3; }
    size_t MaxVertexCount() const override { return _indices.size; }
    size_t IndexCount() const override { return _indices.size; }
    size_t Write(const vokra_renderer::BatchRoom& room) const override {
        DynamicArray<float> normals;
        // Sized for the most vertices possible, since the smooth count is known only after
        // writing; only the written part is turned into tangent frames.
        normals.resize_for_overwrite(3 * MaxVertexCount());
        const LayoutRoom layoutRoom = {reinterpret_cast<float*>(room.positions), normals.data(), room.indices,
                                       room.first};
        const size_t written = _flat ? WriteFlatLayout(_positions, _indices, layoutRoom)
                                     : WriteSmoothLayout(_positions, _indices, layoutRoom);
        vokra_renderer::WriteTangentFrames(normals.data(), written, room.tangents);
        return written;
    }
    vokra_renderer::SharedSpan<float> Positions() const override { return {_positions, _owners.positions}; }
    vokra_renderer::SharedSpan<int> Indices() const override { return {_indices, _owners.indices}; }

private:
    Span<const float> _positions;
    Span<const int> _indices;
    MeshOwners _owners;
    bool _flat;
};

}  // namespace

DriverHandles OwnMeshCost() { return vokra_renderer::MeshBuffersCost(kMeshSlots) + vokra_renderer::RenderableCost(1); }

// Measured here, unless the layout worker measured a large mesh already.
bool RigidGeometry::Build() {
    TakeDoneBuilds();
    if (built) return true;
    // On false, built stays unset, and Layout then has nothing to build from.
    if (!sourceOwners.Keep() || sourceIndices.size == 0) return false;
    LayoutBuild measured;
    MeasureMesh(sourcePositions, sourceIndices, measured);
    Adopt(measured);
    return true;
}

void RigidGeometry::Adopt(const LayoutBuild& build) {
    closed = build.closed;
    bounds = build.bounds;
    boundsMin = bounds.getMin();
    boundsMax = bounds.getMax();
    built = true;
}

const std::shared_ptr<const vokra_renderer::BatchGeometry>& RigidGeometry::Layout(bool flatShading, bool held) {
    TakeDoneBuilds();
    // A reference to the member itself, so that the assignment below fills the slot for later
    // calls and the caller gets a reference that lives as long as the geometry.
    std::shared_ptr<const vokra_renderer::BatchGeometry>& layout =
        held ? (flatShading ? flat : smooth) : (flatShading ? writtenFlat : writtenSmooth);
    if (layout != nullptr || !built) return layout;
    layout = held ? BuildHeldLayout(sourcePositions, sourceIndices, flatShading)
                  : vokra_renderer::MakeWrittenBatchGeometry(std::make_shared<WrittenLayout>(*this, flatShading), bounds);
    return layout;
}

void RigidGeometry::TakeDoneBuilds() {
    for (std::shared_ptr<LayoutBuild>* build : {&_smoothBuild, &_flatBuild}) {
        if (!IsDone(*build)) continue;
        if ((*build)->measured && !built) Adopt(**build);
        std::shared_ptr<const vokra_renderer::BatchGeometry>& layout = build == &_flatBuild ? flat : smooth;
        // The frame loop may have built the same layout through Layout while the job ran; the one
        // already in use stays and the worker's is dropped.
        if (layout == nullptr) layout = std::move((*build)->layout);
        build->reset();
    }
}

// A large mesh always holds its layouts (RigidActors), so the worker builds the held one.
bool RigidGeometry::Prepare(bool flatShading, LayoutWorker& worker) {
    TakeDoneBuilds();
    // Data that gives no layout is refused by Build at once.
    if (!IsLarge() || !sourceOwners.Keep() || sourceIndices.size == 0) return true;
    const std::shared_ptr<const vokra_renderer::BatchGeometry>& layout = flatShading ? flat : smooth;
    if (built && layout != nullptr) return true;
    std::shared_ptr<LayoutBuild>& pending = flatShading ? _flatBuild : _smoothBuild;
    // One job at most is under way per shading; later calls return false until its result is
    // taken. A flat and a smooth job posted before either is done both measure, and the first one
    // taken is adopted.
    if (pending == nullptr) {
        // The owners go with the job, so that the arrays outlive it whatever becomes of this.
        pending = PostBuild(worker, [positions = sourcePositions, indices = sourceIndices, owners = sourceOwners,
                                     measure = !built, flatShading](LayoutBuild& build) {
            if (measure) MeasureMesh(positions, indices, build);
            build.layout = BuildHeldLayout(positions, indices, flatShading);
        });
    }
    return false;
}

size_t MaterialKeyHash::operator()(const MaterialKey& key) const {
    // The flags fill the two bits below the colour, so flat without culling ends in binary 10.
    return std::hash<uint64_t>{}(static_cast<uint64_t>(key.color) << 2 | static_cast<uint64_t>(key.flat) << 1 |
                                 static_cast<uint64_t>(key.cullBackFaces));
}

RenderResources::RenderResources(filament::Engine* engine, vokra_renderer::ResourceManager* resourceManager)
    : _engine(engine), _resourceManager(resourceManager) {}

// The body runs before any member is destroyed, so the instances held here go while the budget
// still exists.
RenderResources::~RenderResources() { _materials.clear(); }

// Each call that succeeds counts one user and needs one ReleaseMaterial with the same key. Null
// when the budget has no room or the instance can't be made; no user is counted then.
std::shared_ptr<vokra_renderer::MaterialInstance> RenderResources::AcquireMaterial(const MaterialKey& key) {
    const auto found = _materials.find(key);
    if (found != _materials.end()) {
        ++found->second.users;
        return found->second.instance;
    }
    // Instances without users are kept for the next actor of their key and go only when the
    // handles are needed.
    if (!_budget.Fits(vokra_renderer::MaterialInstanceCost())) PruneMaterials();
    if (!_budget.TryTake(vokra_renderer::MaterialInstanceCost())) return nullptr;
    const float3 linear = LinearRgb(key.color);
    std::shared_ptr<vokra_renderer::MaterialInstance> material;
    // Any alpha below 255 takes the see-through material, whatever the key says about flat; 254
    // already does, with an alpha of about 0.996.
    if (Rgba8Channel(key.color, 3) != 255) {
        material = _resourceManager->CreateLitSeeThroughMaterial(linear, AlphaOf(key.color), 0.5f, 0.0f);
    } else if (key.flat) {
        material = _resourceManager->CreateFlatLitOpaqueMaterial(linear, 0.5f, 0.0f);
    } else {
        material = _resourceManager->CreateLitOpaqueMaterial(linear, 0.5f, 0.0f);
    }
    if (material == nullptr) {
        // The handles were taken before the creation, so a failure must return them or the budget
        // would shrink for good.
        _budget.Give(vokra_renderer::MaterialInstanceCost());
        return nullptr;
    }
    material->SetCullingMode(key.cullBackFaces ? filament::backend::CullingMode::BACK
                                               : filament::backend::CullingMode::NONE);
    _materials.emplace(key, SharedMaterial{material, 1});
    return material;
}

void RenderResources::ReleaseMaterial(const MaterialKey& key) {
    const auto found = _materials.find(key);
    if (!VOKRA_CHECK(found != _materials.end() && found->second.users > 0, "material is held")) return;
    // At zero the instance stays in the table, still counted in the budget, until PruneMaterials.
    --found->second.users;
}

void RenderResources::PruneMaterials() {
    const size_t before = _materials.size();
    std::erase_if(_materials, [](const auto& item) { return item.second.users == 0; });
    const size_t pruned = before - _materials.size();
    for (size_t k = 0; k < pruned; ++k) _budget.Give(vokra_renderer::MaterialInstanceCost());
    if (pruned > 0) _freed = true;
}

// Visits the instances without users too, so one that is taken up again has not missed a change.
void RenderResources::ForEachMaterial(const std::function<void(vokra_renderer::MaterialInstance&)>& fn) const {
    for (const auto& [key, material] : _materials) fn(*material.instance);
}

std::shared_ptr<RigidGeometry> RenderResources::AcquireRigidGeometry(uint64_t meshKey, Span<const float> positions,
                                                                     Span<const int> indices,
                                                                     const MeshOwners& owners) {
    if (meshKey != 0) {
        const auto found = _rigid.find(meshKey);
        if (found != _rigid.end()) {
            std::shared_ptr<RigidGeometry> shared = found->second.lock();
            // The counts must match as well as the key, but the contents are not compared: a
            // caller whose data changes at the same counts needs another key. Key 0 is not shared
            // at all.
            if (shared != nullptr && shared->vertexCount == positions.size / 3 && shared->indexCount == indices.size) {
                return shared;
            }
        }
    }
    auto geometry = std::make_shared<RigidGeometry>();
    if (owners.Keep()) {
        geometry->sourcePositions = positions;
        geometry->sourceIndices = indices;
        geometry->sourceOwners = owners;
    } else {
        // KeepCopy also points the source span at the copy, so the geometry does not depend on the
        // caller's arrays.
        geometry->sourceOwners.positions = KeepCopy(positions, geometry->sourcePositions);
        geometry->sourceOwners.indices = KeepCopy(indices, geometry->sourceIndices);
    }
    geometry->meshKey = meshKey;
    geometry->vertexCount = positions.size / 3;
    geometry->indexCount = indices.size;
    if (meshKey != 0) _rigid[meshKey] = geometry;
    return geometry;
}

// A key taken over by data of other counts finds the newer geometry, which stays.
void RenderResources::ForgetRigidGeometry(const RigidGeometry& geometry) {
    const auto found = _rigid.find(geometry.meshKey);
    // The geometry must still be alive here: once it has expired the lock gives null, the
    // comparison fails and the entry stays.
    if (found == _rigid.end() || found->second.lock().get() != &geometry) return;
    _rigid.erase(found);
    ReleaseSpareBuckets(_rigid);
}

bool RenderResources::MakeRoom(const DriverHandles& cost) {
    if (_budget.Fits(cost)) return true;
    // Waiting helps only when handles given back are still pending. The flush blocks until the
    // engine has run the destructions, and only then may Reclaim count those handles as free.
    if (_budget.Pending() == DriverHandles{}) return false;
    _engine->flushAndWait();
    _budget.Reclaim();
    return _budget.Fits(cost);
}

std::shared_ptr<vokra_renderer::MaterialInstance> RenderResources::Reserve(const DriverHandles& cost,
                                                                           const MaterialKey& key) {
    // Room for the mesh and for a material not made yet is checked together, before anything is
    // taken. Only the material is booked here; the caller books the cost itself with Take.
    DriverHandles needed = cost;
    if (!HasMaterial(key)) needed += vokra_renderer::MaterialInstanceCost();
    if (!MakeRoom(needed)) return nullptr;
    return AcquireMaterial(key);
}

// A refusal is not reported, so the cost must be one just found to fit.
void RenderResources::Take(const DriverHandles& cost) { _budget.TryTake(cost); }

void RenderResources::GiveBack(const DriverHandles& cost) {
    _budget.Give(cost);
    _freed = true;
}

void RenderResources::SetLimit(const DriverHandles& limit) {
    _budget.SetLimit(limit);
    // Set for a lower limit too: the flag says that a new try is worthwhile, not that it will fit.
    _freed = true;
}

bool RenderResources::TakeFreedFlag() {
    const bool freed = _freed;
    _freed = false;
    return freed;
}

}  // namespace vokra::dbg
