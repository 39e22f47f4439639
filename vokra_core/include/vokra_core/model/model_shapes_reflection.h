#pragma once

// Reflection of the geometry shapes and records that model files carry. The records belong to
// the geometry code; their descriptions (and so their JSON keys) belong to the model files.

#include "vazoreva/attributes.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/vector_reflection.h"
#include "vokra_core/geometry/grid_sdf_data.h"
#include "vokra_core/geometry/shapes.h"

SR_BeginStruct(vokra::Aabb)
    SR_Field(min)
    SR_Field(max)
SR_EndStruct

SR_BeginStruct(vokra::Box)
    SR_Field(center)
    SR_Attribute(VAzoreva::Attribute_Units, "m")
    SR_Field(halfExtents)
    SR_Attribute(VAzoreva::Attribute_Units, "m")
    SR_Field(rotation)
SR_EndStruct

SR_BeginStruct(vokra::Plane)
    SR_Field(normal)
    SR_Field(distance)
    SR_Attribute(VAzoreva::Attribute_Units, "m")
SR_EndStruct

SR_BeginStruct(vokra::Sphere)
    SR_Field(center)
    SR_Attribute(VAzoreva::Attribute_Units, "m")
    SR_Field(radius)
    SR_Attribute(VAzoreva::Attribute_Units, "m")
SR_EndStruct

SR_BeginClass(vokra::GridSdfData)
    SR_Field(dims)
    SR_Field(values)
    SR_Attribute(VAzoreva::Attribute_Units, "m")
    SR_Field(bounds)
    SR_Field(negativeValueBounds)
    SR_Field(scale)
    SR_Field(rotation)
    SR_Field(translation)
SR_EndClass
