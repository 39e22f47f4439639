#pragma once

#include <cstdint>

#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

// The calling thread's serialisation buffer, kept from one message to the next so that large
// messages do not fault fresh pages in each time. A send made while the thread's buffer is in
// use (a handler sending from inside an in-process delivery) gets a buffer of its own.
class SendBufferLease {
public:
    SendBufferLease();
    ~SendBufferLease();
    SendBufferLease(const SendBufferLease&) = delete;
    SendBufferLease& operator=(const SendBufferLease&) = delete;

    DynamicArray<uint8_t>& Get() { return *_buffer; }

private:
    DynamicArray<uint8_t> _own;
    DynamicArray<uint8_t>* _buffer;
};

}  // namespace vokra::net::detail
