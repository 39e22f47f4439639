#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vazoreva/primitive_type_info.h"
#include "vazoreva/type_info.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva {

// One of 1 to 255 alternative types. JSON: {"alternative's short name": value}; bytes: u8
// alternative index (declaration order), then the active value's form. Copying, validation
// and both encodings are written once here; a container says which alternative is active,
// where its value is and how to switch.
class VariantTypeInfo : public TypeInfo {
public:
    std::vector<const TypeInfo*> _innerType;
    bool memCopySafe = false;

    bool IsMemCopySafe() const override { return memCopySafe; }
    VAZOREVA_VALUE_OPERATION_OVERRIDES
    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;

    virtual size_t GetVariantIndex(const void* object) const = 0;
    virtual void* GetInnerObject(void* object) const = 0;
    // Makes alternative index active with a default value; false when the container cannot.
    virtual bool SetVariantIndex(void* object, size_t index) const = 0;

    const void* GetInnerObject(const void* object) const { return GetInnerObject(const_cast<void*>(object)); }
};

// A std::variant; a valueless one reports an index past its alternatives.
template <typename V>
class StdVariantTypeInfo final : public VariantTypeInfo {
public:
    size_t GetVariantIndex(const void* object) const override { return static_cast<const V*>(object)->index(); }
    void* GetInnerObject(void* object) const override {
        return std::visit([](auto& value) -> void* { return &value; }, *static_cast<V*>(object));
    }
    bool SetVariantIndex(void* object, size_t index) const override {
        if (index >= std::variant_size_v<V>) return false;
        kEmplace[index](*static_cast<V*>(object));
        return true;
    }

private:
    using EmplaceFn = void (*)(V&);
    template <size_t... I>
    static constexpr std::array<EmplaceFn, sizeof...(I)> MakeEmplaceTable(std::index_sequence<I...>) {
        return {[](V& variant) { variant.template emplace<I>(); }...};
    }
    static constexpr auto kEmplace = MakeEmplaceTable(std::make_index_sequence<std::variant_size_v<V>>());
};

namespace detail {

// On a variant whose _innerType is filled: "container<alternative,...>", memcpy-safe when
// asked and every alternative is. The type id is not registered here.
void InitVariantTypeInfo(VariantTypeInfo& info, const char* containerName, uint64_t size, uint64_t alignment,
                         bool memCopySafe);

}  // namespace detail

template <typename... Ts>
struct VAzorevaTypeTraits<std::variant<Ts...>> {
    static const VariantTypeInfo& GetTypeInfo() {
        static const VariantTypeInfo* s_typeInfo = Make();
        return *s_typeInfo;
    }

private:
    using Variant = std::variant<Ts...>;

    static VariantTypeInfo* Make() {
        std::unique_ptr<StdVariantTypeInfo<Variant>> info(new StdVariantTypeInfo<Variant>());
        info->_innerType = {&VAzoreva::GetTypeInfo<Ts>()...};
        detail::InitVariantTypeInfo(*info, "std::variant", sizeof(Variant), alignof(Variant),
                                    std::is_trivially_copyable_v<Variant>);
        InitTypeInfoFunctionPointers<Variant>(*info);
        return info.release();
    }
};

}  // namespace VAzoreva
