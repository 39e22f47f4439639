/*
 * Wraps one engine material instance for the meshes that share it. A culling change goes straight
 * to the instance and is remembered, so reads give the last mode set here, or the parent
 * material's own before that.
 */
#include "vokra_renderer/material_instance.h"

#include <filament/Engine.h>
#include <filament/Material.h>
#include <filament/MaterialInstance.h>

namespace vokra_renderer {

MaterialInstance::~MaterialInstance() {
    if (_instance != nullptr && _engine != nullptr) {
        _engine->destroy(_instance);
        _instance = nullptr;
    }
    _engine = nullptr;
}

void MaterialInstance::SetCullingMode(filament::backend::CullingMode mode) {
    _instance->setCullingMode(mode);
    _cullingMode = mode;
}

filament::backend::CullingMode MaterialInstance::GetCullingMode() const {
    return _cullingMode ? *_cullingMode : _instance->getMaterial()->getCullingMode();
}

}  // namespace vokra_renderer
