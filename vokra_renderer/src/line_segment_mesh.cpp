/*
 * Draws pairs of indexed points as lines in a Filament renderable. Creation validates the input,
 * uploads positions and indices, and builds the renderable on the mesh's root entity. Instances
 * get an entity and renderable of their own but share the mesh's buffers, so a position update
 * reaches them too, and the mesh must detach them before it frees anything. A mesh made as dynamic
 * accepts new positions later, though the vertex count and the indices stay fixed.
 */
#include "vokra_renderer/line_segment_mesh.h"

#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/RenderableManager.h>
#include <filament/VertexBuffer.h>
#include <utils/EntityManager.h>

#include <cstring>
#include <string>

#include "engine_upload.h"
#include "renderable_utils.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh_buffers.h"

namespace vokra_renderer {
namespace {

// Line-segment meshes are made on the engine's thread only, one at a time.
uint64_t s_lineSegmentMeshCount = 0;

// Here n counts vertices, not floats: 4 vertices upload 4 * 3 * 4 = 48 bytes.
void UploadPositions(filament::Engine& engine, filament::VertexBuffer& buffer, const float* positions, size_t n) {
    // An engine-owned copy even for dynamic meshes: the next Update rewrites the held positions,
    // possibly before the driver has read this upload.
    buffer.setBufferAt(engine, 0, detail::CopyToEngine(positions, n * 3 * sizeof(float)));
}

}  // namespace

LineSegmentMesh::LineSegmentMesh(filament::Engine* engine, bool dynamic) : SceneObject(engine), _dynamic(dynamic) {}

std::unique_ptr<LineSegmentMesh> LineSegmentMesh::CreateLineSegmentMesh(filament::Engine* engine,
                                                                        vokra::Span<const float> positions,
                                                                        vokra::Span<const int> indices,
                                                                        std::shared_ptr<MaterialInstance> material,
                                                                        bool dynamic) {
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    if (!VOKRA_CHECK(!positions.empty(), "!positions.empty()")) return nullptr;
    VOKRA_CHECK(positions.size % 3 == 0, "positions.size() % 3 == 0", "Expected 3 per vertex");
    VOKRA_CHECK(indices.size % 2 == 0, "indices.size() % 2 == 0", "Expected 2 per line segment");
    // Integer division: floats left over after the last whole vertex are ignored, so 7 floats give
    // 2 vertices.
    const uint64_t vertexCount = positions.size / 3;
    // Indices often come from the network: the engine must never read past the vertices.
    if (!CheckIndicesInside(vertexCount, indices)) return nullptr;
    if (!VOKRA_CHECK(material != nullptr, "material != nullptr")) return nullptr;

    // Every refusal comes before this line, so no early return leaves the destructor with a mesh
    // that lacks its entity or buffers.
    std::unique_ptr<LineSegmentMesh> mesh(new LineSegmentMesh(engine, dynamic));
    mesh->_vertexCount = vertexCount;
    mesh->_indexCount = indices.size;
    mesh->_root = utils::EntityManager::get().create();
    mesh->_lineMaterial = std::move(material);
    mesh->_vertexBuffer = filament::VertexBuffer::Builder()
                              .vertexCount(static_cast<uint32_t>(vertexCount))
                              .bufferCount(1)
                              .attribute(filament::VertexAttribute::POSITION, 0,
                                         filament::VertexBuffer::AttributeType::FLOAT3)
                              .build(*engine);
    if (dynamic) {
        // Sized once, to the vertex count; the copy in Update relies on that size.
        mesh->_positions.resize(vertexCount);
        // A float3 is three packed floats, so the flat input can be copied in one go.
        std::memcpy(mesh->_positions.data(), positions.data, vertexCount * sizeof(filament::math::float3));
    }
    UploadPositions(*engine, *mesh->_vertexBuffer, positions.data, vertexCount);
    mesh->_indexBuffer = CreateIndexBuffer(*engine, indices.data, indices.size);
    mesh->_bounds = ComputeBounds(positions.data, vertexCount);
    // Comes after the material, both buffers and the index count are set, because BuildRenderable
    // reads all of them from the mesh.
    mesh->BuildRenderable(mesh->_root, mesh->_bounds);
    // The counter is not atomic, which the single creating thread makes enough. Names run
    // LineSegmentMesh0, LineSegmentMesh1 and so on.
    mesh->SetName("LineSegmentMesh" + std::to_string(s_lineSegmentMeshCount++));
    return mesh;
}

LineSegmentMesh::~LineSegmentMesh() {
    // Instances draw from this mesh's buffers and hold a pointer to it, so they are detached
    // first. The mesh's own renderable goes next, and the buffers last, once nothing here draws
    // from them.
    _instances.DetachAll();
    filament::Engine& engine = *GetEngine();
    engine.destroy(_root);
    utils::EntityManager::get().destroy(_root);
    _lineMaterial.reset();
    if (_dynamic) engine.flushAndWait();
    engine.destroy(_vertexBuffer);
    engine.destroy(_indexBuffer);
}

// This Filament has no static/dynamic geometry type on renderables: both kinds build alike.
void LineSegmentMesh::BuildRenderable(utils::Entity entity, const filament::Box& bounds) const {
    // Serves the root and every instance alike: each call gives the entity its own renderable over
    // the same buffers and the current material. The index count is passed whole, two indices a
    // segment.
    filament::RenderableManager::Builder(1)
        .boundingBox(detail::RenderableBounds(bounds))
        .material(0, _lineMaterial->Get())
        .geometry(0, filament::RenderableManager::PrimitiveType::LINES, _vertexBuffer, _indexBuffer, 0, _indexCount)
        .culling(false)
        .castShadows(false)
        .receiveShadows(false)
        .build(*GetEngine(), entity);
    detail::SetIdentityTransform(*GetEngine(), entity);
}

// Returns false and changes nothing for a static mesh or another number of vertices. The count
// must match because the vertex buffer has a fixed size and the indices were checked against it at
// creation.
bool LineSegmentMesh::Update(vokra::Span<const float> positions) {
    if (!_dynamic) return false;
    if (!VOKRA_CHECK(positions.size / 3 == _vertexCount, "positions.size() / 3 == _vertexCount")) {
        return false;
    }
    std::memcpy(_positions.data(), positions.data, _vertexCount * sizeof(filament::math::float3));
    filament::Engine& engine = *GetEngine();
    UploadPositions(engine, *_vertexBuffer, positions.data, _vertexCount);
    filament::RenderableManager& renderables = engine.getRenderableManager();
    // The root's box follows the new positions, so that it still encloses what is drawn.
    renderables.setAxisAlignedBoundingBox(renderables.getInstance(_root),
                                          detail::RenderableBounds(ComputeBounds(positions.data, _vertexCount)));
    return true;
}

// A null material is refused, which keeps the later uses of _lineMaterial valid. The change
// reaches the mesh's own renderable and instances made afterwards; those already made are not
// rebound here.
void LineSegmentMesh::SetMaterial(std::shared_ptr<MaterialInstance> material) {
    if (!VOKRA_CHECK(material != nullptr, "material != nullptr")) return;
    _lineMaterial = std::move(material);
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    renderables.setMaterialInstanceAt(renderables.getInstance(_root), 0, _lineMaterial->Get());
}

std::unique_ptr<SceneObject> LineSegmentMesh::GetInstance() {
    if (_dynamic) {
        VOKRA_LOG_WARNING("Creating LineSegmentMeshInstance from dynamic LineSegmentMesh; updating LineSegmentMesh "
                          "vertex positions will affect instances");
    }
    // The instance needs its own entity so that it can be placed apart from the mesh.
    const utils::Entity entity = utils::EntityManager::get().create();
    BuildRenderable(entity, _bounds);
    auto instance = std::make_unique<LineSegmentMeshInstance>(GetEngine(), entity, this);
    // The list holds a plain pointer while the caller owns the instance; the mesh's destructor
    // uses it to detach instances that are still alive.
    _instances.Add(instance.get());
    return instance;
}

}  // namespace vokra_renderer
