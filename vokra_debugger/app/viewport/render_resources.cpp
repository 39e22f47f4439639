#include "viewport/render_resources.h"

#include <filament/Color.h>

#include <algorithm>
#include <vector>

#include <filament/Engine.h>

#include "viewport/layout_worker.h"
#include "viewport/mesh_layout.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
#include "vokra_renderer/mesh_batch.h"
#include "vokra_renderer/resource_manager.h"

namespace vokra::dbg {
namespace {

using filament::math::float3;
using vokra_renderer::DriverHandles;

// Positions and tangent frames: two vertex-buffer slots.
constexpr uint32_t kMeshSlots = 2;

float3 LinearRgb(Rgba8 color) {
    const float3 srgb(Rgba8Channel(color, 0), Rgba8Channel(color, 1), Rgba8Channel(color, 2));
    return filament::Color::toLinear<filament::ACCURATE>(filament::sRGBColor(srgb / 255.0f));
}

float AlphaOf(Rgba8 color) { return static_cast<float>(Rgba8Channel(color, 3)) / 255.0f; }

std::shared_ptr<const vokra_renderer::BatchGeometry> MakeLayoutGeometry(MeshLayout&& layout) {
    return vokra_renderer::MakeBatchGeometry(std::move(layout.positions), layout.normals, std::move(layout.indices));
}

// The smooth layout and closedness of the mesh as it arrived; on the worker or the frame loop.
void BuildSmooth(Span<const float> positions, Span<const int> indices, LayoutBuild& out) {
    out.closed = IsClosedSurface(indices);
    MeshLayout layout;
    BuildSmoothLayout(positions, indices, layout);
    out.layout = MakeLayoutGeometry(std::move(layout));
}

std::shared_ptr<const vokra_renderer::BatchGeometry> BuildFlat(const vokra_renderer::BatchGeometry& smooth) {
    MeshLayout layout;
    BuildFlatLayout(smooth.positions, smooth.indices, layout);
    return MakeLayoutGeometry(std::move(layout));
}

// Runs the build on the worker; the build and the data it reads are held until it is done.
std::shared_ptr<LayoutBuild> PostBuild(LayoutWorker& worker, std::function<void(LayoutBuild&)> make) {
    auto build = std::make_shared<LayoutBuild>();
    worker.Post([build, make = std::move(make)] {
        make(*build);
        build->done.store(true, std::memory_order_release);
    });
    return build;
}

bool IsDone(const std::shared_ptr<LayoutBuild>& build) {
    return build != nullptr && build->done.load(std::memory_order_acquire);
}

}  // namespace

DriverHandles OwnMeshCost() { return vokra_renderer::MeshBuffersCost(kMeshSlots) + vokra_renderer::RenderableCost(1); }

bool RigidGeometry::Build() {
    TakeDoneBuilds();
    if (IsBuilt() || !sourceOwners.Keep()) return IsBuilt();
    LayoutBuild build;
    BuildSmooth(sourcePositions, sourceIndices, build);
    Adopt(build);
    return IsBuilt();
}

// What is drawn is the layout's: the mesh as it arrived is not needed any more.
void RigidGeometry::Adopt(LayoutBuild& build) {
    sourcePositions = {};
    sourceIndices = {};
    sourceOwners = {};
    closed = build.closed;
    smooth = std::move(build.layout);
    if (smooth == nullptr) return;
    boundsMin = smooth->bounds.getMin();
    boundsMax = smooth->bounds.getMax();
}

const std::shared_ptr<const vokra_renderer::BatchGeometry>& RigidGeometry::Layout(bool flatShading) {
    TakeDoneBuilds();
    if (!flatShading || smooth == nullptr) return smooth;
    if (flat == nullptr) flat = BuildFlat(*smooth);
    return flat;
}

void RigidGeometry::TakeDoneBuilds() {
    if (IsDone(_smoothBuild)) {
        if (!IsBuilt()) Adopt(*_smoothBuild);
        _smoothBuild.reset();
    }
    if (IsDone(_flatBuild)) {
        if (flat == nullptr) flat = std::move(_flatBuild->layout);
        _flatBuild.reset();
    }
}

bool RigidGeometry::Prepare(bool flatShading, LayoutWorker& worker) {
    TakeDoneBuilds();
    if (!IsLarge()) return true;
    if (!IsBuilt()) {
        // Data that gave no layout is refused by Build at once.
        if (!sourceOwners.Keep()) return true;
        if (_smoothBuild == nullptr) {
            // The owners go with the job, so that the arrays outlive it whatever becomes of this.
            _smoothBuild = PostBuild(worker, [positions = sourcePositions, indices = sourceIndices,
                                              owners = sourceOwners](LayoutBuild& build) {
                BuildSmooth(positions, indices, build);
            });
        }
        return false;
    }
    if (!flatShading || flat != nullptr) return true;
    if (_flatBuild == nullptr) {
        _flatBuild = PostBuild(worker, [source = smooth](LayoutBuild& build) { build.layout = BuildFlat(*source); });
    }
    return false;
}

size_t RenderResources::KeyHash::operator()(const MaterialKey& key) const {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(key.color) << 2 | static_cast<uint64_t>(key.flat) << 1 |
                                 static_cast<uint64_t>(key.cullBackFaces));
}

RenderResources::RenderResources(filament::Engine* engine, vokra_renderer::ResourceManager* resourceManager)
    : _engine(engine), _resourceManager(resourceManager) {}

RenderResources::~RenderResources() { _materials.clear(); }

std::shared_ptr<vokra_renderer::MaterialInstance> RenderResources::AcquireMaterial(const MaterialKey& key) {
    const auto found = _materials.find(key);
    if (found != _materials.end()) return found->second;
    if (!_budget.Fits(vokra_renderer::MaterialInstanceCost())) PruneMaterials();
    if (!_budget.TryTake(vokra_renderer::MaterialInstanceCost())) return nullptr;
    const float3 linear = LinearRgb(key.color);
    std::shared_ptr<vokra_renderer::MaterialInstance> material;
    if (Rgba8Channel(key.color, 3) != 255) {
        material = _resourceManager->CreateLitSeeThroughMaterial(linear, AlphaOf(key.color), 0.5f, 0.0f);
    } else if (key.flat) {
        material = _resourceManager->CreateFlatLitOpaqueMaterial(linear, 0.5f, 0.0f);
    } else {
        material = _resourceManager->CreateLitOpaqueMaterial(linear, 0.5f, 0.0f);
    }
    if (material == nullptr) {
        _budget.Give(vokra_renderer::MaterialInstanceCost());
        return nullptr;
    }
    material->SetCullingMode(key.cullBackFaces ? filament::backend::CullingMode::BACK
                                               : filament::backend::CullingMode::NONE);
    _materials.emplace(key, material);
    return material;
}

void RenderResources::PruneMaterials() {
    for (auto it = _materials.begin(); it != _materials.end();) {
        if (it->second.use_count() > 1) {
            ++it;
            continue;
        }
        it = _materials.erase(it);
        _budget.Give(vokra_renderer::MaterialInstanceCost());
        _freed = true;
    }
}

void RenderResources::ForEachMaterial(const std::function<void(vokra_renderer::MaterialInstance&)>& fn) const {
    for (const auto& [key, material] : _materials) fn(*material);
}

std::shared_ptr<RigidGeometry> RenderResources::AcquireRigidGeometry(uint64_t meshKey, Span<const float> positions,
                                                                     Span<const int> indices,
                                                                     const MeshOwners& owners) {
    if (meshKey != 0) {
        const auto found = _rigid.find(meshKey);
        if (found != _rigid.end()) {
            std::shared_ptr<RigidGeometry> shared = found->second.lock();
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
        geometry->sourceOwners.positions = KeepCopy(positions, geometry->sourcePositions);
        geometry->sourceOwners.indices = KeepCopy(indices, geometry->sourceIndices);
    }
    geometry->meshKey = meshKey;
    geometry->vertexCount = positions.size / 3;
    geometry->indexCount = indices.size;
    if (meshKey != 0) {
        // Keys of meshes that no object shows any more go, as often as the map doubles.
        if (_rigid.size() >= _rigidPruneAt) {
            std::erase_if(_rigid, [](const auto& item) { return item.second.expired(); });
            _rigidPruneAt = 2 * _rigid.size() + 64;
        }
        _rigid[meshKey] = geometry;
    }
    return geometry;
}

size_t RenderResources::GetRigidGeometryCount() const {
    size_t count = 0;
    for (const auto& [key, geometry] : _rigid) count += geometry.expired() ? 0 : 1;
    return count;
}

bool RenderResources::MakeRoom(const DriverHandles& cost) {
    if (_budget.Fits(cost)) return true;
    if (_budget.Pending() == DriverHandles{}) return false;
    _engine->flushAndWait();
    _budget.Reclaim();
    return _budget.Fits(cost);
}

bool RenderResources::TakeFreedFlag() {
    const bool freed = _freed;
    _freed = false;
    return freed;
}

}  // namespace vokra::dbg
