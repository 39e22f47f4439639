#include "message_io.h"

#include <memory>

namespace vokra::net::detail {

namespace {

struct MessageDeleter {
    void operator()(VAzoreva::BaseObject* message) const { DeleteMessage(message); }
};

void WarnInvalid(const char* side, const char* reason) {
    VOKRA_LOG_WARNING("%s Received an invalid network message. Ignoring. Error: %s", side, reason);
}

}  // namespace

void ReceiveMessage(const uint8_t* data, uint64_t size, const MessageTypeLookup& lookup, const char* side,
                    const std::function<void(VAzoreva::BaseObject& message)>& handle) {
    try {
        Error error;
        std::unique_ptr<VAzoreva::BaseObject, MessageDeleter> message(
            DeserializeMessage(data, static_cast<size_t>(size), lookup, error));
        if (!error.IsOK()) {
            WarnInvalid(side, error.message);
            return;
        }
        handle(*message);
    } catch (...) {
        // Even the report may fail for want of memory; the thread goes on regardless.
        try {
            WarnInvalid(side, "Malformed message payload");
        } catch (...) {
        }
    }
}

}  // namespace vokra::net::detail
