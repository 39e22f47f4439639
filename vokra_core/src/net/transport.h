#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "send_buffer_lease.h"
#include "vokra_core/net/byte_streams.h"
#include "vokra_core/net/client_socket.h"
#include "vokra_core/net/socket_types.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// A socket creates its holders once and every transport it starts shares them, so replacing a
// callback reaches a running transport at once. The callback is copied under the mutex and
// called outside it: user code never runs under a holder's lock.
template <typename Callback>
class CallbackHolder {
public:
    void SetCallback(Callback callback) {
        std::unique_lock<std::mutex> lock(_mutex);
        std::swap(_callback, callback);
        lock.unlock();
        // The previous callback is destroyed here, outside the lock.
    }

    template <typename... Args>
    void Invoke(Args&&... args) {
        Callback copy;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            copy = _callback;
        }
        if (copy) copy(std::forward<Args>(args)...);
    }

private:
    std::mutex _mutex;
    Callback _callback;
};

struct ServerReceiveHolder : CallbackHolder<ServerPayloadCallback> {};
struct ClientEventHolder : CallbackHolder<ClientEventCallback> {};
struct ClientReceiveHolder : CallbackHolder<ClientPayloadCallback> {};

// A payload that lies whole in memory, as one delivered inside the process does.
class SpanPayloadReader final : public PayloadReader {
public:
    SpanPayloadReader(const uint8_t* data, size_t size) : _reader({data, size}) {}
    bool Read(void* data, size_t n) override { return _reader.Read(data, n); }
    size_t GetNumBytesRemaining() const override { return _reader.GetNumBytesRemaining(); }
    const uint8_t* ReadInPlace(size_t n) override { return _reader.ReadInPlace(n); }
    bool HasFailed() const override { return false; }
    bool SkipRest() override {
        _reader.ReadInPlace(_reader.GetNumBytesRemaining());
        return true;
    }

private:
    VAzoreva::SpanStreamReader _reader;
};

// The payload callback of a callback of whole messages, which gets the leading arguments and then
// the whole payload, brought to hand where the transport keeps it during the call: a message
// that does not all come never reaches it. None for none.
template <typename... Leading, typename WholeCallback>
std::function<void(Leading..., PayloadReader&)> ForWholeMessages(WholeCallback callback) {
    if (!callback) return {};
    return [callback = std::move(callback)](Leading... leading, PayloadReader& payload) {
        const uint64_t size = payload.GetNumBytesRemaining();
        if (payload.BringToHand(size) < size) return;
        callback(leading..., payload.ReadInPlace(size), size);
    };
}

// The status belongs to the holder, not to a transport, so it reads the same whichever
// transport wrote it last.
struct StatusHolder : CallbackHolder<StatusCallback> {
    std::atomic<SocketStatus> status{SocketStatus::None};

    SocketStatus Get() const { return status.load(); }
    // Every change is reported, also a repeat of the same value.
    void Set(SocketStatus newStatus) {
        status.exchange(newStatus);
        Invoke(newStatus);
    }
};

class InProcServerTransport;

class ServerTransport {
public:
    virtual ~ServerTransport() = default;
    virtual DynamicArray<uint32_t> GetClientIds() const = 0;  // in acceptance order
    virtual bool SendTo(uint32_t clientId, const void* data, size_t size) = 0;
    virtual void Broadcast(const void* data, size_t size) = 0;
    virtual uint16_t GetPort() const = 0;
    virtual void SetLabel(std::string_view label) = 0;
    virtual InProcServerTransport* AsInProc() = 0;
    // See DestroyOnThisThread. Transports without threads of their own return false.
    virtual bool Wake() { return false; }
};

class ClientTransport {
public:
    virtual ~ClientTransport() = default;
    virtual bool Send(const void* data, size_t size) = 0;
    // May keep message's storage instead of copying it, and may merge it with a waiting message
    // of the same key (see ClientSocket::SendBuffer).
    virtual bool SendBuffer(DynamicArray<uint8_t>& message, uint64_t /*mergeKey*/) {
        return Send(message.data(), message.size());
    }
    // Writes the payload into the thread's buffer and sends that: for transports that take a
    // message whole.
    virtual bool SendWritten(const PayloadWriter& payload, uint64_t mergeKey) {
        SendBufferLease lease;
        lease.Get().reserve(payload.GetSize());
        DynamicArrayStreamWriter writer(lease.Get());
        payload.WriteTo(writer);
        return SendBuffer(lease.Get(), mergeKey);
    }
    virtual void GetServerAddress(std::string& address, uint16_t& port) const = 0;
    // See DestroyOnThisThread. Transports without threads of their own return false.
    virtual bool Wake() { return false; }
    // The transport's threads have ended (or never began): destroying it waits for nothing.
    virtual bool HasEnded() const { return true; }
};

// The calls under way into one transport through its socket (TransportSlot::Load), kept by the
// calls themselves. The socket waits for this count, not for the pointer's reference count,
// which any passing copy of the pointer changes.
class CallCount {
public:
    // Begun under the slot's lock, which Take also holds: a call either began before the
    // transport was let go of, and is counted, or never reaches it.
    void Begin() { _count.fetch_add(1, std::memory_order_relaxed); }
    // The lock, taken only when the count reaches zero, keeps the wake-up from passing a waiter
    // between its test and its sleep; every call holds the count itself, so it outlives this.
    void End() {
        if (_count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::lock_guard<std::mutex> lock(_mutex);
        _none.notify_all();
    }
    bool IsZero() const { return _count.load(std::memory_order_acquire) == 0; }
    void WaitForZero() const {
        std::unique_lock<std::mutex> lock(_mutex);
        _none.wait(lock, [this] { return IsZero(); });
    }

private:
    std::atomic<int> _count{0};
    mutable std::mutex _mutex;
    mutable std::condition_variable _none;
};

// One call's hold on a socket's transport, counted from TransportSlot::Load to the end of the
// call's scope; empty when the socket had none. Neither copied nor moved, so the count is exact.
template <typename Transport>
class TransportUse {
public:
    TransportUse(std::shared_ptr<Transport> transport, std::shared_ptr<CallCount> calls)
        : _transport(std::move(transport)), _calls(std::move(calls)) {
        if (_transport != nullptr) _calls->Begin();
    }
    // The reference goes before the count drops: a socket that waits for the count then holds
    // the last one and destroys the transport on its own thread, never on this one.
    ~TransportUse() {
        if (_transport == nullptr) return;
        _transport.reset();
        _calls->End();
    }
    TransportUse(const TransportUse&) = delete;
    TransportUse& operator=(const TransportUse&) = delete;

    Transport* operator->() const { return _transport.get(); }
    explicit operator bool() const { return _transport != nullptr; }
    friend bool operator==(const TransportUse& use, std::nullptr_t) { return use._transport == nullptr; }

private:
    std::shared_ptr<Transport> _transport;
    std::shared_ptr<CallCount> _calls;
};

// A transport that its socket has let go of, with the count of the calls into it still under way.
template <typename Transport>
struct ReleasedTransport {
    std::shared_ptr<Transport> transport;
    std::shared_ptr<CallCount> calls;

    bool HasCallsUnderWay() const { return calls != nullptr && !calls->IsZero(); }
};

// Destroys a transport that its socket has let go of, on the calling thread. Another thread may
// still be inside a call into it (a send made from a callback, a blocked send to a stalled peer);
// if that call held the last reference, the transport's destructor would run on one of its own
// threads and would have to join itself. So the transport's threads are woken first, which makes
// every such call return, and those calls are waited for.
template <typename Transport>
void DestroyOnThisThread(ReleasedTransport<Transport> released) {
    if (released.transport == nullptr || !released.transport->Wake()) return;
    released.calls->WaitForZero();
}

// A socket's current transport. The lock guards only the pointer: callers take a counted use
// and call through it unlocked, so a transport is never destroyed while a call into it runs and
// a slow call never holds the socket's lock.
template <typename Transport>
class TransportSlot {
public:
    TransportUse<Transport> Load() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return TransportUse<Transport>(_transport, _calls);
    }
    void Store(std::shared_ptr<Transport> transport) {
        auto calls = std::make_shared<CallCount>();
        std::unique_lock<std::mutex> lock(_mutex);
        std::swap(_transport, transport);
        std::swap(_calls, calls);
        lock.unlock();
    }
    ReleasedTransport<Transport> Take() {
        std::lock_guard<std::mutex> lock(_mutex);
        return {std::move(_transport), std::move(_calls)};
    }
    template <typename Function>
    void WithLocked(Function&& function) const {
        std::lock_guard<std::mutex> lock(_mutex);
        function(_transport.get());
    }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<Transport> _transport;
    std::shared_ptr<CallCount> _calls;
};

// Removes element index, the later ones moving up one place.
template <typename T>
void EraseAt(DynamicArray<T>& array, size_t index) {
    for (size_t i = index + 1; i < array.size(); ++i) array[i - 1] = std::move(array[i]);
    array.pop_back();
}

template <typename T>
bool FindIndex(const DynamicArray<T>& array, const T& value, size_t& index) {
    for (size_t i = 0; i < array.size(); ++i) {
        if (array[i] == value) {
            index = i;
            return true;
        }
    }
    return false;
}

}  // namespace vokra::net::detail
