// Requests and their replies: ids, time-outs, cancellation and mismatched replies.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/message_peers.h"

namespace vokra::net::test {
namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Turns an OK error into the empty string, so a single comparison checks both that a request
// succeeded and, if it did not, which message it gave.
std::string ErrorText(const Error& error) { return error.IsOK() ? "" : error.message; }

// An echo server on TCP with one connected client.
struct TcpPair {
    TcpPair() {
        // Port 0 lets the system choose a free port, so the server must be started before GetPort
        // can tell the client where to connect.
        echo.server.Start(0, 4, "echo");
        peer.client.Connect("127.0.0.1", echo.server.GetPort());
        // The server lists the client once its hello was accepted.
        EXPECT_TRUE(WaitFor([&] { return echo.server.GetClientIds().size() == 1; }, 5000));
        // Both ends are awaited, because either may be ready first. These are EXPECTs, since the
        // fatal ASSERT macros return from the function and cannot be used in a constructor; a
        // failed wait therefore does not stop the test body.
        EXPECT_TRUE(peer.WaitForStatus(SocketStatus::Connected));
    }
    // The error goes in as well as out: one that already holds a failure keeps the request from
    // being sent, so callers pass a fresh Error for each call.
    EchoReply Ask(uint32_t value, Error& error, double timeoutSeconds = 5.0) {
        EchoRequest request;
        request.value = value;
        return peer.client.SendRequest<EchoRequest, EchoReply>(request, error, timeoutSeconds);
    }

    // Declared before the peer, so that destruction in reverse order takes the client down while
    // the server still exists.
    EchoServer echo;
    RecordingMessageClient peer;
};

TEST(Request, IdsCountFromOneAndAFailedStartUsesNone) {
    RecordingMessageClient peer;
    EchoRequest request;
    EchoReply reply;
    // A marker that no reply here produces; finding it again after the failed call shows that the
    // reply object was left alone.
    reply.value = 77;
    Error error;
    peer.client.SendRequest(request, reply, error, 1.0);
    EXPECT_EQ(ErrorText(error), "No connection");
    EXPECT_EQ(request.requestId, 0u);
    EXPECT_EQ(reply.value, 77u);

    EchoServer echo;
    echo.server.Start(0, 4, "echo");
    peer.client.Connect("127.0.0.1", echo.server.GetPort());
    ASSERT_TRUE(peer.WaitForStatus(SocketStatus::Connected));
    ASSERT_TRUE(WaitFor([&] { return echo.server.GetClientIds().size() == 1; }, 5000));
    for (uint32_t expectedId = 1; expectedId <= 2; ++expectedId) {
        Error ok;
        // The loop sends 10 and then 20, and the echo adds one, so the replies carry 11 and 21
        // under the ids 1 and 2.
        request.value = 10 * expectedId;
        peer.client.SendRequest(request, reply, ok, 5.0);
        EXPECT_EQ(ErrorText(ok), "");
        EXPECT_EQ(request.requestId, expectedId);
        EXPECT_EQ(reply.requestId, expectedId);
        EXPECT_EQ(reply.value, 10 * expectedId + 1);
    }
    const std::string client = std::to_string(echo.server.GetClientIds()[0]);
    // The server records each request as client id, '#', request id. The client id is asked for
    // rather than assumed, so only the request ids are fixed here.
    EXPECT_EQ(echo.requests.Entries(), Strings({client + "#1", client + "#2"}));
    // Answers to requests never reach the reply type's handler.
    EXPECT_EQ(peer.received.Count(), 0u);
}

TEST(Request, ALateReplyTimesOutAndIsDropped) {
    TcpPair pair;
    pair.echo.replyDelayMs = 600;
    EchoRequest request;
    EchoReply reply;
    reply.value = 77;
    Error error;
    // The wait of 0.5 s ends about 100 ms before the 600 ms reply delay does, so the reply is
    // still to come when the call returns.
    pair.peer.client.SendRequest(request, reply, error, 0.5);
    EXPECT_EQ(ErrorText(error), "Timeout");
    EXPECT_EQ(reply.value, 77u);
    EXPECT_EQ(reply.requestId, 0u);

    // The late reply arrives now; the next request proves it was read and dropped.
    pair.echo.replyDelayMs = 0;
    // A second Error is needed, as the first still holds "Timeout" and would stop the next request
    // before it was sent.
    Error next;
    EXPECT_EQ(pair.Ask(5, next).value, 6u);
    EXPECT_EQ(ErrorText(next), "");
    EXPECT_EQ(pair.peer.received.Count(), 0u);
}

TEST(Request, ZeroAndNegativeTimeOutsEndAtOnceOverTcp) {
    TcpPair pair;
    pair.echo.replyDelayMs = 200;
    for (const double timeout : {0.0, -1.0}) {
        Error error;
        const auto start = Clock::now();
        const EchoReply reply = pair.Ask(3, error, timeout);
        // The bound lies below the 200 ms reply delay, so a call that waited for the answer would
        // miss it.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(150)) << timeout;
        EXPECT_EQ(ErrorText(error), "Timeout") << timeout;
        EXPECT_EQ(reply.value, 0u) << "a failed typed request returns a default reply";
    }
}

TEST(Request, InProcessTheReplyArrivesWithinTheSend) {
    EchoServer echo;
    echo.server.StartInProc(4, "echo");
    RecordingMessageClient peer;
    peer.client.ConnectInProc(echo.server);
    EchoRequest request;
    request.value = 41;
    Error error;
    // The same zero time-out fails over TCP. Here the reply is already there when SendRequest
    // would begin to wait, so 41 comes back as 42.
    const EchoReply reply = peer.client.SendRequest<EchoRequest, EchoReply>(request, error, 0.0);
    EXPECT_EQ(ErrorText(error), "");
    EXPECT_EQ(reply.value, 42u);
    EXPECT_EQ(reply.requestId, 1u);
}

TEST(Request, DisconnectEndsTheWaitAtOnce) {
    TcpPair pair;
    pair.echo.replyDelayMs = 3000;
    Error error;
    const auto start = Clock::now();
    // The waiter writes the error and the test reads it only after the join, which is why it needs
    // no lock.
    std::thread waiter([&] { pair.Ask(1, error, 20.0); });
    // Disconnecting only after the server has recorded the request makes sure that it was sent, so
    // the cancellation meets a request that is under way.
    ASSERT_TRUE(pair.echo.requests.WaitForCount(1, 5000));
    pair.peer.client.Disconnect();
    waiter.join();
    EXPECT_EQ(ErrorText(error), "Canceled");
    // Less than the 3 s reply delay and far less than the 20 s time-out, so neither of them can
    // have ended the wait.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(pair.peer.statuses.Entries().back(), "None");
}

TEST(Request, ThePeerClosingDuringTheWaitCancelsIt) {
    RecordingMessageClient peer;
    uint16_t port = 0;
    Fd raw = AcceptFromRawServer(peer, port);
    ASSERT_TRUE(raw.IsOpen());

    Error error;
    const auto start = Clock::now();
    std::thread waiter([&] {
        EchoRequest request;
        peer.client.SendRequest<EchoRequest, EchoReply>(request, error, 20.0);
    });
    Bytes request;
    // Reading the whole request before closing shows that it went out. Nothing answers it on this
    // raw connection, so only the close or the 20 s time-out can end the wait.
    ASSERT_TRUE(ReadFrame(raw.Get(), request, 5000));
    raw.Reset();
    waiter.join();
    EXPECT_EQ(ErrorText(error), "Canceled");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    // The status comes from the socket's own thread and may follow the cancelled wait.
    ASSERT_TRUE(peer.statuses.WaitForCount(4, 5000));
    EXPECT_EQ(peer.statuses.Entries(), Strings({"None", "Connecting", "Connected", "Disconnected"}));
}

TEST(Request, AReplyOfAnotherTypeNeverMatches) {
    TcpPair pair;
    pair.echo.answerWithOtherType = true;
    Error error;
    // The time-out is kept short because the request runs for all of it: the answer that comes
    // back is not taken as its reply.
    pair.Ask(1, error, 0.4);
    EXPECT_EQ(ErrorText(error), "Timeout");
    EXPECT_EQ(pair.peer.received.Count(), 0u) << "a reply with a non-zero id never reaches a handler";
}

TEST(Request, AnEarlierErrorSendsNothing) {
    TcpPair pair;
    EchoRequest request;
    EchoReply reply;
    Error error;
    VOKRA_SET_ERROR(error, "earlier");
    pair.peer.client.SendRequest(request, reply, error, 1.0);
    EXPECT_STREQ(error.message, "earlier");
    EXPECT_EQ(request.requestId, 0u);
    Error next;
    pair.Ask(1, next);
    EXPECT_EQ(pair.echo.requests.Count(), 1u);
    // Cuts the client id off the entry, so "1#1" becomes "#1". Had the refused request used up an
    // id, this one would be "#2".
    EXPECT_EQ(pair.echo.requests.Entries()[0].substr(pair.echo.requests.Entries()[0].find('#')), "#1");
}

TEST(Request, RepliesAndCancelsRacingEndEveryRequestOnce) {
    // Requesters watch for their replies without the lock while the client thread settles them,
    // and reconnections cancel requests whose replies are on their way. Every request ends with
    // its own answer or with an error, and no waiter is touched once its request has returned
    // (the sanitizer build sees that).
    TcpPair pair;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::mutex mutex;
    Strings faults;
    std::vector<std::thread> askers;
    for (uint32_t asker = 0; asker < 3; ++asker) {
        askers.emplace_back([&, asker] {
            for (uint32_t i = 0; !stop.load(); ++i) {
                Error error;
                // Gives each asker a range of its own: asker 2 at i = 10005 sends 20005, and asker
                // 1 stays within 10000 to 19999. A reply that reached the wrong asker therefore
                // shows as a wrong value.
                const uint32_t value = 10000 * asker + i % 10000;
                const EchoReply reply = pair.Ask(value, error, 5.0);
                const std::string text = ErrorText(error);
                if (text.empty() && reply.value == value + 1) {
                    ++answered;
                } else if (text != "Canceled" && text != "No connection" && text != "Send failed") {
                    std::lock_guard<std::mutex> lock(mutex);
                    // An empty text here means a request that succeeded with another value than
                    // its own plus one. Unexpected errors, "Timeout" among them, are kept by their
                    // message.
                    faults.push_back(text.empty() ? "wrong value " + std::to_string(reply.value) : text);
                }
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pair.peer.client.Disconnect();
        pair.peer.client.Connect("127.0.0.1", pair.echo.server.GetPort());
        // Leaves the loop instead of the test, because the askers must still be stopped and
        // joined; destroying a joinable std::thread ends the process.
        if (!pair.peer.WaitForStatus(SocketStatus::Connected)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    for (std::thread& asker : askers) asker.join();
    EXPECT_EQ(faults, Strings());
    // Without this the test would also pass if every request had ended in one of the tolerated
    // errors.
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(pair.peer.received.Count(), 0u);
}

TEST(Request, ConcurrentRequestsEachGetTheirOwnReply) {
    // The server holds the first request until the second came, then answers in reverse order.
    MessageServer server;
    std::mutex mutex;
    std::vector<std::pair<unsigned int, EchoRequest>> held;
    server.Register<EchoRequest>([&](unsigned int client, EchoRequest&& request) {
        std::vector<std::pair<unsigned int, EchoRequest>> answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            held.emplace_back(client, request);
            // The first request returns unanswered and its sender goes on waiting; the handler
            // call for the second one answers both.
            if (held.size() < 2) return;
            // Moves the pair out under the lock and leaves the list empty, so the replies are sent
            // with the mutex released.
            answer.swap(held);
        }
        for (auto it = answer.rbegin(); it != answer.rend(); ++it) {
            EchoReply reply;
            // The id is copied from the request because it is what ties a reply to its waiter,
            // whatever order the replies arrive in.
            reply.requestId = it->second.requestId;
            reply.value = it->second.value + 1;
            server.SendTo(it->first, reply);
        }
    });
    RegisterKnownTypes(server);
    server.Start(0, 4, "reverse");
    RecordingMessageClient peer;
    peer.client.Connect("127.0.0.1", server.GetPort());
    ASSERT_TRUE(peer.WaitForStatus(SocketStatus::Connected));

    // Each thread writes only its own slot and the test reads them after the joins, so the arrays
    // need no lock.
    uint32_t values[2] = {};
    Error errors[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            EchoRequest request;
            request.value = 100 * (i + 1);
            values[i] = peer.client.SendRequest<EchoRequest, EchoReply>(request, errors[i], 5.0).value;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(ErrorText(errors[0]), "");
    EXPECT_EQ(ErrorText(errors[1]), "");
    // The requests carry 100 and 200. Replies matched by arrival instead of by id would turn up
    // here as 201 and 101.
    EXPECT_EQ(values[0], 101u);
    EXPECT_EQ(values[1], 201u);
}

}  // namespace
}  // namespace vokra::net::test
