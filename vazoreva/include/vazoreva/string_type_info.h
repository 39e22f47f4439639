#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vazoreva/type_info.h"
#include "vazoreva/type_traits.h"
#include "vokra_core/utils/dynamic_string.h"

namespace VAzoreva {

// A string kind: its characters are reached without knowing the string class.
class StringTypeInfo : public TypeInfo {
public:
    bool isNullTerminated = true;
    bool isReadOnly = false;

    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;

    virtual std::string_view GetCharacters(const void* object) const = 0;
    virtual bool SetCharacters(void* object, const char* characters, size_t length) const = 0;
};

namespace detail {
const StringTypeInfo* MakeStdStringTypeInfo();
}  // namespace detail

template <>
struct VAzorevaTypeTraits<std::string> {
    static const StringTypeInfo& GetTypeInfo() {
        static const StringTypeInfo* s_typeInfo = detail::MakeStdStringTypeInfo();
        return *s_typeInfo;
    }
};

}  // namespace VAzoreva

namespace vokra::detail {
const VAzoreva::StringTypeInfo* MakeDynamicStringTypeInfo();
}  // namespace vokra::detail

template <>
struct VAzoreva::VAzorevaTypeTraits<vokra::DynamicString> {
    static const StringTypeInfo& GetTypeInfo() {
        static const StringTypeInfo* s_typeInfo = vokra::detail::MakeDynamicStringTypeInfo();
        return *s_typeInfo;
    }
};

namespace VAzoreva::serde::bytes {

// Reads a std::string in the binary string form: u64 length, then the bytes. A length that the
// reader cannot back fails at once and leaves the string as it was.
bool Deserialize(StreamReader& reader, std::string& out);

}  // namespace VAzoreva::serde::bytes
