#pragma once

// Descriptions of the fixed-length value types: a one-dimensional vokra::NdArray<T, N> is the
// fixed array "vokra::NdArray<T's full name,N>", vokra::Quaternion the fixed array
// "vokra::Quaternion" of its four floats x, y, z, w. Both are memcpy-safe as their elements
// are, so a record made of them travels as its raw bytes.

#include <cstddef>

#include "vazoreva/array_type_info.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"

namespace VAzoreva {

namespace detail {
// "vokra::NdArray<element,count>".
const char* MakeNdArrayTypeName(const TypeInfo& element, size_t count);
}  // namespace detail

template <typename T, size_t N>
struct VAzorevaTypeTraits<vokra::NdArray<T, N>> {
    static const FixedArrayTypeInfo& GetTypeInfo() {
        static const FixedArrayTypeInfo* s_typeInfo = MakeFixedArrayTypeInfo<vokra::NdArray<T, N>, T, N>(
            detail::MakeNdArrayTypeName(VAzoreva::GetTypeInfo<T>(), N), false);
        return *s_typeInfo;
    }
};

template <>
struct VAzorevaTypeTraits<vokra::Quaternion> {
    static const FixedArrayTypeInfo& GetTypeInfo() {
        static const FixedArrayTypeInfo* s_typeInfo =
            MakeFixedArrayTypeInfo<vokra::Quaternion, float, 4>("vokra::Quaternion", false);
        return *s_typeInfo;
    }
};

}  // namespace VAzoreva
