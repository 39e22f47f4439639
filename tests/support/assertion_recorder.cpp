/*
 * Swaps a recording callback into the process-wide assertion slot and puts the previous one back
 * on destruction. The assertion mutex guards that slot, while the recorder's own mutex guards the
 * list of records. Nested recorders must end in reverse order, or a callback to a dead one is
 * restored.
 */
#include "support/assertion_recorder.h"

#include <utility>

namespace vokra::test {

AssertionRecorder::AssertionRecorder(bool stop) {
    AssertionFailureCallback record = [this, stop](const char* expression, const char* message, const char* file,
                                                   int line) {
        std::lock_guard<std::mutex> lock(_mutex);
        // A null file becomes an empty string, because std::string cannot be built from null.
        _records.push_back({expression, message, file != nullptr ? file : "", line});
        return stop;
    };
    std::lock_guard<std::recursive_mutex> lock(assert_impl::GetAssertMutexRef());
    _previous = std::exchange(assert_impl::GetOnAssertFnRef(), std::move(record));
}

AssertionRecorder::~AssertionRecorder() {
    // Under the assertion mutex: a report running on another thread finishes before we go.
    std::lock_guard<std::recursive_mutex> lock(assert_impl::GetAssertMutexRef());
    assert_impl::GetOnAssertFnRef() = std::move(_previous);
}

std::vector<AssertionRecord> AssertionRecorder::Records() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _records;
}

std::vector<std::string> AssertionRecorder::Expressions() const {
    std::vector<std::string> expressions;
    // Records() returns a copy, so the loop runs without the lock; taking the non-recursive mutex
    // here as well would deadlock.
    for (const AssertionRecord& record : Records()) expressions.push_back(record.expression);
    return expressions;
}

std::vector<std::string> AssertionRecorder::Messages() const {
    std::vector<std::string> messages;
    for (const AssertionRecord& record : Records()) messages.push_back(record.message);
    return messages;
}

size_t AssertionRecorder::Count() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _records.size();
}

void AssertionRecorder::Clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _records.clear();
}

}  // namespace vokra::test
