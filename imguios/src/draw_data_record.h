#pragma once

#include <cstddef>
#include <vector>

struct ImDrawData;

namespace ImGuios::detail {

// A rectangle of the display in the GUI's coordinates (top left origin), empty when min >= max.
struct DamageRect {
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    bool Empty() const { return minX >= maxX || minY >= maxY; }
};

// What one frame of the GUI drew, kept so that the next frame can tell whether it would draw
// exactly the same: then the window already shows it, and rasterising it again (on a software
// driver, the whole window's pixels) and swapping buys nothing. When it differs, the record also
// says where: the area of the draw lists that changed, as they were and as they are.
class DrawDataRecord {
public:
    // Records the frame; true when it differs from the one recorded before (always for the
    // first frame).
    bool Update(const ImDrawData& data);

    // After an Update that found a difference: whether it lies within Damage() alone (the same
    // lists in the same order, some of them changed); otherwise the whole display changed.
    bool IsDamageLocal() const { return _damageLocal; }
    const DamageRect& Damage() const { return _damage; }

private:
    struct ListSpan {
        size_t offset = 0, size = 0;
        DamageRect bounds;
    };
    void FindDamage();

    std::vector<unsigned char> _last;
    std::vector<unsigned char> _next;
    std::vector<ListSpan> _lastLists;
    std::vector<ListSpan> _nextLists;
    bool _valid = false;
    bool _damageLocal = false;
    DamageRect _damage;
};

}  // namespace ImGuios::detail
