#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "viewport/render_settings.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"
#include "vokra_renderer/driver_budget.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {
class MaterialInstance;
class Mesh;
class ResourceManager;
}  // namespace vokra_renderer

namespace vokra::dbg {

// Which material instance an object draws with: every object of the same colour, material kind
// and culling shares one. Culling belongs to the key because it is set on the instance.
struct MaterialKey {
    Rgba8 color = 0;
    bool flat = false;
    bool cullBackFaces = false;
    bool operator==(const MaterialKey&) const = default;
};

// The GPU buffers of one static geometry, drawn by every object whose data is the same, byte
// for byte, in the same layout. The source mesh is never placed in a scene: the objects draw
// instances of it, and it lives until the last of them is gone. Its own renderable, never drawn,
// holds one material of all sources, so that no source keeps an object's colour alive.
struct SharedGeometry {
    std::unique_ptr<vokra_renderer::Mesh> source;
    DynamicArray<float> positions;
    DynamicArray<int> indices;
    uint64_t hash = 0;
    bool flat = false;
    bool closed = false;
    size_t users = 0;
};

// What the viewport's objects share on the engine, counted against one driver budget: material
// instances by key and the buffers of static geometry by content. Everything here is created
// only when its cost fits the budget; a refusal returns null and creates nothing.
class RenderResources {
public:
    RenderResources(filament::Engine* engine, vokra_renderer::ResourceManager* resourceManager);
    ~RenderResources();
    RenderResources(const RenderResources&) = delete;
    RenderResources& operator=(const RenderResources&) = delete;

    // The instance of the key, made when none is alive; null when a new one does not fit.
    std::shared_ptr<vokra_renderer::MaterialInstance> AcquireMaterial(const MaterialKey& key);
    bool HasMaterial(const MaterialKey& key) const { return _materials.count(key) != 0; }
    // Destroys the instances that no object or mesh holds any more and returns their cost.
    void PruneMaterials();
    void ForEachMaterial(const std::function<void(vokra_renderer::MaterialInstance&)>& fn) const;
    size_t GetMaterialCount() const { return _materials.size(); }

    // The shared buffers of these positions and indices in the flat or smooth layout, built on
    // first use. Null when new buffers plus one instance of them do not fit: the caller then
    // takes the instance's own cost.
    SharedGeometry* AcquireStaticGeometry(Span<const float> positions, Span<const int> indices, bool flat,
                                          bool closed);
    bool HasStaticGeometry(Span<const float> positions, Span<const int> indices, bool flat, bool closed) const;
    // One user less; the last one destroys the buffers. Every instance of them must be gone.
    void ReleaseStaticGeometry(SharedGeometry* geometry);
    size_t GetStaticGeometryCount() const { return _geometries.size(); }

    vokra_renderer::DriverBudget& Budget() { return _budget; }
    const vokra_renderer::DriverBudget& Budget() const { return _budget; }
    // Whether anything was given back since the last call: refused objects may fit now.
    bool TakeFreedFlag();
    void MarkFreed() { _freed = true; }

private:
    struct KeyHash {
        size_t operator()(const MaterialKey& key) const;
    };
    SharedGeometry* FindStaticGeometry(uint64_t hash, Span<const float> positions, Span<const int> indices, bool flat,
                                       bool closed) const;

    filament::Engine* _engine = nullptr;
    vokra_renderer::ResourceManager* _resourceManager = nullptr;
    vokra_renderer::DriverBudget _budget;
    std::unordered_map<MaterialKey, std::shared_ptr<vokra_renderer::MaterialInstance>, KeyHash> _materials;
    std::shared_ptr<vokra_renderer::MaterialInstance> _sourceMaterial;
    std::unordered_multimap<uint64_t, std::unique_ptr<SharedGeometry>> _geometries;
    bool _freed = false;
};

// The cost of one static geometry's buffers and its source's renderable.
vokra_renderer::DriverHandles SharedGeometryCost();
// The cost of one mesh with its own buffers: a dynamic object's.
vokra_renderer::DriverHandles OwnMeshCost();

}  // namespace vokra::dbg
