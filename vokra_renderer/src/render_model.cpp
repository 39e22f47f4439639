/*
 * Hands out scene copies of one loaded glTF asset and takes them back for reuse. _instances and
 * _inUse run in parallel: a slot is a gltfio instance plus a flag telling whether a
 * RenderModelInstance holds it, and destroying the copy clears the flag. UpdateGeometry swaps one
 * replacement mesh into the existing instances, and CreateNewInstance gives it to later ones.
 * SetAsset and InitializeInitialInstance must run before GetInstance can serve the slot that came
 * with the asset. Copies may outlive the model, which detaches them before it destroys the asset.
 */
#include "vokra_renderer/render_model.h"

#include <filament/Engine.h>
#include <filament/IndexBuffer.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <filament/TransformManager.h>
#include <filament/VertexBuffer.h>
#include <gltfio/AssetLoader.h>
#include <gltfio/FilamentAsset.h>
#include <gltfio/FilamentInstance.h>

#include <algorithm>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/mesh_buffers.h"

namespace vokra_renderer {
namespace {

// Calls fn for the entities of the instance that have a renderable component; the others, such as
// plain transform nodes, are passed over. The visiting order is that of the entity array, which
// saving and restoring materials depends on.
template <typename Fn>
void ForEachRenderable(filament::Engine& engine, const gltfio::FilamentInstance* instance, Fn&& fn) {
    filament::RenderableManager& rm = engine.getRenderableManager();
    const utils::Entity* entities = instance->getEntities();
    for (size_t e = 0; e < instance->getEntityCount(); ++e) {
        const auto renderable = rm.getInstance(entities[e]);
        if (renderable) fn(rm, renderable);
    }
}

}  // namespace

RenderModel::RenderModel(filament::Engine* engine, const std::string& name, const vokra::Path& path,
                         RenderModelFormat format)
    : Resource(engine, name, path, ResourceType::RenderModel), _format(format) {}

RenderModel::~RenderModel() {
    // Copies are detached first, because their destructors would otherwise reach into this model
    // and its instances. The asset goes next, as its renderables may still point at the
    // replacement buffers, which are therefore destroyed last.
    _copies.DetachAll();
    if (_assetLoader != nullptr && _asset != nullptr) _assetLoader->destroyAsset(_asset);
    if (_replacementVertexBuffer != nullptr) _engine->destroy(_replacementVertexBuffer);
    if (_replacementIndexBuffer != nullptr) _engine->destroy(_replacementIndexBuffer);
}

void RenderModel::SetAsset(gltfio::FilamentAsset* asset, gltfio::AssetLoader* loader) {
    _asset = asset;
    _assetLoader = loader;
}

void RenderModel::InitializeInitialInstance() {
    // Sizes the flags to match the instances the loader filled in, all free, so the first
    // GetInstance call takes slot 0 instead of creating another instance.
    _inUse.assign(_instances.size(), false);
    for (gltfio::FilamentInstance* instance : _instances) {
        if (instance != nullptr) ConfigureInstance(instance);
    }
}

// This Filament has no stencil state on material instances and no per-instance bound update:
// the loader recomputes the asset's bounds while loading, and instances share them.
void RenderModel::ConfigureInstance(gltfio::FilamentInstance* instance) {}

// Points each primitive at the whole replacement mesh, from index 0 over the full index count. The
// replacement fields must be set before the call; the materials of the primitives stay as they
// are.
void RenderModel::ApplyGeometryToInstance(gltfio::FilamentInstance* instance) {
    ForEachRenderable(*_engine, instance, [&](filament::RenderableManager& rm, auto renderable) {
        const size_t primitives = rm.getPrimitiveCount(renderable);
        for (size_t p = 0; p < primitives; ++p) {
            rm.setGeometryAt(renderable, p, filament::RenderableManager::PrimitiveType::TRIANGLES,
                             _replacementVertexBuffer, _replacementIndexBuffer, 0, _replacementIndexCount);
        }
        // The renderable still has the box of its former mesh, and culling against that could hide
        // the new one.
        rm.setAxisAlignedBoundingBox(renderable, _replacementBounds);
    });
}

gltfio::FilamentInstance* RenderModel::CreateNewInstance() {
    // The cap counts the instances that exist, not those in use: with a cap of 2 and two free
    // instances, a third is still refused.
    if (static_cast<int64_t>(_instances.size()) >= _maxInstances) {
        VOKRA_LOG_ERROR("RenderModel '%s' reached its instance cap (%d); cannot create more instances.", _name.c_str(),
                        _maxInstances);
        return nullptr;
    }
    gltfio::FilamentInstance* instance =
        (_assetLoader != nullptr && _asset != nullptr) ? _assetLoader->createInstance(_asset) : nullptr;
    if (instance == nullptr) {
        VOKRA_LOG_ERROR("Failed to create FilamentInstance for RenderModel '%s'.", _name.c_str());
        return nullptr;
    }
    ConfigureInstance(instance);
    // An instance fresh from the loader shows the asset's own mesh, so an earlier UpdateGeometry
    // has to be applied to it here.
    if (_replacementVertexBuffer != nullptr && _replacementIndexBuffer != nullptr) ApplyGeometryToInstance(instance);
    // Both vectors grow together, as a slot number indexes the two of them. The new slot stays
    // free until GetInstance marks it.
    _instances.push_back(instance);
    _inUse.push_back(false);
    return instance;
}

std::unique_ptr<SceneObject> RenderModel::GetInstance() {
    // Only slots below the cap are searched. If the cap was lowered to 2 while five slots exist,
    // slots 2 to 4 are not handed out again; with slots 0 and 1 taken, the creation below fails on
    // the cap and the result is null.
    const size_t limit = std::min(static_cast<size_t>(std::max(_maxInstances, 0)), _inUse.size());
    size_t slot = limit;
    for (size_t s = 0; s < limit; ++s) {
        if (!_inUse[s] && _instances[s] != nullptr) {
            slot = s;
            break;
        }
    }
    if (slot == limit) {
        if (CreateNewInstance() == nullptr) return nullptr;
        slot = _instances.size() - 1;
    }
    _inUse[slot] = true;
    gltfio::FilamentInstance* instance = _instances[slot];

    // A reused slot comes back as a new one: no parent, identity, shadows on, layer 0 only.
    filament::TransformManager& tm = _engine->getTransformManager();
    const auto root = tm.getInstance(instance->getRoot());
    if (root) {
        tm.setParent(root, {});
        tm.setTransform(root, filament::math::mat4f());
    }
    ForEachRenderable(*_engine, instance, [](filament::RenderableManager& rm, auto renderable) {
        rm.setCastShadows(renderable, true);
        rm.setReceiveShadows(renderable, true);
        rm.setLayerMask(renderable, 0xFF, 0x01);
    });
    // The slot number goes along so that the copy's destructor can free exactly this entry. The
    // caller owns the copy, while _copies keeps a plain pointer that the same destructor removes.
    auto copy = std::make_unique<RenderModelInstance>(this, instance, static_cast<int32_t>(slot));
    copy->SetName(_name);
    _copies.Add(copy.get());
    return copy;
}

int32_t RenderModel::GetInstanceCount() const {
    return static_cast<int32_t>(std::count(_inUse.begin(), _inUse.end(), true));
}

void RenderModel::SetMaxInstances(int32_t cap) {
    if (cap < 1) {
        VOKRA_LOG_ERROR("RenderModel '%s': SetMaxInstances requires a positive cap (got %d); ignoring.", _name.c_str(),
                        cap);
        return;
    }
    // Lowering the cap destroys nothing and leaves the copies already handed out alone; it limits
    // only later calls of GetInstance and CreateNewInstance.
    _maxInstances = cap;
}

void RenderModel::UpdateGeometry(vokra::Span<const float> positions, vokra::Span<const float> normals,
                                 vokra::Span<const int> indices) {
    if (positions.empty() || indices.empty()) {
        VOKRA_LOG_ERROR("RenderModel::UpdateGeometry called with empty geometry.");
        return;
    }
    // The buffer builder reads one normal per vertex.
    if (normals.size != positions.size) {
        VOKRA_LOG_ERROR("RenderModel::UpdateGeometry needs one normal per position (%llu normal and %llu position "
                        "floats).",
                        static_cast<unsigned long long>(normals.size), static_cast<unsigned long long>(positions.size));
        return;
    }
    const MeshBuffers buffers = CreateModelMeshBuffers(*_engine, positions, normals, indices);
    if (buffers.vertexBuffer == nullptr) return;  // an index outside the vertices, already reported

    // The old buffers are kept aside because the renderables still use them until each instance
    // has been given the new ones.
    filament::VertexBuffer* oldVertices = _replacementVertexBuffer;
    filament::IndexBuffer* oldIndices = _replacementIndexBuffer;
    _replacementVertexBuffer = buffers.vertexBuffer;
    _replacementIndexBuffer = buffers.indexBuffer;
    _replacementIndexCount = indices.size;
    _replacementBounds = buffers.bounds;
    for (gltfio::FilamentInstance* instance : _instances) {
        if (instance != nullptr) ApplyGeometryToInstance(instance);
    }
    if (oldVertices != nullptr || oldIndices != nullptr) {
        // Commands already queued may still draw from the old buffers, so the engine finishes them
        // before the buffers are destroyed. The first update has no old pair and skips this wait.
        _engine->flushAndWait();
        if (oldVertices != nullptr) _engine->destroy(oldVertices);
        if (oldIndices != nullptr) _engine->destroy(oldIndices);
    }
}

RenderModelInstance::RenderModelInstance(RenderModel* model, gltfio::FilamentInstance* instance, int32_t slot)
    : SceneObject(model->_engine), _model(model), _instance(instance), _slot(slot) {}

RenderModelInstance::~RenderModelInstance() {
    if (_model == nullptr) return;
    _model->_copies.Remove(this);
    // The slot's instance will be handed out again, so its own materials go back on before it is
    // freed. They are replayed in the order SetMaterial saved them: renderables with 2 and 1
    // primitives take entries 0, 1 and then 2.
    if (_materialSet || !_savedMaterials.empty()) {
        size_t next = 0;
        ForEachRenderable(*GetEngine(), _instance, [&](filament::RenderableManager& rm, auto renderable) {
            const size_t primitives = rm.getPrimitiveCount(renderable);
            for (size_t p = 0; p < primitives && next < _savedMaterials.size(); ++p) {
                rm.setMaterialInstanceAt(renderable, p, _savedMaterials[next++]);
            }
        });
    }
    if (_slot >= 0 && static_cast<size_t>(_slot) < _model->_inUse.size()) _model->_inUse[_slot] = false;
}

// Leaves the copy as an empty object: it has no entities, SetMaterial does nothing, and its
// destructor returns early instead of touching a model that is gone.
void RenderModelInstance::DetachFromSource() {
    _model = nullptr;
    _instance = nullptr;
    _savedMaterials.clear();
    _materialSet = false;
}

utils::Entity RenderModelInstance::GetRootEntity() const {
    return _instance != nullptr ? _instance->getRoot() : utils::Entity();
}

vokra::Span<const utils::Entity> RenderModelInstance::GetEntities() const {
    if (_instance == nullptr) return {};
    return {_instance->getEntities(), _instance->getEntityCount()};
}

void RenderModelInstance::SetMaterial(std::shared_ptr<MaterialInstance> material) {
    if (_instance == nullptr) return;
    // Saved on the first call only. On a second call the primitives may already carry the first
    // override, and saving that would lose the asset's own materials.
    if (_savedMaterials.empty()) {
        ForEachRenderable(*GetEngine(), _instance, [&](filament::RenderableManager& rm, auto renderable) {
            const size_t primitives = rm.getPrimitiveCount(renderable);
            for (size_t p = 0; p < primitives; ++p) _savedMaterials.push_back(rm.getMaterialInstanceAt(renderable, p));
        });
    }
    _materialSet = true;
    SceneObject::SetMaterial(std::move(material));
}

}  // namespace vokra_renderer
