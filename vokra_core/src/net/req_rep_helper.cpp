#include "vokra_core/net/req_rep_helper.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "vokra_core/net/message_client.h"
#include "vokra_core/utils/spin_wait.h"

namespace vokra::net {

namespace {

using Clock = std::chrono::steady_clock;

// A reply on a quiet connection is back within tens of microseconds. The requesting thread
// watches for it that long before it sleeps: waking it from the condition variable would cost
// as much as the round trip itself.
constexpr std::chrono::microseconds kReplySpinTime{100};

// Whole nanoseconds, a fraction rounded up. Long enough waits are cut at about a century so the
// deadline cannot overflow the clock; NaN waits that long too.
std::chrono::nanoseconds TimeoutToNanoseconds(double timeoutSeconds) {
    constexpr double kLongestNs = 3.0e18;
    const double ns = std::ceil(timeoutSeconds * 1e9);
    if (!(ns < kLongestNs)) return std::chrono::nanoseconds(static_cast<int64_t>(kLongestNs));
    if (ns <= 0.0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

}  // namespace

void ReqRepHelper::Settle(Waiter& waiter) {
    waiter.wake.notify_one();
    // The last touch: a requesting thread that sees it may return and take the waiter with it.
    waiter.settled.store(true, std::memory_order_release);
}

size_t ReqRepHelper::KeyHash::operator()(const Key& key) const {
    // Type ids are already hashes; mixing in the request id keeps one type's requests apart.
    return static_cast<size_t>(key.replyTypeId ^ (key.requestId * 0x9E3779B97F4A7C15ull));
}

ReqRepHelper::~ReqRepHelper() {
    std::lock_guard<std::mutex> lock(_mutex);
    VOKRA_ASSERT_MSG(_waiters.empty(), "ReqRepHelper destroyed while requests are still pending");
}

void ReqRepHelper::Request(RequestMessage& request, ReplyMessage& reply, Error& error, double timeoutSeconds) {
    if (!error.IsOK()) return;
    if (_owner->GetStatus() != SocketStatus::Connected) {
        VOKRA_SET_ERROR(error, "No connection");
        return;
    }
    request.requestId = _nextRequestId.fetch_add(1);
    const Key key{reply.GetFinalTypeId(), request.requestId};
    Waiter waiter(reply);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _waiters[key] = &waiter;
    }
    // Registered before sending: in process the reply can arrive within the send itself.
    if (!_owner->Send(request)) {
        VOKRA_SET_ERROR(error, "Send failed");
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _waiters.find(key);
        if (found != _waiters.end() && found->second == &waiter) _waiters.erase(found);
        return;
    }

    const Clock::time_point deadline = Clock::now() + TimeoutToNanoseconds(timeoutSeconds);
    const bool settled = SpinUntil(std::min(deadline, Clock::now() + kReplySpinTime),
                                   [&waiter] { return waiter.settled.load(std::memory_order_acquire); });
    // Declared after the waiter, so that a held lock is released before the waiter goes.
    std::unique_lock<std::mutex> lock(_mutex, std::defer_lock);
    if (!settled) {
        lock.lock();
        while (!waiter.received && !waiter.canceled && Clock::now() < deadline) waiter.wake.wait_until(lock, deadline);
        // A reply or a cancel has removed the entry already; after a time-out it is still ours.
        const auto found = _waiters.find(key);
        if (found != _waiters.end() && found->second == &waiter) _waiters.erase(found);
    }
    if (waiter.received) return;
    if (!waiter.canceled) {
        VOKRA_SET_ERROR(error, "Timeout");
    } else {
        VOKRA_SET_ERROR(error, "Canceled");
    }
}

void ReqRepHelper::OnReply(const ReplyMessage& reply) {
    const Key key{reply.GetFinalTypeId(), reply.requestId};
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _waiters.find(key);
    if (found == _waiters.end()) return;
    Waiter& waiter = *found->second;
    // Both objects are of the waiter's type: the key holds its type id.
    waiter.reply->GetFinalTypeInfo()->Set(dynamic_cast<const void*>(&reply), dynamic_cast<void*>(waiter.reply));
    waiter.received = true;
    _waiters.erase(found);
    Settle(waiter);
}

void ReqRepHelper::CancelAll() {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& [key, waiter] : _waiters) {
        waiter->canceled = true;
        Settle(*waiter);
    }
    _waiters.clear();
}

}  // namespace vokra::net
