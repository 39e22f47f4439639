/*
 * Checks how a coordinate space is validated and how values are converted between two spaces. A
 * space is three axis directions packed into an integer, plus its units per metre. A converter
 * built from an input and an output space holds a rotation, a scale and whether handedness flips.
 * Points take both rotation and scale, vectors the rotation alone, and transforms are re-expressed
 * to act on converted points. A bad value count is returned as an Error, whereas building a
 * converter from an invalid space fails an assertion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/coordinate_space_axes_names.h"
#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/coordinate_space_converter.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

using vokra::CoordinateSpace;
using vokra::CoordinateSpaceAxes;
using vokra::CoordinateSpaceConverter;
using Vector3 = vokra::NdArray<float, 3>;
using Matrix3 = vokra::NdArray<float, 3, 3>;
using Matrix4 = vokra::NdArray<float, 4, 4>;

constexpr const char* kAxesMessage =
    "CoordinateSpaceAxes must map X, Y, and Z to three different orthogonal directions.";
constexpr const char* kUnitsMessage = "CoordinateSpace::unitsPerMeter must be finite and greater than zero.";
constexpr const char* kCountMessage = "Expected 3 values per input vector (XYZ).";

using vokra::test::kAxesNamesInOrder;

CoordinateSpaceAxes AxesNamed(const std::string& name) {
    return static_cast<CoordinateSpaceAxes>(vokra::test::AxesValueOfName(name));
}

CoordinateSpace Space(CoordinateSpaceAxes axes, double unitsPerMeter = 1.0) { return {axes, unitsPerMeter}; }

vokra::Error Validated(const CoordinateSpace& space) {
    vokra::Error error;
    space.Validate(error);
    return error;
}

TEST(CoordinateSpace, DefaultIsFluInMetres) {
    const CoordinateSpace space;
    EXPECT_EQ(space.axes, CoordinateSpaceAxes::FLU);
    // Each axis takes three bits, X in the lowest. F is 4, L is 1 and U is 2, so FLU is 4 + 1 * 8
    // + 2 * 64 = 140.
    EXPECT_EQ(static_cast<int>(space.axes), 140);
    EXPECT_EQ(space.unitsPerMeter, 1.0);
    EXPECT_EQ(sizeof(CoordinateSpace), 16u);
}

TEST(CoordinateSpace, ExactlyTheFortyEightNamedAxesValidate) {
    std::vector<int> valid;
    // Tries each 16-bit value, so a repeated direction, an unused code or a stray high bit would
    // show up as an extra entry. The 48 valid ones are six directions for X, times four left for
    // Y, times two for Z.
    for (int value = 0; value < 65536; ++value) {
        const vokra::Error error = Validated(Space(static_cast<CoordinateSpaceAxes>(value)));
        if (error.IsOK()) {
            valid.push_back(value);
        } else {
            EXPECT_STREQ(error.message, kAxesMessage) << value;
            EXPECT_STREQ(error.file, "vokra_core/src/utils/coordinate_space.cpp") << value;
        }
    }
    std::vector<int> named;
    for (const char* name : kAxesNamesInOrder) named.push_back(static_cast<int>(AxesNamed(name)));
    // The valid values were collected in ascending order, so only the named ones need sorting
    // before the lists are compared.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(valid, named);
    EXPECT_EQ(AxesNamed("RUF"), CoordinateSpaceAxes::RUF);
    EXPECT_EQ(AxesNamed("FUR"), CoordinateSpaceAxes::FUR);
    EXPECT_EQ(AxesNamed("BDL"), CoordinateSpaceAxes::BDL);
}

TEST(CoordinateSpace, InvalidAxesCases) {
    // In 273 | 512 the low part is a valid L, U, F (1 + 2 * 8 + 4 * 64), spoilt only by a bit
    // above the nine in use. The last case has U and F for Y and Z, but code 7, which is no
    // direction, for X.
    const int cases[] = {0 /* RRR */, 511, 273 | 512, 140 - 4 + 6 /* FLU with X code 6 */, 7 + 8 * 2 + 64 * 4};
    for (int value : cases) {
        EXPECT_STREQ(Validated(Space(static_cast<CoordinateSpaceAxes>(value))).message, kAxesMessage) << value;
    }
}

TEST(CoordinateSpace, UnitsPerMeterCases) {
    struct Case {
        double unitsPerMeter;
        bool ok;
    };
    // The smallest denormal is still greater than zero and passes, while -0.0 equals zero and
    // fails. NaN makes ordered comparisons false, so a validation that only rejected values <= 0
    // would let it through.
    const Case cases[] = {
        {1.0, true},
        {1000.0, true},
        {std::numeric_limits<double>::denorm_min(), true},
        {0.0, false},
        {-0.0, false},
        {-1.0, false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        const vokra::Error error = Validated(Space(CoordinateSpaceAxes::FLU, c.unitsPerMeter));
        EXPECT_EQ(error.IsOK(), c.ok) << c.unitsPerMeter;
        if (!c.ok) {
            EXPECT_STREQ(error.message, kUnitsMessage) << c.unitsPerMeter;
        }
    }
}

TEST(CoordinateSpace, FirstMessageWinsAndAnEarlierErrorIsKept) {
    // Both the axes and the units are invalid here, and the axes are the ones reported.
    EXPECT_STREQ(Validated(Space(static_cast<CoordinateSpaceAxes>(0), 0.0)).message, kAxesMessage);
    vokra::Error error;
    error.SetFirstError("earlier", "elsewhere", 1);
    Space(static_cast<CoordinateSpaceAxes>(0)).Validate(error);
    EXPECT_STREQ(error.message, "earlier");
}

TEST(CoordinateSpace, NamedDirectionsInOwnCoordinates) {
    struct Case {
        CoordinateSpaceAxes axes;
        Vector3 right, up, forward;
    };
    // The letters say where X, Y and Z point, so an opposite direction is a negated axis. In DBL,
    // X is down, Y back and Z left, which makes right -Z, up -X and forward -Y.
    const Case cases[] = {
        {CoordinateSpaceAxes::FLU, {0, -1, 0}, {0, 0, 1}, {1, 0, 0}},
        {CoordinateSpaceAxes::RUF, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {CoordinateSpaceAxes::RUB, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {CoordinateSpaceAxes::DBL, {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        const CoordinateSpace space = Space(c.axes);
        EXPECT_EQ(space.GetRight(), c.right) << static_cast<int>(c.axes);
        EXPECT_EQ(space.GetUp(), c.up) << static_cast<int>(c.axes);
        EXPECT_EQ(space.GetForward(), c.forward) << static_cast<int>(c.axes);
    }
}

std::vector<float> Flatten(std::initializer_list<Vector3> vectors) {
    std::vector<float> values;
    for (const Vector3& v : vectors) values.insert(values.end(), v.begin(), v.end());
    return values;
}

// The same span is input and output, so on success the values are overwritten. The points flag
// chooses the conversion that includes the scale.
vokra::Error ConvertInPlace(const CoordinateSpaceConverter& converter, std::vector<float>& values, bool points) {
    vokra::Error error;
    const vokra::Span<float> span(values.data(), values.size());
    if (points) {
        converter.TransformPointsToOutput(span, error);
    } else {
        converter.RotateVectorsToOutput(span, error);
    }
    return error;
}

// Takes the values by copy, so the caller's own stay unconverted and can be used again for
// comparison.
std::vector<float> Converted(const CoordinateSpaceConverter& converter, std::vector<float> values, bool points) {
    EXPECT_TRUE(ConvertInPlace(converter, values, points).IsOK());
    return values;
}

TEST(CoordinateSpaceConverter, FluToRubWorkedExample) {
    const CoordinateSpaceConverter converter(Space(CoordinateSpaceAxes::FLU), Space(CoordinateSpaceAxes::RUB));
    // Each row is an output axis written in input coordinates: right is minus left, up stays up,
    // back is minus forward. Both spaces are right-handed, hence no flip.
    EXPECT_EQ(converter.rotation, (Matrix3{0, -1, 0, 0, 0, 1, -1, 0, 0}));
    EXPECT_FALSE(converter.flipsHandedness);
    EXPECT_EQ(converter.scale, 1.0f);
    // 2 m forward, 0.5 m left and 1 m up.
    EXPECT_EQ(Converted(converter, {2, 0.5f, 1}, true), (std::vector<float>{-0.5f, 1, -2}));
    EXPECT_EQ(Converted(converter, {2, 0.5f, 1}, false), (std::vector<float>{-0.5f, 1, -2}));
}

TEST(CoordinateSpaceConverter, IdenticalSpacesConvertNothing) {
    // Equal units give a ratio of exactly 1, so the transform has to come back unchanged and is
    // compared without a tolerance.
    const CoordinateSpace space = Space(CoordinateSpaceAxes::DFL, 0.3048);
    const CoordinateSpaceConverter converter(space, space);
    EXPECT_EQ(converter.rotation, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(converter.scale, 1.0f);
    EXPECT_FALSE(converter.flipsHandedness);
    const Matrix4 transform = {0, -1, 0, 4, 1, 0, 0, 5, 0, 0, 1, 6, 0, 0, 0, 1};
    EXPECT_EQ(converter.TransformToOutput(transform), transform);
}

TEST(CoordinateSpaceConverter, UnitChangeScalesPointsButNotVectors) {
    const CoordinateSpaceConverter converter(Space(CoordinateSpaceAxes::FLU, 1.0),
                                             Space(CoordinateSpaceAxes::FLU, 1000.0));
    EXPECT_EQ(converter.scale, 1000.0f);
    // The corner entry stays 1 in both matrices; scaling it too would cancel the unit change for a
    // point with fourth coordinate 1.
    EXPECT_EQ(converter.toOutputMatrix, (Matrix4{1000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 1}));
    EXPECT_EQ(converter.toInputMatrix, (Matrix4{0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Converted(converter, {1, -2, 0.5f}, true), (std::vector<float>{1000, -2000, 500}));
    EXPECT_EQ(Converted(converter, {1, -2, 0.5f}, false), (std::vector<float>{1, -2, 0.5f}));
}

// Only Z changes sign between these spaces, which is a mirroring. In the converted transform the
// entries in row 2 or column 2, but not in both, are therefore negated: the 1 at (0, 2) becomes -1
// and the -1 at (2, 0) becomes 1. The translation is also scaled, so 1 forward becomes -100 along
// Z.
TEST(CoordinateSpaceConverter, RufToRubFlipsHandedness) {
    const CoordinateSpaceConverter converter(Space(CoordinateSpaceAxes::RUF, 1.0),
                                             Space(CoordinateSpaceAxes::RUB, 100.0));
    EXPECT_EQ(converter.rotation, (Matrix3{1, 0, 0, 0, 1, 0, 0, 0, -1}));
    EXPECT_TRUE(converter.flipsHandedness);
    EXPECT_EQ(Converted(converter, {1, 2, 3}, true), (std::vector<float>{100, 200, -300}));
    EXPECT_EQ(Converted(converter, {1, 2, 3}, false), (std::vector<float>{1, 2, -3}));
    // A quarter turn about up (Y) moving forward to right, and a translation 1 forward, in RUF.
    const Matrix4 transform = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 1};
    // In RUB forward is -Z: linear part R A R^T, translation 100 R t.
    EXPECT_EQ(converter.TransformToOutput(transform), (Matrix4{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, -100, 0, 0, 0, 1}));
}

TEST(CoordinateSpaceConverter, TransformFollowsThePointsItMoves) {
    // Moving a point in input space and converting it equals converting it and moving it with
    // the converted transform.
    const CoordinateSpaceConverter converter(Space(CoordinateSpaceAxes::FLU, 1.0),
                                             Space(CoordinateSpaceAxes::LDB, 39.37));
    const Matrix4 transform = {0, -1, 0, 0.5f, 1, 0, 0, -2, 0, 0, 1, 3, 0, 0, 0, 1};
    const Matrix4 converted = converter.TransformToOutput(transform);
    // Applies the top three rows to a point taken as a column with fourth coordinate 1.
    const auto apply = [](const Matrix4& m, const std::vector<float>& v) {
        std::vector<float> result(3);
        for (size_t r = 0; r < 3; ++r) result[r] = m(r, 0) * v[0] + m(r, 1) * v[1] + m(r, 2) * v[2] + m(r, 3);
        return result;
    };
    const std::vector<float> point = {1.5f, -0.25f, 2};
    // The transform moves (1.5, -0.25, 2) to (0.75, -0.5, 5). In LDB that is left -0.5, down -5
    // and back -0.75, times 39.37, or about (-19.685, -196.85, -29.53). The other order rounds
    // differently, so the comparison needs a tolerance.
    const std::vector<float> expected = Converted(converter, apply(transform, point), true);
    const std::vector<float> actual = apply(converted, Converted(converter, point, true));
    for (size_t r = 0; r < 3; ++r) EXPECT_NEAR(actual[r], expected[r], 1e-3f) << r;
    EXPECT_EQ(converted(3, 3), 1.0f);
}

// Whether the axes named by the letters form the same handedness as right, up, forward.
bool SameHandedAsRuf(const std::string& name) {
    const std::string letters = vokra::test::kDirectionLetters;
    int v[3][3] = {};
    for (int axis = 0; axis < 3; ++axis) {
        // Relies on opposite directions being neighbours in the letters, with the positive one at
        // the even index: code / 2 picks the component and the parity its sign.
        const size_t code = letters.find(name[static_cast<size_t>(axis)]);
        v[axis][code / 2] = code % 2 == 0 ? 1 : -1;
    }
    // With one letter from each opposite pair this is 1 or -1. FLU gives the rows (0, 0, 1), (-1,
    // 0, 0) and (0, 1, 0), whose determinant is -1, so its handedness differs from RUF.
    const int determinant = v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) -
                            v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                            v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]);
    return determinant > 0;
}

TEST(CoordinateSpaceConverter, NamedDirectionsMapOntoEachOtherForEveryPair) {
    for (const char* inputName : kAxesNamesInOrder) {
        const CoordinateSpace input = Space(AxesNamed(inputName));
        for (const char* outputName : kAxesNamesInOrder) {
            const CoordinateSpace output = Space(AxesNamed(outputName), 2.0);
            const CoordinateSpaceConverter converter(input, output);
            const std::string pair = std::string(inputName) + " to " + outputName;
            // Right, up and forward span the space, so the whole rotation is right if these three
            // land on their counterparts. Their components are 0, 1 or -1, which allows an exact
            // comparison.
            ASSERT_EQ(Converted(converter, Flatten({input.GetRight(), input.GetUp(), input.GetForward()}), false),
                      Flatten({output.GetRight(), output.GetUp(), output.GetForward()}))
                << pair;
            // One metre up is two output units up.
            const Vector3 up = output.GetUp();
            ASSERT_EQ(Converted(converter, Flatten({input.GetUp()}), true),
                      Flatten({{2 * up[0], 2 * up[1], 2 * up[2]}}))
                << pair;
            // The expected flip comes from the letters alone and not from the converter's
            // rotation, so an error there cannot hide itself.
            ASSERT_EQ(converter.flipsHandedness, SameHandedAsRuf(inputName) != SameHandedAsRuf(outputName)) << pair;
        }
    }
}

TEST(CoordinateSpaceConverter, BulkConversionInParallelBatches) {
    const CoordinateSpaceConverter converter(Space(CoordinateSpaceAxes::FLU),
                                             Space(CoordinateSpaceAxes::RUB, 100.0));
    std::vector<float> values(3 * 30000);
    // Whole numbers from -500 to 499 stay exact in float after multiplying by 100, so equality can
    // be tested. The first vector (-500, -499, -498) becomes (49900, -49800, 50000).
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 1000) - 500.0f;
    const std::vector<float> original = values;
    // Nothing hands the scheduler to the converter; it has to be alive while the conversion runs.
    vokra::TaskScheduler scheduler(3);
    const auto converted = Converted(converter, values, true);
    for (size_t i = 0; i < original.size(); i += 3) {
        // (x, y, z) forward, left, up becomes right = -left, up, backward = -forward.
        ASSERT_EQ(converted[i], -100 * original[i + 1]) << i;
        ASSERT_EQ(converted[i + 1], 100 * original[i + 2]) << i;
        ASSERT_EQ(converted[i + 2], -100 * original[i]) << i;
    }
}

TEST(CoordinateSpaceConverter, CountThatIsNoMultipleOfThreeIsRejected) {
    const CoordinateSpaceConverter converter(Space(CoordinateSpaceAxes::FLU),
                                             Space(CoordinateSpaceAxes::RUB, 2.0));
    for (bool points : {true, false}) {
        std::vector<float> values = {1, 2, 3, 4, 5, 6, 7};
        const vokra::Error error = ConvertInPlace(converter, values, points);
        EXPECT_STREQ(error.message, kCountMessage);
        EXPECT_STREQ(error.file, "vokra_core/include/vokra_core/utils/coordinate_space_converter_inl.h");
        // Even the two complete vectors among the seven values stay unconverted, so the count has
        // to be checked before anything is written.
        EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 4, 5, 6, 7}));
    }
}

TEST(CoordinateSpaceConverter, InvalidSpaceIsAnAssertionFailure) {
    struct Case {
        CoordinateSpace input, output;
        const char* message;
    };
    const Case cases[] = {
        {Space(static_cast<CoordinateSpaceAxes>(0)), Space(CoordinateSpaceAxes::FLU), kAxesMessage},
        {Space(CoordinateSpaceAxes::FLU), Space(CoordinateSpaceAxes::FLU, -1.0), kUnitsMessage},
    };
    for (const Case& c : cases) {
        // The constructor is given no Error to fill, so a bad space on either side ends the
        // process, and the converter is built in a child. The printed message is the same one that
        // Validate sets.
        const auto result = vokra::test::RunInChild([&c] { CoordinateSpaceConverter converter(c.input, c.output); });
        EXPECT_TRUE(result.signaled);
        EXPECT_EQ(result.signal, SIGILL);
        EXPECT_NE(result.out.find(std::string("    Message:   ") + c.message), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("vokra_core/src/utils/coordinate_space.cpp("), std::string::npos) << result.out;
    }
}

}  // namespace
