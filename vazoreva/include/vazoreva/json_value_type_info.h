#pragma once

#include "vazoreva/json_text.h"
#include "vazoreva/type_info.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva {

namespace detail {
// "picojson_value": a reflected field that holds any JSON value.
const TypeInfo* MakePicojsonValueTypeInfo();
}  // namespace detail

template <>
struct VAzorevaTypeTraits<picojson::value> {
    static const TypeInfo& GetTypeInfo() {
        static const TypeInfo* s_typeInfo = detail::MakePicojsonValueTypeInfo();
        return *s_typeInfo;
    }
};

}  // namespace VAzoreva
