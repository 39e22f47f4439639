#pragma once

#include <cstddef>

namespace VAzoreva::detail {

// Type names are at most this many characters: the name builders format into buffers of
// kTypeNameBufferSize bytes and refuse anything longer with "Type name is too long".
constexpr size_t kTypeNameBufferSize = 256;
constexpr size_t kMaxTypeNameLength = kTypeNameBufferSize - 1;

// Throws "Type name is too long" for a null, empty or over-long name.
void CheckTypeNameLength(const char* name);

// Every text below is new and lives for the process.

// Drops each "::" together with the identifier before it: std::vector<std::string> becomes
// vector<string>; a leading "::" stays.
const char* StripNamespaces(const char* name);

// A name containing '<' by StripNamespaces; any other the text after its last ':' (a pointer
// into name itself).
const char* ShortTypeName(const char* fullName);

// "base<element,count>", or "base<element>" for a count of 0.
const char* MakeContainerTypeName(const char* base, const char* element, size_t count);

// "element[count]".
const char* MakeCArrayTypeName(const char* element, size_t count);

// The six texts joined.
const char* MakeTypeName(const char* a, const char* b, const char* c, const char* d, const char* e,
                         const char* f);

// base<arguments>, where one trailing ',' of arguments is dropped.
const char* MakeTemplateTypeName(const char* base, const char* arguments);

// A copy of text that lives for the process.
const char* InternText(const char* text, size_t length);

}  // namespace VAzoreva::detail
