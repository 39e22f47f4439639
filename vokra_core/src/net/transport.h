#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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

// Destroys a transport that its socket has let go of, on the calling thread. Another thread may
// still be inside a call through a temporary reference (a send made from a callback, a blocked
// send to a stalled peer); if that reference were the last, the transport's destructor would
// run on one of its own threads and would have to join itself. So the transport's threads are
// woken first, which makes every such call return, and those references are waited for.
template <typename Transport>
void DestroyOnThisThread(std::shared_ptr<Transport> transport) {
    if (transport == nullptr || !transport->Wake()) return;
    while (transport.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A socket's current transport. The lock guards only the pointer: callers take a copy and call
// through it unlocked, so a transport is never destroyed while a call into it runs and a slow
// call never holds the socket's lock.
template <typename Transport>
class TransportSlot {
public:
    std::shared_ptr<Transport> Load() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _transport;
    }
    void Store(std::shared_ptr<Transport> transport) {
        std::unique_lock<std::mutex> lock(_mutex);
        std::swap(_transport, transport);
        lock.unlock();
    }
    std::shared_ptr<Transport> Take() {
        std::lock_guard<std::mutex> lock(_mutex);
        return std::move(_transport);
    }
    template <typename Function>
    void WithLocked(Function&& function) const {
        std::lock_guard<std::mutex> lock(_mutex);
        function(_transport.get());
    }

private:
    mutable std::mutex _mutex;
    std::shared_ptr<Transport> _transport;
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
