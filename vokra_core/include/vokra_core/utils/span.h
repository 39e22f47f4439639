#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vokra {

// Non-owning view: pointer, then count. Must not outlive what it views.
template <typename T, typename Index = uint64_t>
struct Span {
    T* data = nullptr;
    Index size = 0;

    constexpr Span() = default;
    constexpr Span(T* pointer, Index count) : data(pointer), size(count) {}
    template <size_t N>
    constexpr Span(T (&array)[N]) : data(array), size(static_cast<Index>(N)) {}
    // Any contiguous container with data() and size(), e.g. DynamicArray or std::vector.
    template <typename Container,
              typename = std::enable_if_t<std::is_convertible_v<decltype(std::declval<Container&>().data()), T*>>>
    constexpr Span(Container& container)  // NOLINT: implicit view of a container
        : data(container.data()), size(static_cast<Index>(container.size())) {}
    // A writable view converts to a read-only one.
    template <typename U, typename = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>>>
    constexpr Span(Span<U, Index> other) : data(other.data), size(other.size) {}

    constexpr T& operator[](Index index) const { return data[index]; }
    constexpr T* begin() const { return data; }
    constexpr T* end() const { return data + size; }
    constexpr bool empty() const { return size == 0; }
};

}  // namespace vokra
