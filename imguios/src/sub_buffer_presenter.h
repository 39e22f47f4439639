#pragma once

#include <memory>

struct GLFWwindow;

namespace ImGuios::detail {

// Puts a rectangle of the window's back buffer on the screen and keeps the back buffer as it is
// (GLX_MESA_copy_sub_buffer), so that a frame that changed a small part of the window redraws
// and presents only that part. On a software driver a whole redraw of a large window costs tens
// of milliseconds; a blinking caret or a stepping indicator then costs a few. Kept apart because
// the X11 headers define macros that clash with ordinary names.
class SubBufferPresenter {
public:
    // Null when the window's GLX lacks the extension.
    static std::unique_ptr<SubBufferPresenter> Create(GLFWwindow* window);
    ~SubBufferPresenter();

    // The rectangle in framebuffer pixels, origin at the bottom left as GL counts.
    void Present(int x, int y, int width, int height) const;

private:
    SubBufferPresenter() = default;
    void* _display = nullptr;
    unsigned long _drawable = 0;
    void (*_copySubBuffer)(void*, unsigned long, int, int, int, int) = nullptr;
};

}  // namespace ImGuios::detail
