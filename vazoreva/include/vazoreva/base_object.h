#pragma once

#include "vazoreva/type_id.h"

namespace VAzoreva {

class TypeInfo;

// Root of reflected classes that report their most-derived type at run time.
class BaseObject {
public:
    virtual ~BaseObject() = default;
    virtual const TypeInfo* GetFinalTypeInfo() const = 0;
    virtual TypeId GetFinalTypeId() const = 0;
};

}  // namespace VAzoreva
