// The 17-digit text of doubles against two independent formatters of the same form: libstdc++'s
// std::to_chars (general, precision 17) and glibc's printf "%.17g".

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vazoreva/double_text.h"

namespace {

using VAzoreva::detail::FormatDouble17;
using VAzoreva::detail::FormatDouble17Exact;
using VAzoreva::detail::kDouble17Room;

std::string Ours(double value) {
    char text[kDouble17Room];
    return std::string(text, FormatDouble17(value, text));
}

std::string ToChars(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 17).ptr);
}

std::string Printf(double value) {
    char text[64];
    const int n = std::snprintf(text, sizeof(text), "%.17g", value);
    return std::string(text, static_cast<size_t>(n));
}

// Where the integer path must answer by itself, rather than hand the value to to_chars.
bool InExactRange(double value) {
    const double magnitude = std::fabs(value);
    return magnitude > 1e-16 && magnitude < 1e47;
}

double Next(double value, int steps) {
    const double toward = steps > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    for (int i = 0; i < std::abs(steps); ++i) value = std::nextafter(value, toward);
    return value;
}

// Compares every path on one value; returns false (after the failure) so loops can stop early.
bool Check(double value) {
    const std::string expected = ToChars(value);
    EXPECT_EQ(Ours(value), expected) << std::bit_cast<uint64_t>(value);
    char text[kDouble17Room];
    char* end = FormatDouble17Exact(value, text);
    if (end != nullptr) {
        EXPECT_EQ(std::string(text, end), expected) << std::bit_cast<uint64_t>(value);
    } else {
        EXPECT_FALSE(InExactRange(value)) << expected << " left the exact path";
    }
    return !::testing::Test::HasFailure();
}

TEST(FormatDouble17, HandWrittenText) {
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {0.1, "0.10000000000000001"},
        {0.1f, "0.10000000149011612"},                      // a float widened to double
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.0001, "0.0001"},                                 // trailing zeros dropped
        {0.00012345, "0.00012344999999999999"},
        {1e-5, "1.0000000000000001e-05"},                   // below 1e-4: exponent form
        {1e16, "10000000000000000"},                        // fixed up to exponent 16
        {1e17, "1e+17"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1000000000000000.25, "1000000000000000.2"},        // exact tie, to the even digit
        {1000000000000000.75, "1000000000000000.8"},        // exact tie, to the even digit
        {0x1p-25, "2.9802322387695312e-08"},                // 2.98023223876953125e-08, a tie
        {9.9999999999999995e-5, "9.9999999999999991e-05"},
        {0.99999999999999989, "0.99999999999999989"},
        {1e38, "9.9999999999999998e+37"},
        {1e300, "1.0000000000000001e+300"},
        {5e-324, "4.9406564584124654e-324"},
        {-0.0, "-0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ours(c.value), c.text) << c.text;
        EXPECT_EQ(Printf(c.value), c.text) << c.text;
    }
}

// Powers of two and ten, each with its neighbours, the layout switches, carries into a new
// decimal exponent, ties, widened floats, subnormals and the ends of the range.
TEST(FormatDouble17, AwkwardValuesMatchBothReferences) {
    std::vector<double> values = {
        std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::epsilon(),
        std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(), 0x1p-1022 - 0x1p-1074, 0x1p53, 0x1p53 + 2, 0x1p64,
        0x1p127, 0x1p128, 9.999999999999999e-7, 9.9999999999999999e16, 0.999999999999999999,
        999999999999999.94, 9999999999999999.0, 99999999999999999.0, 4.35, 2.675, 1.0 / 3.0,
        static_cast<double>(1.0f / 3.0f), static_cast<double>(16777217.0f), 3.4028234e38,
    };
    for (int p = -1074; p <= 1023; ++p) values.push_back(std::ldexp(1.0, p));
    for (int p = -323; p <= 308; ++p) values.push_back(std::strtod(("1e" + std::to_string(p)).c_str(), nullptr));
    // A tie at the seventeenth digit needs an 18-digit expansion ending in 5: k/2^j with k*5^j of
    // 18 digits.
    for (int j = 2; j <= 25; ++j) {
        const double scale = std::ldexp(1.0, -j);
        for (uint64_t k : {uint64_t{1}, uint64_t{3}, uint64_t{4000000000000001}, uint64_t{9007199254740991}})
            values.push_back(static_cast<double>(k) * scale);
    }
    for (float f : {0.1f, 0.3f, 1.7f, 3.14159265f, 1e-5f, 1e-4f, 1e16f, 1e17f, 1e30f, 1e38f})
        values.push_back(static_cast<double>(f));
    const size_t base = values.size();
    for (size_t i = 0; i < base; ++i) {
        for (int steps : {-2, -1, 1, 2}) values.push_back(Next(values[i], steps));
    }
    for (double value : values) {
        for (double signedValue : {value, -value}) {
            if (!std::isfinite(signedValue)) continue;
            EXPECT_EQ(Ours(signedValue), Printf(signedValue)) << std::bit_cast<uint64_t>(signedValue);
            if (!Check(signedValue)) return;
        }
    }
}

class FormatDouble17Random : public ::testing::Test {
protected:
    void SetUp() override {
        const uint64_t seed = std::random_device{}();
        _random.seed(seed);
        RecordProperty("seed", std::to_string(seed));
        _trace = std::make_unique<::testing::ScopedTrace>(__FILE__, __LINE__, "seed " + std::to_string(seed));
    }
    std::mt19937_64 _random;
    std::unique_ptr<::testing::ScopedTrace> _trace;
};

TEST_F(FormatDouble17Random, BitPatterns) {
    for (int i = 0; i < 100000; ++i) {
        const auto value = std::bit_cast<double>(_random());
        if (std::isfinite(value) && !Check(value)) return;
    }
}

// Uniform bits spend most values far outside the exact range; these stay inside it.
TEST_F(FormatDouble17Random, ExactRangeValues) {
    std::uniform_int_distribution<int> exponent(-56, 160);
    for (int i = 0; i < 100000; ++i) {
        const uint64_t m = _random() >> 11;
        const double value = std::ldexp(static_cast<double>(m | (uint64_t{1} << 52)), exponent(_random) - 52);
        if (!Check((m & 1) != 0 ? -value : value)) return;
    }
}

TEST_F(FormatDouble17Random, WidenedFloats) {
    for (int i = 0; i < 100000; ++i) {
        const auto value = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(_random())));
        if (std::isfinite(value) && !Check(value)) return;
    }
}

}  // namespace
