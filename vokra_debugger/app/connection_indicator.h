#pragma once

#include <cstdint>
#include <string>

#include "vokra_core/net/socket_types.h"

namespace vokra::dbg {

// What the menu bar's indicator shows for a connection status.
struct ConnectionIndicatorState {
    std::string tooltip;
    int32_t litBars = 0;        // of four
    uint32_t color = 0;         // of the lit bars, IM_COL32 order (R in the low byte), opaque
};

// hasClient false counts as no connection; guiTime is the GUI's time in seconds, which makes the
// bars fill one by one, a step every half second, while connecting.
ConnectionIndicatorState ComputeConnectionIndicator(bool hasClient, net::SocketStatus status,
                                                    const std::string& address, uint16_t port, double guiTime);

// "%s:%u" of the address and port, or nothing when the address is empty.
std::string FormatEndpoint(const std::string& address, uint16_t port);

// Draws the indicator at the right end of the current menu bar.
void DrawConnectionIndicator(const ConnectionIndicatorState& state);

}  // namespace vokra::dbg
