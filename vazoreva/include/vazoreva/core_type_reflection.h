/*
 * Describes the CoreType enum itself, so that a kind can be a reflected value, written in JSON by
 * item name.
 */
#pragma once

#include "vazoreva/core_type.h"
#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"

/* Names are the enumerators' own spelling: CT_int32 becomes "CT_int32", not the "int32" of
   CoreTypeToString. An enumerator added to CoreType needs a line here too, or lookups by value or
   name won't find it. */
SR_BeginEnum(VAzoreva::CoreType)
    SR_EnumItem(X_Invalid)
    SR_EnumItem(CT_string)
    SR_EnumItem(CT_bool)
    SR_EnumItem(CT_uint8)
    SR_EnumItem(CT_int8)
    SR_EnumItem(CT_uint16)
    SR_EnumItem(CT_int16)
    SR_EnumItem(CT_uint32)
    SR_EnumItem(CT_int32)
    SR_EnumItem(CT_uint64)
    SR_EnumItem(CT_int64)
    SR_EnumItem(CT_float)
    SR_EnumItem(CT_double)
    SR_EnumItem(CT_enum)
    SR_EnumItem(CT_array)
    SR_EnumItem(CT_matrix)
    SR_EnumItem(CT_struct)
    SR_EnumItem(CT_field)
    SR_EnumItem(CT_map)
    SR_EnumItem(CT_optional)
    SR_EnumItem(CT_variant)
    SR_EnumItem(CT_other)
    SR_EnumItem(X_Count)
SR_EndEnum
