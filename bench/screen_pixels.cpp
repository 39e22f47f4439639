/*
 * Holds one X connection for the object's lifetime and copies rectangles of the root window
 * through it, one XGetImage request per read.
 */
#include "screen_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vokra::bench {

ScreenPixels::ScreenPixels() : _display(XOpenDisplay(nullptr)) {}

ScreenPixels::~ScreenPixels() {
    if (_display != nullptr) XCloseDisplay(static_cast<Display*>(_display));
}

std::vector<uint32_t> ScreenPixels::Read(int x, int y, int width, int height) const {
    std::vector<uint32_t> pixels;
    if (_display == nullptr || width <= 0 || height <= 0) return pixels;
    Display* display = static_cast<Display*>(_display);
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    // The image holds client memory from here on, so it must reach XDestroyImage below.
    pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            // Drops whatever lies above the 24 colour bits: 0xff3366cc becomes 0x3366cc.
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xffffffu);
        }
    }
    XDestroyImage(image);
    return pixels;
}

}  // namespace vokra::bench
