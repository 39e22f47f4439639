/*
 * Keeps the per-thread state behind in-process deliveries: a flag, a queue of deferred calls and a
 * list of references to let go late. A scope sets the flag, Drain empties the queue in order, and
 * the destructor clears what is left. Being thread-local, none of it needs a lock.
 */
#include "in_proc_scope.h"

#include <cstring>
#include <deque>
#include <utility>

#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net::detail {

thread_local bool tls_inProcCallback = false;

namespace {

using DeferredCallbacks = std::deque<std::function<void()>>;

DeferredCallbacks& DeferredInProcCallbacks() {
    thread_local DeferredCallbacks tls_deferredInProcCallbacks;
    return tls_deferredInProcCallbacks;
}

DynamicArray<std::shared_ptr<void>>& KeptReferences() {
    thread_local DynamicArray<std::shared_ptr<void>> tls_keptReferences;
    return tls_keptReferences;
}

}  // namespace

DeliveryScope::DeliveryScope() {
    VOKRA_ASSERT(!tls_inProcCallback);
    tls_inProcCallback = true;
}

DeliveryScope::~DeliveryScope() {
    // Both containers are taken over while the flag is still set, so a destructor that opens its
    // own scope as these locals go passes the constructor's assertion.
    DeferredCallbacks discarded;
    discarded.swap(DeferredInProcCallbacks());
    DynamicArray<std::shared_ptr<void>> kept = std::move(KeptReferences());
    tls_inProcCallback = false;
    // kept and discarded are released here, outside the scope.
}

void DeliveryScope::Drain() {
    DeferredCallbacks& queue = DeferredInProcCallbacks();
    while (!queue.empty()) {
        std::function<void()> next = std::move(queue.front());
        // Popped before it runs: if it throws, only later entries remain to discard.
        queue.pop_front();
        next();
    }
}

void DeferInProc(const void* data, size_t size, std::function<void(const uint8_t*, size_t)> f) {
    DynamicArray<uint8_t> copy;
    copy.resize(size);
    if (size > 0) std::memcpy(copy.data(), data, size);
    DeferredInProcCallbacks().push_back(
        [copy = std::move(copy), f = std::move(f)] { f(copy.data(), copy.size()); });
}

void KeepUntilScopeEnds(std::shared_ptr<void> reference) {
    if (reference != nullptr) KeptReferences().push_back(std::move(reference));
}

}  // namespace vokra::net::detail
