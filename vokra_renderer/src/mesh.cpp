/*
 * Builds a drawable triangle mesh from plain arrays and keeps a pick geometry beside its engine
 * buffers. CreateMesh validates the input, creates the buffers, fills in a Mesh and then builds
 * the renderable on its root entity. Update rewrites the vertices of a dynamic mesh in place and
 * brings the pick geometry and the root's bounds along, while the indices stay as created.
 * GetInstance makes further entities that draw from the same buffers, which is why the destructor
 * detaches instances before it releases anything.
 */
#include "vokra_renderer/mesh.h"

#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/TransformManager.h>
#include <filament/VertexBuffer.h>
#include <utils/EntityManager.h>

#include <string>

#include "engine_upload.h"
#include "pick_geometry.h"
#include "renderable_utils.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh_buffers.h"

namespace vokra_renderer {
namespace {

// Meshes are made on the engine's thread only, one at a time.
uint64_t s_meshCount = 0;

using detail::RenderableBounds;
using detail::SetIdentityTransform;

// Whether the vertexCount normals a mesh reads exist. The equal-size rule is an assertion;
// a longer span is still safe to read when the callback lets execution continue.
bool CheckNormalCount(vokra::Span<const float> positions, vokra::Span<const float> normals, uint64_t vertexCount,
                      bool withMessage) {
    const bool equal = withMessage ? VOKRA_CHECK(normals.size == positions.size,
                                                 "normals.size() == positions.size()",
                                                 "Expected one normal vector per vertex")
                                   : VOKRA_CHECK(normals.size == positions.size,
                                                 "normals.size() == positions.size()");
    // With 8 vertices (24 position floats), 30 normal floats fail the equality check but still
    // give 30 / 3 = 10 normals and pass here; 21 floats give 7 and are refused.
    return equal || normals.size / 3 >= vertexCount;
}

}  // namespace

Mesh::Mesh(filament::Engine* engine, bool dynamic, bool cullBackFaces)
    : SceneObject(engine), _dynamic(dynamic), _cullBackFaces(cullBackFaces) {}

std::unique_ptr<Mesh> Mesh::CreateMesh(filament::Engine* engine, vokra::Span<const float> positions,
                                       vokra::Span<const float> normals, vokra::Span<const int> indices,
                                       std::shared_ptr<MaterialInstance> material, bool dynamic, bool cullBackFaces) {
    // The null owners mark both arrays as borrowed, which makes the buffer upload copy them
    // instead of lending them to the engine.
    return CreateMesh(engine, SharedSpan<float>{positions, nullptr}, normals, SharedSpan<int>{indices, nullptr},
                      std::move(material), dynamic, cullBackFaces);
}

std::unique_ptr<Mesh> Mesh::CreateMesh(filament::Engine* engine, const SharedSpan<float>& sharedPositions,
                                       vokra::Span<const float> normals, const SharedSpan<int>& sharedIndices,
                                       std::shared_ptr<MaterialInstance> material, bool dynamic, bool cullBackFaces) {
    const vokra::Span<const float> positions = sharedPositions.values;
    const vokra::Span<const int> indices = sharedIndices.values;
    if (!VOKRA_CHECK(engine != nullptr, "engine != nullptr")) return nullptr;
    if (!VOKRA_CHECK(!positions.empty(), "!positions.empty()")) return nullptr;
    // A trailing partial triple is dropped.
    VOKRA_CHECK(positions.size % 3 == 0, "positions.size() % 3 == 0", "Expected 3 per triangle");
    // Ten floats give 3 vertices, and the upload then takes the first nine.
    const uint64_t vertexCount = positions.size / 3;
    if (!CheckNormalCount(positions, normals, vertexCount, true)) return nullptr;
    if (!VOKRA_CHECK(material != nullptr, "material != nullptr")) return nullptr;

    // Both kinds upload engine-owned copies or arrays whose owners the engine holds until it has
    // read them, so nothing the caller or the mesh changes later can reach an upload.
    const MeshBuffers buffers = CreateStaticMeshBuffers(*engine, sharedPositions, normals, sharedIndices);
    // A null vertex buffer is how refused normals or indices are reported. Returning before the
    // Mesh exists matters, because its destructor releases the root and the buffers and expects
    // them to be there.
    if (buffers.vertexBuffer == nullptr) return nullptr;

    std::unique_ptr<Mesh> mesh(new Mesh(engine, dynamic, cullBackFaces));
    mesh->_vertexCount = vertexCount;
    mesh->_indexCount = indices.size;
    mesh->_vertexBuffer = buffers.vertexBuffer;
    mesh->_indexBuffer = buffers.indexBuffer;
    mesh->_bounds = buffers.bounds;
    mesh->_root = utils::EntityManager::get().create();
    mesh->_pickGeometry = std::make_unique<PickGeometry>(sharedPositions, sharedIndices);
    mesh->_meshMaterial = std::move(material);
    // The parameter has been moved from by now, so the material is read through the member from
    // here on.
    mesh->ApplyCulling(*mesh->_meshMaterial);
    // Reads the buffers, the index count and the bounds from the members, so those have to be
    // filled in first.
    mesh->BuildRenderable(mesh->_root, mesh->_meshMaterial);
    SetIdentityTransform(*engine, mesh->_root);
    // The counter only goes up, so a destroyed mesh's default name is not handed out again: three
    // meshes get Mesh0, Mesh1 and Mesh2.
    mesh->SetName("Mesh" + std::to_string(s_meshCount++));
    return mesh;
}

// Releases users before what they use: instances, then the root's renderable, then the material
// and the buffers. Dropping the last material reference destroys the engine's material instance,
// which a live renderable must not name any more.
Mesh::~Mesh() {
    _instances.DetachAll();
    filament::Engine& engine = *GetEngine();
    engine.destroy(_root);
    utils::EntityManager::get().destroy(_root);
    _meshMaterial.reset();
    engine.destroy(_vertexBuffer);
    engine.destroy(_indexBuffer);
}

void Mesh::ApplyCulling(MaterialInstance& material) const {
    // On the shared instance: every object drawing with it follows the last mesh's flag.
    material.SetCullingMode(_cullBackFaces ? filament::backend::CullingMode::BACK
                                            : filament::backend::CullingMode::NONE);
}

// Serves the root and the instances alike, so both draw the full index range from the same buffers
// with the same shadow and culling settings. The material is whichever one is passed at the time
// of the call.
void Mesh::BuildRenderable(utils::Entity entity, const std::shared_ptr<MaterialInstance>& material) const {
    filament::RenderableManager::Builder(1)
        .boundingBox(RenderableBounds(_bounds))
        .material(0, material->Get())
        .geometry(0, filament::RenderableManager::PrimitiveType::TRIANGLES, _vertexBuffer, _indexBuffer, 0,
                  _indexCount)
        .culling(true)
        .receiveShadows(true)
        .castShadows(true)
        .build(*GetEngine(), entity);
}

// The vertex count must match the one at creation, because the buffers were sized for it: a mesh
// of 8 vertices takes 24 or 25 floats (both divide to 8) and refuses 27. The refusals come before
// the first write, so a failed call leaves the old shape whole.
bool Mesh::Update(vokra::Span<const float> positions, vokra::Span<const float> normals) {
    if (!_dynamic) return false;
    if (!VOKRA_CHECK(positions.size / 3 == _vertexCount, "positions.size() / 3 == _vertexCount")) {
        return false;
    }
    if (!CheckNormalCount(positions, normals, _vertexCount, false)) return false;

    filament::Engine& engine = *GetEngine();
    _vertexBuffer->setBufferAt(engine, 0, detail::CopyToEngine(positions.data, _vertexCount * 3 * sizeof(float)));
    const std::unique_ptr<filament::math::short4[]> tangents = BuildTangentFrames(normals.data, _vertexCount);
    // The frames are freed when this function returns, which may be before the engine reads them,
    // so they are handed over as a copy as well.
    _vertexBuffer->setBufferAt(engine, 1,
                               detail::CopyToEngine(tangents.get(), _vertexCount * sizeof(filament::math::short4)));
    _pickGeometry->SetPositions(positions);
    // Instances keep the bounds from creation time.
    filament::RenderableManager& renderables = engine.getRenderableManager();
    // With the old box, a shape that moved out of it would be culled while still in view.
    renderables.setAxisAlignedBoundingBox(renderables.getInstance(_root),
                                          RenderableBounds(ComputeBounds(positions.data, _vertexCount)));
    return true;
}

void Mesh::SetMaterial(std::shared_ptr<MaterialInstance> material) {
    if (!VOKRA_CHECK(material != nullptr, "material != nullptr")) return;
    filament::RenderableManager& renderables = GetEngine()->getRenderableManager();
    // The renderable switches to the new material before the member lets go of the old one at the
    // end, since letting go may destroy the old engine instance.
    renderables.setMaterialInstanceAt(renderables.getInstance(_root), 0, material->Get());
    ApplyCulling(*material);
    _meshMaterial = std::move(material);
}

std::unique_ptr<SceneObject> Mesh::GetInstance() {
    const utils::Entity entity = utils::EntityManager::get().create();
    BuildRenderable(entity, _meshMaterial);
    SetIdentityTransform(*GetEngine(), entity);
    auto instance = std::make_unique<MeshInstance>(GetEngine(), entity, this);
    // The caller owns the instance; the mesh records a raw pointer so that its destructor can
    // detach instances that are still around.
    _instances.Add(instance.get());
    return instance;
}

}  // namespace vokra_renderer
