// Alone in this file: the native GLFW header defines X11 macros such as None and Success.
#include "viewport/viewport_gl.h"

#include <filament/Engine.h>

#include <cstdlib>
#include <fstream>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "vokra_renderer/resource_manager.h"

namespace vokra::dbg::test {

Pixel Image::At(int x, int y) const {
    const uint8_t* p = rgba.data() + 4 * (static_cast<size_t>(y) * width + x);
    return {p[0], p[1], p[2], p[3]};
}

void Image::Save(const std::string& name) const {
    std::ofstream out(name + ".ppm", std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (size_t i = 0; i < rgba.size(); i += 4) out.write(reinterpret_cast<const char*>(&rgba[i]), 3);
}

ViewportGl::ViewportGl() {
    // Mesa reads this once, at the process's first GL context: with the extension Filament's
    // post-processing misrenders on llvmpipe.
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_shader_framebuffer_fetch", 1);
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // With alpha bits Xvfb rejects Filament's shared pbuffer (BadMatch).
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    _window = glfwCreateWindow(64, 64, "vokra viewport test", nullptr, nullptr);
    if (_window == nullptr) return;
    _engine = filament::Engine::create(filament::Engine::Backend::OPENGL, nullptr,
                                       reinterpret_cast<void*>(glfwGetGLXContext(_window)));
    if (_engine == nullptr) return;
    glfwMakeContextCurrent(_window);
    _resources = vokra_renderer::ResourceManager::Create(_engine, nullptr);
}

ViewportGl::~ViewportGl() {
    _resources.reset();
    if (_engine != nullptr) filament::Engine::destroy(&_engine);
    if (_window != nullptr) glfwDestroyWindow(_window);
    glfwTerminate();
}

Image ViewportGl::ReadTexture(uint32_t texture, int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    image.rgba.resize(rows.size());
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::copy_n(rows.data() + static_cast<size_t>(height - 1 - y) * stride, stride,
                    image.rgba.data() + static_cast<size_t>(y) * stride);
    }
    return image;
}

bool ViewportGl::IsTexture(uint32_t texture) { return glIsTexture(texture) == GL_TRUE; }

}  // namespace vokra::dbg::test
