#include "draw_data_record.h"

#include <cstring>

#include <imgui.h>

namespace ImGuios::detail {
namespace {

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

}  // namespace

bool DrawDataRecord::Update(const ImDrawData& data) {
    _next.clear();
    Append(_next, data.DisplayPos);
    Append(_next, data.DisplaySize);
    Append(_next, data.FramebufferScale);
    Append(_next, data.CmdListsCount);
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        Append(_next, list.VtxBuffer.Size);
        Append(_next, list.IdxBuffer.Size);
        Append(_next, list.CmdBuffer.Size);
        AppendBytes(_next, list.VtxBuffer.Data, static_cast<size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
        AppendBytes(_next, list.IdxBuffer.Data, static_cast<size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& command : list.CmdBuffer) AppendCommand(_next, command);
    }
    const bool differs = !_valid || _next.size() != _last.size() ||
                         std::memcmp(_next.data(), _last.data(), _next.size()) != 0;
    _last.swap(_next);
    _valid = true;
    return differs;
}

}  // namespace ImGuios::detail
