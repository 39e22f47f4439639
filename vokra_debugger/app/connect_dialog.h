#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vokra_core/net/server_discovery.h"
#include "vokra_core/net/server_info.h"
#include "vokra_core/utils/dynamic_array.h"

struct ImGuiInputTextCallbackData;

namespace vokra::dbg {

class DebugClient;

inline constexpr uint16_t kDiscoveryPort = 7330;

// Character filters of the address and port inputs: digits and '.', digits only.
int FilterAddressChar(ImGuiInputTextCallbackData* data);
int FilterPortChar(ImGuiInputTextCallbackData* data);

// One row of the server list: "address:port" padded to 21 characters, two blanks, the label and
// the server's note, cut to 159 bytes.
std::string FormatServerRow(const net::ServerInfo& server, uint64_t protocolVersion);

// The modal "Connect" dialog: an address and port typed or picked from the servers that answer
// discovery, and the two connection options. Drawn once per frame on the main thread; it opens
// and closes on requests so that the menu, the first frame and connections started elsewhere can
// ask for it between frames.
class ConnectDialog {
public:
    // Called with the address (up to its NUL) and the port when the user starts a connection.
    using ConnectFunction = std::function<void(std::string_view address, uint16_t port)>;

    explicit ConnectDialog(uint16_t discoveryPort = kDiscoveryPort);

    void RequestOpen() { _openConnectDialog = true; }
    void RequestClose() { _closeConnectDialog = true; }
    // Every connection started here first sets the client's step mode from "Start Paused".
    void Draw(DebugClient* client, const ConnectFunction& connect);

    bool GetAutoReconnect() const { return _autoReconnect; }
    bool GetStartPaused() const { return _startPaused; }
    const char* GetAddressInput() const { return _addressInput; }
    const char* GetPortInput() const { return _portInput; }
    const DynamicArray<net::ServerInfo>& GetServers() const { return _servers; }

private:
    void Open();
    // The typed address and port, when both parse.
    bool ParseInputs(uint16_t& port);
    void DrawAddressRow(bool& enterPressed);
    void DrawServerList(DebugClient* client, const ConnectFunction& connect, bool inputsValid, uint16_t typedPort);
    void DrawButtons(DebugClient* client, const ConnectFunction& connect, bool inputsValid, uint16_t typedPort,
                     bool connectRequest);
    void StartConnection(DebugClient* client, const ConnectFunction& connect, std::string_view address,
                         uint16_t port);

    bool _openConnectDialog = false;
    bool _closeConnectDialog = false;
    bool _startPaused = true;
    bool _autoReconnect = true;
    char _addressInput[64] = {};
    char _portInput[6] = {};
    net::ServerDiscovery _discovery;
    DynamicArray<net::ServerInfo> _servers;
    bool _connectionStarted = false;  // in the frame being drawn
};

}  // namespace vokra::dbg
