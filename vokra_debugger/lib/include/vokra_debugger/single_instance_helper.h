#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "vokra_core/net/message_server.h"
#include "vokra_core/utils/span.h"
#include "vokra_debugger/address.h"
#include "vokra_debugger/command_line_messages.h"

namespace vokra::dbg {

inline constexpr uint16_t kSingleInstancePort = 7331;
// Forwarded command lines that wait for the application at most; more drop the oldest.
inline constexpr size_t kMaxQueuedCommandLines = 256;

// Keeps one debugger window per user session: the first instance hosts a small server on
// kSingleInstancePort and queues the command lines that later starts hand over; a later start
// with --singleton hands its arguments over instead of opening a window of its own.
//
// The constructor does all of it and blocks for at most about two seconds (connection wait plus
// reply wait) when it forwards. Queued command lines are taken on the main thread with
// TryPopCommandLine; received ones are queued from the server's receive threads.
class SingleInstanceHelper {
public:
    // arguments: the program's arguments after its name, as commandLine was parsed from.
    SingleInstanceHelper(const CommandLine& commandLine, Span<const std::string> arguments);
    SingleInstanceHelper(const SingleInstanceHelper&) = delete;
    SingleInstanceHelper& operator=(const SingleInstanceHelper&) = delete;
    ~SingleInstanceHelper() = default;

    // True when the running instance took this start's command line: the caller ends.
    bool WasForwarded() const { return _wasForwarded; }
    // The oldest queued command line, or nothing. At most kMaxQueuedCommandLines wait: past
    // that the oldest are dropped, with a warning for each run of drops (a run ends when the
    // queue is found empty).
    std::optional<CommandLine> TryPopCommandLine();

private:
    static bool ForwardCommandLine(Span<const std::string> arguments);
    void OnCommandLineRequest(unsigned int clientId, CommandLineRequest&& request);
    void Enqueue(CommandLine&& commandLine);

    // Declared before the server, which is destroyed first and joins its receive threads, so
    // that no handler can append to a destroyed queue.
    std::mutex _mutex;  // guards _queue and _dropping
    std::deque<CommandLine> _queue;
    bool _dropping = false;  // lines were dropped since the queue was last found empty
    net::MessageServer _server;
    bool _wasForwarded = false;
};

}  // namespace vokra::dbg
