#pragma once

#include <cstddef>
#include <typeinfo>
#include <utility>

#include "vazoreva/primitive_type_info.h"
#include "vazoreva/type_info.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva {

// A first and a second value at fixed offsets. JSON: {"key": first, "value": second}; bytes:
// first's form, then second's.
class PairTypeInfo : public TypeInfo {
public:
    const TypeInfo* typeT = nullptr;
    const TypeInfo* typeU = nullptr;
    uint64_t offsetT = 0;
    uint64_t offsetU = 0;

    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;
};

class PairTypeInfoImpl final : public PairTypeInfo {
public:
    VAZOREVA_INNER_OPERATION_OVERRIDES
};

namespace detail {

// "std::pair<first,second>", registered by its type id.
PairTypeInfoImpl* MakePairTypeInfo(const std::type_info& nativeType, const TypeInfo& first, const TypeInfo& second,
                                   uint64_t size, uint64_t alignment, uint64_t offsetT, uint64_t offsetU);

}  // namespace detail

template <typename T, typename U>
struct VAzorevaTypeTraits<std::pair<T, U>> {
    static const PairTypeInfo& GetTypeInfo() {
        static const PairTypeInfo* s_typeInfo = Make();
        return *s_typeInfo;
    }

private:
    using Pair = std::pair<T, U>;

    static PairTypeInfo* Make() {
        // std::pair is not standard-layout when its members are not; GCC still gives the
        // members' offsets.
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
        constexpr size_t kOffsetT = offsetof(Pair, first);
        constexpr size_t kOffsetU = offsetof(Pair, second);
        _Pragma("GCC diagnostic pop")
        PairTypeInfoImpl* info = detail::MakePairTypeInfo(typeid(Pair), VAzoreva::GetTypeInfo<T>(),
                                                          VAzoreva::GetTypeInfo<U>(), sizeof(Pair), alignof(Pair),
                                                          kOffsetT, kOffsetU);
        InitTypeInfoFunctionPointers<Pair>(*info);
        return info;
    }
};

}  // namespace VAzoreva
