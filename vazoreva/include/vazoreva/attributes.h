#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vazoreva/attribute.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace VAzoreva {

// The unit of a field's value (m, Pa, rad), carried in the type description only.
class Attribute_Units : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
    explicit Attribute_Units(std::string unitText) : units(std::move(unitText)) {}
    std::string units;
};

// Former names under which a field or an enum item is still read.
class Attribute_PreviouslyKnownAs : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
    explicit Attribute_PreviouslyKnownAs(std::vector<std::string> names) : previousNames(std::move(names)) {}
    std::vector<std::string> previousNames;
};

// On a type: neither written nor read. On a field: left out of JSON and of a field-by-field
// binary form.
class Attribute_DoNotSerialize : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
};

// JSON writing drops members equal to those of a default-constructed object.
class Attribute_DoNotSerializeDefaults : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
    explicit Attribute_DoNotSerializeDefaults(bool recursiveStrip = true) : recursive(recursiveStrip) {}
    bool recursive;
};

// Reading a struct reports no unknown or do-not-serialize keys.
class Attribute_IgnoreExtraneousFields : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
};

// A string field holding JSON text is written as the array or object it holds.
class Attribute_JsonString : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
};

// Called by TypeInfo::Set after the value was copied.
class Attribute_OnChanged : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
    explicit Attribute_OnChanged(std::function<void()> onChanged) : callback(std::move(onChanged)) {}
    std::function<void()> callback;
};

}  // namespace VAzoreva

SR_BeginClass(VAzoreva::Attribute_Units)
    SR_BaseClass(VAzoreva::Attribute)
    SR_Field(units)
SR_EndClass

SR_BeginClass(VAzoreva::Attribute_PreviouslyKnownAs)
    SR_BaseClass(VAzoreva::Attribute)
    SR_Field(previousNames)
SR_EndClass

SR_BeginClass(VAzoreva::Attribute_DoNotSerialize)
    SR_BaseClass(VAzoreva::Attribute)
SR_EndClass

SR_BeginClass(VAzoreva::Attribute_DoNotSerializeDefaults)
    SR_BaseClass(VAzoreva::Attribute)
    SR_Field(recursive)
SR_EndClass

SR_BeginClass(VAzoreva::Attribute_IgnoreExtraneousFields)
    SR_BaseClass(VAzoreva::Attribute)
SR_EndClass

SR_BeginClass(VAzoreva::Attribute_JsonString)
    SR_BaseClass(VAzoreva::Attribute)
SR_EndClass

SR_BeginClass(VAzoreva::Attribute_OnChanged)
    SR_BaseClass(VAzoreva::Attribute)
SR_EndClass
