#pragma once

// Declaring reflected types. A declaration block builds the type's description the first time
// its accessor runs, keeps it in a function-local static and returns it ever after; the static
// has vague linkage, so the program and the shared library share one description per type.
// Blocks go in headers, at global scope (outside every namespace), after the type itself.
//
// A record declared apart from its definition:
//
//     SR_BeginStruct(vokra::Sphere)
//         SR_Field(center)
//         SR_Field(radius)
//         SR_Attribute(VAzoreva::Attribute_Units, "m")   // attaches to the field before it
//     SR_EndStruct
//
// A class with accessors of its own (SR_DeclareStaticTypeInfo() in the class body, or
// SR_DeclareObjectTypeInfo() for classes derived from VAzoreva::BaseObject):
//
//     SR_BeginClass(vokra::net::RequestMessage)
//         SR_BaseClass(vokra::net::Message)
//         SR_Field(requestId)
//     SR_EndClass
//
// Attributes written before the first field (or item) attach to the type itself.
//
//     SR_BeginEnum(vokra::dbg::StepMode)
//         SR_EnumItem(Pause)
//         SR_EnumItem(Play)
//         SR_Attribute(VAzoreva::Attribute_PreviouslyKnownAs, std::vector<std::string>{"Run"})
//     SR_EndEnum

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "vazoreva/type_builders.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva::detail {

// Byte offset of a (non-virtual) base inside the derived type, from pointer arithmetic alone.
template <typename Derived, typename Base>
int64_t BaseClassOffset() {
    constexpr uintptr_t kProbe = 0x10000;
    const auto* derived = reinterpret_cast<const Derived*>(kProbe);
    const auto* base = static_cast<const Base*>(derived);
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(base)) - static_cast<int64_t>(kProbe);
}

template <typename Base>
const StructTypeInfo& GetBaseClassTypeInfo() {
    const StructTypeInfo& base = VAzorevaTypeTraits<Base>::GetTypeInfo();
    return base;
}

template <typename Enum>
uint64_t EnumItemValue(const EnumTypeInfo& info, Enum item) {
    return info.innerType->ToUInt64(&item);
}

// Template arguments of SR_BeginStructTemplate and SR_BeginClassTemplate: a type as
// SR_TypeArg(T), an enum item or an integer as the value itself. Each is followed by a comma.
template <typename T>
struct TemplateTypeArg {};

template <typename T>
void AppendTemplateArg(std::string& out, TemplateTypeArg<T>) {
    const TypeInfo& info = GetTypeInfo<T>();
    out += info.nameWithNamespace != nullptr ? info.nameWithNamespace : "";
    out += ',';
}

template <typename T>
void AppendTemplateArg(std::string& out, T value) {
    if constexpr (std::is_enum_v<T>) {
        const EnumTypeInfo& info = VAzorevaTypeTraits<T>::GetTypeInfo();
        // A scoped enum's items are only named through the enum.
        constexpr bool kScoped = !std::is_convertible_v<T, std::underlying_type_t<T>>;
        AppendTemplateArgStr_EnumValue(info, EnumItemValue(info, value), kScoped, out);
    } else {
        static_assert(std::is_integral_v<T>, "a template argument is a type, an enum item or an integer");
        out += std::to_string(value);
    }
    out += ',';
}

template <typename... Args>
std::string MakeTemplateArguments(Args... args) {
    std::string out;
    (AppendTemplateArg(out, args), ...);
    return out;
}

}  // namespace VAzoreva::detail

#define SR_IMPL_UNPAREN(...) __VA_ARGS__

#define SR_IMPL_BEGIN_STRUCT_BODY(fullName)                                                              \
    auto* info = ::VAzoreva::detail::MakeStructImpl(fullName, typeid(SR_Type), sizeof(SR_Type),         \
                                                    alignof(SR_Type),                                   \
                                                    std::is_trivially_copyable_v<SR_Type>);             \
    ::VAzoreva::InitTypeInfoFunctionPointers<SR_Type>(*info);

#define SR_IMPL_END_STRUCT_BODY         \
    ::VAzoreva::FinalizeStruct(info);   \
    return info;

// Accessor declarations inside a class body.
#define SR_DeclareStaticTypeInfo()                               \
    static const ::VAzoreva::StructTypeInfo& GetTypeInfo();      \
    static ::VAzoreva::TypeId GetTypeId();

#define SR_DeclareObjectTypeInfo()                                                          \
    SR_DeclareStaticTypeInfo()                                                              \
    const ::VAzoreva::TypeInfo* GetFinalTypeInfo() const override { return &GetTypeInfo(); } \
    ::VAzoreva::TypeId GetFinalTypeId() const override { return GetTypeId(); }

#define SR_IMPL_STRUCT_TRAITS_HEAD                                                       \
    static const ::VAzoreva::StructTypeInfo& GetTypeInfo() {                             \
        static const ::VAzoreva::StructTypeInfo* s_typeInfo = IMPL_MakeTypeInfo();       \
        return *s_typeInfo;                                                              \
    }                                                                                    \
    static const ::VAzoreva::StructTypeInfo* IMPL_MakeTypeInfo() {

#define SR_BeginStruct(Type)                                     \
    template <>                                                  \
    struct VAzoreva::VAzorevaTypeTraits<Type> {                  \
        SR_IMPL_STRUCT_TRAITS_HEAD                               \
        using SR_Type = Type;                                    \
        SR_IMPL_BEGIN_STRUCT_BODY(#Type)

#define SR_EndStruct          \
        SR_IMPL_END_STRUCT_BODY \
    }                         \
    };

// prefix: (inline) or (template <...>); Type parenthesised.
#define SR_IMPL_CLASS_ACCESSORS_HEAD(prefix, Type)                                                  \
    SR_IMPL_UNPAREN prefix ::VAzoreva::TypeId SR_IMPL_UNPAREN Type::GetTypeId() {                   \
        static const ::VAzoreva::TypeId s_typeTypeId = GetTypeInfo().typeId;                        \
        return s_typeTypeId;                                                                        \
    }                                                                                               \
    SR_IMPL_UNPAREN prefix const ::VAzoreva::StructTypeInfo& SR_IMPL_UNPAREN Type::GetTypeInfo() {  \
        static const ::VAzoreva::StructTypeInfo* s_typeInfo = []() -> ::VAzoreva::StructTypeInfo* { \
            using SR_Type = SR_IMPL_UNPAREN Type;

#define SR_BeginClass(Type)                              \
    SR_IMPL_CLASS_ACCESSORS_HEAD((inline), (Type))       \
    SR_IMPL_BEGIN_STRUCT_BODY(#Type)

#define SR_EndClass               \
        SR_IMPL_END_STRUCT_BODY   \
        }();                      \
        return *s_typeInfo;       \
    }

// Class templates: SR_BeginStructTemplate((typename T, int N), (Grid<T, N>), "vokra::Grid",
// SR_TypeArg(T), N) names the instance vokra::Grid<float,3> for Grid<float, 3>.
#define SR_TypeArg(T) ::VAzoreva::detail::TemplateTypeArg<T>{}

#define SR_BeginStructTemplate(templateParams, Type, baseName, ...)                              \
    template <SR_IMPL_UNPAREN templateParams>                                                    \
    struct VAzoreva::VAzorevaTypeTraits<SR_IMPL_UNPAREN Type> {                                  \
        SR_IMPL_STRUCT_TRAITS_HEAD                                                               \
        using SR_Type = SR_IMPL_UNPAREN Type;                                                    \
        const std::string SR_arguments = ::VAzoreva::detail::MakeTemplateArguments(__VA_ARGS__); \
        SR_IMPL_BEGIN_STRUCT_BODY(::VAzoreva::detail::MakeTemplateTypeName(baseName, SR_arguments.c_str()))

#define SR_BeginClassTemplate(templateParams, Type, baseName, ...)                                   \
    SR_IMPL_CLASS_ACCESSORS_HEAD((template <SR_IMPL_UNPAREN templateParams>), Type)                  \
    const std::string SR_arguments = ::VAzoreva::detail::MakeTemplateArguments(__VA_ARGS__);         \
    SR_IMPL_BEGIN_STRUCT_BODY(::VAzoreva::detail::MakeTemplateTypeName(baseName, SR_arguments.c_str()))

// Members of a struct or class block.
#define SR_BaseClass(Base)                                                                 \
    ::VAzoreva::detail::AddBaseClass(*info, ::VAzoreva::detail::GetBaseClassTypeInfo<Base>(), \
                                     ::VAzoreva::detail::BaseClassOffset<SR_Type, Base>());

// offsetof of a member of a class that is not standard-layout (a polymorphic record) is
// conditionally supported; GCC gives the member's offset for single non-virtual inheritance.
#define SR_Field(fieldName)                                                                   \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")  \
    ::VAzoreva::detail::AddField(*info, #fieldName, offsetof(SR_Type, fieldName),             \
                                 ::VAzoreva::GetTypeInfo<decltype(SR_Type::fieldName)>());    \
    _Pragma("GCC diagnostic pop")

// A new attribute object, kept by the description for good.
#define SR_Attribute(AttributeType, ...) \
    ::VAzoreva::detail::AddAttribute(*info, new AttributeType(__VA_ARGS__));

#define SR_BeginEnum(Type)                                                                          \
    template <>                                                                                     \
    struct VAzoreva::VAzorevaTypeTraits<Type> {                                                     \
        static const ::VAzoreva::EnumTypeInfo& GetTypeInfo() {                                      \
            static const ::VAzoreva::EnumTypeInfo* s_typeInfo = IMPL_MakeTypeInfo();                \
            return *s_typeInfo;                                                                     \
        }                                                                                           \
        static const ::VAzoreva::EnumTypeInfo* IMPL_MakeTypeInfo() {                                \
            using SR_Type = Type;                                                                   \
            auto* info = ::VAzoreva::detail::MakeEnum(                                              \
                #Type, typeid(SR_Type), ::VAzoreva::GetTypeInfo<std::underlying_type_t<SR_Type>>()); \
            ::VAzoreva::InitTypeInfoFunctionPointers<SR_Type>(*info);

#define SR_EnumItem(item) \
    ::VAzoreva::detail::AddEnumItem(*info, #item, ::VAzoreva::detail::EnumItemValue(*info, SR_Type::item));

#define SR_EndEnum  \
        return info; \
    }               \
    };
