#pragma once

// Views of a vokra::ModelData that validation and saving read instead of copying it: the same
// members under the same names, arrays as spans (counts in scalars), strings as string views.
// A view borrows the record's arrays and strings and is valid while the record lives and its
// arrays are neither resized, reassigned nor destroyed. The only storage a view owns is its
// list of blending views.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vokra_core/geometry/grid_sdf_data.h"
#include "vokra_core/geometry/shapes.h"
#include "vokra_core/model/model_data.h"
#include "vokra_core/model/soft_material.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

struct SkinningDataView {
    SkinningDataView() = default;
    explicit SkinningDataView(const SkinningData& data);

    int32_t weightsPerNode = 0;
    Span<const int32_t> indices;
    Span<const float> weights;
};

struct MeshDataView {
    MeshDataView() = default;
    explicit MeshDataView(const MeshData& data);

    int32_t nodesPerElement = 0;
    Span<const float> coordinates;
    Span<const int32_t> connectivity;
    std::optional<SkinningDataView> skinning;
};

struct BlendingDataView {
    BlendingDataView() = default;
    explicit BlendingDataView(const BlendingData& data);

    std::string_view sourceShape;
    Span<const int32_t> indices;
    Span<const float> weights;
};

struct ModelDataView {
    ModelDataView() = default;
    explicit ModelDataView(const ModelData& data);

    std::optional<MeshDataView> mesh;
    std::optional<MeshDataView> visualMesh;
    std::optional<DynamicArray<BlendingDataView>> blending;
    std::optional<Span<const int32_t>> constrainedNodes;
    std::optional<Span<const float>> elementFrameAxes;
    std::optional<Box> box;
    std::optional<Plane> plane;
    std::optional<Sphere> sphere;
    std::optional<GridSdfDataView> sdf;
    std::optional<PerElementSoftMaterialDataView> material;
    bool experimentalDataDetected = false;
};

}  // namespace vokra
