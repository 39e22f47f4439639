/*
 * Decides whether soft material settings are acceptable, given either as one scalar record or as
 * per-element arrays, and reports failures through an Error. Both public overloads work in two
 * stages: they first test the type and the other settings that do not depend on a type-specific
 * group or array, return if the error is set, and then go on to the type's own data. The scalar
 * overload switches to the checks of the one group in use, while the array overload runs four
 * array checks and lets each decide whether the type uses its arrays. The inputs are never
 * changed. Unused arrays and one doubtful strategy choice only lead to log warnings.
 */
#include "vokra_core/model/material_params_utils.h"

#include <algorithm>
#include <cmath>

namespace vokra {

namespace {

// Together with the __LINE__ that each check passes along, this gives the location stored with an
// error.
constexpr const char* kSourcePath = __FILE__;
constexpr const char* kStrategyNotSupported = "PSD strategy not supported for this material type.";
constexpr const char* kUnsupportedType = "Unsupported soft material type.";

// The result is unsigned, so a negative raw value becomes a very large one and the single upper
// bound in the callers rejects it too: -1 turns into 4294967295, which is above 4.
uint32_t StrategyValue(MaterialPsdStrategy strategy) { return static_cast<uint32_t>(strategy); }
uint32_t TypeValue(SoftMaterialType type) { return static_cast<uint32_t>(type); }

bool IsPositiveFinite(float value) { return std::isfinite(value) && value > 0.0f; }
// Zero passes, and so does negative zero, because -0.0f < 0.0f is false. NaN would get through the
// second test as well, so it is the isfinite test that rejects it.
bool IsFiniteNonNegative(float value) { return std::isfinite(value) && !(value < 0.0f); }
// Both ends are excluded because the usual conversion to Lamé parameters divides by (1 + nu)(1 - 2
// nu), which is zero at -1 and at 0.5.
bool IsPoissonInRange(float value) { return std::isfinite(value) && value > -1.0f && value < 0.5f; }

// A failed check does not stop the caller: the checks after it still run, so none of them may rely
// on an earlier one having passed. The line is a parameter because __LINE__ written in here would
// point at this function instead of at the check that failed.
void Require(bool ok, const char* message, int line, Error& error) {
    if (!ok) error.SetFirstError(message, kSourcePath, line);
}

// ---- Scalar record ----

void CheckElasticModuli(float youngsModulus, float poissonRatio, Error& error) {
    Require(IsPositiveFinite(youngsModulus), "Invalid material params: Young's modulus must be positive.", __LINE__,
            error);
    Require(IsPoissonInRange(poissonRatio), "Invalid material params: Poisson ratio must be in (-1, 0.5).", __LINE__,
            error);
}

void CheckArapStiffness(float stiffness, Error& error) {
    Require(IsPositiveFinite(stiffness),
            "Invalid material params: ARAP stiffness must be finite and greater than zero.", __LINE__, error);
}

void CheckNeoHookean(const SoftMaterialParams::NeoHookean& group, Error& error) {
    Require(StrategyValue(group.psdStrategy) <= 4, kStrategyNotSupported, __LINE__, error);
    CheckElasticModuli(group.youngsModulus, group.poissonRatio, error);
}

void CheckStVenantKirchhoff(const SoftMaterialParams::StVenantKirchhoff& group, Error& error) {
    Require(StrategyValue(group.psdStrategy) <= 4, kStrategyNotSupported, __LINE__, error);
    CheckElasticModuli(group.youngsModulus, group.poissonRatio, error);
    // Fast is a legal strategy for this material, so the combination is logged and not refused: a
    // ratio of -0.2 with Fast passes validation. A NaN ratio compares false here and adds no
    // warning to the failure found above.
    if (group.poissonRatio < 0.0f && group.psdStrategy == MaterialPsdStrategy::Fast) {
        VOKRA_LOG_WARNING(
            "StVenantKirchhoff material with negative Poisson ratio (%.4g) and MaterialPsdStrategy::Fast: the Fast "
            "PSD projection does not guarantee a positive semi-definite Hessian in the auxetic regime. Consider "
            "using MaterialPsdStrategy::Projection or MaterialPsdStrategy::AbsEigenProjection instead.",
            static_cast<double>(group.poissonRatio));
    }
}

void CheckActiveNeoHookean(const SoftMaterialParams::ActiveNeoHookean& group, Error& error) {
    // The group holds two strategies under different rules: the nested Neo-Hookean one may be
    // Fast, the group's own one below may not.
    Require(StrategyValue(group.neoHookean.psdStrategy) <= 4, kStrategyNotSupported, __LINE__, error);
    Require(StrategyValue(group.psdStrategy) <= 4 && group.psdStrategy != MaterialPsdStrategy::Fast,
            kStrategyNotSupported, __LINE__, error);
    CheckElasticModuli(group.neoHookean.youngsModulus, group.neoHookean.poissonRatio, error);
    Require(IsFiniteNonNegative(group.anisoAlpha),
            "Invalid material params: Aniso alpha must be finite and not negative.", __LINE__, error);
    Require(IsFiniteNonNegative(group.anisoLength),
            "Invalid material params: Aniso length must be finite and not negative.", __LINE__, error);
}

void CheckActiveShapeTargetingArap(const SoftMaterialParams::ActiveShapeTargetingArap& group, Error& error) {
    // The upper bound is 5 here, one more than in the other scalar strategy checks.
    Require(StrategyValue(group.psdStrategy) <= 5 && group.psdStrategy != MaterialPsdStrategy::Fast,
            kStrategyNotSupported, __LINE__, error);
    CheckArapStiffness(group.arapStiffness, error);
    // Tensor entries may be zero or negative; only infinities and NaN are refused.
    const bool finite = std::all_of(group.shapeTargetTensor.begin(), group.shapeTargetTensor.end(),
                                    [](float value) { return std::isfinite(value); });
    Require(finite, "Invalid material params: Shape target tensor must be finite.", __LINE__, error);
}

void CheckArap(const SoftMaterialParams::Arap& group, Error& error) {
    Require(StrategyValue(group.psdStrategy) <= 4 && group.psdStrategy != MaterialPsdStrategy::Fast,
            kStrategyNotSupported, __LINE__, error);
    CheckArapStiffness(group.arapStiffness, error);
}

// ---- Per-element data ----

bool StrategyAccepted(SoftMaterialType type, MaterialPsdStrategy strategy) {
    const uint32_t value = StrategyValue(strategy);
    const bool notFast = strategy != MaterialPsdStrategy::Fast;
    switch (type) {
        case SoftMaterialType::NeoHookean:
        case SoftMaterialType::StVenantKirchhoff: return value <= 4;
        case SoftMaterialType::LinearElastic: return true;
        case SoftMaterialType::ActiveNeoHookean:
        case SoftMaterialType::Arap: return value <= 4 && notFast;
        case SoftMaterialType::ActiveShapeTargetingArap: return value <= 5 && notFast;
    }
    // Reached only when the type matches no case, which can happen because an enum variable can
    // hold a value without an enumerator.
    return false;
}

// The count is compared in full: a 64-bit length whose low 32 bits happen to equal the count
// is not one value per element.
bool HasCount(Span<const float> values, int64_t count) {
    // The sign test has to come first: a count of -1 cast to 64 unsigned bits would be 2^64 - 1, a
    // length like any other to the comparison. A count of 0 is met by an empty array.
    return count >= 0 && values.size == static_cast<uint64_t>(count);
}

// Like the three scans below, this is true for an empty array and so says nothing about missing
// data. The callers test HasCount first, which also spares them a scan of an array of the wrong
// length.
bool AllFinite(Span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

bool AllPositiveFinite(Span<const float> values) {
    return std::all_of(values.begin(), values.end(), IsPositiveFinite);
}

bool AllFiniteNonNegative(Span<const float> values) {
    return std::all_of(values.begin(), values.end(), IsFiniteNonNegative);
}

bool AllPoissonInRange(Span<const float> values) {
    return std::all_of(values.begin(), values.end(), IsPoissonInRange);
}

// Defined by exclusion, with UsesArapStiffness as its exact opposite, so a type needs either
// elastic moduli or an ARAP stiffness and never both. A newly added type counts as elastic until
// it is listed here.
bool UsesElasticModuli(SoftMaterialType type) {
    return type != SoftMaterialType::ActiveShapeTargetingArap && type != SoftMaterialType::Arap;
}

bool UsesArapStiffness(SoftMaterialType type) { return !UsesElasticModuli(type); }

void CheckElasticArrays(const PerElementSoftMaterialDataView& data, int32_t count, Error& error) {
    // Values the type has no use for are not an error. They are neither counted nor scanned, so
    // even NaN in them gets no more than the warning.
    if (!UsesElasticModuli(data.type)) {
        if (!data.youngsModulus.empty()) {
            VOKRA_LOG_WARNING(
                "Material data has unused youngs modulus parameters. Did you mean to select a different material "
                "type?");
        }
        if (!data.poissonRatio.empty()) {
            VOKRA_LOG_WARNING(
                "Material data has unused poisson ratio parameters. Did you mean to select a different material "
                "type?");
        }
        return;
    }
    // Length and values share one message, so the error does not tell which of the two was wrong.
    Require(HasCount(data.youngsModulus, count) && AllPositiveFinite(data.youngsModulus),
            "Invalid material: youngs modulus array size must match the number of elements. Each value must be "
            "finite and greater than zero.",
            __LINE__, error);
    Require(HasCount(data.poissonRatio, count) && AllPoissonInRange(data.poissonRatio),
            "Invalid material: Poisson ratio array size must match the number of elements. Each value must be in "
            "the range (-1, 0.5).",
            __LINE__, error);
}

void CheckAnisotropyArrays(const PerElementSoftMaterialDataView& data, int32_t count, Error& error) {
    if (data.type != SoftMaterialType::ActiveNeoHookean) {
        // One warning covers all four arrays, however many of them are filled.
        if (!data.anisoAlpha.empty() || !data.anisoLength.empty() || !data.anisoTheta.empty() ||
            !data.anisoPhi.empty()) {
            VOKRA_LOG_WARNING(
                "Material data has unused anisotropic parameters. Did you mean to select a different material type?");
        }
        return;
    }
    Require(HasCount(data.anisoAlpha, count) && AllFiniteNonNegative(data.anisoAlpha),
            "Invalid material: Aniso alpha array size must match the number of elements. Each value must also be "
            "finite and not negative.",
            __LINE__, error);
    Require(HasCount(data.anisoLength, count) && AllFiniteNonNegative(data.anisoLength),
            "Invalid material: Aniso length array size must match the number of elements. Each value must also be "
            "finite and not negative.",
            __LINE__, error);
    // Unlike alpha and length, theta and phi may be negative.
    Require(HasCount(data.anisoTheta, count) && AllFinite(data.anisoTheta),
            "Invalid material: Aniso theta array must match the number of elements. Each value must also be finite.",
            __LINE__, error);
    Require(HasCount(data.anisoPhi, count) && AllFinite(data.anisoPhi),
            "Invalid material: Aniso phi array must match the number of elements. Each value must also be finite.",
            __LINE__, error);
}

void CheckArapArrays(const PerElementSoftMaterialDataView& data, int32_t count, Error& error) {
    if (!UsesArapStiffness(data.type)) {
        if (!data.arapStiffness.empty()) {
            VOKRA_LOG_WARNING(
                "Material data has unused ARAP stiffness values. Did you mean to select a different material type?");
        }
        return;
    }
    // The stiffness is required for both ARAP types, including the one that also needs a shape
    // target tensor.
    Require(HasCount(data.arapStiffness, count) && AllPositiveFinite(data.arapStiffness),
            "Invalid material: ARAP stiffness array must match the number of elements. Each value must also be "
            "finite and greater than zero.",
            __LINE__, error);
}

void CheckShapeTargetArrays(const PerElementSoftMaterialDataView& data, int32_t count, Error& error) {
    if (data.type != SoftMaterialType::ActiveShapeTargetingArap) {
        if (!data.shapeTargetTensor.empty()) {
            VOKRA_LOG_WARNING(
                "Material data has unused shape target tensor values. Did you mean to select a different material "
                "type?");
        }
        return;
    }
    // The product is formed in 64 bits because 6 * count can exceed the int32_t range: 400000000
    // elements need 2400000000 values, above the limit of 2147483647. For 10 elements the array
    // must hold exactly 60 values.
    if (!HasCount(data.shapeTargetTensor, int64_t{6} * count)) {
        error.SetFirstError("Invalid material: Shape target tensor array should have 6 values per element.",
                            kSourcePath, __LINE__);
        return;
    }
    Require(AllFinite(data.shapeTargetTensor),
            "Invalid material: Shape target tensor array contains non-finite values.", __LINE__, error);
}

}  // namespace

void ValidateSoftMaterialParams(const SoftMaterialParams& params, Error& error) {
    // This is what refuses an unknown type: the switch below has no default and would pass over it
    // silently.
    Require(TypeValue(params.type) <= 5, kUnsupportedType, __LINE__, error);
    Require(IsPositiveFinite(params.density), "Invalid material params: Density must be positive and finite.",
            __LINE__, error);
    Require(IsFiniteNonNegative(params.massDampingCoefficient),
            "Invalid material params: massDampingCoefficient must be finite and non-negative.", __LINE__, error);
    Require(IsFiniteNonNegative(params.stiffnessDampingCoefficient),
            "Invalid material params: stiffnessDampingCoefficient must be finite and non-negative.", __LINE__, error);
    // Also returns when the error was already set on entry, so the group checks and their warning
    // are skipped in that case.
    if (!error.IsOK()) return;
    switch (params.type) {
        case SoftMaterialType::NeoHookean: CheckNeoHookean(params.neoHookean, error); break;
        case SoftMaterialType::StVenantKirchhoff: CheckStVenantKirchhoff(params.stVenantKirchhoff, error); break;
        // The linear elastic group is checked for its moduli alone, with no strategy test.
        case SoftMaterialType::LinearElastic:
            CheckElasticModuli(params.linearElastic.youngsModulus, params.linearElastic.poissonRatio, error);
            break;
        case SoftMaterialType::ActiveNeoHookean: CheckActiveNeoHookean(params.activeNeoHookean, error); break;
        case SoftMaterialType::ActiveShapeTargetingArap:
            CheckActiveShapeTargetingArap(params.activeShapeTargetingArap, error);
            break;
        case SoftMaterialType::Arap: CheckArap(params.arap, error); break;
    }
}

void ValidateSoftMaterialParams(const PerElementSoftMaterialDataView& data, int32_t elementCount, Error& error) {
    // The type is tested before the strategy because StrategyAccepted is false for an unknown type
    // too, and the message would then blame the strategy.
    if (TypeValue(data.type) > 5) {
        error.SetFirstError(kUnsupportedType, kSourcePath, __LINE__);
    } else if (!StrategyAccepted(data.type, data.psdStrategy)) {
        error.SetFirstError(kStrategyNotSupported, kSourcePath, __LINE__);
    }
    if (!error.IsOK()) return;
    // All four run for every type, since the checks whose arrays the type does not use are the
    // ones that warn about leftover data. After a failure the remaining checks still run.
    CheckElasticArrays(data, elementCount, error);
    CheckAnisotropyArrays(data, elementCount, error);
    CheckArapArrays(data, elementCount, error);
    CheckShapeTargetArrays(data, elementCount, error);
}

}  // namespace vokra
