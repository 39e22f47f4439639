#pragma once

#include <cstdint>
#include <string>

#include "vokra_renderer/path.h"

namespace filament {
class Engine;
}

namespace vokra_renderer {

enum class ResourceType : int32_t { RenderModel = 0, IBL = 1 };

// Something the resource manager loaded from a file and keeps under that file's path.
class Resource {
public:
    Resource(filament::Engine* engine, const std::string& name, const vokra::Path& path, ResourceType type)
        : _engine(engine), _name(name), _path(path), _type(type) {}
    virtual ~Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    const std::string& GetName() const { return _name; }
    const vokra::Path& GetPath() const { return _path; }
    ResourceType GetType() const { return _type; }

    // The stem, without a last ".vokra" suffix in any letter case: robot.vokra.json -> robot.
    static std::string GetNameFromPath(const vokra::Path& path);

protected:
    filament::Engine* _engine = nullptr;
    std::string _name;
    vokra::Path _path;

private:
    friend class ResourceManager;
    ResourceType _type;
};

}  // namespace vokra_renderer
