#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vazoreva/stream.h"

namespace vokra::test {

// Collects what the enclosed code writes to standard output (the library's report lines).
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture() {
        if (!_taken) testing::internal::GetCapturedStdout();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Take() {
        _taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool _taken = false;
};

inline constexpr const char* kReportPrefix = "[Razoze Vodozizizo] ";

inline std::string ReportLine(const std::string& text) { return kReportPrefix + text + "\n"; }

// Runs body and expects a std::runtime_error with exactly that text.
template <typename Body>
void ExpectRuntimeError(Body&& body, const std::string& text) {
    try {
        body();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), text);
    }
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

inline std::vector<uint8_t> ToVector(VAzoreva::Span<const uint8_t> bytes) {
    return std::vector<uint8_t>(bytes.data, bytes.data + bytes.size);
}

// Counts the stream calls an object's writing makes.
class CountingWriter final : public VAzoreva::StreamWriter {
public:
    bool Write(const void* data, size_t n) override {
        ++calls;
        return inner.Write(data, n);
    }
    int calls = 0;
    VAzoreva::VecStreamWriter inner;
};

}  // namespace vokra::test
