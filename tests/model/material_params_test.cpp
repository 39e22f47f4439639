/*
 * Checks the two overloads that validate soft material parameters: one takes a single parameter
 * set for a whole body, the other a view of per-element arrays with an element count. The tests
 * start from data that is valid for the chosen type, break one or two things, and compare the
 * exact error text and the logged warnings. Since an Error keeps its first failure, a case with
 * two faults shows which rule runs first. Errors and warnings are separate results: a call can
 * pass and still warn, or fail and warn as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/model_fixtures.h"
#include "support/log_capture.h"
#include "vokra_core/model/material_params_utils.h"

namespace vokra::test {
namespace {

// NaN makes every ordered comparison false, so a rule written as "fail when below the limit" would
// let it through. The NaN cases catch such a rule.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The tests compare these texts in full, so a change of wording in the validator has to be made
// here too.
const char* const kDensity = "Invalid material params: Density must be positive and finite.";
const char* const kMassDamping = "Invalid material params: massDampingCoefficient must be finite and non-negative.";
const char* const kStiffnessDamping =
    "Invalid material params: stiffnessDampingCoefficient must be finite and non-negative.";
const char* const kUnsupported = "Unsupported soft material type.";
const char* const kStrategy = "PSD strategy not supported for this material type.";
const char* const kYoungs = "Invalid material params: Young's modulus must be positive.";
const char* const kPoisson = "Invalid material params: Poisson ratio must be in (-1, 0.5).";
const char* const kAnisoAlpha = "Invalid material params: Aniso alpha must be finite and not negative.";
const char* const kAnisoLength = "Invalid material params: Aniso length must be finite and not negative.";
const char* const kArap = "Invalid material params: ARAP stiffness must be finite and greater than zero.";
const char* const kTensor = "Invalid material params: Shape target tensor must be finite.";
// The -0.2 is part of the compared text and has to match the Poisson ratio that the warning test
// sets. The newline at the end belongs to the message as well.
const char* const kFastWarning =
    "StVenantKirchhoff material with negative Poisson ratio (-0.2) and MaterialPsdStrategy::Fast: the Fast PSD "
    "projection does not guarantee a positive semi-definite Hessian in the auxetic regime. Consider using "
    "MaterialPsdStrategy::Projection or MaterialPsdStrategy::AbsEigenProjection instead.\n";

MaterialPsdStrategy Strategy(int value) { return static_cast<MaterialPsdStrategy>(value); }

// Valid for every type: each group holds usable values.
SoftMaterialParams ValidParams(SoftMaterialType type) {
    // Fields that are not set here, such as the damping coefficients and the strategies of the
    // ARAP groups, keep their defaults. The valid cases therefore also show that those defaults
    // pass.
    SoftMaterialParams p;
    p.type = type;
    p.neoHookean = {1e5f, 0.3f, MaterialPsdStrategy::Projection};
    p.stVenantKirchhoff = {1e5f, 0.3f, MaterialPsdStrategy::Projection};
    p.linearElastic = {1e5f, 0.3f};
    p.activeNeoHookean.neoHookean = {1e5f, 0.3f, MaterialPsdStrategy::Projection};
    p.activeNeoHookean.anisoAlpha = 10.0f;
    p.activeNeoHookean.anisoLength = 0.0f;
    p.activeShapeTargetingArap.arapStiffness = 1e4f;
    p.activeShapeTargetingArap.shapeTargetTensor = {1, 0, 0, 1, 0, 1};
    p.arap.arapStiffness = 1e4f;
    p.density = 1000.0f;
    return p;
}

// Keeps the order in which the messages were logged, so comparing the result with a list also
// checks the order of the warnings. Records of other channels are left out.
std::vector<std::string> Warnings(const LogCapture& sink) {
    std::vector<std::string> warnings;
    for (const LogRecord& record : sink.Records()) {
        if (record.channel == LogChannel::Warning) warnings.push_back(record.message);
    }
    return warnings;
}

TEST(SoftMaterialParams, ScalarRules) {
    using T = SoftMaterialType;
    // A case names the type, the change made to a valid set, and the one message expected
    // afterwards.
    struct Case {
        const char* name;
        T type;
        std::function<void(SoftMaterialParams&)> change;
        const char* message;  // "" passes
    };
    // Limits are tested from both sides: Poisson ratios of 0.5 and -1 fail while 0.4999 and
    // -0.9999 pass. The density 1e-45f rounds to the smallest subnormal float, which is still
    // above zero and so passes, whereas 0 fails. This breaks if the tests run with subnormals
    // treated as zero.
    const Case cases[] = {
        {"valid neo-Hookean", T::NeoHookean, [](auto&) {}, ""},
        {"density 0", T::NeoHookean, [](auto& p) { p.density = 0; }, kDensity},
        {"subnormal density", T::NeoHookean, [](auto& p) { p.density = 1e-45f; }, ""},
        {"density 1, mass damping -0", T::NeoHookean,
         [](auto& p) {
             p.density = 1;
             // Negative zero compares equal to zero, so it counts as non-negative. A check of the
             // sign bit instead of the value would wrongly reject it.
             p.massDampingCoefficient = -0.0f;
         },
         ""},
        {"mass damping below 0", T::NeoHookean, [](auto& p) { p.massDampingCoefficient = -1e-9f; }, kMassDamping},
        {"stiffness damping NaN", T::NeoHookean, [](auto& p) { p.stiffnessDampingCoefficient = kNaN; },
         kStiffnessDamping},
        {"type 6 comes before the density", T::NeoHookean,
         [](auto& p) {
             // Both the type and the density are wrong here, and only the first failure is kept,
             // so the expected message proves the order of the two rules.
             p.type = static_cast<T>(6);
             p.density = 0;
         },
         kUnsupported},
        {"negative type", T::NeoHookean, [](auto& p) { p.type = static_cast<T>(-1); }, kUnsupported},
        {"common rules come before the group", T::NeoHookean,
         [](auto& p) {
             // Infinity is positive, so this density is caught only by the demand that it be
             // finite.
             p.density = kInf;
             p.neoHookean.youngsModulus = 0;
         },
         kDensity},
        {"Poisson 0.5", T::NeoHookean, [](auto& p) { p.neoHookean.poissonRatio = 0.5f; }, kPoisson},
        {"Poisson 0.4999", T::NeoHookean, [](auto& p) { p.neoHookean.poissonRatio = 0.4999f; }, ""},
        {"Poisson -1", T::NeoHookean, [](auto& p) { p.neoHookean.poissonRatio = -1.0f; }, kPoisson},
        {"Poisson -0.9999", T::NeoHookean, [](auto& p) { p.neoHookean.poissonRatio = -0.9999f; }, ""},
        {"Young's modulus 0", T::NeoHookean, [](auto& p) { p.neoHookean.youngsModulus = 0; }, kYoungs},
        {"Young's modulus infinite", T::NeoHookean, [](auto& p) { p.neoHookean.youngsModulus = kInf; }, kYoungs},
        {"neo-Hookean PerTermProjection", T::NeoHookean,
         [](auto& p) {
             // The modulus is broken too, yet the strategy message is expected: within the group
             // the strategy is judged before the numbers.
             p.neoHookean.psdStrategy = MaterialPsdStrategy::PerTermProjection;
             p.neoHookean.youngsModulus = 0;
         },
         kStrategy},
        {"neo-Hookean Fast", T::NeoHookean, [](auto& p) { p.neoHookean.psdStrategy = MaterialPsdStrategy::Fast; },
         ""},
        {"only the selected group is read", T::NeoHookean, [](auto& p) { p.arap.arapStiffness = kNaN; }, ""},
        {"StVK Poisson NaN", T::StVenantKirchhoff, [](auto& p) { p.stVenantKirchhoff.poissonRatio = kNaN; },
         kPoisson},
        {"StVK strategy 7", T::StVenantKirchhoff, [](auto& p) { p.stVenantKirchhoff.psdStrategy = Strategy(7); },
         kStrategy},
        {"linear elastic Young's modulus -1", T::LinearElastic, [](auto& p) { p.linearElastic.youngsModulus = -1; },
         kYoungs},
        {"active own strategy Fast", T::ActiveNeoHookean,
         [](auto& p) { p.activeNeoHookean.psdStrategy = MaterialPsdStrategy::Fast; }, kStrategy},
        {"active nested strategy 5", T::ActiveNeoHookean,
         [](auto& p) { p.activeNeoHookean.neoHookean.psdStrategy = MaterialPsdStrategy::PerTermProjection; },
         kStrategy},
        {"active nested Fast", T::ActiveNeoHookean,
         [](auto& p) { p.activeNeoHookean.neoHookean.psdStrategy = MaterialPsdStrategy::Fast; }, ""},
        {"active nested Poisson", T::ActiveNeoHookean,
         [](auto& p) { p.activeNeoHookean.neoHookean.poissonRatio = 0.6f; }, kPoisson},
        {"aniso alpha below 0", T::ActiveNeoHookean, [](auto& p) { p.activeNeoHookean.anisoAlpha = -1; },
         kAnisoAlpha},
        {"aniso length NaN", T::ActiveNeoHookean, [](auto& p) { p.activeNeoHookean.anisoLength = kNaN; },
         kAnisoLength},
        {"shape targeting PerTermProjection", T::ActiveShapeTargetingArap,
         [](auto& p) { p.activeShapeTargetingArap.psdStrategy = MaterialPsdStrategy::PerTermProjection; }, ""},
        {"shape targeting Fast", T::ActiveShapeTargetingArap,
         [](auto& p) { p.activeShapeTargetingArap.psdStrategy = MaterialPsdStrategy::Fast; }, kStrategy},
        {"shape targeting stiffness 0", T::ActiveShapeTargetingArap,
         [](auto& p) { p.activeShapeTargetingArap.arapStiffness = 0; }, kArap},
        {"shape target tensor infinite", T::ActiveShapeTargetingArap,
         [](auto& p) { p.activeShapeTargetingArap.shapeTargetTensor[5] = -kInf; }, kTensor},
        {"ARAP PerTermProjection", T::Arap,
         [](auto& p) { p.arap.psdStrategy = MaterialPsdStrategy::PerTermProjection; }, kStrategy},
        {"ARAP stiffness NaN", T::Arap, [](auto& p) { p.arap.arapStiffness = kNaN; }, kArap},
        {"valid ARAP", T::Arap, [](auto&) {}, ""},
    };
    for (const Case& c : cases) {
        // Every case gets a new valid set, so a change cannot leak into the next case.
        SoftMaterialParams params = ValidParams(c.type);
        c.change(params);
        // The Error must be new for each case as well. A failure left from an earlier case would
        // be kept and would hide the result of this one.
        Error error;
        ValidateSoftMaterialParams(params, error);
        // A passing case expects the empty string, so MessageOf has to give "" and not null when
        // there is no failure. The case name is printed because all cases share this line.
        EXPECT_STREQ(MessageOf(error), c.message) << c.name;
    }
}

// The warning depends on the strategy and the sign of the Poisson ratio together. Projection with
// the same ratio stays silent, and a bad Young's modulus gives an error without suppressing the
// warning.
TEST(SoftMaterialParams, FastStrategyWithNegativePoissonRatioWarns) {
    struct Case {
        MaterialPsdStrategy strategy;
        float youngsModulus;
        const char* message;
        size_t warnings;
    };
    const Case cases[] = {
        {MaterialPsdStrategy::Fast, 1e5f, "", 1},
        {MaterialPsdStrategy::Projection, 1e5f, "", 0},
        {MaterialPsdStrategy::Fast, 0.0f, kYoungs, 1},  // warned whatever the rules found
    };
    for (const Case& c : cases) {
        SoftMaterialParams params = ValidParams(SoftMaterialType::StVenantKirchhoff);
        // Replaces the whole group in the order modulus, ratio, strategy. The ratio of -0.2 is
        // inside the permitted range, so it causes the warning but no error.
        params.stVenantKirchhoff = {c.youngsModulus, -0.2f, c.strategy};
        // Each case has its own sink, created before the call, so the count covers the records of
        // this case alone.
        LogCapture sink;
        Error error;
        ValidateSoftMaterialParams(params, error);
        EXPECT_STREQ(MessageOf(error), c.message);
        const std::vector<std::string> warnings = Warnings(sink);
        // This has to be an ASSERT: with no warning the access to the first element below would be
        // out of bounds. A failure here also skips the remaining cases.
        ASSERT_EQ(warnings.size(), c.warnings);
        if (c.warnings == 1) {
            EXPECT_EQ(warnings[0], kFastWarning);
        }
    }
}

TEST(SoftMaterialParams, FailureHeldBeforeIsKept) {
    Error error;
    error.SetFirstError("earlier", "file", 1);
    SoftMaterialParams params = ValidParams(SoftMaterialType::StVenantKirchhoff);
    // These values would log the Fast warning if the group were examined, as the test above shows.
    // That makes the empty log below evidence that the validator stopped early.
    params.stVenantKirchhoff = {1e5f, -0.2f, MaterialPsdStrategy::Fast};
    LogCapture sink;
    ValidateSoftMaterialParams(params, error);
    EXPECT_STREQ(MessageOf(error), "earlier");
    EXPECT_TRUE(sink.Records().empty());  // the group is not checked at all
}

// ---- Per-element data ----

const char* const kYoungsArray =
    "Invalid material: youngs modulus array size must match the number of elements. Each value must be finite and "
    "greater than zero.";
// One text covers both a wrong length and a bad value, so a case that expects it does not tell the
// two apart by message. The case has to break just one of them.
const char* const kPoissonArray =
    "Invalid material: Poisson ratio array size must match the number of elements. Each value must be in the range "
    "(-1, 0.5).";
const char* const kAlphaArray =
    "Invalid material: Aniso alpha array size must match the number of elements. Each value must also be finite and "
    "not negative.";
const char* const kLengthArray =
    "Invalid material: Aniso length array size must match the number of elements. Each value must also be finite "
    "and not negative.";
const char* const kThetaArray =
    "Invalid material: Aniso theta array must match the number of elements. Each value must also be finite.";
const char* const kPhiArray =
    "Invalid material: Aniso phi array must match the number of elements. Each value must also be finite.";
const char* const kArapArray =
    "Invalid material: ARAP stiffness array must match the number of elements. Each value must also be finite and "
    "greater than zero.";
// The tensor differs from the other arrays: a wrong count and a non-finite value have separate
// messages.
const char* const kTensorCount = "Invalid material: Shape target tensor array should have 6 values per element.";
const char* const kTensorFinite = "Invalid material: Shape target tensor array contains non-finite values.";
// The texts from here on are warnings, not errors. They are expected in the log while the call may
// still pass, and their final newline is compared too.
const char* const kUnusedYoungs =
    "Material data has unused youngs modulus parameters. Did you mean to select a different material type?\n";
const char* const kUnusedPoisson =
    "Material data has unused poisson ratio parameters. Did you mean to select a different material type?\n";
const char* const kUnusedAniso =
    "Material data has unused anisotropic parameters. Did you mean to select a different material type?\n";
const char* const kUnusedArap =
    "Material data has unused ARAP stiffness values. Did you mean to select a different material type?\n";
const char* const kUnusedTensor =
    "Material data has unused shape target tensor values. Did you mean to select a different material type?\n";

// Serves both as the length of the valid arrays and as the element count passed to the validator,
// so the two agree unless a case changes an array.
constexpr int32_t kElements = 10;

// The length is a free argument, so cases can also build arrays that do not fit the element count,
// such as one value for ten elements.
DynamicArray<float> Filled(size_t count, float value) {
    DynamicArray<float> values;
    values.resize(count);
    std::fill(values.begin(), values.end(), value);
    return values;
}

// The arrays each type requires, for ten elements.
PerElementSoftMaterialData ValidData(SoftMaterialType type, MaterialPsdStrategy strategy) {
    PerElementSoftMaterialData data;
    data.type = type;
    data.psdStrategy = strategy;
    using T = SoftMaterialType;
    // Only the arrays that the type uses are filled. An extra one would log an unused-data warning
    // and break the cases that expect none.
    if (type == T::ActiveShapeTargetingArap || type == T::Arap) {
        data.arapStiffness = Filled(kElements, 1e4f);
    } else {
        data.youngsModulus = Filled(kElements, 1e5f);
        data.poissonRatio = Filled(kElements, 0.3f);
    }
    if (type == T::ActiveNeoHookean) {
        // Alpha sits on its lower limit of 0 and theta is negative. The valid active case thus
        // shows that zero is accepted for alpha and that angles may have either sign.
        data.anisoAlpha = Filled(kElements, 0.0f);
        data.anisoLength = Filled(kElements, 1.0f);
        data.anisoTheta = Filled(kElements, -3.0f);
        data.anisoPhi = Filled(kElements, 3.0f);
    }
    // Six values for each of ten elements make 60, with 59 as the last index. Removing one leaves
    // 59 values and breaks the count, while a NaN at index 59 checks that the scan reaches the
    // end.
    if (type == T::ActiveShapeTargetingArap) data.shapeTargetTensor = Filled(6 * kElements, 1.0f);
    return data;
}

TEST(PerElementSoftMaterial, Rules) {
    using T = SoftMaterialType;
    using S = MaterialPsdStrategy;
    // The warnings list is exact: it names each expected text in the order of logging, and an
    // empty list means that nothing may be warned about.
    struct Case {
        const char* name;
        T type;
        S strategy;
        std::function<void(PerElementSoftMaterialData&)> change;
        const char* message;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"valid neo-Hookean", T::NeoHookean, S::MaterialDefault, [](auto&) {}, "", {}},
        {"9 Young's moduli for 10 elements", T::NeoHookean, S::Projection,
         [](auto& d) { d.youngsModulus.pop_back(); }, kYoungsArray, {}},
        {"a Young's modulus of 0", T::NeoHookean, S::Projection, [](auto& d) { d.youngsModulus[4] = 0; },
         kYoungsArray, {}},
        {"a Poisson ratio of -1", T::StVenantKirchhoff, S::Fast, [](auto& d) { d.poissonRatio[9] = -1; },
         kPoissonArray, {}},
        {"Poisson ratio rule after the Young's modulus rule", T::NeoHookean, S::Projection,
         [](auto& d) {
             // Both arrays are wrong, one by value and one by length. The modulus message wins, so
             // its rule comes first even though the Poisson fault is a missing array.
             d.youngsModulus[0] = kNaN;
             d.poissonRatio.clear();
         },
         kYoungsArray, {}},
        {"neo-Hookean PerTermProjection", T::NeoHookean, S::PerTermProjection, [](auto&) {}, kStrategy, {}},
        {"negative strategy", T::StVenantKirchhoff, static_cast<S>(-1), [](auto&) {}, kStrategy, {}},
        {"linear elastic takes any strategy", T::LinearElastic, static_cast<S>(99), [](auto&) {}, "", {}},
        {"type 6", static_cast<T>(6), S::MaterialDefault, [](auto&) {}, kUnsupported, {}},
        {"active Fast", T::ActiveNeoHookean, S::Fast, [](auto&) {}, kStrategy, {}},
        {"active valid", T::ActiveNeoHookean, S::AbsEigenProjection, [](auto&) {}, "", {}},
        {"active negative alpha", T::ActiveNeoHookean, S::None, [](auto& d) { d.anisoAlpha[0] = -1; }, kAlphaArray,
         {}},
        {"active length missing", T::ActiveNeoHookean, S::None, [](auto& d) { d.anisoLength.clear(); },
         kLengthArray, {}},
        {"active theta infinite", T::ActiveNeoHookean, S::None, [](auto& d) { d.anisoTheta[3] = kInf; },
         kThetaArray, {}},
        {"active phi one short", T::ActiveNeoHookean, S::None, [](auto& d) { d.anisoPhi.pop_back(); }, kPhiArray,
         {}},
        {"shape targeting PerTermProjection", T::ActiveShapeTargetingArap, S::PerTermProjection, [](auto&) {}, "",
         {}},
        {"shape targeting 59 tensor values", T::ActiveShapeTargetingArap, S::Projection,
         [](auto& d) { d.shapeTargetTensor.pop_back(); }, kTensorCount, {}},
        {"shape targeting tensor NaN", T::ActiveShapeTargetingArap, S::Projection,
         [](auto& d) { d.shapeTargetTensor[59] = kNaN; }, kTensorFinite, {}},
        {"ARAP stiffness 0", T::Arap, S::Projection, [](auto& d) { d.arapStiffness[2] = 0; }, kArapArray, {}},
        {"ARAP with unused Young's moduli", T::Arap, S::Projection,
         [](auto& d) { d.youngsModulus = Filled(kElements, 1e5f); }, "", {kUnusedYoungs}},
        {"ARAP with unused elastic arrays", T::Arap, S::None,
         [](auto& d) {
             // One value does not fit ten elements, yet the result is a warning and no length
             // error. For an array that the type does not use, having any values is what counts.
             d.youngsModulus = Filled(1, 1);
             d.poissonRatio = Filled(1, 1);
         },
         "", {kUnusedYoungs, kUnusedPoisson}},
        {"unused arrays warn but do not fail", T::NeoHookean, S::Projection,
         [](auto& d) {
             // Four arrays are filled but three warnings are expected, because alpha and phi share
             // the anisotropic one. The NaN and the stiffness of -1 would fail for a type that
             // reads them, so passing shows that unused values are not checked.
             d.anisoAlpha = Filled(1, kNaN);
             d.anisoPhi = Filled(3, 0);
             d.arapStiffness = Filled(1, -1);
             d.shapeTargetTensor = Filled(6, 0);
         },
         "", {kUnusedAniso, kUnusedArap, kUnusedTensor}},
        {"every rule runs after a failure", T::NeoHookean, S::Projection,
         [](auto& d) {
             // The missing moduli fail the call, and the unused stiffness is still reported. A
             // failure found during the call does not end it, unlike one that the Error held
             // beforehand.
             d.youngsModulus.clear();
             d.arapStiffness = Filled(1, 1);
         },
         kYoungsArray, {kUnusedArap}},
    };
    for (const Case& c : cases) {
        const PerElementSoftMaterialData base = ValidData(c.type, c.strategy);
        PerElementSoftMaterialData data = base;
        // The change comes before the view is built, because a view refers to the arrays through
        // spans and a change may resize or replace them.
        c.change(data);
        LogCapture sink;
        Error error;
        ValidateSoftMaterialParams(PerElementSoftMaterialDataView(data), kElements, error);
        EXPECT_STREQ(MessageOf(error), c.message) << c.name;
        // Compares number, texts and order at once.
        EXPECT_EQ(Warnings(sink), c.warnings) << c.name;
    }
}

// An empty array has the right length when there are no elements, so the size rules must compare
// with the count and not demand a value.
TEST(PerElementSoftMaterial, NoElementsAndNoValuesPass) {
    const PerElementSoftMaterialData data;
    Error error;
    ValidateSoftMaterialParams(PerElementSoftMaterialDataView(data), 0, error);
    EXPECT_TRUE(error.IsOK());
}

TEST(PerElementSoftMaterial, WarningsNeedTheWarningChannel) {
    PerElementSoftMaterialData data = ValidData(SoftMaterialType::Arap, MaterialPsdStrategy::None);
    // Gives the ARAP type an array it does not use, which normally logs a warning. Without it the
    // log would be empty whether or not the channel was switched off.
    data.youngsModulus = Filled(1, 1);
    LogCapture sink;
    SetLogChannelEnabled(LogChannel::Warning, false);
    Error error;
    ValidateSoftMaterialParams(PerElementSoftMaterialDataView(data), kElements, error);
    // No object restores the channel when the scope ends, so it is switched back on by hand for
    // the tests that follow. Nothing between the two switches may return early.
    SetLogChannelEnabled(LogChannel::Warning, true);
    EXPECT_TRUE(error.IsOK());
    // The sink must hold no record of any channel, so the warning may not turn up elsewhere
    // either.
    EXPECT_TRUE(sink.Records().empty());
}

// A length is compared in full: one whose low 32 bits equal the element count is not one value
// per element, and the values past the real array are never read.
TEST(PerElementSoftMaterial, LengthIsNotTruncatedTo32Bits) {
    const float values[kElements] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    PerElementSoftMaterialDataView view;
    view.type = SoftMaterialType::Arap;
    // The span claims 4294967306 values over an array of ten. Cut to 32 bits that length is 10,
    // and since all ten values are valid, a truncating check would pass without notice. The length
    // has to be rejected before a loop over the span begins, or the read runs past the array.
    view.arapStiffness = Span<const float>(values, (uint64_t{1} << 32) + kElements);
    Error error;
    ValidateSoftMaterialParams(view, kElements, error);
    EXPECT_STREQ(MessageOf(error), kArapArray);
}

TEST(PerElementSoftMaterial, FailureHeldBeforeStopsTheArrayRules) {
    PerElementSoftMaterialData data = ValidData(SoftMaterialType::Arap, MaterialPsdStrategy::None);
    // The same unused array logs a warning in the cases above. Here the Error already holds a
    // failure on entry, so the log stays empty and the earlier message remains.
    data.youngsModulus = Filled(1, 1);
    LogCapture sink;
    Error error;
    error.SetFirstError("earlier", "file", 1);
    ValidateSoftMaterialParams(PerElementSoftMaterialDataView(data), kElements, error);
    EXPECT_STREQ(MessageOf(error), "earlier");
    EXPECT_TRUE(sink.Records().empty());
}

}  // namespace
}  // namespace vokra::test
