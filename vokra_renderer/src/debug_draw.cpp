/*
 * Collects debug geometry in CPU arrays and shows it through three renderables: unlit lines, lit
 * solids and a lit overlay that ignores depth. Draw calls append to a set and mark it dirty,
 * Commit uploads the dirty sets, and Clear empties the arrays and stops the drawing. Each set owns
 * one entity, one vertex buffer and one index buffer, and whenever a buffer is replaced the
 * renderable must be pointed at the new one. The capacities stored in the set must match the
 * buffers, since they alone decide when to rebuild.
 */
#include "vokra_renderer/debug_draw.h"

#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/Material.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/VertexBuffer.h>
#include <utils/EntityManager.h>

#include <algorithm>
#include <numeric>

#include "engine_upload.h"
#include "vokra_renderer/material_packages.h"
#include "vokra_renderer/mesh_buffers.h"

namespace vokra_renderer {
namespace {

using filament::IndexBuffer;
using filament::RenderableManager;
using filament::VertexAttribute;
using filament::VertexBuffer;
using filament::math::float3;
using filament::math::float4;

// First room of the vertex arrays; Clear does not trim positions and colours below it.
constexpr size_t kReservedVertices = 4096;
constexpr size_t kReservedIndices = 8192;
// Smallest size FitSet gives a GPU buffer, counted in vertices or in indices.
constexpr uint32_t kInitialCapacity = 65536;
// A set whose buffers hold more than this many times what it now draws gives the rest back, so
// that one burst of debug geometry does not stay resident; the slack keeps a set whose use
// varies from frame to frame from being rebuilt every frame.
constexpr size_t kShrinkFactor = 4;

// Swaps in a smaller allocation, because clearing a vector keeps its capacity. With 5000 to keep,
// an empty array with room for 100000 is over the limit of 4 x 5000 and comes back with room for
// 5000; one with room for 20000 is left alone.
template <typename T>
void ReleaseExcess(std::vector<T>& values, size_t keep) {
    if (values.capacity() <= kShrinkFactor * std::max(values.size(), keep)) return;
    std::vector<T> smaller;
    smaller.reserve(std::max(values.size(), keep));
    smaller.assign(values.begin(), values.end());
    values.swap(smaller);
}

RenderableManager::PrimitiveType PrimitiveTypeOf(bool triangles) {
    return triangles ? RenderableManager::PrimitiveType::TRIANGLES : RenderableManager::PrimitiveType::LINES;
}

// Copies a drawn array into an engine-owned block: drawing may resume, and the arrays grow or
// move, before the engine has read the upload.
template <typename T>
filament::backend::BufferDescriptor CopyArray(const std::vector<T>& values) {
    return detail::CopyToEngine(values.data(), values.size() * sizeof(T));
}

}  // namespace

std::unique_ptr<DebugDraw> DebugDraw::Create(filament::Engine* engine) {
    return std::unique_ptr<DebugDraw>(new DebugDraw(engine));
}

DebugDraw::DebugDraw(filament::Engine* engine) : _engine(engine) {
    _lineMaterial = filament::Material::Builder().package(VOKRA_RENDERER_MATERIAL_PACKAGE(UNLITVERTEXCOLOR)).build(*engine);
    _litMaterial = filament::Material::Builder().package(VOKRA_RENDERER_MATERIAL_PACKAGE(LITVERTEXCOLOR)).build(*engine);
    // A second instance of the lit material, so that turning depth off here leaves the solid set,
    // which draws with the default instance, unchanged.
    _overlayInstance = _litMaterial->createInstance();
    _overlayInstance->setDepthWrite(false);
    _overlayInstance->setDepthCulling(false);
    InitSet(_lines, false, _lineMaterial->getDefaultInstance());
    InitSet(_solid, true, _litMaterial->getDefaultInstance());
    InitSet(_overlay, true, _overlayInstance);
}

// Users go before what they use: the renderables before their material instances and buffers, and
// the overlay instance before the lit material, since Filament does not allow a material to be
// destroyed while an instance created from it remains. The default instances belong to their
// materials and go with them.
DebugDraw::~DebugDraw() {
    utils::EntityManager& entities = utils::EntityManager::get();
    for (Set* set : {&_lines, &_solid, &_overlay}) {
        _engine->destroy(set->entity);
        entities.destroy(set->entity);
    }
    _engine->destroy(_overlayInstance);
    _engine->destroy(_lineMaterial);
    _engine->destroy(_litMaterial);
    for (Set* set : {&_lines, &_solid, &_overlay}) {
        _engine->destroy(set->vertexBuffer);
        _engine->destroy(set->indexBuffer);
    }
}

// Builds the buffers at the capacities the set starts with and a renderable with an index count of
// 0, so nothing is drawn before the first upload. The material must suit the vertex layout that
// lit selects.
void DebugDraw::InitSet(Set& set, bool lit, const filament::MaterialInstance* material) {
    set.lit = lit;
    set.triangles = lit;
    set.positions.reserve(kReservedVertices);
    if (lit) set.normals.reserve(kReservedVertices);
    set.colors.reserve(kReservedVertices);
    set.indices.reserve(kReservedIndices);
    set.vertexBuffer = BuildVertexBuffer(set, set.vertexCapacity);
    set.indexBuffer =
        IndexBuffer::Builder().indexCount(set.indexCapacity).bufferType(IndexBuffer::IndexType::UINT).build(*_engine);
    set.entity = utils::EntityManager::get().create();
    // The box lies far from the origin and is never culled; its place does not matter.
    RenderableManager::Builder(1)
        .boundingBox({float3(-1e6f), float3(1e6f)})
        .material(0, material)
        .geometry(0, PrimitiveTypeOf(set.triangles), set.vertexBuffer, set.indexBuffer, 0, 0)
        .culling(false)
        .castShadows(false)
        .receiveShadows(false)
        .build(*_engine, set.entity);
}

// The slots fixed here are the ones UploadSet fills: positions in 0, then tangents in 1 and
// colours in 2 for a lit set, or colours in 1 for an unlit one. Change both together.
VertexBuffer* DebugDraw::BuildVertexBuffer(const Set& set, uint32_t capacity) const {
    VertexBuffer::Builder builder;
    builder.vertexCount(capacity).attribute(VertexAttribute::POSITION, 0, VertexBuffer::AttributeType::FLOAT3);
    if (set.lit) {
        // Filament takes the normal from a tangent-frame quaternion, here packed into four shorts
        // that normalized() maps back to -1..1.
        builder.bufferCount(3)
            .attribute(VertexAttribute::TANGENTS, 1, VertexBuffer::AttributeType::SHORT4)
            .normalized(VertexAttribute::TANGENTS)
            .attribute(VertexAttribute::COLOR, 2, VertexBuffer::AttributeType::FLOAT4);
    } else {
        builder.bufferCount(2).attribute(VertexAttribute::COLOR, 1, VertexBuffer::AttributeType::FLOAT4);
    }
    return builder.build(*_engine);
}

// Acts on the default instance the line set draws with, so it needs no new Commit.
void DebugDraw::EnableLineDepthTest(bool enable) {
    filament::MaterialInstance* instance = _lineMaterial->getDefaultInstance();
    instance->setDepthCulling(enable);
    instance->setDepthWrite(enable);
}

// Only dirty sets are uploaded, so geometry that is neither cleared nor added to stays visible
// from its last upload. The camera position serves the overlay's sorting alone, which happens at
// upload; without one the triangles keep the order they were drawn in.
void DebugDraw::Commit(std::optional<float3> cameraPosition) {
    _cameraPosition = cameraPosition;
    for (Set* set : {&_lines, &_solid, &_overlay}) {
        if (!set->dirty) {
            // Nothing drawn into it this frame: its buffers go back to their first size.
            if (set->positions.empty()) FitSet(*set, 0, 0);
            continue;
        }
        set->dirty = false;
        UploadSet(*set);
    }
}

// Points each emptied set's renderable at zero indices at once, without waiting for Commit. The
// GPU buffers keep their size here, so a frame that clears and draws again can reuse them; Commit
// shrinks them when no drawing follows.
void DebugDraw::Clear() {
    for (Set* set : {&_lines, &_solid, &_overlay}) {
        if (set->positions.empty()) continue;
        // The arrays keep room for as much as was drawn, and no more than a few times that.
        const size_t drawnVertices = set->positions.size();
        const size_t drawnIndices = set->indices.size();
        set->positions.clear();
        set->normals.clear();
        set->colors.clear();
        set->indices.clear();
        ReleaseExcess(set->positions, std::max(drawnVertices, kReservedVertices));
        ReleaseExcess(set->normals, set->lit ? std::max(drawnVertices, kReservedVertices) : 0);
        ReleaseExcess(set->colors, std::max(drawnVertices, kReservedVertices));
        ReleaseExcess(set->indices, std::max(drawnIndices, kReservedIndices));
        // An empty set that is not dirty is what Commit looks for when it gives buffers back.
        set->dirty = false;
        UploadSet(*set);
    }
}

// The sort and FitSet must precede the copies: the sort rewrites the index array in place, and
// FitSet may replace the buffers about to be filled.
void DebugDraw::UploadSet(Set& set) {
    ++set.uploadCount;
    // No indices, as after Clear: the renderable draws nothing and the buffers keep their old
    // contents.
    if (set.indices.empty()) {
        PointPrimitive(set, 0);
        return;
    }
    if (&set == &_overlay && _cameraPosition) SortOverlayTrianglesBackToFront(*_cameraPosition);
    const auto vertexCount = static_cast<uint32_t>(set.positions.size());
    const auto indexCount = static_cast<uint32_t>(set.indices.size());
    FitSet(set, vertexCount, indexCount);

    set.vertexBuffer->setBufferAt(*_engine, 0, CopyArray(set.positions));
    if (set.lit) {
        // The normals are read as one flat float array, so every vertex of a lit set must have
        // added exactly one. The tangents die with this block, hence the copy handed to the
        // engine.
        const std::unique_ptr<filament::math::short4[]> tangents =
            BuildTangentFrames(&set.normals[0].x, set.normals.size());
        set.vertexBuffer->setBufferAt(*_engine, 1,
                                      detail::CopyToEngine(tangents.get(), vertexCount * sizeof(filament::math::short4)));
        set.vertexBuffer->setBufferAt(*_engine, 2, CopyArray(set.colors));
    } else {
        set.vertexBuffer->setBufferAt(*_engine, 1, CopyArray(set.colors));
    }
    set.indexBuffer->setBuffer(*_engine, CopyArray(set.indices));
    // FitSet may have left the count at 0, so the real one is set here.
    PointPrimitive(set, indexCount);
}

// Buffers grow to twice what is drawn, and shrink (never below their first size) once they
// hold more than kShrinkFactor times that.
void DebugDraw::FitSet(Set& set, uint32_t vertexCount, uint32_t indexCount) {
    // A buffer fits when it holds the count and is no larger than the first size or than four
    // times the count. 100000 vertices lead to a capacity of 200000; 50000 still fit in that,
    // while 49999 bring it down to 99998.
    const auto fits = [](uint32_t capacity, uint32_t count) {
        return capacity >= count &&
               (capacity <= kInitialCapacity || capacity <= kShrinkFactor * static_cast<size_t>(count));
    };
    const auto wanted = [](uint32_t count) { return std::max(kInitialCapacity, count * 2); };
    // A count of 0 fits buffers of the first size, so Commit can call this on every idle frame
    // without a rebuild.
    if (fits(set.vertexCapacity, vertexCount) && fits(set.indexCapacity, indexCount)) return;
    if (!fits(set.vertexCapacity, vertexCount)) {
        _engine->destroy(set.vertexBuffer);
        set.vertexCapacity = wanted(vertexCount);
        set.vertexBuffer = BuildVertexBuffer(set, set.vertexCapacity);
    }
    if (!fits(set.indexCapacity, indexCount)) {
        _engine->destroy(set.indexBuffer);
        set.indexCapacity = wanted(indexCount);
        set.indexBuffer = IndexBuffer::Builder()
                              .indexCount(set.indexCapacity)
                              .bufferType(IndexBuffer::IndexType::UINT)
                              .build(*_engine);
    }
    // The renderable still refers to any buffer destroyed above, so it is pointed at the current
    // ones before a frame can be rendered. The count is 0 because a new buffer holds no data yet.
    PointPrimitive(set, 0);
}

void DebugDraw::PointPrimitive(Set& set, uint32_t indexCount) {
    RenderableManager& renderables = _engine->getRenderableManager();
    renderables.setGeometryAt(renderables.getInstance(set.entity), 0, PrimitiveTypeOf(set.triangles),
                              set.vertexBuffer, set.indexBuffer, 0, indexCount);
    set.drawnIndexCount = indexCount;
}

// Without a depth test later triangles paint over earlier ones, so the farthest must come first.
// Only the indices are reordered; the vertices stay where they are.
void DebugDraw::SortOverlayTrianglesBackToFront(const float3& cameraPosition) {
    std::vector<uint32_t>& indices = _overlay.indices;
    // Fewer than six indices hold at most one whole triangle, so there is nothing to order.
    if (indices.size() < 6) return;
    const size_t triangleCount = indices.size() / 3;
    std::vector<float> keys(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        const float3 centroid = (_overlay.positions[indices[3 * t]] + _overlay.positions[indices[3 * t + 1]] +
                                 _overlay.positions[indices[3 * t + 2]]) *
                                0.33333334f;
        const float3 d = centroid - cameraPosition;
        // Squared distances sort the same way as distances and need no square root.
        keys[t] = dot(d, d);
    }
    std::vector<uint32_t> order(triangleCount);
    std::iota(order.begin(), order.end(), 0u);
    // Sorts triangle numbers, looking the keys up by number: keys 4, 9 and 1 give the order 1, 0,
    // 2.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] > keys[b]; });
    std::vector<uint32_t> sorted;
    sorted.reserve(triangleCount * 3);
    for (const uint32_t t : order) sorted.insert(sorted.end(), indices.begin() + 3 * t, indices.begin() + 3 * t + 3);
    std::copy(sorted.begin(), sorted.end(), indices.begin());
}

const DebugDraw::Set& DebugDraw::SetOf(DebugDrawSetKind kind) const {
    switch (kind) {
        case DebugDrawSetKind::Solid: return _solid;
        case DebugDrawSetKind::Overlay: return _overlay;
        case DebugDrawSetKind::Lines:
        default: return _lines;
    }
}

// The first two counts come from the CPU arrays and run ahead of the drawn count between a draw
// call and the next upload.
DebugDrawSetInfo DebugDraw::GetSetInfo(DebugDrawSetKind kind) const {
    const Set& set = SetOf(kind);
    return {static_cast<uint32_t>(set.positions.size()), static_cast<uint32_t>(set.indices.size()),
            set.drawnIndexCount, set.vertexCapacity, set.indexCapacity, set.uploadCount};
}

// For the overlay this is the sorted order once a Commit with a camera position has uploaded it.
const std::vector<uint32_t>& DebugDraw::GetIndices(DebugDrawSetKind kind) const { return SetOf(kind).indices; }

const std::vector<float3>& DebugDraw::GetPositions(DebugDrawSetKind kind) const { return SetOf(kind).positions; }

const std::vector<float3>& DebugDraw::GetNormals(DebugDrawSetKind kind) const { return SetOf(kind).normals; }

DebugDraw::Set& DebugDraw::SolidTarget(bool overlay) { return overlay ? _overlay : _solid; }

}  // namespace vokra_renderer
