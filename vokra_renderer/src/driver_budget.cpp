#include "vokra_renderer/driver_budget.h"

#include <algorithm>

namespace vokra_renderer {
namespace {

constexpr DriverHandles kPoolCapacity = {8192, 10240, 5851};
// Left to Filament and to the objects outside any budget. The viewport's frame graph (shadow
// map, bloom levels, ambient occlusion, multisample resolve) takes a few dozen large handles a
// frame and every material variant a program; a thousand and more per pool keeps them far
// from the edge.
constexpr DriverHandles kReserve = {1024, 1536, 1024};
// Every drawn primitive is a medium handle, and also a few commands in each pass of the frame
// (colour, shadow, ambient occlusion's depth). Filament 1.9.25 flushes its command stream only
// between frames and does not check it for overflow: past 6,000 to 7,000 primitives drawn in one
// frame with the viewport's default settings the driver thread runs past the commands and dies
// (the crowd scenario with shared meshes: 6,000 actors live, 7,000 crash). The medium pool's
// budget is held well under that.
constexpr uint32_t kPrimitivesPerFrame = 4608;

}  // namespace

DriverHandles& DriverHandles::operator+=(const DriverHandles& other) {
    small += other.small;
    medium += other.medium;
    large += other.large;
    return *this;
}

DriverHandles& DriverHandles::operator-=(const DriverHandles& other) {
    small -= other.small;
    medium -= other.medium;
    large -= other.large;
    return *this;
}

bool DriverHandles::FitsWithin(const DriverHandles& other) const {
    return small <= other.small && medium <= other.medium && large <= other.large;
}

DriverHandles operator+(DriverHandles a, const DriverHandles& b) { return a += b; }

DriverHandles MeshBuffersCost(uint32_t vertexBufferSlots) { return {vertexBufferSlots + 1, 0, 1}; }

DriverHandles RenderableCost(uint32_t primitives) { return {0, primitives, 0}; }

DriverHandles BonesCost() { return {0, 1, 0}; }

DriverHandles MeshBatchCost() { return MeshBuffersCost(4) + RenderableCost(1) + BonesCost(); }

DriverHandles SharedMeshBatchCost() { return RenderableCost(1); }

DriverHandles SharedMeshBuffersCost() { return MeshBuffersCost(2); }

DriverHandles MaterialInstanceCost() { return {0, 1, 0}; }

namespace {

// Handles counted past 32 bits, as a file may ask for.
class WideCount {
public:
    void Add(const DriverHandles& each, uint64_t times) {
        _small += each.small * times;
        _medium += each.medium * times;
        _large += each.large * times;
    }
    DriverHandles Saturated() const { return {Saturate(_small), Saturate(_medium), Saturate(_large)}; }

private:
    static uint32_t Saturate(uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)); }
    uint64_t _small = 0, _medium = 0, _large = 0;
};

}  // namespace

DriverHandles GltfAssetCost(const gltf::GltfioObjects& objects) {
    WideCount cost;
    for (const uint32_t slots : objects.primitiveSlots) cost.Add(MeshBuffersCost(slots), 1);
    cost.Add(RenderableCost(1), objects.drawnPrimitives);
    cost.Add(BonesCost(), objects.skinnedRenderables);
    cost.Add(MaterialInstanceCost() + DriverHandles{1, 0, 0}, objects.materialInstances);
    cost.Add({0, 0, 1}, objects.textures);
    return cost.Saturated();
}

DriverHandles DriverPoolCapacity() { return kPoolCapacity; }

DriverHandles DefaultDriverBudget() {
    DriverHandles budget = kPoolCapacity;
    budget -= kReserve;
    budget.medium = std::min(budget.medium, kPrimitivesPerFrame);
    return budget;
}

namespace {

DriverHandles Least(const DriverHandles& a, const DriverHandles& b) {
    return {std::min(a.small, b.small), std::min(a.medium, b.medium), std::min(a.large, b.large)};
}

}  // namespace

bool DriverBudget::Fits(const DriverHandles& cost) const { return (_inUse + cost).FitsWithin(_limit); }

bool DriverBudget::TryTake(const DriverHandles& cost) {
    if (!Fits(cost)) return false;
    _inUse += cost;
    return true;
}

DriverHandles DriverBudget::Held() const {
    DriverHandles held = _inUse;
    held -= _pending;
    return held;
}

void DriverBudget::Give(const DriverHandles& cost) {
    // Never more than was taken, whatever a caller returns.
    _pending += Least(cost, Held());
}

void DriverBudget::Reclaim() { Reclaim(_pending); }

void DriverBudget::Reclaim(const DriverHandles& givenBefore) {
    // Never more than is pending: a full Reclaim in between may have freed it already.
    const DriverHandles done = Least(givenBefore, _pending);
    _inUse -= done;
    _pending -= done;
}

}  // namespace vokra_renderer
