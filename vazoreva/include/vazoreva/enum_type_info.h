#pragma once

#include <string_view>
#include <typeindex>
#include <vector>

#include "vazoreva/type_info.h"

namespace VAzoreva {

struct EnumItem {
    const char* name = nullptr;
    uint64_t value = 0;  // as the underlying integer's ToUInt64 gives it
    AttributeList attributes;

    const Attribute* GetAttribute(TypeId attributeTypeId) const;
};

// An enumeration over an integer primitive, written in JSON as its item names.
class EnumTypeInfo : public TypeInfo {
public:
    std::vector<EnumItem> items;
    const TypeInfo* innerType = nullptr;
    std::type_index typeIndex = typeid(void);

    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;

    virtual uint64_t GetValue(const void* object) const = 0;
    virtual void SetValue(void* object, uint64_t value) const = 0;
    virtual std::type_index GetTypeIndex() const = 0;

    const EnumItem* FindItemByValue(uint64_t value) const;
    // Exact name, then the name ignoring letter case, then the items' former names.
    const EnumItem* FindItemByName(std::string_view itemName) const;
};

class EnumTypeInfoImpl final : public EnumTypeInfo {
public:
    VAZOREVA_INNER_OPERATION_OVERRIDES

    void WriteJsonInner(const void* object, detail::JsonWriter& writer) const override;
    uint64_t GetValue(const void* object) const override;
    void SetValue(void* object, uint64_t value) const override;
    std::type_index GetTypeIndex() const override;
};

}  // namespace VAzoreva
