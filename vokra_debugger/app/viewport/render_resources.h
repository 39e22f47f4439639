#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include <filament/Box.h>
#include <math/vec3.h>

#include "viewport/render_settings.h"
#include "viewport/scene_sync_target.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"
#include "vokra_renderer/driver_budget.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {
struct BatchGeometry;
class MaterialInstance;
class Mesh;
class ResourceManager;
}  // namespace vokra_renderer

namespace vokra::dbg {

class LayoutWorker;

// Which material instance an object draws with: every object of the same colour, material kind
// and culling shares one. Culling belongs to the key because it is set on the instance.
struct MaterialKey {
    Rgba8 color = 0;
    bool flat = false;
    bool cullBackFaces = false;
    bool operator==(const MaterialKey&) const = default;
};

struct MaterialKeyHash {
    size_t operator()(const MaterialKey& key) const;
};

// A layout built on the layout worker: written there until done is set, then read by the frame
// loop alone. measured says whether closed and bounds were found there too.
struct LayoutBuild {
    std::atomic<bool> done{false};
    bool measured = false;
    bool closed = false;
    filament::Box bounds;
    std::shared_ptr<const vokra_renderer::BatchGeometry> layout;
};

// One rigid mesh as every object that shows it shares it: whether it is closed, its bounds in
// its own space, the mesh as it arrived (the caller's arrays when their owners let it keep them,
// else a copy), which picking reads, and its drawn layouts (smooth split at creases, and flat).
// A small mesh that one object shows has its layout written by its part straight into the batch
// that draws it, so the layout is made once and not copied; a mesh that several objects show, a
// large one, or one too large to pack beside others holds its layouts as arrays, made once for
// all of them. A large mesh is measured and laid out on a layout worker instead (Prepare).
struct RigidGeometry {
    // Meshes of at least this many triangles take tens of milliseconds or more to lay out
    // (about 0.3 us a triangle here): Prepare builds them on the worker.
    static constexpr size_t kAsideTriangles = size_t{1} << 16;

    std::shared_ptr<const vokra_renderer::BatchGeometry> smooth;
    std::shared_ptr<const vokra_renderer::BatchGeometry> flat;
    std::shared_ptr<const vokra_renderer::BatchGeometry> writtenSmooth;
    std::shared_ptr<const vokra_renderer::BatchGeometry> writtenFlat;
    bool built = false;
    bool closed = false;
    filament::Box bounds;
    filament::math::float3 boundsMin = {0.0f, 0.0f, 0.0f};
    filament::math::float3 boundsMax = {0.0f, 0.0f, 0.0f};
    uint64_t meshKey = 0;
    // The objects that show this mesh, counted by them: more than one hold its layout as arrays.
    size_t objectCount = 0;
    size_t vertexCount = 0;  // of the mesh as received
    size_t indexCount = 0;
    Span<const float> sourcePositions;
    Span<const int> sourceIndices;
    MeshOwners sourceOwners;

    // Closedness and the bounds of the vertices the triangles use; true once built.
    bool Build();
    bool IsBuilt() const { return built; }
    // The layout in the shading, held as arrays or written where it is drawn; null when the
    // data gives none.
    const std::shared_ptr<const vokra_renderer::BatchGeometry>& Layout(bool flatShading, bool held);
    // Whether Build and the held Layout for the shading can run now without a long wait: true
    // for a small mesh, and for a large one once the worker built what they need. Until then it
    // posts that build to the worker (once) and answers false; the frame loop asks again.
    bool Prepare(bool flatShading, LayoutWorker& worker);
    bool IsLarge() const { return indexCount / 3 >= kAsideTriangles; }

private:
    void TakeDoneBuilds();
    void Adopt(const LayoutBuild& build);
    std::shared_ptr<LayoutBuild> _smoothBuild;
    std::shared_ptr<LayoutBuild> _flatBuild;
};

// What the viewport's objects share on the engine, and the one driver budget they are counted
// against: material instances by key, rigid geometry by mesh key, and the batches and meshes
// that the actors make, which take their cost from here and give it back here. Everything is
// created only when its cost fits the budget; a refusal returns null and creates nothing.
class RenderResources {
public:
    RenderResources(filament::Engine* engine, vokra_renderer::ResourceManager* resourceManager);
    ~RenderResources();
    RenderResources(const RenderResources&) = delete;
    RenderResources& operator=(const RenderResources&) = delete;

    // The instance of the key, made when none is alive, for one more user; null when a new one
    // does not fit. Each user gives it back once (ReleaseMaterial).
    std::shared_ptr<vokra_renderer::MaterialInstance> AcquireMaterial(const MaterialKey& key);
    void ReleaseMaterial(const MaterialKey& key);
    bool HasMaterial(const MaterialKey& key) const { return _materials.count(key) != 0; }
    // Destroys the instances that no user holds any more and returns their cost.
    void PruneMaterials();
    void ForEachMaterial(const std::function<void(vokra_renderer::MaterialInstance&)>& fn) const;
    size_t GetMaterialCount() const { return _materials.size(); }

    // The geometry of a rigid mesh: the one already made for this mesh key (0 names no key)
    // when its counts agree, else a new one holding the data until it is built. Nothing is
    // built here, so that this may run under the caller's lock.
    std::shared_ptr<RigidGeometry> AcquireRigidGeometry(uint64_t meshKey, Span<const float> positions,
                                                        Span<const int> indices, const MeshOwners& owners);
    // The last object that showed the geometry went: its key no longer finds it. The entry
    // would otherwise keep the geometry's storage, which shares one block with its count.
    void ForgetRigidGeometry(const RigidGeometry& geometry);
    // Geometries that a mesh key finds.
    size_t GetRigidGeometryCount() const { return _rigid.size(); }

    // Room for an object of the cost drawn with the key's instance, checked as a whole before
    // anything is made: the instance (AcquireMaterial) when both fit, else null and nothing
    // taken. Take takes the cost once the object is made; GiveBack returns it when the object
    // goes, which is room for what waits.
    std::shared_ptr<vokra_renderer::MaterialInstance> Reserve(const vokra_renderer::DriverHandles& cost,
                                                              const MaterialKey& key);
    void Take(const vokra_renderer::DriverHandles& cost);
    void GiveBack(const vokra_renderer::DriverHandles& cost);
    // Room freed without a cost given back: a part left its batch.
    void MarkFreed() { _freed = true; }
    void SetLimit(const vokra_renderer::DriverHandles& limit);
    // Whether anything was given back since the last call: refused objects may fit now.
    bool TakeFreedFlag();
    // What was given back and waits for the engine to run its destruction; Reclaim says that the
    // engine has run what was given back up to that count.
    const vokra_renderer::DriverHandles& PendingGiven() const { return _budget.Pending(); }
    void Reclaim(const vokra_renderer::DriverHandles& givenBefore) { _budget.Reclaim(givenBefore); }
    const vokra_renderer::DriverBudget& Budget() const { return _budget; }

private:
    struct SharedMaterial {
        std::shared_ptr<vokra_renderer::MaterialInstance> instance;
        size_t users = 0;
    };
    // Whether the cost fits, making the engine finish pending destructions when that is what
    // it waits for.
    bool MakeRoom(const vokra_renderer::DriverHandles& cost);

    filament::Engine* _engine = nullptr;
    vokra_renderer::ResourceManager* _resourceManager = nullptr;
    vokra_renderer::DriverBudget _budget;
    std::unordered_map<MaterialKey, SharedMaterial, MaterialKeyHash> _materials;
    std::unordered_map<uint64_t, std::weak_ptr<RigidGeometry>> _rigid;
    bool _freed = false;
};

// An owner that holds a copy of the values, which view then shows: for data that is valid only
// during the call that handed it over.
template <typename T>
std::shared_ptr<const void> KeepCopy(Span<const T> values, Span<const T>& view) {
    auto copy = std::make_shared<DynamicArray<T>>();
    copy->append(values.data, values.size);
    view = {copy->data(), copy->size()};
    return copy;
}

// The values themselves when they come with an owner, else a copy; view shows what is kept.
template <typename T>
std::shared_ptr<const void> KeepShared(Span<const T> values, const std::shared_ptr<const void>& owner,
                                       Span<const T>& view) {
    if (owner == nullptr) return KeepCopy(values, view);
    view = values;
    return owner;
}

// The cost of one mesh with its own buffers: a dynamic object's.
vokra_renderer::DriverHandles OwnMeshCost();

}  // namespace vokra::dbg
