#pragma once

// Repair and checks of loaded models. AutoCorrect repairs in place what needs no guessing;
// Validate reports the first broken rule of what the simulation relies on and changes nothing.
// Both return at once when the error already holds a failure.

#include <cstdint>

#include "vokra_core/geometry/model_data.h"
#include "vokra_core/geometry/model_data_view.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// Sorts ascending (only when out of order) and removes repeated values.
void SortAndRemoveDuplicates(DynamicArray<int32_t>& values);

}  // namespace vokra

namespace vokra::model {

void AutoCorrect(ModelData& model, Error& error);
void Validate(const ModelDataView& model, Error& error);

// Node count, segment lengths and tangent reversals of a polyline whose segment i joins node i
// to node (i + 1) mod N.
void ValidatePolylineGeometry(Span<const NdArray<float, 3>> nodes, bool closed, Error& error);
// One finite unit axis per segment, orthogonal to it.
void ValidatePolylineElementFrameAxes(Span<const NdArray<float, 3>> axes, Span<const NdArray<float, 3>> nodes,
                                      bool closed, Error& error);

}  // namespace vokra::model
