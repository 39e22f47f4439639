/*
 * Connects each basic C++ type to its runtime description, so templates elsewhere can ask for it
 * by static type. A traits specialization passes a kind constant to GetPrimitiveInfo and returns
 * the resulting TypeInfo by reference, creating nothing itself. Operations then go through
 * TypeInfo's virtual methods on untyped object pointers.
 */
#pragma once

#include <cstdint>

#include "vazoreva/core_type.h"
#include "vazoreva/type_info.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva {

// bool, the 8- to 64-bit integers, float and double. One shared description per primitive;
// the definitions and instances live in the library.
template <typename T>
class PrimitiveTypeInfo final : public TypeInfo {
public:
    VAZOREVA_INNER_OPERATION_OVERRIDES
    VAZOREVA_READ_JSON_OVERRIDE
    void WriteJsonInner(const void* object, detail::JsonWriter& writer) const override;
    uint64_t ToUInt64(const void* object) const override;
    void FromUInt64(uint64_t value, void* object) const override;
};

// Stops including files from instantiating the class implicitly; a T outside this list would have
// no member definitions here to link against.
extern template class PrimitiveTypeInfo<bool>;
extern template class PrimitiveTypeInfo<uint8_t>;
extern template class PrimitiveTypeInfo<int8_t>;
extern template class PrimitiveTypeInfo<uint16_t>;
extern template class PrimitiveTypeInfo<int16_t>;
extern template class PrimitiveTypeInfo<uint32_t>;
extern template class PrimitiveTypeInfo<int32_t>;
extern template class PrimitiveTypeInfo<uint64_t>;
extern template class PrimitiveTypeInfo<int64_t>;
extern template class PrimitiveTypeInfo<float>;
extern template class PrimitiveTypeInfo<double>;

// The compiler cannot check that kind fits T, because the result is a plain TypeInfo; a mismatched
// pair would compile and access objects as the wrong type.
#define SR_IMPL_PRIMITIVE_TRAITS(T, kind)                                  \
    template <>                                                            \
    struct VAzorevaTypeTraits<T> {                                         \
        static const TypeInfo& GetTypeInfo() { return GetPrimitiveInfo(kind); } \
    };

// Matching is by exact type: plain char is distinct from int8_t and uint8_t, so it gets no
// description here.
SR_IMPL_PRIMITIVE_TRAITS(bool, CT_bool)
SR_IMPL_PRIMITIVE_TRAITS(uint8_t, CT_uint8)
SR_IMPL_PRIMITIVE_TRAITS(int8_t, CT_int8)
SR_IMPL_PRIMITIVE_TRAITS(uint16_t, CT_uint16)
SR_IMPL_PRIMITIVE_TRAITS(int16_t, CT_int16)
SR_IMPL_PRIMITIVE_TRAITS(uint32_t, CT_uint32)
SR_IMPL_PRIMITIVE_TRAITS(int32_t, CT_int32)
SR_IMPL_PRIMITIVE_TRAITS(uint64_t, CT_uint64)
SR_IMPL_PRIMITIVE_TRAITS(int64_t, CT_int64)
SR_IMPL_PRIMITIVE_TRAITS(float, CT_float)
SR_IMPL_PRIMITIVE_TRAITS(double, CT_double)

#undef SR_IMPL_PRIMITIVE_TRAITS

}  // namespace VAzoreva
