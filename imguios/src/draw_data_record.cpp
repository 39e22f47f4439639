/*
 * Flattens a frame's draw data into one run of bytes and compares it with the frame before, first
 * as a whole and then list by list. Update builds _next and _nextLists, has FindDamage narrow a
 * difference to the lists that changed, and only then swaps them with _last and _lastLists, which
 * also keeps the vectors' capacity for the next frame.
 */
#include "draw_data_record.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include <imgui.h>

namespace ImGuios::detail {
namespace {

// Copies the value's raw bytes, so T must be trivially copyable and free of padding, or equal
// values could compare as different.
template <typename T>
void Append(std::vector<unsigned char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void AppendBytes(std::vector<unsigned char>& out, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Field by field: a command's padding bytes hold whatever the stack held.
void AppendCommand(std::vector<unsigned char>& out, const ImDrawCmd& command) {
    Append(out, command.ClipRect);
    Append(out, command.TextureId);
    Append(out, command.VtxOffset);
    Append(out, command.IdxOffset);
    Append(out, command.ElemCount);
    Append(out, command.UserCallback);
    Append(out, command.UserCallbackData);
}

// Empty rectangles are skipped because a default one sits at the origin: joined with 100..200 it
// would stretch the result to 0..200.
void Include(DamageRect& rect, const DamageRect& more) {
    if (more.Empty()) return;
    if (rect.Empty()) {
        rect = more;
        return;
    }
    rect.minX = std::min(rect.minX, more.minX);
    rect.minY = std::min(rect.minY, more.minY);
    rect.maxX = std::max(rect.maxX, more.maxX);
    rect.maxY = std::max(rect.maxY, more.maxY);
}

// Where a list can have drawn: around its vertices, within the union of its commands' clip
// rectangles. A window's first clip rectangle is the whole display, so the clip rectangles
// alone would make every change a change of the whole window.
DamageRect BoundsOf(const ImDrawList& list) {
    DamageRect clips;
    for (const ImDrawCmd& command : list.CmdBuffer) {
        Include(clips, {command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w});
    }
    if (list.VtxBuffer.Size == 0) return DamageRect();
    // Inverted limits let the first vertex set all four sides. Vertices at x 100..200 under a clip
    // of 0..150 give 99..150; where the two do not overlap, the result is inverted and counts as
    // empty.
    DamageRect vertices{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const ImDrawVert& vertex : list.VtxBuffer) {
        vertices.minX = std::min(vertices.minX, vertex.pos.x);
        vertices.minY = std::min(vertices.minY, vertex.pos.y);
        vertices.maxX = std::max(vertices.maxX, vertex.pos.x);
        vertices.maxY = std::max(vertices.maxY, vertex.pos.y);
    }
    // A pixel touched by antialiasing lies within one pixel of the vertices.
    return {std::max(clips.minX, vertices.minX - 1.0f), std::max(clips.minY, vertices.minY - 1.0f),
            std::min(clips.maxX, vertices.maxX + 1.0f), std::min(clips.maxY, vertices.maxY + 1.0f)};
}

}  // namespace

bool DrawDataRecord::Update(const ImDrawData& data) {
    _next.clear();
    _nextLists.clear();
    Append(_next, data.DisplayPos);
    Append(_next, data.DisplaySize);
    Append(_next, data.FramebufferScale);
    Append(_next, data.CmdListsCount);
    const size_t header = _next.size();
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        ListSpan span;
        span.offset = _next.size();
        span.bounds = BoundsOf(list);
        // The counts go in front of the arrays, so that bytes of different arrays cannot line up
        // as equal.
        Append(_next, list.VtxBuffer.Size);
        Append(_next, list.IdxBuffer.Size);
        Append(_next, list.CmdBuffer.Size);
        AppendBytes(_next, list.VtxBuffer.Data, static_cast<size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        AppendBytes(_next, list.IdxBuffer.Data, static_cast<size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& command : list.CmdBuffer) AppendCommand(_next, command);
        span.size = _next.size() - span.offset;
        _nextLists.push_back(span);
    }
    // The sizes are compared first, since memcmp would otherwise read past the end of a shorter
    // _last.
    const bool differs = !_valid || _next.size() != _last.size() ||
                         std::memcmp(_next.data(), _last.data(), _next.size()) != 0;
    _damageLocal = false;
    // Another display position, size, scale or list count leaves the damage global, as does the
    // first frame.
    if (differs && _valid && _lastLists.size() == _nextLists.size() && header <= _last.size() &&
        std::memcmp(_next.data(), _last.data(), header) == 0) {
        FindDamage();
    }
    _last.swap(_next);
    _lastLists.swap(_nextLists);
    _valid = true;
    return differs;
}

void DrawDataRecord::FindDamage() {
    _damage = DamageRect();
    for (size_t i = 0; i < _nextLists.size(); ++i) {
        const ListSpan& was = _lastLists[i];
        const ListSpan& is = _nextLists[i];
        // Lists are compared by their own spans: when list 0 grows by 20 bytes, an unchanged list
        // 1 starts 20 bytes later and still matches.
        if (was.size == is.size && std::memcmp(_last.data() + was.offset, _next.data() + is.offset, is.size) == 0) continue;
        // The old place needs repainting too: a list moved from 0..100 to 50..150 damages 0..150.
        Include(_damage, was.bounds);
        Include(_damage, is.bounds);
    }
    _damageLocal = true;
}

}  // namespace ImGuios::detail
