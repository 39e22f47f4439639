/*
 * Draws a triangle mesh as two primitives over one pair of buffers, one with a depth material and
 * one with a wire material. Vertices are not shared between triangles: each corner gets its own
 * position, tangent frame and barycentric coordinate, which tells a shader how near a fragment is
 * to a triangle's edges. A dynamic mesh also keeps its corner list, so that new vertex values can
 * be written into the same buffers, while a change of triangles swaps in new ones. Instances draw
 * the mesh's own buffers and materials through their own entities, so every change of geometry or
 * bounds must visit them too.
 */
#include "vokra_renderer/wireframe_mesh.h"

#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/VertexBuffer.h>
#include <utils/EntityManager.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "engine_upload.h"
#include "renderable_utils.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh_buffers.h"

namespace vokra_renderer {
namespace {

using filament::math::float3;
using filament::math::short4;

// Wireframe meshes are made on the engine's thread only, one at a time.
uint64_t s_wireframeMeshCount = 0;

// Slots in the vertex buffer, shared by its builder and the uploads. Positions and tangents are
// rewritten when a dynamic mesh moves; the barycentric slot depends only on the corner count and
// is filled once for each buffer.
constexpr size_t kPositionBuffer = 0;
constexpr size_t kBarycentricBuffer = 1;
constexpr size_t kTangentBuffer = 2;

// Plain pointers with no destructor: whoever receives this must store both buffers and destroy
// them through the engine.
struct WireframeBuffers {
    filament::VertexBuffer* vertexBuffer = nullptr;
    filament::IndexBuffer* indexBuffer = nullptr;
    uint64_t vertexCount = 0;
    uint64_t indexCount = 0;
    filament::Box bounds;
};

// The vertex of every corner in corner order, read from the vertex arrays.
std::vector<float3> Gather(const float* values, vokra::Span<const int> corners) {
    std::vector<float3> out(corners.size);
    for (uint64_t c = 0; c < corners.size; ++c) {
        // Three floats per vertex, so corner index 4 reads values[12] to values[14]. A vertex
        // named by several corners is copied once for each.
        const float* v = values + 3 * static_cast<size_t>(corners[c]);
        out[c] = float3(v[0], v[1], v[2]);
    }
    return out;
}

// Positions and tangent frames of the corners, as engine-owned copies: the caller's arrays may
// change as soon as this returns.
void UploadCorners(filament::Engine& engine, filament::VertexBuffer& buffer, const float* positions,
                   const float* normals, vokra::Span<const int> corners) {
    const std::vector<float3> cornerPositions = Gather(positions, corners);
    const std::vector<float3> cornerNormals = Gather(normals, corners);
    buffer.setBufferAt(engine, kPositionBuffer,
                       detail::CopyToEngine(cornerPositions.data(), cornerPositions.size() * sizeof(float3)));
    // Filament's tangent attribute takes a packed quaternion, not a bare normal, so the gathered
    // normals are converted to frames first. They are read as one flat run of floats, three per
    // corner.
    const std::unique_ptr<short4[]> frames = BuildTangentFrames(&cornerNormals.data()->x, corners.size);
    buffer.setBufferAt(engine, kTangentBuffer, detail::CopyToEngine(frames.get(), corners.size * sizeof(short4)));
}

// Reading stays inside the arrays: the corners are checked against the vertices first.
bool CheckWireframeInput(uint64_t vertexCount, vokra::Span<const float> normals, vokra::Span<const int> corners) {
    // Whole normals are counted, so 10 floats give 3. More normals than vertices pass; the surplus
    // is never read.
    if (!VOKRA_CHECK(normals.size / 3 >= vertexCount, "normals.size() / 3 >= vertexCount")) return false;
    return CheckIndicesInside(vertexCount, corners);
}

// Unrolls the indexed mesh into one vertex per corner. A vertex shared by triangles may be the
// first corner of one and the second of another, so it could not hold a single barycentric value.
// A quad of 4 vertices and 6 indices becomes 6 vertices. The caller must have checked the corners
// against both arrays.
WireframeBuffers BuildWireframeBuffers(filament::Engine& engine, vokra::Span<const float> positions,
                                       vokra::Span<const float> normals, vokra::Span<const int> corners) {
    const uint64_t vertexCount = positions.size / 3;
    WireframeBuffers out;
    out.vertexCount = corners.size;
    out.indexCount = corners.size;
    out.vertexBuffer = filament::VertexBuffer::Builder()
                           .vertexCount(static_cast<uint32_t>(corners.size))
                           .bufferCount(3)
                           .attribute(filament::VertexAttribute::POSITION, kPositionBuffer,
                                      filament::VertexBuffer::AttributeType::FLOAT3)
                           .attribute(filament::VertexAttribute::CUSTOM0, kBarycentricBuffer,
                                      filament::VertexBuffer::AttributeType::FLOAT3)
                           .attribute(filament::VertexAttribute::TANGENTS, kTangentBuffer,
                                      filament::VertexBuffer::AttributeType::SHORT4)
                           .normalized(filament::VertexAttribute::TANGENTS)
                           .build(engine);
    UploadCorners(engine, *out.vertexBuffer, positions.data, normals.data, corners);
    std::vector<float3> barycentric(corners.size);
    for (uint64_t c = 0; c < corners.size; ++c) {
        // Corners 0, 1 and 2 get (1,0,0), (0,1,0) and (0,0,1), and corner 4 gets (0,1,0) again
        // since 4 % 3 is 1. Interpolated over a triangle, a component falls to zero on the edge
        // opposite its corner.
        barycentric[c] = float3(c % 3 == 0 ? 1 : 0, c % 3 == 1 ? 1 : 0, c % 3 == 2 ? 1 : 0);
    }
    out.vertexBuffer->setBufferAt(engine, kBarycentricBuffer,
                                  detail::CopyToEngine(barycentric.data(), barycentric.size() * sizeof(float3)));
    std::vector<int> sequence(corners.size);
    // The vertices already stand in corner order, so the indices simply count 0, 1, 2 and so on.
    std::iota(sequence.begin(), sequence.end(), 0);
    out.indexBuffer = CreateIndexBuffer(engine, sequence.data(), sequence.size());
    // The box is taken over the source vertices, including those that no corner names.
    out.bounds = ComputeBounds(positions.data, vertexCount);
    return out;
}

// Whole triangles only.
vokra::Span<const int> WholeTriangles(vokra::Span<const int> indices) { return {indices.data, indices.size / 3 * 3}; }

}  // namespace

WireframeMesh::WireframeMesh(filament::Engine* engine, bool shadows, bool dynamic)
    : SceneObject(engine), _shadows(shadows), _dynamic(dynamic) {}

std::unique_ptr<WireframeMesh> WireframeMesh::CreateWireframeMesh(
    filament::Engine* engine, vokra::Span<const float> positions, vokra::Span<const float> normals,
    vokra::Span<const int> indices, std::shared_ptr<MaterialInstance> wireMaterial,
    std::shared_ptr<MaterialInstance> depthMaterial, bool cullBackFaces, bool shadows, bool dynamic) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    if (!VOKRA_CHECK(!positions.empty(), "!positions.empty()")) return nullptr;
    // The results of these three checks are not used, so a ragged size does not end creation here:
    // 10 position floats count as 3 vertices, and 7 indices as 2 triangles. Too few normals are
    // still refused below.
    VOKRA_CHECK(positions.size % 3 == 0, "positions.size() % 3 == 0", "Expected 3 floats per vertex");
    VOKRA_CHECK(normals.size == positions.size, "normals.size() == positions.size()",
                "Expected one normal per vertex");
    VOKRA_CHECK(indices.size % 3 == 0, "indices.size() % 3 == 0", "Expected 3 indices per triangle");
    const vokra::Span<const int> corners = WholeTriangles(indices);
    if (!CheckWireframeInput(positions.size / 3, normals, corners)) return nullptr;
    if (!VOKRA_CHECK(wireMaterial != nullptr && depthMaterial != nullptr,
                     "wireMaterial != nullptr && depthMaterial != nullptr")) {
        return nullptr;
    }

    // Nothing has been made on the engine before this point, so the early returns above have
    // nothing to release.
    std::unique_ptr<WireframeMesh> mesh(new WireframeMesh(engine, shadows, dynamic));
    mesh->_wireMaterial = std::move(wireMaterial);
    mesh->_depthMaterial = std::move(depthMaterial);
    mesh->_root = utils::EntityManager::get().create();
    const WireframeBuffers buffers = BuildWireframeBuffers(*engine, positions, normals, corners);
    mesh->_vertexBuffer = buffers.vertexBuffer;
    mesh->_indexBuffer = buffers.indexBuffer;
    mesh->_vertexCount = buffers.vertexCount;
    mesh->_indexCount = buffers.indexCount;
    mesh->_bounds = buffers.bounds;
    mesh->HoldCorners(corners);
    // The mode is set on the caller's material instances themselves, so anything else drawing with
    // them is affected as well.
    const auto culling = cullBackFaces ? filament::backend::CullingMode::BACK : filament::backend::CullingMode::NONE;
    mesh->_wireMaterial->SetCullingMode(culling);
    mesh->_depthMaterial->SetCullingMode(culling);
    // Must follow the buffers, bounds and materials, since the renderable is built from those
    // members.
    mesh->BuildRenderable(mesh->_root);
    mesh->SetName("WireframeMesh" + std::to_string(s_wireframeMeshCount++));
    return mesh;
}

WireframeMesh::~WireframeMesh() {
    // Instances draw this mesh's buffers and materials, so they are dealt with before any of those
    // go.
    _instances.DetachAll();
    filament::Engine& engine = *GetEngine();
    // The engine removes the entity's components and the entity manager then frees its id. The
    // renderable must be gone before the buffers and materials it names.
    engine.destroy(_root);
    utils::EntityManager::get().destroy(_root);
    if (_dynamic) engine.flushAndWait();
    engine.destroy(_vertexBuffer);
    engine.destroy(_indexBuffer);
    _wireMaterial.reset();
    _depthMaterial.reset();
}

void WireframeMesh::HoldCorners(vokra::Span<const int> corners) {
    if (!_dynamic) return;
    _corners.assign(corners.begin(), corners.end());
    const auto largest = std::max_element(_corners.begin(), _corners.end());
    // One past the largest index, the fewest vertices a later update may bring: corners 0, 1, 2,
    // 2, 1, 3 give 4. No corners give 0.
    _cornerVertexSpan = largest == _corners.end() ? 0 : static_cast<uint64_t>(*largest) + 1;
}

void WireframeMesh::BuildRenderable(utils::Entity entity) const {
    using filament::RenderableManager;
    // Primitive 0 is the depth pass and primitive 1 the wires, both over the full index range. The
    // culling flag here is for the view frustum; back faces are governed by the materials.
    RenderableManager::Builder(2)
        .boundingBox(detail::RenderableBounds(_bounds))
        .material(0, _depthMaterial->Get())
        .material(1, _wireMaterial->Get())
        .geometry(0, RenderableManager::PrimitiveType::TRIANGLES, _vertexBuffer, _indexBuffer, 0, _indexCount)
        .geometry(1, RenderableManager::PrimitiveType::TRIANGLES, _vertexBuffer, _indexBuffer, 0, _indexCount)
        .culling(true)
        .castShadows(_shadows)
        .receiveShadows(_shadows)
        .build(*GetEngine(), entity);
    detail::SetIdentityTransform(*GetEngine(), entity);
}

template <typename Fn>
void WireframeMesh::ForEachRenderable(Fn&& fn) const {
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    auto visit = [&](utils::Entity entity) {
        // An entity without a renderable component yields a null instance and is skipped.
        const auto renderable = renderables.getInstance(entity);
        if (renderable) fn(renderables, renderable);
    };
    visit(_root);
    for (const auto* instance : _instances.Live()) visit(instance->GetRootEntity());
}

// Replaces the triangles as well as the vertices, so counts may change. The new buffers are built
// and handed to every renderable before the old ones are destroyed; a refused input returns before
// that and leaves the mesh as it was.
bool WireframeMesh::UpdateGeometry(vokra::Span<const float> positions, vokra::Span<const float> normals,
                                   vokra::Span<const int> indices) {
    if (!_dynamic) {
        VOKRA_LOG_WARNING("WireframeMesh::UpdateGeometry called on a non-dynamic mesh; ignored.");
        return false;
    }
    if (positions.empty() || indices.empty()) {
        VOKRA_LOG_ERROR("WireframeMesh::UpdateGeometry called with empty geometry.");
        return false;
    }
    const vokra::Span<const int> corners = WholeTriangles(indices);
    if (!CheckWireframeInput(positions.size / 3, normals, corners)) return false;
    filament::Engine& engine = *GetEngine();
    const WireframeBuffers buffers = BuildWireframeBuffers(engine, positions, normals, corners);
    const filament::Box bounds = detail::RenderableBounds(buffers.bounds);
    ForEachRenderable([&](filament::RenderableManager& rm, filament::RenderableManager::Instance renderable) {
        // Both the depth and the wire primitive must move to the new buffers, or one would still
        // name a destroyed one.
        for (size_t p = 0; p < rm.getPrimitiveCount(renderable); ++p) {
            rm.setGeometryAt(renderable, p, filament::RenderableManager::PrimitiveType::TRIANGLES,
                             buffers.vertexBuffer, buffers.indexBuffer, 0, buffers.indexCount);
        }
        rm.setAxisAlignedBoundingBox(renderable, bounds);
    });
    // The renderables no longer name the old buffers, but frames in flight may still draw them.
    engine.flushAndWait();
    engine.destroy(_vertexBuffer);
    engine.destroy(_indexBuffer);
    _vertexBuffer = buffers.vertexBuffer;
    _indexBuffer = buffers.indexBuffer;
    _vertexCount = buffers.vertexCount;
    _indexCount = buffers.indexCount;
    _bounds = buffers.bounds;
    // Later vertex updates gather through these corners, so they must match the new buffers.
    HoldCorners(corners);
    return true;
}

// Moves the vertices under unchanged triangles: positions and tangents are rewritten in the
// existing buffers, while indices and barycentrics stay. Unlike a geometry update, it needs no
// wait and no new buffers.
bool WireframeMesh::Update(vokra::Span<const float> positions, vokra::Span<const float> normals) {
    if (!_dynamic) return false;
    // The upload writes one entry per held corner, so their number must equal the size the buffer
    // was built with.
    if (!VOKRA_CHECK(_corners.size() == _vertexCount, "cornerCount == _vertexCount")) return false;
    if (!VOKRA_CHECK(normals.size == positions.size, "normals.size() == positions.size()")) return false;
    // The corners were checked against the vertices they were made with; new arrays may be
    // shorter.
    if (!VOKRA_CHECK(positions.size / 3 >= _cornerVertexSpan, "positions.size() / 3 > every corner index",
                     "%llu vertices for corners up to %llu",
                     static_cast<unsigned long long>(positions.size / 3),
                     static_cast<unsigned long long>(_cornerVertexSpan))) {
        return false;
    }
    filament::Engine& engine = *GetEngine();
    UploadCorners(engine, *_vertexBuffer, positions.data, normals.data, {_corners.data(), _corners.size()});
    const std::vector<float3> cornerPositions = Gather(positions.data, {_corners.data(), _corners.size()});
    // Here the box covers just the vertices that corners name.
    _bounds = ComputeBounds(&cornerPositions.data()->x, cornerPositions.size());
    const filament::Box bounds = detail::RenderableBounds(_bounds);
    ForEachRenderable([&](filament::RenderableManager& rm, filament::RenderableManager::Instance renderable) {
        rm.setAxisAlignedBoundingBox(renderable, bounds);
    });
    return true;
}

// The root and the instances were all built with this one material instance, so the colour changes
// for all of them.
void WireframeMesh::SetColor(const filament::math::float4& color) {
    _wireMaterial->Get()->setParameter("color", color);
}

void WireframeMesh::SetMaterial(std::shared_ptr<MaterialInstance> material) {
    VOKRA_LOG_WARNING("WireframeMesh manages its own material; SetMaterial is ignored.");
}

// The caller owns the instance, while the mesh keeps a plain pointer to it so that later updates
// reach its renderable. No buffers are copied.
std::unique_ptr<SceneObject> WireframeMesh::GetInstance() {
    const utils::Entity entity = utils::EntityManager::get().create();
    BuildRenderable(entity);
    auto instance = std::make_unique<WireframeMeshInstance>(GetEngine(), entity, this);
    _instances.Add(instance.get());
    return instance;
}

}  // namespace vokra_renderer
