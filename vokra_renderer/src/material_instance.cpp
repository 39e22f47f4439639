#include "vokra_renderer/material_instance.h"

#include <filament/Engine.h>

namespace vokra_renderer {

MaterialInstance::~MaterialInstance() {
    if (_instance != nullptr && _engine != nullptr) {
        _engine->destroy(_instance);
        _instance = nullptr;
    }
    _engine = nullptr;
}

}  // namespace vokra_renderer
