#pragma once

#include <cstdint>

namespace VAzoreva {

// Optional reports of JSON reading, handed down unchanged to inner values.
enum class DeserializeFlags : uint32_t {
    None = 0,
    ReportMissingFields = 1,
    ReportUnknownFields = 2,
};

constexpr DeserializeFlags operator|(DeserializeFlags a, DeserializeFlags b) {
    return static_cast<DeserializeFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

constexpr bool HasFlag(DeserializeFlags flags, DeserializeFlags flag) {
    return (static_cast<uint32_t>(flags) & static_cast<uint32_t>(flag)) != 0;
}

}  // namespace VAzoreva
