/*
 * Connects to the single-instance port and forwards argument lists over one connection, either
 * waiting for the reply or not. Both calls depend on the connection result found in the
 * constructor.
 */
#include "support/command_line_forwarder.h"

#include "support/wait_for.h"
#include "vokra_debugger/command_line_messages.h"
#include "vokra_debugger/single_instance_helper.h"

namespace vokra::dbg::test {
namespace {

CommandLineRequest MakeRequest(const std::vector<std::string>& args) {
    CommandLineRequest request;
    for (const std::string& arg : args) request.args.push_back(arg);
    return request;
}

}  // namespace

CommandLineForwarder::CommandLineForwarder(int timeoutMs) {
    // Both message types are registered before the protocol hash is computed, and the version is
    // set before connecting.
    _client.Register<CommandLineRequest>({});
    _client.Register<CommandLineReply>({});
    _client.SetVersion(_client.ComputeProtocolHash());
    _client.Connect("127.0.0.1", kSingleInstancePort);
    // Sampled once: a connection that comes up after the timeout leaves the flag false.
    _connected = vokra::test::WaitFor([&] { return _client.GetStatus() == net::SocketStatus::Connected; }, timeoutMs);
}

std::string CommandLineForwarder::Send(const std::vector<std::string>& args) {
    if (!_connected) return "not connected";
    CommandLineRequest request = MakeRequest(args);
    Error error;
    const auto reply = _client.SendRequest<CommandLineRequest, CommandLineReply>(request, error, 5.0);
    // The quotes set the instance's own answer apart from a local failure, which is returned bare.
    return error.IsOK() ? "'" + reply.error + "'" : error.message;
}

bool CommandLineForwarder::Post(const std::vector<std::string>& args) {
    return _connected && _client.Send(MakeRequest(args));
}

}  // namespace vokra::dbg::test
