#pragma once

// Logging, assertions and the error record.
//
// Everything here is inline on purpose: the program and the shared library both compile these
// definitions, and because the function-local statics below have vague linkage and default
// visibility the dynamic linker binds every module to one instance. A sink installed by the
// program therefore also receives the library's messages, and both see the same switches.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "vokra_core/utils/string_utils.h"

namespace vokra {

enum class LogChannel : int32_t { Verbose = 0, Info = 1, Warning = 2, Error = 3 };

using LogCallback = std::function<void(LogChannel, const char* message, const char* file, int line)>;

namespace log_impl {

inline constexpr int kLogChannelCount = 4;

inline uint8_t (&GetLogChannelsDisabledArrayRef())[kLogChannelCount] {
    // Stores "disabled": Verbose starts off, the rest on.
    static uint8_t s_logChannelsDisabled[kLogChannelCount] = {1, 0, 0, 0};
    return s_logChannelsDisabled;
}

inline LogCallback& GetLogFnRef() {
    static LogCallback s_logFn;
    return s_logFn;
}

inline std::recursive_mutex& GetLogMutexRef() {
    // Constant-initialised, so logging works from static constructors.
    static std::recursive_mutex s_logMutex;
    return s_logMutex;
}

}  // namespace log_impl

__attribute__((format(printf, 1, 2))) inline std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list argsCopy;
    va_copy(argsCopy, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string result;
    if (length > 0) {
        result.resize(static_cast<size_t>(length));
        std::vsnprintf(result.data(), static_cast<size_t>(length) + 1, format, argsCopy);
    }
    va_end(argsCopy);
    return result;
}

namespace log_impl {

// Records carry text from peers and files (a server's log lines, names from the wire): on the
// way to a terminal its control characters are written out rather than obeyed.
inline void DefaultLogFn(LogChannel channel, std::string message, const char* file, int line) {
    const char* tag = "";
    if (channel == LogChannel::Warning) tag = " [WARNING]";
    if (channel == LogChannel::Error) tag = " [ERROR]";
    const std::string text = Format("%s(%d): [Vokra]%s %s", EscapeForTerminal(file != nullptr ? file : "").c_str(),
                                    line, tag, EscapeForTerminal(message).c_str());
    std::printf("%s", text.c_str());
}

inline LogCallback MakeDefaultLogCallback() {
    return [](LogChannel channel, const char* message, const char* file, int line) {
        DefaultLogFn(channel, message, file, line);
    };
}

}  // namespace log_impl

inline bool IsLogChannelEnabled(LogChannel channel) {
    const auto index = static_cast<uint32_t>(channel);
    if (index >= static_cast<uint32_t>(log_impl::kLogChannelCount)) return false;
    std::lock_guard<std::recursive_mutex> lock(log_impl::GetLogMutexRef());
    return log_impl::GetLogChannelsDisabledArrayRef()[index] == 0;
}

inline void SetLogChannelEnabled(LogChannel channel, bool enabled) {
    const auto index = static_cast<uint32_t>(channel);
    if (index >= static_cast<uint32_t>(log_impl::kLogChannelCount)) return;
    std::lock_guard<std::recursive_mutex> lock(log_impl::GetLogMutexRef());
    log_impl::GetLogChannelsDisabledArrayRef()[index] = enabled ? 0 : 1;
}

inline LogCallback GetLogCallback() {
    std::lock_guard<std::recursive_mutex> lock(log_impl::GetLogMutexRef());
    const LogCallback& installed = log_impl::GetLogFnRef();
    if (installed) return installed;
    return log_impl::MakeDefaultLogCallback();
}

inline void SetLogCallback(const LogCallback& callback) {
    LogCallback previous;
    {
        std::lock_guard<std::recursive_mutex> lock(log_impl::GetLogMutexRef());
        previous = std::exchange(log_impl::GetLogFnRef(),
                                 callback ? callback : log_impl::MakeDefaultLogCallback());
    }
    // The previous sink is released outside the mutex: its destructor may log.
}

inline void Log(LogChannel channel, std::string message, const char* file, int line, bool appendNewline) {
    if (appendNewline) message += "\n";
    const LogCallback sink = GetLogCallback();
    sink(channel, message.c_str(), file, line);
}

// Every log statement formats only after the channel test passed.
#define VOKRA_LOG(channel, ...)                                                                  \
    do {                                                                                         \
        if (::vokra::IsLogChannelEnabled(channel)) {                                             \
            ::vokra::Log(channel, ::vokra::Format(__VA_ARGS__), __FILE__, __LINE__, true);       \
        }                                                                                        \
    } while (false)
#define VOKRA_LOG_VERBOSE(...) VOKRA_LOG(::vokra::LogChannel::Verbose, __VA_ARGS__)
#define VOKRA_LOG_INFO(...) VOKRA_LOG(::vokra::LogChannel::Info, __VA_ARGS__)
#define VOKRA_LOG_WARNING(...) VOKRA_LOG(::vokra::LogChannel::Warning, __VA_ARGS__)
#define VOKRA_LOG_ERROR(...) VOKRA_LOG(::vokra::LogChannel::Error, __VA_ARGS__)

// ---------------------------------------------------------------------------------------------
// Assertions

using AssertionFailureCallback =
    std::function<bool(const char* expression, const char* message, const char* file, int line)>;

namespace assert_impl {

inline AssertionFailureCallback& GetOnAssertFnRef() {
    static AssertionFailureCallback s_onAssertFn;
    return s_onAssertFn;
}

inline std::recursive_mutex& GetAssertMutexRef() {
    static std::recursive_mutex s_assertMutex;
    return s_assertMutex;
}

inline int32_t& GetAssertCallDepthRef() {
    static int32_t s_assertCallDepth = 0;
    return s_assertCallDepth;
}

inline bool DefaultAssertionFailureFn(const char* expression, const char* message, const char* file, int line) {
    if (IsLogChannelEnabled(LogChannel::Error)) {
        // The report's location is this header at a fixed line, so the banner reads the same
        // whichever module raised it.
        static constexpr int kReportLine = 103;
        Log(LogChannel::Error,
            Format("\n"
                   "*****************************************************************************\n"
                   "VOKRA ASSERTION FAILURE:\n"
                   "    Message:   %s\n"
                   "    Expected:  (%s)\n"
                   "    Location:  %s(%d)\n"
                   "*****************************************************************************\n",
                   message, expression, file, line),
            __FILE__, kReportLine, true);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return true;
}

}  // namespace assert_impl

inline AssertionFailureCallback GetAssertionFailureCallback() {
    std::lock_guard<std::recursive_mutex> lock(assert_impl::GetAssertMutexRef());
    const AssertionFailureCallback& installed = assert_impl::GetOnAssertFnRef();
    if (installed) return installed;
    return [](const char* expression, const char* message, const char* file, int line) {
        return assert_impl::DefaultAssertionFailureFn(expression, message, file, line);
    };
}

inline bool OnAssertionFailure(const char* file, int line, const char* expression, const char* message) {
    std::lock_guard<std::recursive_mutex> lock(assert_impl::GetAssertMutexRef());
    int32_t& depth = assert_impl::GetAssertCallDepthRef();
    // A failure inside the report itself (a sink that asserts, say) cannot be reported again.
    if (depth != 0) __builtin_trap();
    depth = 1;
    bool stop = false;
    {
        const AssertionFailureCallback callback = GetAssertionFailureCallback();
        stop = callback(expression, message, file, line);
    }
    --depth;
    return stop;
}

inline bool OnAssertionFailure(const char* file, int line, const char* expression) {
    return OnAssertionFailure(file, line, expression, "");
}

template <typename... Args>
inline bool OnAssertionFailure(const char* file, int line, const char* expression, const char* format,
                               Args&&... args) {
    // The format comes from the assertion site, never from data.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::string message = Format(format, std::forward<Args>(args)...);
#pragma GCC diagnostic pop
    return OnAssertionFailure(file, line, expression, message.c_str());
}

#define VOKRA_ASSERT(condition)                                                                    \
    do {                                                                                           \
        if (!(condition) && ::vokra::OnAssertionFailure(__FILE__, __LINE__, #condition)) {         \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)

#define VOKRA_ASSERT_MSG(condition, ...)                                                           \
    do {                                                                                           \
        if (!(condition) && ::vokra::OnAssertionFailure(__FILE__, __LINE__, #condition, __VA_ARGS__)) { \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)

namespace assert_impl {

inline bool StopOrContinue(bool stop) {
    if (stop) __builtin_trap();
    return false;
}

inline bool NeverStop(bool) { return false; }

}  // namespace assert_impl

// Check and continue: true when the condition holds. Otherwise the assertion callback gets the
// expression text (which callers and tests know the check by, not always how the condition is
// spelled) and an optional printf-style message; the process stops when the callback asks for it,
// and when it does not the result is false, so that the caller returns without effect.
#define VOKRA_CHECK(condition, expressionText, ...)                                                \
    ((condition) || ::vokra::assert_impl::StopOrContinue(::vokra::OnAssertionFailure(               \
                        __FILE__, __LINE__, expressionText __VA_OPT__(, ) __VA_ARGS__)))

// VOKRA_CHECK for data from outside the process (a peer, a file): reported the same way, but it
// never stops whatever the callback answers, because outside data must not end the process.
#define VOKRA_CHECK_UNTRUSTED(condition, expressionText, ...)                                      \
    ((condition) || ::vokra::assert_impl::NeverStop(::vokra::OnAssertionFailure(                    \
                        __FILE__, __LINE__, expressionText __VA_OPT__(, ) __VA_ARGS__)))

// ---------------------------------------------------------------------------------------------
// The error record

// First failure of an operation. Owns nothing: message and file are string literals.
struct Error {
    const char* message = nullptr;
    const char* file = nullptr;
    int32_t line = 0;

    void SetFirstError(const char* newMessage, const char* newFile, int32_t newLine) {
        if (message != nullptr) return;
        message = newMessage;
        file = newFile;
        line = newLine;
    }

    bool IsOK() const { return message == nullptr; }
};

#define VOKRA_SET_ERROR(error, message) (error).SetFirstError(message, __FILE__, __LINE__)

// Lends an Error for one call; a failure left in it at the end is an assertion failure.
class ErrorAssert {
public:
    ErrorAssert() = default;
    ErrorAssert(const ErrorAssert&) = delete;
    ErrorAssert& operator=(const ErrorAssert&) = delete;

    ~ErrorAssert() {
        if (_error.IsOK()) return;
        if (OnAssertionFailure(_error.file, _error.line, "error.IsOK()", "%s", _error.message)) {
            __builtin_trap();
        }
    }

    operator Error&() { return _error; }
    Error& Get() { return _error; }

private:
    Error _error;
};

// Lends an Error; a failure left in it at the end is logged on the chosen channel.
class ErrorLog {
public:
    explicit ErrorLog(LogChannel channel) : _channel(channel) {}
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    ~ErrorLog() {
        if (_error.IsOK() || !IsLogChannelEnabled(_channel)) return;
        Log(_channel, Format("[VOKRA ERROR] %s", _error.message), _error.file, _error.line, true);
    }

    operator Error&() { return _error; }
    Error& Get() { return _error; }

private:
    LogChannel _channel;
    Error _error;
};

}  // namespace vokra
