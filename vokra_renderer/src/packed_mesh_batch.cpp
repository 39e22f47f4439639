#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/RenderableManager.h>
#include <filament/VertexBuffer.h>
#include <math/mat3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine_upload.h"
#include "mesh_batch_detail.h"
#include "vokra_renderer/mesh_batch.h"

namespace vokra_renderer {
namespace {

using detail::kBoneIndices;
using detail::kBoneWeights;
using detail::kPositions;
using detail::kTangents;
using filament::math::float3;
using filament::math::mat3f;
using filament::math::short4;
using filament::math::ubyte4;
using filament::math::ushort4;

// Buffers grow to half as much again as they must hold, and shrink when a quarter would do, so
// that a batch whose parts come and go one by one is not rebuilt every time.
uint64_t GrownCapacity(uint64_t needed) { return std::max<uint64_t>(needed + needed / 2, 64); }
bool NeedsNewCapacity(uint64_t capacity, uint64_t needed) {
    return needed > capacity || (capacity > 256 && needed < capacity / 4);
}

template <typename T>
T* NewBlock(uint64_t count, filament::backend::BufferDescriptor& descriptor) {
    void* block = nullptr;
    descriptor = detail::MakeEngineBlock(count * sizeof(T), &block);
    return static_cast<T*>(block);
}

// A vertex moved by one bone alone.
ushort4 BoneOf(uint16_t bone) { return ushort4(bone, 0, 0, 0); }
constexpr ubyte4 kWholeWeight = ubyte4(255, 0, 0, 0);

// A part's form held as arrays, copied into its room.
size_t WriteArrays(const BatchGeometry& geometry, const BatchRoom& room) {
    const size_t n = geometry.VertexCount();
    std::copy_n(reinterpret_cast<const float3*>(geometry.positions.data()), n, room.positions);
    std::copy(geometry.tangents.begin(), geometry.tangents.end(), room.tangents);
    const uint32_t first = room.first;
    std::transform(geometry.indices.begin(), geometry.indices.end(), room.indices,
                   [first](int index) { return static_cast<uint32_t>(index) + first; });
    return n;
}

// The vertices written into the room, by the layout or from the arrays.
size_t WriteForm(const BatchGeometry& geometry, const BatchRoom& room) {
    return geometry.layout != nullptr ? geometry.layout->Write(room) : WriteArrays(geometry, room);
}

// The packed form of a batch's parts on the CPU, each part's vertices after the one before and
// its indices already moved to where they lie. The engine reads the arrays as they are while it
// holds a loan of them; nothing writes them meanwhile.
struct PackedParts {
    std::unique_ptr<float3[]> positions;
    std::unique_ptr<short4[]> tangents;
    std::unique_ptr<uint32_t[]> indices;
    uint64_t vertexCapacity = 0;
    uint64_t indexCapacity = 0;
    // The most the parts have taken: a new part is given the most room its layout can take,
    // which may be far more than it takes, so the capacity is no measure of use.
    uint64_t vertexPeak = 0;
    uint64_t indexPeak = 0;
    // The loans the engine has not given back. It gives them back on its driver thread: each
    // return releases the reads before it to the batch that finds the count at zero.
    std::atomic<uint32_t> loans{0};

    PackedParts(uint64_t vertices, uint64_t indices)
        : positions(new float3[vertices]),
          tangents(new short4[vertices]),
          indices(new uint32_t[indices]),
          vertexCapacity(vertices),
          indexCapacity(indices) {}

    // Whether the parts need more room than there is, or a quarter of what they once took.
    bool NeedsNew(uint64_t vertices, uint64_t indices) const {
        const auto shrinks = [](uint64_t capacity, uint64_t peak, uint64_t needed) {
            return capacity > 256 && needed < peak / 4;
        };
        return vertices > vertexCapacity || indices > indexCapacity || shrinks(vertexCapacity, vertexPeak, vertices) ||
               shrinks(indexCapacity, indexPeak, indices);
    }

    bool IsLent() const { return loans.load(std::memory_order_acquire) > 0; }
};

// The arrays kept for the uploads of one Commit, and counted as lent until the engine lets go
// of the last of them.
class PackedLoan {
public:
    explicit PackedLoan(std::shared_ptr<PackedParts> packed) : _packed(std::move(packed)) {
        _packed->loans.fetch_add(1, std::memory_order_relaxed);
    }
    ~PackedLoan() { _packed->loans.fetch_sub(1, std::memory_order_release); }
    PackedLoan(const PackedLoan&) = delete;
    PackedLoan& operator=(const PackedLoan&) = delete;

private:
    std::shared_ptr<PackedParts> _packed;
};

// Parts bound to bones of their own, packed one after another into buffers the batch owns.
class PackedMeshBatch final : public MeshBatch {
public:
    PackedMeshBatch(filament::Engine* engine, std::shared_ptr<MaterialInstance> material)
        : MeshBatch(engine, std::move(material), kMaxParts, kMaxParts) {
        EnsureCapacity(0, 0);
        BuildRenderable();
    }

    ~PackedMeshBatch() override {
        DestroyEntities();
        GetEngine()->destroy(_vertexBuffer);
        GetEngine()->destroy(_indexBuffer);
    }

    vokra::Span<const float3> GetPackedPositions() const override {
        if (_packed == nullptr) return {};
        return {_packed->positions.get(), _drawnVertexCount};
    }
    vokra::Span<const uint32_t> GetPackedIndices() const override {
        if (_packed == nullptr) return {};
        return {_packed->indices.get(), _packedIndexCount};
    }
    bool SharesGeometry() const override { return false; }
    void Pack() override {
        if (_packDirty) PackParts();
    }

private:
    // Where a part lies in the packed arrays once written; its counts are its Part's.
    struct Run {
        bool written = false;
        uint32_t firstVertex = 0;
        uint64_t firstIndex = 0;
    };

    void OnPartChanged(int32_t slot) override {
        _runs[slot] = Run{};
        _packDirty = true;
    }
    void CommitDrawing() override;
    void CommitPoses() override;
    uint32_t FillDrawOrder(DrawOrder& order) const;
    uint64_t IndexCountOf(const DrawOrder& order, uint32_t count) const;
    bool EnsureCapacity(uint64_t vertices, uint64_t indices);
    void PackParts();
    void UploadVertices(uint64_t from);
    void UploadIndices(const DrawOrder& order, uint32_t count);

    std::array<Run, kMaxParts> _runs;
    uint64_t _vertexCapacity = 0;
    uint64_t _indexCapacity = 0;
    // Every part's vertices and indices as the engine was last given them. The first vertex
    // whose packed value the engine has not been given yet.
    std::shared_ptr<PackedParts> _packed;
    uint64_t _firstChangedVertex = UINT64_MAX;
    uint64_t _packedIndexCount = 0;
    // Parts came or went since they were last packed.
    bool _packDirty = false;
};

// True when the vertex buffer is new, and so holds nothing yet.
bool PackedMeshBatch::EnsureCapacity(uint64_t vertices, uint64_t indices) {
    filament::Engine& engine = *GetEngine();
    const bool newVertices = _vertexBuffer == nullptr || NeedsNewCapacity(_vertexCapacity, vertices);
    const bool newIndices = _indexBuffer == nullptr || NeedsNewCapacity(_indexCapacity, indices);
    if (newVertices) {
        if (_vertexBuffer != nullptr) engine.destroy(_vertexBuffer);
        _vertexCapacity = GrownCapacity(vertices);
        _vertexBuffer = detail::BuildBatchVertexBuffer(engine, _vertexCapacity, detail::kSkinnedSlotCount);
    }
    if (newIndices) {
        if (_indexBuffer != nullptr) engine.destroy(_indexBuffer);
        _indexCapacity = GrownCapacity(indices);
        _indexBuffer = detail::BuildBatchIndexBuffer(engine, _indexCapacity);
    }
    return newVertices;
}

uint32_t PackedMeshBatch::FillDrawOrder(DrawOrder& order) const {
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        if (_parts[slot].geometry != nullptr && _parts[slot].visible) order[count++] = static_cast<uint8_t>(slot);
    }
    if (!_sortsParts || !_hasView) {
        // Parts in the order they lie in the packed indices, which are then drawn as they are
        // when every part shows.
        std::sort(order.begin(), order.begin() + count,
                  [this](uint8_t a, uint8_t b) { return _runs[a].firstIndex < _runs[b].firstIndex; });
        return count;
    }
    // The depth of each part's posed centre along the view, as the engine orders see-through
    // renderables; a part thrown to NaN is given a depth, so that the order stays an order.
    std::array<float, kMaxParts> depth;
    for (uint32_t k = 0; k < count; ++k) {
        const Part& part = _parts[order[k]];
        const float3 centre = mat3f(part.rotation) * part.geometry->bounds.center + part.translation;
        const float d = dot(centre - _viewPoint, _viewDirection);
        depth[order[k]] = std::isnan(d) ? 0.0f : d;
    }
    // Stable, so that parts at one depth keep their order and a still view uploads nothing.
    std::stable_sort(order.begin(), order.begin() + count,
                     [&depth](uint8_t a, uint8_t b) { return depth[a] > depth[b]; });
    return count;
}

uint64_t PackedMeshBatch::IndexCountOf(const DrawOrder& order, uint32_t count) const {
    uint64_t indices = 0;
    for (uint32_t k = 0; k < count; ++k) indices += _parts[order[k]].indexCount;
    return indices;
}

// The parts already written keep their order and close up over the parts that went; the new
// ones are written after them, in slot order, each straight into its room. The arrays are
// written in place unless the engine still reads them or they must grow or shrink: then the
// parts that stay are moved into new ones.
void PackedMeshBatch::PackParts() {
    std::array<uint8_t, kMaxParts> kept;
    uint32_t keptCount = 0;
    uint64_t vertices = 0, indices = 0;
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        const Part& part = _parts[slot];
        if (part.geometry == nullptr) continue;
        if (_runs[slot].written) kept[keptCount++] = static_cast<uint8_t>(slot);
        vertices += _runs[slot].written ? part.vertexCount : part.geometry->MaxVertexCount();
        indices += part.indexCount;
    }
    std::sort(kept.begin(), kept.begin() + keptCount,
              [this](uint8_t a, uint8_t b) { return _runs[a].firstVertex < _runs[b].firstVertex; });
    const bool fresh = _packed == nullptr || _packed->IsLent() || _packed->NeedsNew(vertices, indices);
    const std::shared_ptr<PackedParts> target =
        fresh ? std::make_shared<PackedParts>(GrownCapacity(vertices), GrownCapacity(indices)) : _packed;
    uint64_t v = 0, i = 0;
    uint64_t firstChanged = fresh ? 0 : UINT64_MAX;
    for (uint32_t k = 0; k < keptCount; ++k) {
        const Part& part = _parts[kept[k]];
        Run& run = _runs[kept[k]];
        if (fresh || run.firstVertex != v) {
            const PackedParts& from = *_packed;
            std::memmove(&target->positions[v], &from.positions[run.firstVertex], part.vertexCount * sizeof(float3));
            std::memmove(&target->tangents[v], &from.tangents[run.firstVertex], part.vertexCount * sizeof(short4));
            const uint32_t shift = run.firstVertex - static_cast<uint32_t>(v);
            const uint32_t* in = &from.indices[run.firstIndex];
            uint32_t* out = &target->indices[i];
            // Forward, and never ahead of what it reads: safe in place.
            for (uint64_t c = 0; c < part.indexCount; ++c) out[c] = in[c] - shift;
            firstChanged = std::min(firstChanged, v);
            run.firstVertex = static_cast<uint32_t>(v);
            run.firstIndex = i;
        }
        v += part.vertexCount;
        i += part.indexCount;
    }
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        Part& part = _parts[slot];
        Run& run = _runs[slot];
        if (part.geometry == nullptr || run.written) continue;
        const BatchRoom room = {&target->positions[v], &target->tangents[v], &target->indices[i],
                                static_cast<uint32_t>(v)};
        const size_t written = WriteForm(*part.geometry, room);
        run = Run{true, static_cast<uint32_t>(v), i};
        part.vertexCount = std::min(written, part.geometry->MaxVertexCount());
        firstChanged = std::min(firstChanged, v);
        v += part.vertexCount;
        i += part.indexCount;
    }
    target->vertexPeak = std::max(target->vertexPeak, v);
    target->indexPeak = std::max(target->indexPeak, i);
    _packed = target;
    _vertexCount = v;
    _packedIndexCount = i;
    // What the engine has not been given yet, over every packing since the last upload.
    _firstChangedVertex = std::min(_firstChangedVertex, firstChanged);
    _packDirty = false;
}

// The packed vertices from the first that changed, lent to the engine, and each one's bone.
void PackedMeshBatch::UploadVertices(uint64_t from) {
    filament::Engine& engine = *GetEngine();
    if (_vertexCount > from) {
        const uint64_t count = _vertexCount - from;
        const std::shared_ptr<const void> loan = std::make_shared<PackedLoan>(_packed);
        _vertexBuffer->setBufferAt(engine, kPositions,
                                   detail::LendToEngine(&_packed->positions[from], count * sizeof(float3), loan),
                                   static_cast<uint32_t>(from * sizeof(float3)));
        _vertexBuffer->setBufferAt(engine, kTangents,
                                   detail::LendToEngine(&_packed->tangents[from], count * sizeof(short4), loan),
                                   static_cast<uint32_t>(from * sizeof(short4)));
        filament::backend::BufferDescriptor bones, weights;
        ushort4* bone = NewBlock<ushort4>(count, bones);
        std::fill_n(NewBlock<ubyte4>(count, weights), count, kWholeWeight);
        for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
            if (_parts[slot].geometry == nullptr) continue;
            const uint64_t begin = std::max<uint64_t>(_runs[slot].firstVertex, from);
            const uint64_t end = _runs[slot].firstVertex + _parts[slot].vertexCount;
            if (begin < end) std::fill(bone + (begin - from), bone + (end - from), BoneOf(static_cast<uint16_t>(slot)));
        }
        _vertexBuffer->setBufferAt(engine, kBoneIndices, std::move(bones),
                                   static_cast<uint32_t>(from * sizeof(ushort4)));
        _vertexBuffer->setBufferAt(engine, kBoneWeights, std::move(weights),
                                   static_cast<uint32_t>(from * sizeof(ubyte4)));
    }
    _drawnVertexCount = _vertexCount;
}

// The indices of the parts in the order. When every part shows in the order they are packed,
// the packed indices are lent as they are; otherwise the parts' runs are copied into a block.
void PackedMeshBatch::UploadIndices(const DrawOrder& order, uint32_t count) {
    const uint64_t indexCount = IndexCountOf(order, count);
    if (indexCount > 0) {
        bool packedOrder = count == _partCount;
        for (uint32_t k = 0; packedOrder && k + 1 < count; ++k) {
            packedOrder = _runs[order[k]].firstIndex + _parts[order[k]].indexCount == _runs[order[k + 1]].firstIndex;
        }
        const uint64_t start = _runs[order[0]].firstIndex;
        if (packedOrder) {
            _indexBuffer->setBuffer(*GetEngine(),
                                    detail::LendToEngine(&_packed->indices[start], indexCount * sizeof(uint32_t),
                                                         std::make_shared<PackedLoan>(_packed)));
        } else {
            filament::backend::BufferDescriptor indices;
            uint32_t* out = NewBlock<uint32_t>(indexCount, indices);
            for (uint32_t k = 0; k < count; ++k) {
                out = std::copy_n(&_packed->indices[_runs[order[k]].firstIndex], _parts[order[k]].indexCount, out);
            }
            _indexBuffer->setBuffer(*GetEngine(), std::move(indices));
        }
    }
    DrawIndices(indexCount, order, count);
}

void PackedMeshBatch::CommitDrawing() {
    if (!_geometryDirty && !_indicesDirty && !(_sortsParts && (_posesDirty || _orderDirty))) return;
    Pack();
    DrawOrder order;
    const uint32_t count = FillDrawOrder(order);
    if (_geometryDirty) {
        // Room for every part's indices, so that a part shown again needs no new buffer.
        const bool fresh = EnsureCapacity(_vertexCount, _packedIndexCount);
        UploadVertices(fresh ? 0 : _firstChangedVertex);
        _firstChangedVertex = UINT64_MAX;
    }
    // A new order of the same parts needs the same room: only the indices go again.
    const bool sameOrder =
        count == _drawOrderCount && std::equal(order.begin(), order.begin() + count, _drawOrder.begin());
    if (_geometryDirty || _indicesDirty || !sameOrder) UploadIndices(order, count);
}

void PackedMeshBatch::CommitPoses() {
    std::array<filament::RenderableManager::Bone, kMaxParts> bones;
    uint32_t used = 0;
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        const Part& part = _parts[slot];
        if (part.geometry == nullptr) continue;
        bones[slot].unitQuaternion = part.rotation;
        bones[slot].translation = part.translation;
        used = slot + 1;
    }
    UniteVisibleBounds();
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    if (used > 0) renderables.setBones(renderables.getInstance(_entity), bones.data(), used, 0);
    SetRenderableBounds(HasBounds() ? filament::Box().set(GetBoundsMin(), GetBoundsMax()) : filament::Box{});
}

}  // namespace

std::unique_ptr<MeshBatch> MeshBatch::Create(filament::Engine* engine, std::shared_ptr<MaterialInstance> material) {
    if (!detail::CanMakeBatch(engine, material.get())) return nullptr;
    return std::make_unique<PackedMeshBatch>(engine, std::move(material));
}

}  // namespace vokra_renderer
