#include "vokra_debugger/debug_client.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "vazoreva/type_builders.h"
#include "vokra_core/net/server_discovery.h"
#include "vokra_core/utils/string_utils.h"
#include "vokra_debugger/address.h"
#include "vokra_debugger/server_list.h"

namespace vokra::dbg {
namespace {

constexpr double kListTimeoutSeconds = 3.0;
constexpr double kPingTimeoutSeconds = 3.0;
constexpr int kPingCount = 6;
constexpr auto kDiscoveryWait = std::chrono::milliseconds(250);

constexpr const char* kHelpText =
    "Commands:\n"
    "  help               Show this help.\n"
    "  servers            List available servers.\n"
    "  connect            Connect to localhost on the default port.\n"
    "  connect <ip>       Connect to <ip> on the default port.\n"
    "  connect <port>     Connect to localhost on <port>.\n"
    "  connect <ip:port>  Connect to <ip> on <port>.\n"
    "  cd <path>          Change current working directory.\n"
    "  pwd                Print current working directory.\n"
    "  ls                 List current directory contents.\n"
    "  ls <path>          List contents of specified directory.\n"
    "  ping               Measure round-trip time to the server.\n"
    "  echo <message>     Print message to the console.\n"
    "  disconnect         Disconnect from the current server.\n"
    "  quit               Exit.";

std::string ToString(const DynamicString& text) { return std::string(text.data(), text.size()); }

std::string ActorTypeName(ActorType type) {
    const auto& info = VAzoreva::VAzorevaTypeTraits<ActorType>::GetTypeInfo();
    const char* name = VAzoreva::detail::EnumToStringImpl(info, static_cast<uint64_t>(static_cast<int64_t>(type)));
    return name[0] != '\0' ? name : "?";
}

// One line per actor, sorted by handle: the handle in 16 hex digits, two blanks, the type name
// padded to two more than the longest one, then the name.
std::string FormatActorTable(DynamicArray<protocol::ActorSyncData> actors) {
    std::sort(actors.begin(), actors.end(),
              [](const auto& a, const auto& b) { return a.handle.value < b.handle.value; });
    DynamicArray<std::string> typeNames;
    size_t width = 0;
    for (const auto& actor : actors) {
        typeNames.push_back(ActorTypeName(actor.type));
        width = std::max(width, typeNames.back().size());
    }
    width += 2;
    std::string text;
    for (size_t i = 0; i < actors.size(); ++i) {
        if (!text.empty()) text += "\n";
        const std::string name = actors[i].name.empty() ? "unnamed" : ToString(actors[i].name);
        text += Format("%016lx  %-*s%s", actors[i].handle.value, static_cast<int>(width), typeNames[i].c_str(),
                       name.c_str());
    }
    return text;
}

std::string FormatServerList(DynamicArray<net::ServerInfo> servers, uint64_t protocolVersion) {
    if (servers.empty()) return "No servers found.";
    SortServers(servers);
    std::string text = "Servers:\n";
    for (const net::ServerInfo& server : servers) {
        const std::string endpoint = Format("%s:%u", ToString(server.address).c_str(), server.port);
        // Discovery gives dotted addresses, so the cut to 21 characters never hides a digit.
        text += Format("  %.21s  %s%s\n", endpoint.c_str(), ToString(server.label).c_str(),
                       ServerNote(server, protocolVersion));
    }
    return text;
}

}  // namespace

void DebugClient::InitCommands() {
    _commands["connect"] = {[this](Span<const std::string> args) { ConnectCommand(args); }, -1};
    _commands["disconnect"] = {[this](Span<const std::string>) { Disconnect(); }, 0};
    _commands["echo"] = {[this](Span<const std::string> args) { Print(Join(args, " "), LogChannel::Info, "", 0, true); }, -1};
    _commands["help"] = {[this](Span<const std::string>) { Print(kHelpText, LogChannel::Info, "", 0, true); }, -1};
    _commands["cd"] = {[this](Span<const std::string> args) { ChangeDirectory(args[0]); }, 1};
    _commands["pwd"] = {[this](Span<const std::string>) { Print(GetCurrentPath(), LogChannel::Info, "", 0, true); }, 0};
    _commands["ls"] = {[this](Span<const std::string> args) { ListCommand(args); }, -1};
    _commands["ping"] = {[this](Span<const std::string>) { Ping(); }, 0};
    _commands["servers"] = {[this](Span<const std::string>) { RunAside([this] { ListServers(); }); }, 0};
    _commands["quit"] = {[this](Span<const std::string>) {
                             std::lock_guard<std::recursive_mutex> lock(_mutex);
                             _state.quitRequested = true;
                         }, -1};
}

void DebugClient::ExecuteCommand(std::string_view line) {
    _commandThread.WaitIdle();
    std::string error;
    const DynamicArray<std::string> tokens = ConsoleTokenize(line, error);
    if (!error.empty()) {
        PrintError(error);
        return;
    }
    if (tokens.empty()) return;
    const auto found = _commands.find(tokens[0]);
    if (found == _commands.end()) {
        PrintError(Format("Unknown command: %s", tokens[0].c_str()));
        return;
    }
    const Span<const std::string> args(tokens.data() + 1, tokens.size() - 1);
    const Command& command = found->second;
    if (command.argCount >= 0 && static_cast<uint64_t>(command.argCount) != args.size) {
        Print("Invalid number of arguments", LogChannel::Info, "", 0, true);
        return;
    }
    command.handler(args);
}

std::string DebugClient::GetCurrentPath() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return "/" + Join(_state.currentPath, "/");
}

DynamicArray<std::string> DebugClient::ResolvePath(std::string_view path, Error& error) const {
    DynamicArray<std::string> resolved;
    if (!error.IsOK()) return resolved;
    if (path.empty() || path[0] != '/') {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        resolved = _state.currentPath;
    }
    for (std::string_view component : Split(path, "/", false)) {
        if (component == "..") {
            if (resolved.empty()) {
                VOKRA_SET_ERROR(error, "Invalid path");
                return DynamicArray<std::string>();
            }
            resolved.pop_back();
        } else if (component != ".") {
            resolved.push_back(std::string(component));
        }
    }
    return resolved;
}

bool DebugClient::HasWelcomedConnection() const {
    return _socket.GetStatus() == net::SocketStatus::Connected && _welcomeReceived.load();
}

void DebugClient::ValidatePath(Span<const std::string> path, Error& error) const {
    if (!error.IsOK() || path.empty()) return;
    if (!HasWelcomedConnection()) {
        VOKRA_SET_ERROR(error, "No connection");
        return;
    }
    for (const std::string& name : path) {
        if (name.empty()) VOKRA_SET_ERROR(error, "Invalid path");
    }
    if (!error.IsOK()) return;
    if (path.size == 1) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        for (const SceneInfo& scene : _state.scenes) {
            if (scene.name == path[0]) return;
        }
    }
    VOKRA_SET_ERROR(error, "Invalid path");
}

void DebugClient::ChangeDirectory(const std::string& path) {
    Error error;
    DynamicArray<std::string> resolved = ResolvePath(path, error);
    ValidatePath(resolved, error);
    if (!error.IsOK()) {
        PrintError(error.message);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _state.currentPath = std::move(resolved);
}

void DebugClient::ListCommand(Span<const std::string> args) {
    if (args.size >= 2) {
        PrintError("Invalid number of arguments");
        return;
    }
    if (!HasWelcomedConnection()) {
        PrintError("No connection");
        return;
    }
    Error error;
    const DynamicArray<std::string> resolved = ResolvePath(args.empty() ? std::string_view() : args[0], error);
    ValidatePath(resolved, error);
    if (!error.IsOK()) {
        PrintError(error.message);
    } else if (resolved.empty()) {
        ListScenes();
    } else {
        RunAside([this, scene = resolved[0]] {
            Error listed;
            ListScene(scene, listed);
            if (!listed.IsOK()) PrintError(listed.message);
        });
    }
}

void DebugClient::ListScenes() {
    DynamicArray<std::string> names;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        for (const SceneInfo& scene : _state.scenes) names.push_back(scene.name);
    }
    std::sort(names.begin(), names.end());
    if (!names.empty()) Print(Join(names, "\n"), LogChannel::Info, "", 0, true);
}

void DebugClient::ListScene(std::string_view sceneName, Error& error) {
    if (!error.IsOK()) return;
    SceneHandle scene;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        const auto found = std::find_if(_state.scenes.begin(), _state.scenes.end(),
                                        [&](const SceneInfo& info) { return info.name == sceneName; });
        if (found != _state.scenes.end()) scene = found->handle;
    }
    if (scene.value == 0) {
        VOKRA_SET_ERROR(error, "Invalid scene");
        return;
    }
    // The actors once: the settings' defaults ask for no debug draw and no meshes.
    SyncSettings listing;
    listing.syncActors = true;
    protocol::SceneSyncRequest request = MakeSyncRequest(scene, listing);
    const auto reply =
        _socket.SendRequest<protocol::SceneSyncRequest, protocol::SceneSyncReply>(request, error, kListTimeoutSeconds);
    if (!error.IsOK()) return;
    if (!reply.error.empty()) {
        PrintError(ToString(reply.error));
        return;
    }
    if (!reply.actors.has_value()) return;
    const std::string table = FormatActorTable(*reply.actors);
    if (!table.empty()) Print(table, LogChannel::Info, "", 0, true);
}

void DebugClient::ConnectCommand(Span<const std::string> args) {
    if (args.size >= 2) {
        PrintError("Invalid number of arguments");
        return;
    }
    Error error;
    const Address address = ParseAddress(args.empty() ? std::string_view() : args[0], error);
    if (!error.IsOK()) {
        PrintError(error.message);
        return;
    }
    Connect(address.ip, address.port);
}

void DebugClient::Ping() {
    if (!HasWelcomedConnection()) {
        PrintError("No connection");
        return;
    }
    RunAside([this] { SendPings(); });
}

void DebugClient::SendPings() {
    for (int i = 0; i < kPingCount; ++i) {
        protocol::PingRequest request;
        // The peer echoes the send time, but only the local copy is trusted: a wrong echo must
        // not produce a wrapped-around time.
        const uint64_t sentNs = request.sendTimeNs;
        Error error;
        _socket.SendRequest<protocol::PingRequest, protocol::PingReply>(request, error, kPingTimeoutSeconds);
        const uint64_t receivedNs = protocol::SteadyClockNowNs();
        if (!error.IsOK()) {
            PrintError(Format("ping: %s", error.message));
            return;
        }
        Print(Format("ping: %lu ms", (receivedNs - sentNs) / 1000000), LogChannel::Info, "", 0, true);
    }
}

void DebugClient::ListServers() {
    DynamicArray<net::ServerInfo> servers;
    {
        net::ServerDiscovery discovery(net::kDiscoveryPort);
        discovery.Refresh();
        std::this_thread::sleep_for(kDiscoveryWait);
        discovery.GetServers(servers);
    }
    Print(FormatServerList(std::move(servers), _socket.ComputeProtocolHash()), LogChannel::Info, "", 0, true);
}

void DebugClient::RunAside(std::function<void()> part) { _commandThread.Post(std::move(part)); }

}  // namespace vokra::dbg
