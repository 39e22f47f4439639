#pragma once

#include <vector>

struct ImDrawData;

namespace ImGuios::detail {

// What one frame of the GUI drew, kept so that the next frame can tell whether it would draw
// exactly the same: then the window already shows it, and rasterising it again (on a software
// driver, the whole window's pixels) and swapping buys nothing.
class DrawDataRecord {
public:
    // Records the frame; true when it differs from the one recorded before (always for the
    // first frame and after Forget).
    bool Update(const ImDrawData& data);
    void Forget() { _valid = false; }

private:
    std::vector<unsigned char> _last;
    std::vector<unsigned char> _next;
    bool _valid = false;
};

}  // namespace ImGuios::detail
