#pragma once

#include <cstdint>
#include <string>

#include "vokra_core/net/server_info.h"

struct ImGuiInputTextCallbackData;

// The parts of the modal "Connect" dialog (DebuggerUi::DrawConnectDialog) that stand alone.
namespace vokra::dbg {

// Character filters of the address and port inputs: digits and '.', digits only.
int FilterAddressChar(ImGuiInputTextCallbackData* data);
int FilterPortChar(ImGuiInputTextCallbackData* data);

// One row of the server list: "address:port" padded to 21 characters, two blanks, the label and
// the server's note, cut to 159 bytes.
std::string FormatServerRow(const net::ServerInfo& server, uint64_t protocolVersion);

}  // namespace vokra::dbg
