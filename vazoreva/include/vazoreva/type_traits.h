#pragma once

#include <concepts>
#include <new>
#include <type_traits>

#include "vazoreva/type_info.h"

namespace VAzoreva {

// The accessor of a type's description. A class with a static GetTypeInfo of its own answers
// through it; every other reflected type has a specialisation (the primitives, strings, JSON
// values, and the types declared with SR_BeginStruct or SR_BeginEnum).
template <typename T>
struct VAzorevaTypeTraits {
    static decltype(auto) GetTypeInfo()
        requires requires {
            { T::GetTypeInfo() } -> std::convertible_to<const TypeInfo&>;
        }
    {
        return T::GetTypeInfo();
    }
};

template <typename T>
decltype(auto) GetTypeInfo() {
    return VAzorevaTypeTraits<std::remove_cv_t<T>>::GetTypeInfo();
}

// Fills construct (only for default-constructible types), copyConstruct (only for copyable
// ones) and destruct.
template <typename T>
void InitTypeInfoFunctionPointers(TypeInfo& info) {
    if constexpr (std::is_default_constructible_v<T>) {
        info.construct = [](void* object) { new (object) T(); };
    } else {
        info.construct = nullptr;
    }
    if constexpr (std::is_copy_constructible_v<T>) {
        info.copyConstruct = [](void* destination, const void* source) {
            new (destination) T(*static_cast<const T*>(source));
        };
    } else {
        info.copyConstruct = nullptr;
    }
    info.destruct = [](void* object) { static_cast<T*>(object)->~T(); };
}

}  // namespace VAzoreva
