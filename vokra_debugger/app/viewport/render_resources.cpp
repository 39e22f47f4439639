#include "viewport/render_resources.h"

#include <filament/Color.h>

#include <algorithm>
#include <string_view>

#include "viewport/mesh_layout.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh.h"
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

template <typename T>
uint64_t HashBytes(Span<const T> values) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(values.data), values.size * sizeof(T)));
}

uint64_t GeometryHash(Span<const float> positions, Span<const int> indices, bool flat, bool closed) {
    uint64_t hash = HashBytes(positions);
    hash ^= HashBytes(indices) + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    return hash ^ (static_cast<uint64_t>(flat) << 1) ^ static_cast<uint64_t>(closed);
}

template <typename T>
bool SameValues(const DynamicArray<T>& stored, Span<const T> values) {
    return stored.size() == values.size &&
           (values.size == 0 || std::equal(values.data, values.data + values.size, stored.data()));
}

template <typename T>
void CopyInto(DynamicArray<T>& out, Span<const T> values) {
    out.resize(values.size);
    if (values.size > 0) std::copy(values.data, values.data + values.size, out.data());
}

}  // namespace

DriverHandles SharedGeometryCost() {
    return vokra_renderer::MeshBuffersCost(kMeshSlots) + vokra_renderer::RenderableCost(1);
}

DriverHandles OwnMeshCost() { return SharedGeometryCost(); }

size_t RenderResources::KeyHash::operator()(const MaterialKey& key) const {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(key.color) << 2 | static_cast<uint64_t>(key.flat) << 1 |
                                 static_cast<uint64_t>(key.cullBackFaces));
}

RenderResources::RenderResources(filament::Engine* engine, vokra_renderer::ResourceManager* resourceManager)
    : _engine(engine), _resourceManager(resourceManager) {}

RenderResources::~RenderResources() {
    // Sources before the material they were built with.
    _geometries.clear();
    _sourceMaterial.reset();
    _materials.clear();
}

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

SharedGeometry* RenderResources::AcquireStaticGeometry(Span<const float> positions, Span<const int> indices,
                                                       bool flat, bool closed) {
    const uint64_t hash = GeometryHash(positions, indices, flat, closed);
    if (SharedGeometry* found = FindStaticGeometry(hash, positions, indices, flat, closed)) {
        ++found->users;
        return found;
    }
    if (!_budget.Fits(SharedGeometryCost() + vokra_renderer::RenderableCost(1))) return nullptr;
    if (_sourceMaterial == nullptr) {
        if (!_budget.TryTake(vokra_renderer::MaterialInstanceCost())) return nullptr;
        _sourceMaterial = _resourceManager->CreateLitOpaqueMaterial(float3(1.0f), 0.5f, 0.0f);
    }

    MeshLayout layout;
    if (flat) {
        BuildFlatLayout(positions, indices, layout);
    } else {
        BuildSmoothLayout(positions, indices, layout);
    }
    auto geometry = std::make_unique<SharedGeometry>();
    geometry->source = vokra_renderer::Mesh::CreateMesh(_engine, layout.positions, layout.normals, layout.indices,
                                                         _sourceMaterial, false, closed);
    if (geometry->source == nullptr) return nullptr;
    _budget.TryTake(SharedGeometryCost());
    CopyInto(geometry->positions, positions);
    CopyInto(geometry->indices, indices);
    geometry->hash = hash;
    geometry->flat = flat;
    geometry->closed = closed;
    geometry->users = 1;
    SharedGeometry* result = geometry.get();
    _geometries.emplace(hash, std::move(geometry));
    return result;
}

SharedGeometry* RenderResources::FindStaticGeometry(uint64_t hash, Span<const float> positions,
                                                   Span<const int> indices, bool flat, bool closed) const {
    const auto [first, last] = _geometries.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        SharedGeometry& geometry = *it->second;
        if (geometry.flat == flat && geometry.closed == closed && SameValues(geometry.positions, positions) &&
            SameValues(geometry.indices, indices)) {
            return &geometry;
        }
    }
    return nullptr;
}

bool RenderResources::HasStaticGeometry(Span<const float> positions, Span<const int> indices, bool flat,
                                        bool closed) const {
    return FindStaticGeometry(GeometryHash(positions, indices, flat, closed), positions, indices, flat, closed) !=
           nullptr;
}

void RenderResources::ReleaseStaticGeometry(SharedGeometry* geometry) {
    if (geometry == nullptr || --geometry->users > 0) return;
    const auto [first, last] = _geometries.equal_range(geometry->hash);
    for (auto it = first; it != last; ++it) {
        if (it->second.get() != geometry) continue;
        _geometries.erase(it);
        _budget.Give(SharedGeometryCost());
        _freed = true;
        if (_geometries.empty()) {
            _sourceMaterial.reset();
            _budget.Give(vokra_renderer::MaterialInstanceCost());
        }
        return;
    }
}

bool RenderResources::TakeFreedFlag() {
    const bool freed = _freed;
    _freed = false;
    return freed;
}

}  // namespace vokra::dbg
