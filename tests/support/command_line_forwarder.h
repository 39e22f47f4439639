#pragma once

// A client of a running debugger's single-instance channel that forwards any argument lists, as
// later starts of the program do (and as no real start would: many, fast, from one connection).

#include <string>
#include <vector>

#include "vokra_core/net/message_client.h"

namespace vokra::dbg::test {

class CommandLineForwarder {
public:
    // Connects to the channel on the loopback address, waiting up to timeoutMs for it.
    explicit CommandLineForwarder(int timeoutMs = 5000);
    bool IsConnected() const { return _connected; }

    // Waits for the running instance's verdict: its error text in quotes ('' when it took the
    // line), or why no reply came.
    std::string Send(const std::vector<std::string>& args);
    // Sends without waiting for the reply; false when it could not be sent.
    bool Post(const std::vector<std::string>& args);

private:
    net::MessageClient _client;
    bool _connected = false;
};

}  // namespace vokra::dbg::test
