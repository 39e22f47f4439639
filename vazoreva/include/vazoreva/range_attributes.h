#pragma once

#include <cstdint>

#include "vazoreva/attribute.h"
#include "vazoreva/primitive_type_info.h"

namespace VAzoreva {

// Bounds that IsValid checks a primitive against: unsigned integers and bool, signed integers,
// and floating-point values respectively. The bounds are converted to the checked type first.
class Attribute_UIntRange : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
    Attribute_UIntRange(uint64_t minValue, uint64_t maxValue) : min(minValue), max(maxValue) {}
    uint64_t min;
    uint64_t max;
};

class Attribute_IntRange : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
    Attribute_IntRange(int64_t minValue, int64_t maxValue) : min(minValue), max(maxValue) {}
    int64_t min;
    int64_t max;
};

class Attribute_FloatRange : public Attribute {
public:
    SR_DeclareObjectTypeInfo()
    Attribute_FloatRange(double minValue, double maxValue) : min(minValue), max(maxValue) {}
    double min;
    double max;
};

}  // namespace VAzoreva

SR_BeginClass(VAzoreva::Attribute_UIntRange)
    SR_BaseClass(VAzoreva::Attribute)
    SR_Field(min)
    SR_Field(max)
SR_EndClass

SR_BeginClass(VAzoreva::Attribute_IntRange)
    SR_BaseClass(VAzoreva::Attribute)
    SR_Field(min)
    SR_Field(max)
SR_EndClass

SR_BeginClass(VAzoreva::Attribute_FloatRange)
    SR_BaseClass(VAzoreva::Attribute)
    SR_Field(min)
    SR_Field(max)
SR_EndClass
