#pragma once

#include <cstdint>
#include <string>

#include "vokra_core/net/socket_types.h"

namespace vokra::dbg {

inline constexpr const char* kWindowTitle = "Vokra Debugger";

// "Vokra Debugger" and the connection: " - No Connection", " - Waiting for 10.0.0.5:7000",
// " - Connected to 10.0.0.5:7000" (the endpoint left out when the address is empty).
std::string BuildWindowTitle(net::SocketStatus status, const std::string& address, uint16_t port);

}  // namespace vokra::dbg
