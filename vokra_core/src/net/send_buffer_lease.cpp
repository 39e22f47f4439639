#include "send_buffer_lease.h"

namespace vokra::net::detail {

namespace {

// Most messages fit without growing the buffer; one larger than any frame is not kept.
constexpr size_t kSendBufferCapacity = 4096;
constexpr size_t kLargestKeptSendBuffer = size_t{64} << 20;

thread_local DynamicArray<uint8_t> tls_sendBuffer;
thread_local bool tls_sendBufferInUse = false;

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

}  // namespace vokra::net::detail
