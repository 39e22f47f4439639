#pragma once

// The soft-material records: the material models, how their Hessians are made positive
// semi-definite, one scalar parameter set for a whole body, and the per-element parameters a
// model file stores, with the view that validation reads them through.

#include <cstdint>

#include "vazoreva/attributes.h"
#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/vector_reflection.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/span.h"

namespace vokra {

enum class SoftMaterialType : int32_t {
    NeoHookean = 0,
    StVenantKirchhoff = 1,
    LinearElastic = 2,
    ActiveNeoHookean = 3,
    ActiveShapeTargetingArap = 4,
    Arap = 5,
};

enum class MaterialPsdStrategy : int32_t {
    MaterialDefault = 0,
    None = 1,
    Projection = 2,
    Fast = 3,
    AbsEigenProjection = 4,
    PerTermProjection = 5,
};

// One parameter set for a whole body. Only the group of the selected type means anything.
// Moduli and stiffnesses in Pa.
struct SoftMaterialParams {
    struct NeoHookean {
        float youngsModulus = 0.0f;
        float poissonRatio = 0.0f;
        MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
    };
    struct StVenantKirchhoff {
        float youngsModulus = 0.0f;
        float poissonRatio = 0.0f;
        MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
    };
    struct LinearElastic {
        float youngsModulus = 0.0f;
        float poissonRatio = 0.0f;
    };
    struct ActiveNeoHookean {
        NeoHookean neoHookean;
        float anisoAlpha = 0.0f;
        float anisoLength = 0.0f;
        // Held for the simulation that shares this layout; validation never reads them.
        NdArray<uint32_t, 3> reserved = {0, 0, 0};
        MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
    };
    struct ActiveShapeTargetingArap {
        float arapStiffness = 0.0f;
        NdArray<float, 6> shapeTargetTensor = {0, 0, 0, 0, 0, 0};
        MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
    };
    struct Arap {
        float arapStiffness = 0.0f;
        MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
    };

    SoftMaterialType type = SoftMaterialType::NeoHookean;
    NeoHookean neoHookean;
    StVenantKirchhoff stVenantKirchhoff;
    LinearElastic linearElastic;
    ActiveNeoHookean activeNeoHookean;
    ActiveShapeTargetingArap activeShapeTargetingArap;
    Arap arap;
    float density = 0.0f;
    float massDampingCoefficient = 0.0f;
    float stiffnessDampingCoefficient = 0.0f;
};

struct PerElementSoftMaterialDataView;

// One material model for the whole simulation mesh, its parameters per simulation element.
// An array is empty when the type does not use it, else one value per element (six for the
// shape-target tensor).
struct PerElementSoftMaterialData {
    SR_DeclareStaticTypeInfo()

    PerElementSoftMaterialData() = default;
    // Copies what the view shows into arrays of exactly its sizes on the default allocator.
    explicit PerElementSoftMaterialData(const PerElementSoftMaterialDataView& view);

    SoftMaterialType type = SoftMaterialType::NeoHookean;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
    DynamicArray<float> youngsModulus;
    DynamicArray<float> poissonRatio;
    DynamicArray<float> anisoAlpha;
    DynamicArray<float> anisoLength;
    DynamicArray<float> anisoTheta;
    DynamicArray<float> anisoPhi;
    DynamicArray<float> arapStiffness;
    DynamicArray<float> shapeTargetTensor;
};

// Borrows the arrays of the record it was made from; valid while they are left alone.
struct PerElementSoftMaterialDataView {
    PerElementSoftMaterialDataView() = default;
    explicit PerElementSoftMaterialDataView(const PerElementSoftMaterialData& data);

    SoftMaterialType type = SoftMaterialType::NeoHookean;
    MaterialPsdStrategy psdStrategy = MaterialPsdStrategy::MaterialDefault;
    Span<const float> youngsModulus;
    Span<const float> poissonRatio;
    Span<const float> anisoAlpha;
    Span<const float> anisoLength;
    Span<const float> anisoTheta;
    Span<const float> anisoPhi;
    Span<const float> arapStiffness;
    Span<const float> shapeTargetTensor;
};

}  // namespace vokra

// Files written before the stable variants were the default call them by their old names.
SR_BeginEnum(vokra::SoftMaterialType)
    SR_EnumItem(NeoHookean)
    SR_Attribute(VAzoreva::Attribute_PreviouslyKnownAs, std::vector<std::string>{"StableNeoHookean"})
    SR_EnumItem(StVenantKirchhoff)
    SR_EnumItem(LinearElastic)
    SR_EnumItem(ActiveNeoHookean)
    SR_Attribute(VAzoreva::Attribute_PreviouslyKnownAs, std::vector<std::string>{"ActiveStableNeoHookean"})
    SR_EnumItem(ActiveShapeTargetingArap)
    SR_EnumItem(Arap)
SR_EndEnum

SR_BeginEnum(vokra::MaterialPsdStrategy)
    SR_EnumItem(MaterialDefault)
    SR_EnumItem(None)
    SR_EnumItem(Projection)
    SR_EnumItem(Fast)
    SR_EnumItem(AbsEigenProjection)
    SR_EnumItem(PerTermProjection)
SR_EndEnum

SR_BeginClass(vokra::PerElementSoftMaterialData)
    SR_Field(type)
    SR_Field(psdStrategy)
    SR_Field(youngsModulus)
    SR_Attribute(VAzoreva::Attribute_Units, "Pa")
    SR_Field(poissonRatio)
    SR_Field(anisoAlpha)
    SR_Attribute(VAzoreva::Attribute_Units, "Pa")
    SR_Field(anisoLength)
    SR_Field(anisoTheta)
    SR_Attribute(VAzoreva::Attribute_Units, "rad")
    SR_Field(anisoPhi)
    SR_Attribute(VAzoreva::Attribute_Units, "rad")
    SR_Field(arapStiffness)
    SR_Attribute(VAzoreva::Attribute_Units, "Pa")
    SR_Field(shapeTargetTensor)
SR_EndClass
