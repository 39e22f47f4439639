#pragma once

#include <filament/Box.h>
#include <utils/Entity.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "vokra_core/utils/span.h"
#include "vokra_renderer/instance_links.h"
#include "vokra_renderer/resource.h"
#include "vokra_renderer/scene_object.h"

namespace filament {
class IndexBuffer;
class MaterialInstance;
class VertexBuffer;
}  // namespace filament

namespace gltfio {
class AssetLoader;
class FilamentAsset;
class FilamentInstance;
}  // namespace gltfio

namespace vokra_renderer {

// Where a model came from; recorded for the caller only.
enum class RenderModelFormat : int32_t { Gltf = 0, Stl = 1, Obj = 2, Collada = 3, ModelFile = 4 };

// One glTF asset that hands out copies of itself as scene objects. Copies are capped per model
// and freed copies are reused; the geometry of every copy can be replaced at run time. Every copy
// handed out must be destroyed before the model.
class RenderModelInstance;

class RenderModel final : public Resource, public IInstanceable {
public:
    RenderModel(filament::Engine* engine, const std::string& name, const vokra::Path& path, RenderModelFormat format);
    ~RenderModel() override;

    // Gives the model its asset, destroyed later through the loader, and the instances that came
    // with it; the loader's first instance becomes slot 0.
    void SetAsset(gltfio::FilamentAsset* asset, gltfio::AssetLoader* loader);
    std::vector<gltfio::FilamentInstance*>& GetInstanceList() { return _instances; }
    void InitializeInitialInstance();
    void ConfigureInstance(gltfio::FilamentInstance* instance);
    void ApplyGeometryToInstance(gltfio::FilamentInstance* instance);
    gltfio::FilamentInstance* CreateNewInstance();

    // A free slot as a scene object, or empty when the cap is reached or no instance can be made.
    std::unique_ptr<SceneObject> GetInstance() override;
    int32_t GetInstanceCount() const override;
    int32_t GetMaxInstances() const { return _maxInstances; }
    void SetMaxInstances(int32_t cap);
    RenderModelFormat GetOriginalFormat() const { return _format; }
    gltfio::FilamentAsset* GetAsset() const { return _asset; }

    // Replaces the geometry of every copy: one normal per position, triangle corner indices.
    void UpdateGeometry(vokra::Span<const float> positions, vokra::Span<const float> normals,
                        vokra::Span<const int> indices);

private:
    friend class RenderModelInstance;
    // Copies handed out and alive; they are detached when the model goes first.
    InstanceLinks<RenderModelInstance> _copies;

    RenderModelFormat _format;
    gltfio::FilamentAsset* _asset = nullptr;
    std::vector<gltfio::FilamentInstance*> _instances;
    std::vector<bool> _inUse;
    int32_t _maxInstances = 1024;
    gltfio::AssetLoader* _assetLoader = nullptr;
    filament::VertexBuffer* _replacementVertexBuffer = nullptr;
    filament::IndexBuffer* _replacementIndexBuffer = nullptr;
    uint64_t _replacementIndexCount = 0;
    filament::Box _replacementBounds{};
};

// One Filament instance of a model's asset, placed in a scene like any scene object. A material
// set on it is undone when it is destroyed: the glTF's own materials come back.
class RenderModelInstance final : public SceneObject {
public:
    RenderModelInstance(RenderModel* model, gltfio::FilamentInstance* instance, int32_t slot);
    ~RenderModelInstance() override;

    utils::Entity GetRootEntity() const override;
    vokra::Span<const utils::Entity> GetEntities() const override;
    void SetMaterial(std::shared_ptr<MaterialInstance> material) override;
    IInstanceable* GetInstanceable() override { return _model; }
    // The model is being destroyed, and with it the Filament instance this copy shows: from now
    // on the copy has no entities and draws nothing.
    void DetachFromSource();

private:
    RenderModel* _model = nullptr;
    gltfio::FilamentInstance* _instance = nullptr;
    int32_t _slot = -1;
    std::vector<filament::MaterialInstance*> _savedMaterials;
    bool _materialSet = false;
};

}  // namespace vokra_renderer
