#pragma once

// A grid of signed-distance samples as model files store it; the grid SDF collider is built
// from it and exports into it. Its reflection (and so its keys in the files) belongs to the model
// files: vokra_core/model/model_shapes_reflection.h.

#include <cstdint>
#include <optional>

#include "vazoreva/declare.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/quaternion.h"
#include "vokra_core/utils/span.h"

namespace vokra {

// dims[0]·dims[1]·dims[2] samples, sample (i, j, k) at (i·dims[1] + j)·dims[2] + k (z fastest),
// lying at bounds.min + (i, j, k) ⊙ (bounds.max − bounds.min) / (dims − 1). A grid point g
// maps into the model frame as translation + R(rotation)·(scale ⊙ g); absent parts are 1,
// the identity and zero.
struct GridSdfData {
    SR_DeclareStaticTypeInfo()

    NdArray<int32_t, 3> dims = {0, 0, 0};
    DynamicArray<float> values;  // negative inside the body
    Aabb bounds;
    Aabb negativeValueBounds;
    std::optional<NdArray<float, 3>> scale;
    std::optional<Quaternion> rotation;
    std::optional<NdArray<float, 3>> translation;
};

// Borrows the values of the record it was made from.
struct GridSdfDataView {
    GridSdfDataView() = default;
    explicit GridSdfDataView(const GridSdfData& data)
        : dims(data.dims),
          values(data.values),
          bounds(data.bounds),
          negativeValueBounds(data.negativeValueBounds),
          scale(data.scale),
          rotation(data.rotation),
          translation(data.translation) {}

    NdArray<int32_t, 3> dims = {0, 0, 0};
    Span<const float> values;
    Aabb bounds;
    Aabb negativeValueBounds;
    std::optional<NdArray<float, 3>> scale;
    std::optional<Quaternion> rotation;
    std::optional<NdArray<float, 3>> translation;
};

}  // namespace vokra
