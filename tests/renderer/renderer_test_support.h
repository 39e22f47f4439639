#pragma once

#include <filament/Engine.h>
#include <filament/Material.h>
#include <filament/MaterialInstance.h>
#include <filament/RenderableManager.h>
#include <gltfio/FilamentAsset.h>

#include <memory>
#include <string>
#include <vector>

#include "support/assertion_recorder.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_renderer/material_instance.h"
#include "vokra_renderer/material_packages.h"

namespace vokra::test {

struct EngineDeleter {
    void operator()(filament::Engine* engine) const { filament::Engine::destroy(&engine); }
};
using EnginePtr = std::unique_ptr<filament::Engine, EngineDeleter>;

// The engine without a GPU: every object and component exists, nothing is drawn.
inline EnginePtr CreateNoopEngine() { return EnginePtr(filament::Engine::create(filament::Engine::Backend::NOOP)); }

// The primitives of every renderable of a glTF asset: what Filament takes driver handles for.
inline size_t PrimitiveCount(filament::Engine& engine, const gltfio::FilamentAsset& asset) {
    filament::RenderableManager& renderables = engine.getRenderableManager();
    size_t count = 0;
    for (size_t i = 0; i < asset.getEntityCount(); ++i) {
        const auto instance = renderables.getInstance(asset.getEntities()[i]);
        if (instance) count += renderables.getPrimitiveCount(instance);
    }
    return count;
}

// A material built from one of our packages, with shared instances of it; destroyed through
// the engine after the instances it handed out are gone.
class PackageMaterial {
public:
    PackageMaterial(filament::Engine& engine, const uint8_t* data, size_t size)
        : _engine(engine), _material(filament::Material::Builder().package(data, size).build(engine)) {}
    ~PackageMaterial() { _engine.destroy(_material); }
    PackageMaterial(const PackageMaterial&) = delete;
    PackageMaterial& operator=(const PackageMaterial&) = delete;

    filament::Material* Get() const { return _material; }
    std::shared_ptr<vokra_renderer::MaterialInstance> NewInstance() const {
        return std::make_shared<vokra_renderer::MaterialInstance>(&_engine, _material->createInstance());
    }

private:
    filament::Engine& _engine;
    filament::Material* _material = nullptr;
};

}  // namespace vokra::test
