/*
 * Measures outgoing messages and takes incoming ones from payload to handler. Measuring runs the
 * same WriteMessage that later produces the bytes, against a sink that only counts. Receiving has
 * two stages with separate error handling: building the object, where a failure discards the
 * payload, and running the handler, where a failure is only reported.
 */
#include "message_io.h"

#include <exception>
#include <memory>

#include "vazoreva/type_info.h"

namespace vokra::net::detail {

namespace {

// Counts what a sink would be handed, and records laid out in place without laying them out.
class ByteCounter final : public VAzoreva::StreamWriter {
public:
    // Has to report success: on false WriteMessage stops after the type id, and the measured size
    // would come out short.
    bool Write(const void*, size_t n) override {
        _count += n;
        return true;
    }
    bool CountOnly(size_t n) override {
        _count += n;
        return true;
    }
    size_t GetCount() const { return _count; }

private:
    size_t _count = 0;
};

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

MessagePayload::MessagePayload(const Message& message) : _message(message) {
    ByteCounter counter;
    // The 8 bytes of the type id count too: a binary form of 20 bytes gives a size of 28. The
    // message must not change between this pass and WriteTo, or the size no longer matches the
    // bytes written.
    WriteMessage(message, counter);
    _size = counter.GetCount();
}

void ReceiveMessage(PayloadReader& payload, const MessageTypeLookup& lookup, const char* side,
                    const std::function<void(VAzoreva::BaseObject& message)>& handle) {
    // Declared outside both try blocks because the handler's failure report still reads the
    // object's type; the deleter disposes of it on each way out.
    std::unique_ptr<VAzoreva::BaseObject, MessageDeleter> message;
    try {
        Error error;
        message.reset(ReadMessage(payload, lookup, error));
        if (!error.IsOK()) {
            // The rest of the payload is skipped before the warning, and a connection that fails
            // on the way gets no warning here.
            if (!payload.HasFailed() && payload.SkipRest()) WarnInvalid(side, error.message);
            return;
        }
    } catch (...) {
        if (!payload.HasFailed() && payload.SkipRest()) {
            ReportSafely([&] { WarnInvalid(side, "Malformed message payload"); });
        }
        return;
    }
    try {
        // Not null here: ReadMessage returns null only together with an error, and that case has
        // returned above.
        handle(*message);
    } catch (const std::exception& failure) {
        ReportSafely([&] { WarnHandlerFailed(side, *message, failure.what()); });
    } catch (...) {
        ReportSafely([&] { WarnHandlerFailed(side, *message, "unknown exception"); });
    }
}

}  // namespace vokra::net::detail
