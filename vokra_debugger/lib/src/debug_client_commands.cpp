/*
 * Carries out the lines typed at the terminal. ExecuteCommand splits a line into tokens, finds the
 * command in a map filled from one static table, checks the argument count and runs it; the help
 * text is built from the same table. Quick commands run on the calling thread, while those that
 * wait for the network are handed to _commandThread. The next line first waits for that thread to
 * be idle, so the output of two commands does not mix. Scenes and the current path are read and
 * changed under _mutex.
 */
#include "vokra_debugger/debug_client.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "vazoreva/type_builders.h"
#include "vokra_core/net/server_discovery.h"
#include "vokra_core/utils/string_utils.h"
#include "vokra_debugger/address.h"
#include "vokra_debugger/server_list.h"

namespace vokra::dbg {
namespace {

constexpr double kListTimeoutSeconds = 3.0;
constexpr double kPingTimeoutSeconds = 3.0;
// The pings run one after another, so with a timeout of 3 seconds each a very slow server can hold
// the command for about 6 * 3 = 18 seconds.
constexpr int kPingCount = 6;
// How long answers may come in before the list is read; a server that answers later is not shown.
constexpr auto kDiscoveryWait = std::chrono::milliseconds(250);

// One line of the help: the arguments typed after the command's name (none when empty) and what
// the command does with them.
struct CommandUsage {
    // Never null: the help reads its first character to tell whether it is empty.
    const char* arguments;
    const char* does;
};

// The usage column is this wide: the longest usage and two blanks.
constexpr int kUsageWidth = 19;

std::string ToString(const DynamicString& text) { return std::string(text.data(), text.size()); }

// The number comes from the server and may match no item; the lookup then gives an empty name,
// shown as "?".
std::string ActorTypeName(ActorType type) {
    const auto& info = VAzoreva::VAzorevaTypeTraits<ActorType>::GetTypeInfo();
    const char* name = VAzoreva::detail::EnumToStringImpl(info, static_cast<uint64_t>(static_cast<int64_t>(type)));
    return name[0] != '\0' ? name : "?";
}

// One line per actor, sorted by handle: the handle in 16 hex digits, two blanks, the type name
// padded to two more than the longest one, then the name.
std::string FormatActorTable(DynamicArray<protocol::ActorSyncData> actors) {
    // Sorted before the type names are collected, because both arrays are read with the same index
    // below.
    std::sort(actors.begin(), actors.end(),
              [](const auto& a, const auto& b) { return a.handle.value < b.handle.value; });
    DynamicArray<std::string> typeNames;
    size_t width = 0;
    for (const auto& actor : actors) {
        typeNames.push_back(ActorTypeName(actor.type));
        width = std::max(width, typeNames.back().size());
    }
    // With Articulated (11 letters) as the longest name present the column is 13 wide, so "Rigid"
    // is followed by eight blanks.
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

// A command as the terminal knows it: its name, the arguments it takes as Command::argCount
// counts them, its lines of the help, and what runs it.
struct DebugClient::CommandSpec {
    const char* name;
    // A negative count turns off the check in ExecuteCommand and leaves the arguments to the
    // command itself.
    int32_t argCount;
    std::vector<CommandUsage> usages;
    // A plain function pointer, so the table's lambdas capture nothing and get the client as a
    // parameter; that lets one table serve all clients.
    void (*run)(DebugClient& client, Span<const std::string> args);
};

Span<const DebugClient::CommandSpec> DebugClient::CommandTable() {
    using Args = Span<const std::string>;
    // Static, so the returned span stays valid. Of the commands with -1, connect and ls refuse two
    // or more arguments themselves, echo joins whatever it gets, and help and quit ignore theirs.
    // cd can read args[0] unchecked because its count of 1 has been enforced before it runs.
    static const CommandSpec kTable[] = {
        {"help", -1, {{"", "Show this help."}},
         [](DebugClient& client, Args) { client.Print(HelpText(), LogChannel::Info, "", 0, true); }},
        {"servers", 0, {{"", "List available servers."}},
         [](DebugClient& client, Args) { client.RunAside([&client] { client.ListServers(); }); }},
        {"connect", -1,
         {{"", "Connect to localhost on the default port."},
          {"<ip>", "Connect to <ip> on the default port."},
          {"<port>", "Connect to localhost on <port>."},
          {"<ip:port>", "Connect to <ip> on <port>."}},
         [](DebugClient& client, Args args) { client.ConnectCommand(args); }},
        {"cd", 1, {{"<path>", "Change current working directory."}},
         [](DebugClient& client, Args args) { client.ChangeDirectory(args[0]); }},
        {"pwd", 0, {{"", "Print current working directory."}},
         [](DebugClient& client, Args) { client.Print(client.GetCurrentPath(), LogChannel::Info, "", 0, true); }},
        {"ls", -1,
         {{"", "List current directory contents."}, {"<path>", "List contents of specified directory."}},
         [](DebugClient& client, Args args) { client.ListCommand(args); }},
        {"ping", 0, {{"", "Measure round-trip time to the server."}}, [](DebugClient& client, Args) { client.Ping(); }},
        {"echo", -1, {{"<message>", "Print message to the console."}},
         [](DebugClient& client, Args args) { client.Print(Join(args, " "), LogChannel::Info, "", 0, true); }},
        {"disconnect", 0, {{"", "Disconnect from the current server."}},
         [](DebugClient& client, Args) { client.Disconnect(); }},
        {"quit", -1, {{"", "Exit."}},
         [](DebugClient& client, Args) {
             // Just records the wish, which the application reads through IsQuitRequested; the
             // connection is left as it is.
             std::lock_guard<std::recursive_mutex> lock(client._mutex);
             client._state.quitRequested = true;
         }},
    };
    return kTable;
}

// No line end after the last line: Print adds it.
const std::string& DebugClient::HelpText() {
    static const std::string kText = [] {
        std::string text = "Commands:";
        for (const CommandSpec& command : CommandTable()) {
            for (const CommandUsage& usage : command.usages) {
                const std::string typed =
                    usage.arguments[0] == '\0' ? command.name : Format("%s %s", command.name, usage.arguments);
                // The width is a minimum: "connect <ip:port>" takes 17 of the 19 columns, and a
                // longer usage would not be cut but would push its description to the right.
                text += Format("\n  %-*s%s", kUsageWidth, typed.c_str(), usage.does);
            }
        }
        return text;
    }();
    return kText;
}

void DebugClient::InitCommands() {
    for (const CommandSpec& command : CommandTable()) {
        // The function pointer is copied into the closure, so the closure does not depend on the
        // loop's variable.
        _commands[command.name] = {[this, run = command.run](Span<const std::string> args) { run(*this, args); },
                                   command.argCount};
    }
}

void DebugClient::ExecuteCommand(std::string_view line) {
    // Can block for as long as the previous command still waits for the network.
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
    // The arguments point into tokens, which ends with this call. A command that goes on in
    // RunAside must copy what it needs, as ListCommand does with the scene's name.
    const Span<const std::string> args(tokens.data() + 1, tokens.size() - 1);
    const Command& command = found->second;
    // The sign is tested first: converted to uint64_t, -1 would become a huge number that equals
    // no argument count.
    if (command.argCount >= 0 && static_cast<uint64_t>(command.argCount) != args.size) {
        Print("Invalid number of arguments", LogChannel::Info, "", 0, true);
        return;
    }
    command.handler(args);
}

std::string DebugClient::GetCurrentPath() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Appended rather than put in front of the joined temporary, which GCC 12 takes for a copy
    // of impossible length (-Wstringop-overflow) once it is inlined here.
    std::string path = "/";
    path += Join(_state.currentPath, "/");
    return path;
}

// Works on the text alone; ValidatePath decides whether the target exists. A relative path starts
// from the current one, so in /a the path "../b" drops "a" and gives /b. Going above the root is
// an error, and the list returned then is empty just like the root's, so callers must check the
// error.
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

// The root is accepted even without a connection, which lets "cd /" work offline. Otherwise a path
// must be the name of one listed scene. An error already set is left alone, so callers can chain
// this after ResolvePath and check once.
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
    // Reached by an unknown scene name and by paths of two or more components, as nothing lies
    // below a scene.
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
    // Locked just for the assignment; a failed check above has left the current path unchanged.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _state.currentPath = std::move(resolved);
}

void DebugClient::ListCommand(Span<const std::string> args) {
    if (args.size >= 2) {
        PrintError("Invalid number of arguments");
        return;
    }
    // Needed although ValidatePath also checks: that one lets the root through without a
    // connection, and listing the root needs the server's scenes.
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
        // Listing a scene asks the server and may wait, so it runs aside. The name is copied and
        // the error is a new one, because this call's locals are gone by then.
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
    // Sorted and printed from a copy, so the print function does not run under the lock.
    std::sort(names.begin(), names.end());
    if (!names.empty()) Print(Join(names, "\n"), LogChannel::Info, "", 0, true);
}

void DebugClient::ListScene(std::string_view sceneName, Error& error) {
    if (!error.IsOK()) return;
    SceneHandle scene;
    {
        // The handle is looked up when the listing runs, as the scene may have gone since the
        // command was typed. The lock ends before the request, whose wait of up to 3 seconds would
        // otherwise stall handlers that need it.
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
    // A second kind of failure: the request itself was answered, but the server reports an error
    // in the reply.
    if (!reply.error.empty()) {
        PrintError(ToString(reply.error));
        return;
    }
    if (!reply.actors.has_value()) return;
    const std::string table = FormatActorTable(*reply.actors);
    // A scene without actors prints nothing.
    if (!table.empty()) Print(table, LogChannel::Info, "", 0, true);
}

void DebugClient::ConnectCommand(Span<const std::string> args) {
    if (args.size >= 2) {
        PrintError("Invalid number of arguments");
        return;
    }
    Error error;
    // Parsed before Connect, which drops the present connection first: a mistyped address leaves
    // that connection in place.
    const Address address = ParseAddress(args.empty() ? std::string_view() : args[0], error);
    if (!error.IsOK()) {
        PrintError(error.message);
        return;
    }
    Connect(address.ip, address.port);
}

void DebugClient::Ping() {
    // Checked before the hand-over, so a missing connection is reported at once on the calling
    // thread.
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
        // Read before the result is checked or printed, to keep that work out of the measured
        // time.
        const uint64_t receivedNs = protocol::SteadyClockNowNs();
        // The first failure ends the series, so a silent server costs one timeout and not six.
        if (!error.IsOK()) {
            PrintError(Format("ping: %s", error.message));
            return;
        }
        // Whole milliseconds, rounded down: 1900000 ns prints as 1 ms, and less than 1000000 ns as
        // 0 ms.
        Print(Format("ping: %lu ms", (receivedNs - sentNs) / 1000000), LogChannel::Info, "", 0, true);
    }
}

// Works without a connection. The discovery object exists just for the inner block and is gone
// before the list is formatted; the socket's own protocol hash serves to mark incompatible
// servers.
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

// The part runs after this call returns, so it must own the data it uses.
void DebugClient::RunAside(std::function<void()> part) { _commandThread.Post(std::move(part)); }

}  // namespace vokra::dbg
