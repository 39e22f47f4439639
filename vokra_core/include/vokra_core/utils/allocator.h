#pragma once

#include <cstddef>
#include <memory_resource>

namespace vokra {

// The allocation interface every container of the system takes, so that a caller can hand any
// container an arena or a special-purpose allocator.
class Allocator {
public:
    virtual ~Allocator() = default;

    void* allocate(size_t bytes, size_t alignment) { return do_allocate(bytes, alignment); }
    void deallocate(void* pointer, size_t bytes, size_t alignment) { do_deallocate(pointer, bytes, alignment); }
    bool is_equal(const Allocator& other) const { return do_is_equal(other); }

protected:
    constexpr Allocator() = default;
    Allocator(const Allocator&) = default;
    Allocator& operator=(const Allocator&) = default;

    virtual void* do_allocate(size_t bytes, size_t alignment) = 0;
    virtual void do_deallocate(void* pointer, size_t bytes, size_t alignment) = 0;
    virtual bool do_is_equal(const Allocator& other) const = 0;
};

// Forwards to the standard new/delete memory resource.
class DefaultAllocator final : public Allocator {
public:
    constexpr DefaultAllocator() = default;

protected:
    void* do_allocate(size_t bytes, size_t alignment) override {
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override {
        std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
    }
    // Identity, not type: memory is only known to be interchangeable within one object.
    bool do_is_equal(const Allocator& other) const override { return this == &other; }
};

// Inline with a function-local static, so the program and the shared library bind to one
// instance: arrays made in one module and moved in the other keep transferring their blocks.
inline Allocator* GetDefaultAllocator() {
    static constinit DefaultAllocator s_allocator;
    return &s_allocator;
}

// Standard-library adapter; copies share the allocator pointer.
template <typename T>
class StlAllocator {
public:
    using value_type = T;

    StlAllocator() noexcept : _allocator(GetDefaultAllocator()) {}
    StlAllocator(Allocator* allocator) noexcept : _allocator(allocator) {}  // NOLINT: implicit by design
    template <typename U>
    StlAllocator(const StlAllocator<U>& other) noexcept : _allocator(other.GetAllocator()) {}

    T* allocate(size_t count) { return static_cast<T*>(_allocator->allocate(count * sizeof(T), alignof(T))); }
    void deallocate(T* pointer, size_t count) noexcept { _allocator->deallocate(pointer, count * sizeof(T), alignof(T)); }

    Allocator* GetAllocator() const noexcept { return _allocator; }

    template <typename U>
    bool operator==(const StlAllocator<U>& other) const noexcept {
        return _allocator == other.GetAllocator() || _allocator->is_equal(*other.GetAllocator());
    }

private:
    Allocator* _allocator;
};

}  // namespace vokra
