#pragma once

#include "vazoreva/base_object.h"
#include "vazoreva/declare.h"

namespace VAzoreva {

// Base of every attribute: a small reflected object attached by pointer to a type, a field or
// an enum item, looked up by its own type's id.
class Attribute : public BaseObject {
public:
    SR_DeclareObjectTypeInfo()
};

}  // namespace VAzoreva

SR_BeginClass(VAzoreva::Attribute)
SR_EndClass
