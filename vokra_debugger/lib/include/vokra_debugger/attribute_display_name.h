#pragma once

#include <string>
#include <utility>

#include "vazoreva/attribute.h"
#include "vazoreva/string_type_info.h"

namespace VAzoreva {

// A readable name for an enum item, for people choosing among the items.
class Attribute_DisplayName : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
    explicit Attribute_DisplayName(std::string text) : displayName(std::move(text)) {}
    std::string displayName;
};

}  // namespace VAzoreva

SR_BeginClass(VAzoreva::Attribute_DisplayName)
    SR_BaseClass(VAzoreva::Attribute)
    SR_Field(displayName)
SR_EndClass
