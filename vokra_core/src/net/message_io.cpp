#include "message_io.h"

#include <exception>
#include <memory>

#include "vazoreva/type_info.h"

namespace vokra::net::detail {

namespace {

// Most messages fit without growing the buffer; one larger than any frame is not kept.
constexpr size_t kSendBufferCapacity = 4096;
constexpr size_t kLargestKeptSendBuffer = size_t{64} << 20;

thread_local DynamicArray<uint8_t> tls_sendBuffer;
thread_local bool tls_sendBufferInUse = false;

struct MessageDeleter {
    void operator()(VAzoreva::BaseObject* message) const { DeleteMessage(message); }
};

void WarnInvalid(const char* side, const char* reason) {
    VOKRA_LOG_WARNING("%s Received an invalid network message. Ignoring. Error: %s", side, reason);
}

void WarnHandlerFailed(const char* side, const VAzoreva::BaseObject& message, const char* reason) {
    const VAzoreva::TypeInfo* type = message.GetFinalTypeInfo();
    VOKRA_LOG_WARNING("%s Handler of network message %s failed. Ignoring. Error: %s", side,
                      type != nullptr ? type->GetNameForMessages() : "?", reason);
}

// Even the report may fail for want of memory; the thread goes on regardless.
template <typename Report>
void ReportSafely(Report&& report) {
    try {
        report();
    } catch (...) {
    }
}

}  // namespace

SendBufferLease::SendBufferLease() : _buffer(tls_sendBufferInUse ? &_own : &tls_sendBuffer) {
    if (_buffer == &tls_sendBuffer) tls_sendBufferInUse = true;
    _buffer->clear();
    _buffer->reserve(kSendBufferCapacity);
}

SendBufferLease::~SendBufferLease() {
    if (_buffer != &tls_sendBuffer) return;
    if (tls_sendBuffer.capacity() > kLargestKeptSendBuffer) tls_sendBuffer = DynamicArray<uint8_t>();
    tls_sendBufferInUse = false;
}

void ReceiveMessage(const uint8_t* data, uint64_t size, const MessageTypeLookup& lookup, const char* side,
                    const std::function<void(VAzoreva::BaseObject& message)>& handle) {
    std::unique_ptr<VAzoreva::BaseObject, MessageDeleter> message;
    try {
        Error error;
        message.reset(DeserializeMessage(data, static_cast<size_t>(size), lookup, error));
        if (!error.IsOK()) {
            WarnInvalid(side, error.message);
            return;
        }
    } catch (...) {
        ReportSafely([&] { WarnInvalid(side, "Malformed message payload"); });
        return;
    }
    try {
        handle(*message);
    } catch (const std::exception& failure) {
        ReportSafely([&] { WarnHandlerFailed(side, *message, failure.what()); });
    } catch (...) {
        ReportSafely([&] { WarnHandlerFailed(side, *message, "unknown exception"); });
    }
}

}  // namespace vokra::net::detail
