#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Pixels of the X display's screen read straight from the server, fast enough to watch a few of
// them change from one frame to the next (an import of the whole screen takes a tenth of a
// second). Kept apart because the X11 headers define macros that clash with ordinary names.
namespace vokra::bench {

class ScreenPixels {
public:
    // Connects to the display of $DISPLAY; Valid() is false when that fails.
    ScreenPixels();
    ~ScreenPixels();
    ScreenPixels(const ScreenPixels&) = delete;
    ScreenPixels& operator=(const ScreenPixels&) = delete;

    bool Valid() const { return _display != nullptr; }
    // The rectangle of the root window as 0xRRGGBB values, row by row; empty on failure.
    std::vector<uint32_t> Read(int x, int y, int width, int height) const;

private:
    void* _display = nullptr;
};

}  // namespace vokra::bench
