#pragma once

#include <optional>
#include <typeinfo>

#include "vazoreva/primitive_type_info.h"
#include "vazoreva/type_info.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva {

// A value or nothing. JSON: null or the value; bytes: u8 0, or u8 1 and the value.
class OptionalTypeInfo : public TypeInfo {
public:
    // Makes the optional hold a value (default-constructed when it held none); its address.
    using EnsureFn = void* (*)(void* optional);
    // The held value's address, or null.
    using GetFn = void* (*)(void* optional);
    // Copies the value in; a null value empties the optional.
    using SetFn = void (*)(const void* value, void* optional);

    const TypeInfo* innerType = nullptr;
    EnsureFn ensure = nullptr;
    GetFn get = nullptr;
    SetFn set = nullptr;

    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;

    virtual void* EnsureOptionalValue(void* object) const = 0;
    virtual void* GetOptionalValue(void* object) const = 0;
    virtual const void* GetOptionalValue(const void* object) const = 0;
    virtual void SetOptionalValue(const void* value, void* object) const = 0;
};

class OptionalTypeInfoImpl final : public OptionalTypeInfo {
public:
    VAZOREVA_INNER_OPERATION_OVERRIDES
    VAZOREVA_READ_JSON_OVERRIDE
    void WriteJsonInner(const void* object, detail::JsonWriter& writer) const override;

    void* EnsureOptionalValue(void* object) const override { return ensure(object); }
    void* GetOptionalValue(void* object) const override { return get(object); }
    const void* GetOptionalValue(const void* object) const override { return get(const_cast<void*>(object)); }
    void SetOptionalValue(const void* value, void* object) const override { set(value, object); }
};

namespace detail {

// "std::optional<inner>", registered by its type id.
OptionalTypeInfoImpl* MakeOptionalTypeInfo(const std::type_info& nativeType, const TypeInfo& inner, uint64_t size,
                                           uint64_t alignment, OptionalTypeInfo::EnsureFn ensure,
                                           OptionalTypeInfo::GetFn get, OptionalTypeInfo::SetFn set);

}  // namespace detail

template <typename T>
struct VAzorevaTypeTraits<std::optional<T>> {
    static const OptionalTypeInfo& GetTypeInfo() {
        static const OptionalTypeInfo* s_typeInfo = Make();
        return *s_typeInfo;
    }

private:
    using Optional = std::optional<T>;

    static OptionalTypeInfo* Make() {
        OptionalTypeInfoImpl* info = detail::MakeOptionalTypeInfo(
            typeid(Optional), VAzoreva::GetTypeInfo<T>(), sizeof(Optional), alignof(Optional), &Ensure, &Get, &Set);
        InitTypeInfoFunctionPointers<Optional>(*info);
        return info;
    }
    static void* Ensure(void* optional) {
        Optional& held = *static_cast<Optional*>(optional);
        if (!held.has_value()) held.emplace();
        return &*held;
    }
    static void* Get(void* optional) {
        Optional& held = *static_cast<Optional*>(optional);
        return held.has_value() ? &*held : nullptr;
    }
    // The copy goes through the inner description, so its change callbacks run.
    static void Set(const void* value, void* optional) {
        if (value == nullptr) {
            static_cast<Optional*>(optional)->reset();
            return;
        }
        VAzoreva::GetTypeInfo<T>().Set(value, Ensure(optional));
    }
};

}  // namespace VAzoreva
