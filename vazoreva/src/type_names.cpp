/*
 * Builds and shortens the type names used in descriptions. Names are composed in a fixed-size
 * stack buffer or a local string and then copied by InternText into a pool that lives as long as
 * the process, so the returned pointers can be stored without an owner. A name that is missing,
 * empty or too long throws and is never cut short, since a truncated name could match that of
 * another type.
 */
#include "vazoreva/type_names.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

namespace VAzoreva::detail {

namespace {

constexpr const char* kTooLong = "Type name is too long";

// Names outlive every description, so the pool is never destroyed; being reachable from a
// static it is not reported as a leak either.
struct NamePool {
    std::mutex mutex;
    std::deque<std::string> texts;
};

NamePool& GetNamePool() {
    static NamePool* s_pool = new NamePool;
    return *s_pool;
}

const char* FormatName(const char* format, ...) __attribute__((format(printf, 1, 2)));

const char* FormatName(const char* format, ...) {
    char buffer[kTypeNameBufferSize];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, so a value equal to the buffer size
    // already means that the last character was lost to the terminator.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) throw std::runtime_error(kTooLong);
    return InternText(buffer, static_cast<size_t>(length));
}

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// Null and empty names are refused with the same message as long ones.
void CheckTypeNameLength(const char* name) {
    if (name == nullptr) throw std::runtime_error(kTooLong);
    const size_t length = std::strlen(name);
    if (length == 0 || length > kMaxTypeNameLength) throw std::runtime_error(kTooLong);
}

const char* InternText(const char* text, size_t length) {
    NamePool& pool = GetNamePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    // A deque does not move its elements when it grows at the end, so earlier pointers stay valid
    // even for short strings stored inside the string object; a vector would break them. Equal
    // texts are not merged, so compare names by content.
    return pool.texts.emplace_back(text, length).c_str();
}

const char* StripNamespaces(const char* name) {
    // Also bounds the copy below: at most one character is written per input character, so the
    // buffer must hold kMaxTypeNameLength of them.
    CheckTypeNameLength(name);
    const size_t length = std::strlen(name);
    char reversed[kTypeNameBufferSize];
    size_t written = 0;
    // Walks backwards, so that on reaching "::" the qualifier in front of it can be skipped.
    // "a::B<c::D>" yields >, D, <, B and, after the reversal, "B<D>".
    for (size_t i = length; i-- > 0;) {
        if (i > 1 && name[i] == ':' && name[i - 1] == ':') {
            i -= 1;
            while (i > 0 && IsIdentifierChar(name[i - 1])) --i;
            continue;
        }
        reversed[written++] = name[i];
    }
    std::reverse(reversed, reversed + written);
    return InternText(reversed, written);
}

// Without '<' the result points into fullName and lives just as long; with '<' it is a pooled
// copy, because namespaces must also go from the arguments.
const char* ShortTypeName(const char* fullName) {
    if (fullName == nullptr) return nullptr;
    if (std::strchr(fullName, '<') != nullptr) return StripNamespaces(fullName);
    const char* lastColon = std::strrchr(fullName, ':');
    return lastColon != nullptr ? lastColon + 1 : fullName;
}

const char* MakeContainerTypeName(const char* base, const char* element, size_t count) {
    // A count of 0 stands for no count: "box" and "int" give "box<int,3>" for 3 and "box<int>" for
    // 0.
    if (count != 0) return FormatName("%s<%s,%zu>", OrEmpty(base), OrEmpty(element), count);
    return FormatName("%s<%s>", OrEmpty(base), OrEmpty(element));
}

const char* MakeCArrayTypeName(const char* element, size_t count) {
    return FormatName("%s[%zu]", OrEmpty(element), count);
}

const char* MakeTypeName(const char* a, const char* b, const char* c, const char* d, const char* e,
                         const char* f) {
    return FormatName("%s%s%s%s%s%s", OrEmpty(a), OrEmpty(b), OrEmpty(c), OrEmpty(d), OrEmpty(e), OrEmpty(f));
}

const char* MakeTemplateTypeName(const char* base, const char* arguments) {
    if (base == nullptr || base[0] == '\0') throw std::runtime_error("Missing type name");
    if (arguments == nullptr || arguments[0] == '\0') throw std::runtime_error("Missing template argument list");
    std::string trimmed(arguments);
    // Argument lists may end in a separator, of which one is dropped: "int,3," becomes "int,3".
    if (trimmed.back() == ',') trimmed.pop_back();
    return MakeTypeName(base, "<", trimmed.c_str(), ">", "", "");
}

}  // namespace VAzoreva::detail
