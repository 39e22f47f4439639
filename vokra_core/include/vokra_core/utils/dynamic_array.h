#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "vokra_core/utils/allocator.h"

namespace vokra {

// Growable contiguous array whose block comes from a vokra::Allocator fixed at construction.
// Layout {begin, end, capacity end, allocator} is relied on by the reflection descriptions.
template <typename T>
class DynamicArray {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    // Not explicit, so that a record holding an array can be brace-initialised without it.
    DynamicArray() : _allocator(GetDefaultAllocator()) {}
    explicit DynamicArray(Allocator* allocator) : _allocator(allocator) {}

    DynamicArray(std::initializer_list<T> items, Allocator* allocator = GetDefaultAllocator())
        : _allocator(allocator) {
        GrowCapacity(items.size());
        for (const T& item : items) new (_end++) T(item);
    }

    // The copy gets a block of exactly the source's size, requested even when that is zero.
    DynamicArray(const DynamicArray& other) : _allocator(other._allocator) {
        GrowCapacity(other.size());
        CopyIn(other._begin, other.size());
    }

    DynamicArray(DynamicArray&& other) noexcept
        : _begin(std::exchange(other._begin, nullptr)),
          _end(std::exchange(other._end, nullptr)),
          _capacityEnd(std::exchange(other._capacityEnd, nullptr)),
          _allocator(other._allocator) {}

    DynamicArray& operator=(const DynamicArray& other) {
        if (this == &other) return *this;
        clear();
        reserve(other.size());
        CopyIn(other._begin, other.size());
        return *this;
    }

    // Equal allocators transfer the block; unequal ones copy and leave the source its block.
    // Either way each array keeps its own allocator.
    DynamicArray& operator=(DynamicArray&& other) {
        if (this == &other) return *this;
        clear();
        if (_allocator->is_equal(*other._allocator)) {
            ReleaseBlock();
            _begin = std::exchange(other._begin, nullptr);
            _end = std::exchange(other._end, nullptr);
            _capacityEnd = std::exchange(other._capacityEnd, nullptr);
        } else {
            if (capacity() < other.size()) GrowCapacity(other.size());
            for (const T& item : other) new (_end++) T(item);
            other.clear();
        }
        return *this;
    }

    ~DynamicArray() {
        DestroyBackwards(_begin, _end);
        ReleaseBlock();
    }

    // Element access; no bounds checks, callers stay within the size.
    T& operator[](size_t index) { return _begin[index]; }
    const T& operator[](size_t index) const { return _begin[index]; }
    T* data() { return _begin; }
    const T* data() const { return _begin; }
    T* begin() { return _begin; }
    T* end() { return _end; }
    const T* begin() const { return _begin; }
    const T* end() const { return _end; }
    T& front() { return *_begin; }
    T& back() { return *(_end - 1); }
    const T& front() const { return *_begin; }
    const T& back() const { return *(_end - 1); }

    size_t size() const { return static_cast<size_t>(_end - _begin); }
    size_t capacity() const { return static_cast<size_t>(_capacityEnd - _begin); }
    bool empty() const { return _end == _begin; }
    Allocator* GetAllocator() const { return _allocator; }

    // Element by element, whatever the allocators; floats compare as floats, so an array holding
    // a NaN never equals anything.
    friend bool operator==(const DynamicArray& a, const DynamicArray& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (_end == _capacityEnd) {
            // Construct first: args may refer to an element of this array.
            T item(std::forward<Args>(args)...);
            GrowCapacity(GrowthFor(size() + 1));
            return *new (_end++) T(std::move(item));
        }
        return *new (_end++) T(std::forward<Args>(args)...);
    }

    void pop_back() {
        --_end;
        _end->~T();
    }

    void reserve(size_t count) {
        if (count > capacity()) GrowCapacity(count);
    }

    void resize(size_t count) {
        const size_t oldSize = size();
        if (count <= oldSize) {
            T* newEnd = _begin + count;
            DestroyBackwards(newEnd, _end);
            _end = newEnd;
            return;
        }
        if (count > capacity()) {
            // An array that never had a block gets exactly what was asked for.
            const size_t grown = std::max(count, capacity() * 3 / 2);
            GrowCapacity(_begin == nullptr ? count : std::max<size_t>(8, grown));
        }
        if constexpr (std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>) {
            // Value-initialised trivial elements are zero bytes; one fill instead of a loop whose
            // byte stores (for uint8_t) alias the array's own pointers and reload them each time.
            std::memset(static_cast<void*>(_end), 0, (count - oldSize) * sizeof(T));
            _end = _begin + count;
        } else {
            for (; _end != _begin + count; ++_end) new (_end) T();
        }
    }

    // Appends copies of count items that do not lie inside this array, grown as push_back grows.
    void append(const T* items, size_t count) {
        if (count > capacity() - size()) GrowCapacity(GrowthFor(size() + count));
        CopyIn(items, count);
    }

    // Sizes the array to count elements, of which those beyond the old size are left
    // uninitialised: for trivial elements that the caller overwrites at once.
    void resize_for_overwrite(size_t count) {
        static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>);
        if (count > capacity()) {
            const size_t grown = std::max(count, capacity() * 3 / 2);
            GrowCapacity(_begin == nullptr ? count : std::max<size_t>(8, grown));
        }
        _end = _begin + count;
    }

    void clear() {
        DestroyBackwards(_begin, _end);
        _end = _begin;
    }

    // Reallocates to exactly count elements, keeping the elements in order. On an allocation
    // failure the array is left as it was.
    void GrowCapacity(size_t count) {
        T* block = static_cast<T*>(_allocator->allocate(count * sizeof(T), alignof(T)));
        const size_t oldSize = size();
        if (oldSize > 0) {
            if constexpr (std::is_trivially_copyable_v<T>) {
                std::memcpy(static_cast<void*>(block), static_cast<const void*>(_begin), oldSize * sizeof(T));
            } else {
                for (size_t i = 0; i < oldSize; ++i) {
                    new (block + i) T(std::move(_begin[i]));
                    _begin[i].~T();
                }
            }
        }
        ReleaseBlock();
        _begin = block;
        _end = block + oldSize;
        _capacityEnd = block + count;
    }

    static void DestroyRange(T* first, T* last) {
        for (; first != last; ++first) first->~T();
    }

private:
    // Copies count items into the room after the end, which the caller made: trivial items in one
    // block, which a copy of millions of floats (a reply's debug drawing) needs to run at memory
    // speed rather than an item at a time.
    void CopyIn(const T* items, size_t count) {
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (count > 0) std::memcpy(static_cast<void*>(_end), static_cast<const void*>(items), count * sizeof(T));
            _end += count;
        } else {
            for (size_t i = 0; i < count; ++i) new (_end++) T(items[i]);
        }
    }

    static size_t GrowthFor(size_t newSize) {
        const size_t n = newSize - 1;
        return std::max<size_t>(8, std::max(newSize, n + n / 2));
    }

    static void DestroyBackwards(T* first, T* last) {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            while (last != first) (--last)->~T();
        }
    }

    void ReleaseBlock() {
        if (_begin != nullptr) _allocator->deallocate(_begin, capacity() * sizeof(T), alignof(T));
    }

    T* _begin = nullptr;
    T* _end = nullptr;
    T* _capacityEnd = nullptr;
    Allocator* _allocator;
};

}  // namespace vokra
