#include "vokra_debugger/single_instance_helper.h"

#include <chrono>
#include <thread>

#include "vokra_core/net/message_client.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::dbg {
namespace {

constexpr int kMaxClients = 2;
constexpr const char* kServiceLabel = "vokra_debugger_singleton";
constexpr double kConnectTimeoutSeconds = 1.0;
constexpr double kReplyTimeoutSeconds = 1.0;
constexpr auto kConnectPollInterval = std::chrono::milliseconds(10);
// A second start sends its request right behind its hello and leaves with the reply: a client
// that stays silent this long is not one, and its slot goes to the next. Well within the
// forwarding side's reply wait, so that a second start that finds both slots held by idle
// clients still hands over.
constexpr int kIdleLimitMs = 400;

// While nobody accepts, the client keeps retrying and stays Connecting.
bool WaitConnected(const net::MessageClient& client) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const net::SocketStatus status = client.GetStatus();
        if (status == net::SocketStatus::Connected) return true;
        if (status == net::SocketStatus::Disconnected) return false;
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        if (static_cast<double>(elapsed.count()) / 1e9 > kConnectTimeoutSeconds) return false;
        std::this_thread::sleep_for(kConnectPollInterval);
    }
}

}  // namespace

SingleInstanceHelper::SingleInstanceHelper(const CommandLine& commandLine, Span<const std::string> arguments) {
    _server.Register<CommandLineRequest>(
        [this](unsigned int clientId, CommandLineRequest&& request) { OnCommandLineRequest(clientId, std::move(request)); });
    _server.Register<CommandLineReply>({});
    _server.SetVersion(_server.ComputeProtocolHash());
    // A forwarded command line makes this instance connect somewhere and come to the front:
    // only processes of this host may send one.
    _server.SetLoopbackOnly(true);
    _server.SetIdleLimit(kIdleLimitMs);
    _server.Start(kSingleInstancePort, kMaxClients, kServiceLabel);
    if (_server.GetPort() == kSingleInstancePort) return;
    _server.Stop();
    if (commandLine.singleton) _wasForwarded = ForwardCommandLine(arguments);
}

std::optional<CommandLine> SingleInstanceHelper::TryPopCommandLine() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_queue.empty()) {
        _dropping = false;
        return std::nullopt;
    }
    std::optional<CommandLine> front(std::move(_queue.front()));
    _queue.pop_front();
    return front;
}

bool SingleInstanceHelper::ForwardCommandLine(Span<const std::string> arguments) {
    // The same two types as the hosting side, hence the same version.
    net::MessageClient client;
    client.Register<CommandLineRequest>({});
    client.Register<CommandLineReply>({});
    client.SetVersion(client.ComputeProtocolHash());
    client.Connect(kDefaultHost, kSingleInstancePort);
    if (!WaitConnected(client)) return false;

    CommandLineRequest request;
    for (const std::string& argument : arguments) {
        if (argument != "--singleton") request.args.push_back(argument);
    }
    Error error;
    const auto reply = client.SendRequest<CommandLineRequest, CommandLineReply>(request, error, kReplyTimeoutSeconds);
    return error.IsOK() && reply.error.empty();
}

void SingleInstanceHelper::OnCommandLineRequest(unsigned int clientId, CommandLineRequest&& request) {
    CommandLineReply reply;
    reply.requestId = request.requestId;
    CommandLineParseResult parsed = ParseCommandLine(request.args);
    if (!parsed.error.empty()) {
        reply.error = std::move(parsed.error);
    } else {
        Enqueue(std::move(parsed.commandLine));
    }
    _server.SendTo(clientId, reply);
}

// A local process can forward lines faster than frames take them: past the bound the oldest
// go, as the newest say what was asked last. One warning for each run of dropped lines.
void SingleInstanceHelper::Enqueue(CommandLine&& commandLine) {
    bool warn = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_queue.size() >= kMaxQueuedCommandLines) {
            _queue.pop_front();
            warn = !_dropping;
            _dropping = true;
        }
        _queue.push_back(std::move(commandLine));
    }
    if (warn) {
        VOKRA_LOG_WARNING("More than %zu forwarded command lines are waiting: the oldest are dropped",
                          kMaxQueuedCommandLines);
    }
}

}  // namespace vokra::dbg
