#include "vokra_renderer/mesh_batch.h"

#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/Material.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/TransformManager.h>
#include <filament/VertexBuffer.h>
#include <math/mat3.h>
#include <utils/EntityManager.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <string>

#include "engine_upload.h"
#include "pick_geometry.h"
#include "renderable_utils.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh_buffers.h"

namespace vokra_renderer {
namespace {

using filament::math::float3;
using filament::math::mat3f;
using filament::math::quatf;
using filament::math::short4;
using filament::math::ushort4;
using filament::math::ubyte4;

// Batches are made on the engine's thread only.
uint64_t s_batchCount = 0;

enum Slot : uint8_t { kPositions, kTangents, kBoneIndices, kBoneWeights, kSlotCount };

// Buffers grow to half as much again as they must hold, and shrink when a quarter would do, so
// that a batch whose parts come and go one by one is not rebuilt every time.
uint64_t GrownCapacity(uint64_t needed) { return std::max<uint64_t>(needed + needed / 2, 64); }
bool NeedsNewCapacity(uint64_t capacity, uint64_t needed) {
    return needed > capacity || (capacity > 256 && needed < capacity / 4);
}

// Positions and tangent frames, and for a batch of packed parts each vertex's bone.
filament::VertexBuffer* BuildVertexBuffer(filament::Engine& engine, uint64_t vertices, bool skinned) {
    using filament::VertexAttribute;
    using Type = filament::VertexBuffer::AttributeType;
    filament::VertexBuffer::Builder builder;
    builder.vertexCount(static_cast<uint32_t>(vertices))
        .bufferCount(skinned ? kSlotCount : kBoneIndices)
        .attribute(VertexAttribute::POSITION, kPositions, Type::FLOAT3)
        .attribute(VertexAttribute::TANGENTS, kTangents, Type::SHORT4)
        .normalized(VertexAttribute::TANGENTS);
    if (skinned) {
        builder.attribute(VertexAttribute::BONE_INDICES, kBoneIndices, Type::USHORT4)
            .attribute(VertexAttribute::BONE_WEIGHTS, kBoneWeights, Type::UBYTE4)
            .normalized(VertexAttribute::BONE_WEIGHTS);
    }
    return builder.build(engine);
}

filament::IndexBuffer* BuildIndexBuffer(filament::Engine& engine, uint64_t indices) {
    return filament::IndexBuffer::Builder()
        .indexCount(static_cast<uint32_t>(indices))
        .bufferType(filament::IndexBuffer::IndexType::UINT)
        .build(engine);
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

size_t MaxVertexCountOf(const BatchGeometry& geometry) {
    return geometry.layout != nullptr ? geometry.layout->MaxVertexCount() : geometry.VertexCount();
}

// The box of a box turned and moved: the centre is placed, the half extent spread by the
// absolute rotation. False when the box is not finite.
bool PoseBox(const filament::Box& box, const quatf& rotation, const float3& translation, float3& low, float3& high) {
    const mat3f r(rotation);
    const float3 centre = r * box.center + translation;
    float3 half(0.0f);
    for (int column = 0; column < 3; ++column) half += abs(r[column]) * box.halfExtent[column];
    low = centre - half;
    high = centre + half;
    return std::isfinite(low.x) && std::isfinite(low.y) && std::isfinite(low.z) && std::isfinite(high.x) &&
           std::isfinite(high.y) && std::isfinite(high.z);
}

bool Blends(const MaterialInstance& material) {
    const filament::BlendingMode mode = material.Get()->getMaterial()->getBlendingMode();
    return mode != filament::BlendingMode::OPAQUE && mode != filament::BlendingMode::MASKED;
}

const PickGeometry& PickTree(const BatchGeometry& geometry) {
    if (geometry.pick == nullptr && geometry.layout != nullptr) {
        geometry.pick = std::make_shared<const PickGeometry>(geometry.layout->Positions(), geometry.layout->Indices());
    } else if (geometry.pick == nullptr) {
        geometry.pick = std::make_shared<const PickGeometry>(
            vokra::Span<const float>(geometry.positions.data(), geometry.positions.size()),
            vokra::Span<const int>(geometry.indices.data(), geometry.indices.size()));
    }
    return *geometry.pick;
}

}  // namespace

// The packed form of a batch's parts on the CPU, each part's vertices after the one before and
// its indices already moved to where they lie. The engine reads the arrays as they are while it
// holds a share of them; nothing writes them meanwhile.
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

    // Whether the parts need more room than there is, or a quarter of what they once took.
    bool NeedsNew(uint64_t vertices, uint64_t indices) const {
        const auto shrinks = [](uint64_t capacity, uint64_t peak, uint64_t needed) {
            return capacity > 256 && needed < peak / 4;
        };
        return vertices > vertexCapacity || indices > indexCapacity || shrinks(vertexCapacity, vertexPeak, vertices) ||
               shrinks(indexCapacity, indexPeak, indices);
    }

    PackedParts(uint64_t vertices, uint64_t indices)
        : positions(new float3[vertices]),
          tangents(new short4[vertices]),
          indices(new uint32_t[indices]),
          vertexCapacity(vertices),
          indexCapacity(indices) {}
};

namespace {

// Whether the engine still holds a share of the arrays it was lent. The engine lets go on
// another thread: the fence orders its last reads before our writes.
bool IsLent(const std::shared_ptr<PackedParts>& packed) {
    if (packed.use_count() > 1) return true;
    std::atomic_thread_fence(std::memory_order_acquire);
    return false;
}

}  // namespace

struct SharedBatchBuffers {
    filament::Engine* engine = nullptr;
    filament::VertexBuffer* vertices = nullptr;
    filament::IndexBuffer* indices = nullptr;

    SharedBatchBuffers() = default;
    SharedBatchBuffers(const SharedBatchBuffers&) = delete;
    SharedBatchBuffers& operator=(const SharedBatchBuffers&) = delete;
    ~SharedBatchBuffers() {
        engine->destroy(vertices);
        engine->destroy(indices);
    }
};

namespace {

// The geometry's buffers, as every batch of it alone draws them, without bones. Positions,
// tangent frames and indices go to the engine from the geometry itself, which never changes and
// which the engine holds until it has read them: a large mesh is not packed into a copy first.
// Its indices name its own vertices from 0 up, so their int bits are the unsigned ones drawn.
std::shared_ptr<SharedBatchBuffers> SharedBuffersOf(filament::Engine& engine,
                                                    const std::shared_ptr<const BatchGeometry>& shared) {
    const BatchGeometry& geometry = *shared;
    std::shared_ptr<SharedBatchBuffers> held = geometry.buffers.lock();
    if (held != nullptr && held->engine == &engine) return held;
    const uint64_t vertexCount = geometry.VertexCount();
    const uint64_t indexCount = geometry.indices.size();
    auto made = std::make_shared<SharedBatchBuffers>();
    made->engine = &engine;
    made->vertices = BuildVertexBuffer(engine, vertexCount, false);
    made->indices = BuildIndexBuffer(engine, std::max<uint64_t>(indexCount, 1));
    made->vertices->setBufferAt(engine, kPositions,
                                detail::LendToEngine(geometry.positions.data(), vertexCount * sizeof(float3), shared));
    made->vertices->setBufferAt(engine, kTangents,
                                detail::LendToEngine(geometry.tangents.data(), vertexCount * sizeof(short4), shared));
    if (indexCount > 0) {
        made->indices->setBuffer(engine,
                                 detail::LendToEngine(geometry.indices.data(), indexCount * sizeof(uint32_t), shared));
    }
    geometry.buffers = made;
    return made;
}

}  // namespace

std::shared_ptr<const BatchGeometry> MakeWrittenBatchGeometry(std::shared_ptr<const BatchLayout> layout,
                                                              const filament::Box& bounds) {
    if (layout == nullptr) return nullptr;
    auto geometry = std::make_shared<BatchGeometry>();
    geometry->layout = std::move(layout);
    geometry->bounds = bounds;
    return geometry;
}

std::shared_ptr<const BatchGeometry> MakeBatchGeometry(vokra::DynamicArray<float>&& positions,
                                                       vokra::Span<const float> normals,
                                                       vokra::DynamicArray<int>&& indices) {
    const size_t vertices = positions.size() / 3;
    if (vertices == 0 || normals.size / 3 < vertices || indices.size() % 3 != 0) return nullptr;
    if (!CheckIndicesInside(vertices, {indices.data(), indices.size()})) return nullptr;
    auto geometry = std::make_shared<BatchGeometry>();
    geometry->tangents.resize(vertices);
    WriteTangentFrames(normals.data, vertices, geometry->tangents.data());
    geometry->bounds = ComputeBounds(positions.data(), vertices);
    positions.resize(3 * vertices);
    geometry->positions = std::move(positions);
    geometry->indices = std::move(indices);
    return geometry;
}

MeshBatch::MeshBatch(filament::Engine* engine, std::shared_ptr<MaterialInstance> material)
    : SceneObject(engine), _batchMaterial(std::move(material)), _sortsParts(Blends(*_batchMaterial)) {}

std::unique_ptr<MeshBatch> MeshBatch::Create(filament::Engine* engine, std::shared_ptr<MaterialInstance> material) {
    return Make(engine, std::move(material), nullptr);
}

std::unique_ptr<MeshBatch> MeshBatch::CreateShared(filament::Engine* engine, std::shared_ptr<MaterialInstance> material,
                                                   std::shared_ptr<const BatchGeometry> geometry) {
    if (!VOKRA_CHECK(geometry != nullptr, "geometry != nullptr")) return nullptr;
    if (!VOKRA_CHECK(geometry->layout == nullptr, "geometry->layout == nullptr")) return nullptr;
    return Make(engine, std::move(material), std::move(geometry));
}

std::unique_ptr<MeshBatch> MeshBatch::Make(filament::Engine* engine, std::shared_ptr<MaterialInstance> material,
                                           std::shared_ptr<const BatchGeometry> shared) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    if (!VOKRA_CHECK(material != nullptr, "material != nullptr")) return nullptr;
    std::unique_ptr<MeshBatch> batch(new MeshBatch(engine, std::move(material)));
    batch->_entity = utils::EntityManager::get().create();
    batch->_entities[0] = batch->_entity;
    detail::SetIdentityTransform(*engine, batch->_entity);
    if (shared != nullptr) {
        const utils::Entity root = utils::EntityManager::get().create();
        detail::SetIdentityTransform(*engine, root);
        filament::TransformManager& transforms = engine->getTransformManager();
        transforms.setParent(transforms.getInstance(batch->_entity), transforms.getInstance(root));
        batch->_entities = {root, batch->_entity};
        batch->_entityCount = 2;
        batch->_shared = SharedBuffersOf(*engine, shared);
        batch->_sharedGeometry = std::move(shared);
        batch->_vertexBuffer = batch->_shared->vertices;
        batch->_indexBuffer = batch->_shared->indices;
    }
    batch->SetName("MeshBatch" + std::to_string(s_batchCount++));
    // The renderable exists from the start, so that visibility and material apply at once.
    batch->EnsureCapacity(0, 0);
    return batch;
}

// The renderable goes before the shared buffers it draws from, which go with their last batch.
MeshBatch::~MeshBatch() {
    filament::Engine& engine = *GetEngine();
    for (size_t k = _entityCount; k-- > 0;) {
        engine.destroy(_entities[k]);
        utils::EntityManager::get().destroy(_entities[k]);
    }
    if (_shared != nullptr) return;
    if (_vertexBuffer != nullptr) engine.destroy(_vertexBuffer);
    if (_indexBuffer != nullptr) engine.destroy(_indexBuffer);
}

const filament::VertexBuffer* MeshBatch::GetVertexBuffer() const { return _vertexBuffer; }

bool MeshBatch::HasPart(int32_t part) const {
    return part >= 0 && part < static_cast<int32_t>(kMaxParts) && _parts[part].geometry != nullptr;
}

uint64_t MeshBatch::GetPartVertexCount(int32_t part) const {
    if (!HasPart(part)) return 0;
    return _parts[part].written ? _parts[part].vertexCount : _parts[part].geometry->VertexCount();
}

vokra::Span<const float3> MeshBatch::GetPackedPositions() const {
    if (_packed == nullptr) return {};
    return {_packed->positions.get(), _drawnVertexCount};
}

vokra::Span<const uint32_t> MeshBatch::GetPackedIndices() const {
    if (_packed == nullptr) return {};
    return {_packed->indices.get(), _packedIndexCount};
}

const BatchGeometry* MeshBatch::GetPartGeometry(int32_t part) const {
    return HasPart(part) ? _parts[part].geometry.get() : nullptr;
}

uint64_t MeshBatch::GetPartIndexCount(int32_t part) const {
    if (!HasPart(part)) return 0;
    return _parts[part].written ? _parts[part].indexCount : _parts[part].geometry->IndexCount();
}

int32_t MeshBatch::AddPart(std::shared_ptr<const BatchGeometry> geometry) {
    if (geometry == nullptr || IsFull()) return -1;
    if (_shared != nullptr && geometry != _sharedGeometry) return -1;
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        Part& part = _parts[slot];
        if (part.geometry != nullptr) continue;
        _vertexCount += geometry->VertexCount();
        part = Part{std::move(geometry)};
        ++_partCount;
        _geometryDirty = true;
        _packDirty = true;
        _posesDirty = true;
        return static_cast<int32_t>(slot);
    }
    return -1;
}

void MeshBatch::RemovePart(int32_t part) {
    if (!HasPart(part)) return;
    _vertexCount -= GetPartVertexCount(part);
    _parts[part] = Part{};
    --_partCount;
    _geometryDirty = true;
    _packDirty = true;
    _posesDirty = true;
}

void MeshBatch::SetPartPose(int32_t part, const quatf& rotation, const float3& translation) {
    if (!HasPart(part)) return;
    _parts[part].rotation = rotation;
    _parts[part].translation = translation;
    _posesDirty = true;
}

void MeshBatch::SetPartVisible(int32_t part, bool visible) {
    if (!HasPart(part) || _parts[part].visible == visible) return;
    _parts[part].visible = visible;
    // A hidden part leaves the indices; its vertices stay where they are.
    _indicesDirty = true;
    _posesDirty = true;
}

void MeshBatch::SetMaterial(std::shared_ptr<MaterialInstance> material) {
    if (!VOKRA_CHECK(material != nullptr, "material != nullptr")) return;
    _batchMaterial = std::move(material);
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    renderables.setMaterialInstanceAt(renderables.getInstance(_entity), 0, _batchMaterial->Get());
    _sortsParts = Blends(*_batchMaterial);
    _orderDirty = true;
}

void MeshBatch::SetViewDepth(const float3& eye, const float3& forward) {
    if (_hasView && eye == _viewPoint && forward == _viewDirection) return;
    _viewPoint = eye;
    _viewDirection = forward;
    _hasView = true;
    if (_sortsParts) _orderDirty = true;
}

// True when the vertex buffer is new, and so holds nothing yet.
bool MeshBatch::EnsureCapacity(uint64_t vertices, uint64_t indices) {
    filament::Engine& engine = *GetEngine();
    const bool newVertices = _vertexBuffer == nullptr || NeedsNewCapacity(_vertexCapacity, vertices);
    const bool newIndices = _indexBuffer == nullptr || NeedsNewCapacity(_indexCapacity, indices);
    if (newVertices) {
        if (_vertexBuffer != nullptr) engine.destroy(_vertexBuffer);
        _vertexCapacity = GrownCapacity(vertices);
        _vertexBuffer = BuildVertexBuffer(engine, _vertexCapacity, true);
    }
    if (newIndices) {
        if (_indexBuffer != nullptr) engine.destroy(_indexBuffer);
        _indexCapacity = GrownCapacity(indices);
        _indexBuffer = BuildIndexBuffer(engine, _indexCapacity);
    }
    filament::RenderableManager& renderables = engine.getRenderableManager();
    if (!renderables.hasComponent(_entity)) {
        filament::RenderableManager::Builder builder(1);
        builder.boundingBox(detail::RenderableBounds(filament::Box{}))
            .material(0, _batchMaterial->Get())
            .geometry(0, filament::RenderableManager::PrimitiveType::TRIANGLES, _vertexBuffer, _indexBuffer, 0, 0)
            .culling(true)
            .receiveShadows(true)
            .castShadows(true);
        if (_shared == nullptr) builder.skinning(kMaxParts);
        builder.build(engine, _entity);
    }
    return newVertices;
}

uint32_t MeshBatch::FillDrawOrder(DrawOrder& order) const {
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        if (_parts[slot].geometry != nullptr && _parts[slot].visible) order[count++] = static_cast<uint8_t>(slot);
    }
    if (!_sortsParts || !_hasView) {
        // Parts in the order they lie in the packed indices, which are then drawn as they are
        // when every part shows.
        std::sort(order.begin(), order.begin() + count, [this](uint8_t a, uint8_t b) {
            return _parts[a].firstIndex < _parts[b].firstIndex;
        });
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

uint64_t MeshBatch::IndexCountOf(const DrawOrder& order, uint32_t count) const {
    uint64_t indices = 0;
    for (uint32_t k = 0; k < count; ++k) indices += _parts[order[k]].indexCount;
    return indices;
}

// The parts already written keep their order and close up over the parts that went; the new
// ones are written after them, in slot order, each straight into its room. The arrays are
// written in place unless the engine still reads them or they must grow or shrink: then the
// parts that stay are moved into new ones.
void MeshBatch::PackParts() {
    std::array<uint8_t, kMaxParts> kept;
    uint32_t keptCount = 0;
    uint64_t vertices = 0, indices = 0;
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        const Part& part = _parts[slot];
        if (part.geometry == nullptr) continue;
        if (part.written) kept[keptCount++] = static_cast<uint8_t>(slot);
        vertices += part.written ? part.vertexCount : MaxVertexCountOf(*part.geometry);
        indices += part.written ? part.indexCount : part.geometry->IndexCount();
    }
    std::sort(kept.begin(), kept.begin() + keptCount,
              [this](uint8_t a, uint8_t b) { return _parts[a].firstVertex < _parts[b].firstVertex; });
    const bool fresh = _packed == nullptr || IsLent(_packed) || _packed->NeedsNew(vertices, indices);
    const std::shared_ptr<PackedParts> target =
        fresh ? std::make_shared<PackedParts>(GrownCapacity(vertices), GrownCapacity(indices)) : _packed;
    uint64_t v = 0, i = 0;
    uint64_t firstChanged = fresh ? 0 : UINT64_MAX;
    for (uint32_t k = 0; k < keptCount; ++k) {
        Part& part = _parts[kept[k]];
        if (fresh || part.firstVertex != v) {
            const PackedParts& from = *_packed;
            std::memmove(&target->positions[v], &from.positions[part.firstVertex], part.vertexCount * sizeof(float3));
            std::memmove(&target->tangents[v], &from.tangents[part.firstVertex], part.vertexCount * sizeof(short4));
            const uint32_t shift = part.firstVertex - static_cast<uint32_t>(v);
            const uint32_t* in = &from.indices[part.firstIndex];
            uint32_t* out = &target->indices[i];
            // Forward, and never ahead of what it reads: safe in place.
            for (uint32_t c = 0; c < part.indexCount; ++c) out[c] = in[c] - shift;
            firstChanged = std::min(firstChanged, v);
            part.firstVertex = static_cast<uint32_t>(v);
            part.firstIndex = i;
        }
        v += part.vertexCount;
        i += part.indexCount;
    }
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        Part& part = _parts[slot];
        if (part.geometry == nullptr || part.written) continue;
        const BatchRoom room = {&target->positions[v], &target->tangents[v], &target->indices[i],
                                static_cast<uint32_t>(v)};
        const BatchGeometry& geometry = *part.geometry;
        const size_t written = geometry.layout != nullptr ? geometry.layout->Write(room) : WriteArrays(geometry, room);
        part.written = true;
        part.firstVertex = static_cast<uint32_t>(v);
        part.vertexCount = static_cast<uint32_t>(std::min(written, MaxVertexCountOf(geometry)));
        part.firstIndex = i;
        part.indexCount = static_cast<uint32_t>(geometry.IndexCount());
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

void MeshBatch::Pack() {
    if (_shared == nullptr && _packDirty) PackParts();
}

// The packed vertices from the first that changed, lent to the engine, and each one's bone.
void MeshBatch::UploadVertices(uint64_t from) {
    filament::Engine& engine = *GetEngine();
    if (_vertexCount > from) {
        const uint64_t count = _vertexCount - from;
        const std::shared_ptr<const void> owner = _packed;
        _vertexBuffer->setBufferAt(engine, kPositions,
                                   detail::LendToEngine(&_packed->positions[from], count * sizeof(float3), owner),
                                   static_cast<uint32_t>(from * sizeof(float3)));
        _vertexBuffer->setBufferAt(engine, kTangents,
                                   detail::LendToEngine(&_packed->tangents[from], count * sizeof(short4), owner),
                                   static_cast<uint32_t>(from * sizeof(short4)));
        filament::backend::BufferDescriptor bones, weights;
        ushort4* bone = NewBlock<ushort4>(count, bones);
        std::fill_n(NewBlock<ubyte4>(count, weights), count, kWholeWeight);
        for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
            const Part& part = _parts[slot];
            if (part.geometry == nullptr) continue;
            const uint64_t begin = std::max<uint64_t>(part.firstVertex, from);
            const uint64_t end = uint64_t{part.firstVertex} + part.vertexCount;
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
void MeshBatch::UploadIndices(const DrawOrder& order, uint32_t count) {
    const uint64_t indexCount = IndexCountOf(order, count);
    filament::Engine& engine = *GetEngine();
    if (indexCount > 0) {
        bool packedOrder = count == _partCount;
        for (uint32_t k = 0; packedOrder && k + 1 < count; ++k) {
            const Part& part = _parts[order[k]];
            packedOrder = part.firstIndex + part.indexCount == _parts[order[k + 1]].firstIndex;
        }
        const uint64_t start = _parts[order[0]].firstIndex;
        if (packedOrder) {
            _indexBuffer->setBuffer(
                engine, detail::LendToEngine(&_packed->indices[start], indexCount * sizeof(uint32_t), _packed));
        } else {
            filament::backend::BufferDescriptor indices;
            uint32_t* out = NewBlock<uint32_t>(indexCount, indices);
            for (uint32_t k = 0; k < count; ++k) {
                const Part& part = _parts[order[k]];
                out = std::copy_n(&_packed->indices[part.firstIndex], part.indexCount, out);
            }
            _indexBuffer->setBuffer(engine, std::move(indices));
        }
    }
    filament::RenderableManager& renderables = engine.getRenderableManager();
    renderables.setGeometryAt(renderables.getInstance(_entity), 0, filament::RenderableManager::PrimitiveType::TRIANGLES,
                              _vertexBuffer, _indexBuffer, 0, indexCount);
    _drawnIndexCount = indexCount;
    _drawOrder = order;
    _drawOrderCount = count;
}

// A shared batch's buffers hold its one part from its making: a part that comes, goes or hides
// changes only how many of the indices are drawn.
void MeshBatch::DrawShared() {
    const Part& part = _parts[0];
    const bool drawn = part.geometry != nullptr && part.visible;
    const uint64_t indexCount = drawn ? part.geometry->indices.size() : 0;
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    renderables.setGeometryAt(renderables.getInstance(_entity), 0, filament::RenderableManager::PrimitiveType::TRIANGLES,
                              _vertexBuffer, _indexBuffer, 0, indexCount);
    _drawnVertexCount = _sharedGeometry->VertexCount();
    _drawnIndexCount = indexCount;
    _drawOrder[0] = 0;
    _drawOrderCount = drawn ? 1 : 0;
}

// A part thrown to infinity by an exploding simulation would make the batch's box, and the
// framing of the scene, infinite: the batch's box holds its finite parts.
void MeshBatch::UniteVisibleBounds() {
    float3 lo(INFINITY), hi(-INFINITY);
    for (const Part& part : _parts) {
        float3 low, high;
        if (part.geometry != nullptr && part.visible && !part.geometry->bounds.isEmpty() &&
            PoseBox(part.geometry->bounds, part.rotation, part.translation, low, high)) {
            lo = min(lo, low);
            hi = max(hi, high);
        }
    }
    _hasBounds = lo.x <= hi.x;
    _boundsMin = _hasBounds ? lo : float3(0.0f);
    _boundsMax = _hasBounds ? hi : float3(0.0f);
}

void MeshBatch::UploadBones() {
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
    const filament::RenderableManager::Instance instance = renderables.getInstance(_entity);
    if (used > 0) renderables.setBones(instance, bones.data(), used, 0);
    const filament::Box box = _hasBounds ? filament::Box().set(_boundsMin, _boundsMax) : filament::Box{};
    renderables.setAxisAlignedBoundingBox(instance, detail::RenderableBounds(box));
}

// The one part's pose is the renderable's transform under the root, and its box the mesh's own.
// A pose that is not finite folds the mesh to a point, as a bone of such a pose would.
void MeshBatch::PlaceShared() {
    UniteVisibleBounds();
    const Part& part = _parts[0];
    if (part.geometry == nullptr) return;
    float3 low, high;
    const bool finite = PoseBox(part.geometry->bounds, part.rotation, part.translation, low, high);
    const filament::math::mat4f pose = finite ? filament::math::mat4f(mat3f(part.rotation), part.translation)
                                              : filament::math::mat4f(mat3f(0.0f), float3(0.0f));
    filament::TransformManager& transforms = GetEngine()->getTransformManager();
    transforms.setTransform(transforms.getInstance(_entity), pose);
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    renderables.setAxisAlignedBoundingBox(renderables.getInstance(_entity),
                                          detail::RenderableBounds(part.geometry->bounds));
}

std::optional<MeshBatch::RayHit> MeshBatch::IntersectRay(const float3& origin, const float3& direction) const {
    // The batch's box answers for its parts only once their poses are committed.
    if (!_posesDirty && (!_hasBounds || !IntersectRayBox(origin, direction, _boundsMin, _boundsMax))) {
        return std::nullopt;
    }
    std::optional<RayHit> best;
    for (uint32_t slot = 0; slot < kMaxParts; ++slot) {
        const Part& part = _parts[slot];
        if (part.geometry == nullptr || !part.visible) continue;
        float3 low, high;
        if (!PoseBox(part.geometry->bounds, part.rotation, part.translation, low, high)) continue;
        const std::optional<float> entry = IntersectRayBox(origin, direction, low, high);
        if (!entry || (best && *entry > best->distance)) continue;
        // Taken into the mesh's own space the ray keeps its parameter, so parts compare by it.
        const mat3f toMesh = inverse(mat3f(part.rotation));
        const std::optional<float> t =
            PickTree(*part.geometry).Intersect(toMesh * (origin - part.translation), toMesh * direction);
        if (t && (!best || *t < best->distance)) best = RayHit{*t, static_cast<int32_t>(slot)};
    }
    return best;
}

void MeshBatch::Commit() {
    if (_shared != nullptr) {
        if (_geometryDirty || _indicesDirty) DrawShared();
    } else if (_geometryDirty || _indicesDirty || (_sortsParts && (_posesDirty || _orderDirty))) {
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
        const bool sameOrder = count == _drawOrderCount && std::equal(order.begin(), order.begin() + count,
                                                                      _drawOrder.begin());
        if (_geometryDirty || _indicesDirty || !sameOrder) UploadIndices(order, count);
    }
    if (_posesDirty && _shared != nullptr) {
        PlaceShared();
    } else if (_posesDirty) {
        UploadBones();
    }
    _geometryDirty = false;
    _indicesDirty = false;
    _posesDirty = false;
    _orderDirty = false;
}

}  // namespace vokra_renderer
