/*
 * Draws many posed parts through one renderable with one material, keeping geometry, pose and
 * visibility per part in a fixed set of slots. Adding, removing, posing or hiding a part changes
 * the slot's record and raises dirty flags; Commit then hands the pending work to CommitDrawing
 * and CommitPoses and lowers the flags. A slot's number is the part's handle until RemovePart
 * frees it for reuse. Ray queries read the records themselves, so they see changes that are not
 * committed yet.
 */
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

#include <cmath>
#include <string>

#include "mesh_batch_detail.h"
#include "pick_geometry.h"
#include "renderable_utils.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/posed_box.h"

namespace vokra_renderer {

namespace detail {

using filament::math::float3;
using filament::math::mat3f;
using filament::math::quatf;

filament::VertexBuffer* BuildBatchVertexBuffer(filament::Engine& engine, uint64_t vertices, uint8_t slotCount) {
    using filament::VertexAttribute;
    using Type = filament::VertexBuffer::AttributeType;
    filament::VertexBuffer::Builder builder;
    // The count is narrowed to 32 bits, so the batch's vertices have to number fewer than 2^32.
    builder.vertexCount(static_cast<uint32_t>(vertices))
        .bufferCount(slotCount)
        .attribute(VertexAttribute::POSITION, kPositions, Type::FLOAT3)
        .attribute(VertexAttribute::TANGENTS, kTangents, Type::SHORT4)
        .normalized(VertexAttribute::TANGENTS);
    // slotCount is a count, not a slot: kSkinnedSlotCount is 4 and exceeds kBoneWeights (3), so
    // bones are declared, while kBoneIndices passed as a count is 2 and covers slots 0 and 1.
    if (slotCount > kBoneWeights) {
        // Bone indices stay integers, but the weights are normalized bytes, so a full weight is
        // stored as 255 and read as 1.0.
        builder.attribute(VertexAttribute::BONE_INDICES, kBoneIndices, Type::USHORT4)
            .attribute(VertexAttribute::BONE_WEIGHTS, kBoneWeights, Type::UBYTE4)
            .normalized(VertexAttribute::BONE_WEIGHTS);
    }
    return builder.build(engine);
}

// Allocates storage without contents; the indices have to be uploaded before a draw reads them.
filament::IndexBuffer* BuildBatchIndexBuffer(filament::Engine& engine, uint64_t indices) {
    return filament::IndexBuffer::Builder()
        .indexCount(static_cast<uint32_t>(indices))
        .bufferType(filament::IndexBuffer::IndexType::UINT)
        .build(engine);
}

bool CanMakeBatch(const filament::Engine* engine, const MaterialInstance* material) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return false;
    return VOKRA_CHECK(material != nullptr, "material != nullptr");
}

}  // namespace detail

namespace {

using filament::math::float3;
using filament::math::mat3f;
using filament::math::quatf;

// Batches are made on the engine's thread only.
uint64_t s_batchCount = 0;

// Opaque and masked surfaces write depth, so their parts can be drawn in any order. The other
// modes mix with what lies behind them, which makes the result depend on the order of the parts.
bool Blends(const MaterialInstance& material) {
    const filament::BlendingMode mode = material.Get()->getMaterial()->getBlendingMode();
    return mode != filament::BlendingMode::OPAQUE && mode != filament::BlendingMode::MASKED;
}

// Builds the pick structure on first use and stores it in the geometry, so parts that share a
// BatchGeometry share one build. The first ray that gets past such a part's box pays for it. The
// arrays come from the layout when there is one, else from the geometry's own vectors.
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

// The material must not be null, since Blends dereferences it; CanMakeBatch is the check for that.
// _sortsParts reads the member rather than the moved-from parameter, and _entities copies _entity,
// so both rely on those members being initialized first.
MeshBatch::MeshBatch(filament::Engine* engine, std::shared_ptr<MaterialInstance> material, uint32_t partLimit,
                     uint32_t boneCount)
    : SceneObject(engine),
      _entity(utils::EntityManager::get().create()),
      _batchMaterial(std::move(material)),
      _parts(partLimit),
      _sortsParts(Blends(*_batchMaterial)),
      _entities({_entity, utils::Entity{}}),
      _boneCount(boneCount) {
    detail::SetIdentityTransform(*engine, _entity);
    SetName("MeshBatch" + std::to_string(s_batchCount++));
}

MeshBatch::~MeshBatch() { DestroyEntities(); }

// Needs both buffers to exist. The renderable starts with a default box and an index count of 0,
// so it draws nothing until DrawIndices and SetRenderableBounds give it real values.
void MeshBatch::BuildRenderable() {
    filament::RenderableManager::Builder builder(1);
    builder.boundingBox(detail::RenderableBounds(filament::Box{}))
        .material(0, _batchMaterial->Get())
        .geometry(0, filament::RenderableManager::PrimitiveType::TRIANGLES, _vertexBuffer, _indexBuffer, 0, 0)
        .culling(true)
        .receiveShadows(true)
        .castShadows(true);
    // Filament fixes the number of bones when the renderable is built, so it has to be stated
    // here.
    if (_boneCount > 0) builder.skinning(_boneCount);
    builder.build(*GetEngine(), _entity);
}

// Puts a new identity root above the drawing entity, so the whole batch can move with the root
// while _entity keeps a local transform of its own. The root is listed first, and DestroyEntities
// goes backwards to remove the child before its parent.
void MeshBatch::PlaceUnderRoot() {
    filament::Engine& engine = *GetEngine();
    const utils::Entity root = utils::EntityManager::get().create();
    detail::SetIdentityTransform(engine, root);
    filament::TransformManager& transforms = engine.getTransformManager();
    transforms.setParent(transforms.getInstance(_entity), transforms.getInstance(root));
    _entities = {root, _entity};
    _entityCount = 2;
}

void MeshBatch::DestroyEntities() {
    filament::Engine& engine = *GetEngine();
    // Counts down without unsigned trouble: with two entities the body sees k = 1, then k = 0, and
    // the loop ends. Zeroing the count afterwards makes a repeated call do nothing.
    for (size_t k = _entityCount; k-- > 0;) {
        engine.destroy(_entities[k]);
        utils::EntityManager::get().destroy(_entities[k]);
    }
    _entityCount = 0;
}

// Negative, too large and emptied slots all give false, which turns the part calls below into
// no-ops or zero results for such numbers. Only occupancy is tested, so a number that was freed
// and given out again refers to the new part.
bool MeshBatch::HasPart(int32_t part) const {
    return part >= 0 && static_cast<size_t>(part) < _parts.size() && _parts[part].geometry != nullptr;
}

uint64_t MeshBatch::GetPartVertexCount(int32_t part) const { return HasPart(part) ? _parts[part].vertexCount : 0; }

uint64_t MeshBatch::GetPartIndexCount(int32_t part) const { return HasPart(part) ? _parts[part].indexCount : 0; }

const BatchGeometry* MeshBatch::GetPartGeometry(int32_t part) const {
    return HasPart(part) ? _parts[part].geometry.get() : nullptr;
}

// Takes the lowest free slot: with 0 to 3 in use and 1 removed, the next part becomes 1 again.
// Null geometry, a full batch or geometry that Takes refuses gives -1 and changes nothing.
int32_t MeshBatch::AddPart(std::shared_ptr<const BatchGeometry> geometry) {
    if (geometry == nullptr || IsFull() || !Takes(*geometry)) return -1;
    for (uint32_t slot = 0; slot < _parts.size(); ++slot) {
        Part& part = _parts[slot];
        if (part.geometry != nullptr) continue;
        // Both counts are read before the move below, which leaves the pointer null.
        const uint64_t vertices = geometry->VertexCount();
        const uint64_t indices = geometry->IndexCount();
        _vertexCount += vertices;
        part = Part{std::move(geometry)};
        part.vertexCount = vertices;
        part.indexCount = indices;
        ++_partCount;
        _geometryDirty = true;
        _posesDirty = true;
        // Called once the counts and flags are up to date, so an override sees the finished
        // change.
        OnPartChanged(static_cast<int32_t>(slot));
        return static_cast<int32_t>(slot);
    }
    return -1;
}

void MeshBatch::RemovePart(int32_t part) {
    if (!HasPart(part)) return;
    // Has to come before the slot is reset, which wipes the part's count.
    _vertexCount -= _parts[part].vertexCount;
    _parts[part] = Part{};
    --_partCount;
    _geometryDirty = true;
    _posesDirty = true;
    OnPartChanged(part);
}

void MeshBatch::SetPartPose(int32_t part, const quatf& rotation, const float3& translation) {
    if (!HasPart(part)) return;
    _parts[part].rotation = rotation;
    _parts[part].translation = translation;
    _posesDirty = true;
}

void MeshBatch::SetPartVisible(int32_t part, bool visible) {
    // Repeating the current state raises no flag, so it causes no index work at the next commit.
    if (!HasPart(part) || _parts[part].visible == visible) return;
    _parts[part].visible = visible;
    // A hidden part leaves the indices; its vertices stay where they are.
    _indicesDirty = true;
    // Visibility also decides which parts the batch's box unites. Until that box is renewed,
    // IntersectRay must not reject rays by it, and this flag is what tells it so.
    _posesDirty = true;
}

void MeshBatch::SetMaterial(std::shared_ptr<MaterialInstance> material) {
    if (!VOKRA_CHECK(material != nullptr, "material != nullptr")) return;
    _batchMaterial = std::move(material);
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    renderables.setMaterialInstanceAt(renderables.getInstance(_entity), 0, _batchMaterial->Get());
    // The new material may need sorting where the old one did not, or the reverse, so the current
    // order can no longer be relied on.
    _sortsParts = Blends(*_batchMaterial);
    _orderDirty = true;
}

void MeshBatch::SetViewDepth(const float3& eye, const float3& forward) {
    // An unmoved camera passes identical values and keeps the order. _hasView lets the first call
    // through even if it happens to match the initial members.
    if (_hasView && eye == _viewPoint && forward == _viewDirection) return;
    _viewPoint = eye;
    _viewDirection = forward;
    _hasView = true;
    // Without sorting the view is just stored; SetMaterial raises the flag itself if a blending
    // material arrives later.
    if (_sortsParts) _orderDirty = true;
}

// Draws the first indexCount indices of the buffer, so parts left out when the indices are written
// disappear as the count shrinks. The count and order are kept as a record of what the renderable
// now draws.
void MeshBatch::DrawIndices(uint64_t indexCount, const DrawOrder& order, uint32_t orderCount) {
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    renderables.setGeometryAt(renderables.getInstance(_entity), 0, filament::RenderableManager::PrimitiveType::TRIANGLES,
                              _vertexBuffer, _indexBuffer, 0, indexCount);
    _drawnIndexCount = indexCount;
    _drawOrder = order;
    _drawOrderCount = orderCount;
}

void MeshBatch::SetRenderableBounds(const filament::Box& box) {
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    renderables.setAxisAlignedBoundingBox(renderables.getInstance(_entity), detail::RenderableBounds(box));
}

// A part thrown to infinity by an exploding simulation would make the batch's box, and the
// framing of the scene, infinite: the batch's box holds its finite parts.
void MeshBatch::UniteVisibleBounds() {
    // The box starts inside out, so the first part sets both corners; x ranges 0 to 1 and 3 to 5
    // unite to 0 to 5. If no part contributes, lo.x stays above hi.x, the batch has no bounds and
    // the corners become zero.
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

// Rejects in steps, from the batch's box to each part's box to the triangles, and keeps the
// nearest hit. Hidden parts cannot be hit.
std::optional<MeshBatch::RayHit> MeshBatch::IntersectRay(const float3& origin, const float3& direction) const {
    // The batch's box answers for its parts only once their poses are committed.
    if (!_posesDirty && (!_hasBounds || !IntersectRayBox(origin, direction, _boundsMin, _boundsMax))) {
        return std::nullopt;
    }
    std::optional<RayHit> best;
    for (uint32_t slot = 0; slot < _parts.size(); ++slot) {
        const Part& part = _parts[slot];
        if (part.geometry == nullptr || !part.visible) continue;
        float3 low, high;
        if (!PoseBox(part.geometry->bounds, part.rotation, part.translation, low, high)) continue;
        const std::optional<float> entry = IntersectRayBox(origin, direction, low, high);
        // With a best hit at 4, a part whose box is entered at 5 cannot win and is skipped. One
        // entered at 3 is tested, but its triangle hit still has to be below 4.
        if (!entry || (best && *entry > best->distance)) continue;
        // Taken into the mesh's own space the ray keeps its parameter, so parts compare by it.
        const mat3f toMesh = inverse(mat3f(part.rotation));
        // Undoes the pose in reverse: the translation comes off the origin first, then both
        // vectors are rotated back. For an unrotated part at (5, 0, 0), the origin (5, 0, 10)
        // becomes (0, 0, 10).
        const std::optional<float> t =
            PickTree(*part.geometry).Intersect(toMesh * (origin - part.translation), toMesh * direction);
        if (t && (!best || *t < best->distance)) best = RayHit{*t, static_cast<int32_t>(slot)};
    }
    return best;
}

// The flags stay raised during both steps so that either can read them, and are lowered together
// at the end.
void MeshBatch::Commit() {
    CommitDrawing();
    if (_posesDirty) CommitPoses();
    _geometryDirty = false;
    _indicesDirty = false;
    _posesDirty = false;
    _orderDirty = false;
}

}  // namespace vokra_renderer
