#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "vazoreva/type_id.h"
#include "vokra_core/net/message.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::net {

class MessageClient;

// Blocking requests over a message client: a request carries an id chosen here and the server
// answers with a reply of the same id. Ids start at 1 and are never reused in the client's life,
// not even across reconnections; 0 marks a message that nobody waits for.
class ReqRepHelper {
public:
    explicit ReqRepHelper(MessageClient& owner) : _owner(&owner) {}
    ~ReqRepHelper();
    ReqRepHelper(const ReqRepHelper&) = delete;
    ReqRepHelper& operator=(const ReqRepHelper&) = delete;

    // Overwrites request.requestId. On success reply holds a copy of the answer; otherwise error
    // holds "No connection", "Send failed", "Timeout" or "Canceled" and reply is unchanged.
    void Request(RequestMessage& request, ReplyMessage& reply, Error& error, double timeoutSeconds);
    // For every received reply with a non-zero id; one that nobody waits for is dropped.
    void OnReply(const ReplyMessage& reply);
    void CancelAll();

private:
    struct Key {
        VAzoreva::TypeId replyTypeId;
        uint64_t requestId;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    // Lives on the requesting thread's stack for the length of its call.
    struct Waiter {
        explicit Waiter(ReplyMessage& replyObject) : reply(&replyObject) {}
        ReplyMessage* reply;
        std::condition_variable wake;
        bool received = false;
        bool canceled = false;
        // Set once a reply or a cancel has removed the waiter from _waiters and is done with it:
        // the requesting thread may then read the flags and return without the mutex.
        std::atomic<bool> settled{false};
    };

    // With _mutex held, after the waiter's entry is gone.
    static void Settle(Waiter& waiter);

    MessageClient* _owner;
    std::mutex _mutex;  // guards _waiters and every waiter's flags
    std::unordered_map<Key, Waiter*, KeyHash> _waiters;
    std::atomic<uint64_t> _nextRequestId{1};
};

}  // namespace vokra::net
