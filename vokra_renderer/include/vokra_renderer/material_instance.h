#pragma once

#include <backend/DriverEnums.h>

#include <optional>

namespace filament {
class Engine;
class MaterialInstance;
}  // namespace filament

namespace vokra_renderer {

// Shared owner of one Filament material instance, always held through a std::shared_ptr: the
// last holder destroys the instance through the engine that made it. The Filament material it
// was made from must outlive every holder.
class MaterialInstance {
public:
    MaterialInstance(filament::Engine* engine, filament::MaterialInstance* instance)
        : _engine(engine), _instance(instance) {}
    ~MaterialInstance();
    MaterialInstance(const MaterialInstance&) = delete;
    MaterialInstance& operator=(const MaterialInstance&) = delete;

    filament::MaterialInstance* Get() const { return _instance; }

    // Face culling of the instance. This Filament cannot read it back from an instance, so the
    // value set here is kept; before any, the material's own mode.
    void SetCullingMode(filament::backend::CullingMode mode);
    filament::backend::CullingMode GetCullingMode() const;

private:
    filament::Engine* _engine = nullptr;
    filament::MaterialInstance* _instance = nullptr;
    std::optional<filament::backend::CullingMode> _cullingMode;
};

}  // namespace vokra_renderer
