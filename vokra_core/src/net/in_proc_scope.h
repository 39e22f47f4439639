#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace vokra::net::detail {

// In-process deliveries never nest. While a thread runs one, every further in-process send it
// makes is queued on the thread and delivered after the running delivery returns, in order.
extern thread_local bool tls_inProcCallback;

inline bool InInProcCallback() { return tls_inProcCallback; }

// Runs the scope's own callbacks, then drains the thread's queue, including entries queued
// while draining. Leaving, also by an exception, discards what is still queued. References
// kept with KeepUntilScopeEnds are dropped only once the scope has been left: a transport whose
// last reference one of them is may then tear down (which makes deliveries of its own).
class DeliveryScope {
public:
    DeliveryScope();
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

    void Drain();
};

template <typename Function>
void RunInDeliveryScope(Function&& function) {
    DeliveryScope scope;
    function();
    scope.Drain();
}

// Queues f on the calling thread with its own copy of the bytes.
void DeferInProc(const void* data, size_t size, std::function<void(const uint8_t*, size_t)> f);

void KeepUntilScopeEnds(std::shared_ptr<void> reference);

// A strong reference taken during in-process work. Let go inside a delivery scope, it is kept
// until the scope ends instead of being dropped there.
template <typename T>
class ScopeSafeRef {
public:
    explicit ScopeSafeRef(std::shared_ptr<T> reference) : _reference(std::move(reference)) {}
    ScopeSafeRef(const ScopeSafeRef&) = delete;
    ScopeSafeRef& operator=(const ScopeSafeRef&) = delete;
    ~ScopeSafeRef() {
        if (_reference != nullptr && InInProcCallback()) KeepUntilScopeEnds(std::move(_reference));
    }

    T* operator->() const { return _reference.get(); }
    explicit operator bool() const { return _reference != nullptr; }
    const std::shared_ptr<T>& Get() const { return _reference; }

private:
    std::shared_ptr<T> _reference;
};

}  // namespace vokra::net::detail
