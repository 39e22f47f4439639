#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GLFWwindow;

namespace filament {
class Engine;
}

namespace vokra_renderer {
class ResourceManager;
}

namespace vokra::dbg::test {

struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// An image read back from a GL texture, top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    Pixel At(int x, int y) const;
    // Writes a binary PPM into the test's working directory (the build folder), for a failing
    // run to be looked at.
    void Save(const std::string& name) const;
};

// A hidden GLFW window whose context is current on this thread, as the debugger's main window
// is, with an OpenGL engine sharing it and the resource manager over that engine.
class ViewportGl {
public:
    ViewportGl();
    ~ViewportGl();
    ViewportGl(const ViewportGl&) = delete;
    ViewportGl& operator=(const ViewportGl&) = delete;

    bool IsReady() const { return _resources != nullptr; }
    filament::Engine* GetEngine() const { return _engine; }
    vokra_renderer::ResourceManager* GetResourceManager() const { return _resources.get(); }

    // The texture's pixels as the GUI would sample them, flipped so the top row comes first.
    static Image ReadTexture(uint32_t texture, int width, int height);
    static bool IsTexture(uint32_t texture);

private:
    GLFWwindow* _window = nullptr;
    filament::Engine* _engine = nullptr;
    std::unique_ptr<vokra_renderer::ResourceManager> _resources;
};

}  // namespace vokra::dbg::test
