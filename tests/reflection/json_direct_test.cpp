// The JSON text written straight from reflected values against hand-written text and against
// the text of the value tree, and our parser against picojson's on the same documents.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/declare.h"
#include "vazoreva/json_text.h"
#include "vazoreva/map_type_info.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/serialization.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace jtest {

enum class Mode : uint8_t { Off, On };

// b is declared before a, yet the expected text has a first, so output in declaration order would
// fail.
struct Inner {
    int32_t b = 2;
    std::string a = "x";
};

// Fields are declared out of name order; the expected texts list them sorted by name, as the value
// tree's map does. An unset maybe is left out of the text altogether, while empty containers are
// written as [] or {}.
struct Awkward {
    std::string text;
    float f = 0;
    double d = 0;
    int64_t big = 0;
    uint64_t u = 0;
    std::vector<int32_t> empty;
    Inner inner;
    std::map<std::string, std::vector<float>> nested;
    std::optional<int32_t> maybe;
    Mode mode = Mode::Off;
    std::vector<bool> bits;
};

}  // namespace jtest

SR_BeginEnum(jtest::Mode)
    SR_EnumItem(Off)
    SR_EnumItem(On)
SR_EndEnum

SR_BeginStruct(jtest::Inner)
    SR_Field(b)
    SR_Field(a)
SR_EndStruct

SR_BeginStruct(jtest::Awkward)
    SR_Field(text)
    SR_Field(f)
    SR_Field(d)
    SR_Field(big)
    SR_Field(u)
    SR_Field(empty)
    SR_Field(inner)
    SR_Field(nested)
    SR_Field(maybe)
    SR_Field(mode)
    SR_Field(bits)
SR_EndStruct

namespace {

using VAzoreva::detail::ParseJson;
using VAzoreva::detail::SaveToJsonString;
using VAzoreva::detail::WriteJson;

// The text of the value tree the kinds build, the way every save went before.
std::string TreeText(const jtest::Awkward& object, bool pretty) {
    picojson::value tree;
    VAzoreva::GetTypeInfo<jtest::Awkward>().Serialize(&object, tree);
    return WriteJson(tree, pretty);
}

// Sets only the five fields given; the rest keep their defaults, which is why most rows show an
// inner of "a":"x" and "b":2.
jtest::Awkward Make(std::string text, float f, double d, int64_t big, uint64_t u) {
    jtest::Awkward object;
    object.text = std::move(text);
    object.f = f;
    object.d = d;
    object.big = big;
    object.u = u;
    return object;
}

TEST(JsonDirectWriter, AwkwardValuesGiveTheTextOfTheTree) {
    struct Case { jtest::Awkward object; const char* compact; };
    jtest::Awkward nestedMaps = Make("", 1.5f, 0.5, 1, 2);
    // Map keys are ordered by byte value, so B (0x42) is written before k (0x6b), and the two-byte
    // key starting with 0xc3 comes last.
    nestedMaps.nested = {{"k", {}}, {"B", {1.5f, 1e-45f}}, {"\xc3\xa9", {-0.0f}}};
    nestedMaps.maybe = -7;
    nestedMaps.mode = jtest::Mode::On;
    nestedMaps.bits = {true, false};
    nestedMaps.inner.a = "";
    jtest::Awkward unnamedEnum = Make("/", 3.4028235e38f, 9007199254740991.0, 0, 0);
    // No item has the value 9, so the number itself is expected in the text.
    unnamedEnum.mode = static_cast<jtest::Mode>(9);
    // The first row passes the length 15 because its text ends in a NUL that a plain literal would
    // drop. Unsigned values are written as the int64_t of the same bits: the largest uint64_t
    // appears as -1 and 2^63 as -9223372036854775808. Floats are written as the double of the same
    // value, so 0.1f becomes 0.10000000149011612.
    const Case cases[] = {
        {Make(std::string("q\"\\/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\0", 15), 0.1f, -0.0,
              std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()),
         R"({"big":-9223372036854775808,"bits":[],"d":-0,"empty":[],"f":0.10000000149011612,)"
         R"("inner":{"a":"x","b":2},"mode":"Off","nested":{},)"
         "\"text\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\xc3\xa9\\u0000\",\"u\":-1}"},
        {Make("", 16777216.0f, 4.9406564584124654e-324, std::numeric_limits<int64_t>::max(), 1ull << 63),
         R"({"big":9223372036854775807,"bits":[],"d":4.9406564584124654e-324,"empty":[],"f":16777216,)"
         R"("inner":{"a":"x","b":2},"mode":"Off","nested":{},"text":"","u":-9223372036854775808})"},
        {Make("", 1e-40f, 9007199254740994.0, -1, 1),
         R"({"big":-1,"bits":[],"d":9007199254740994,"empty":[],"f":9.9999461011147596e-41,)"
         R"("inner":{"a":"x","b":2},"mode":"Off","nested":{},"text":"","u":1})"},
        {nestedMaps,
         R"({"big":1,"bits":[true,false],"d":0.5,"empty":[],"f":1.5,"inner":{"a":"","b":2},"maybe":-7,)"
         R"("mode":"On","nested":{"B":[1.5,1.4012984643248171e-45],"k":[],"\u00e9":[-0]},"text":"","u":2})"},
        {unnamedEnum,
         R"({"big":0,"bits":[],"d":9007199254740991,"empty":[],"f":3.4028234663852886e+38,)"
         R"("inner":{"a":"x","b":2},"mode":9,"nested":{},"text":"/","u":0})"},
    };
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<jtest::Awkward>();
    for (const Case& c : cases) {
        std::string expected = c.compact;
        // The writer leaves bytes above 0x7f as they are; the row spells é as an escape.
        const size_t escaped = expected.find("\\u00e9");
        // Six characters of escape are replaced by the two UTF-8 bytes of the same letter; one
        // replacement is enough because a row holds it at most once.
        if (escaped != std::string::npos) expected.replace(escaped, 6, "\xc3\xa9");
        EXPECT_EQ(SaveToJsonString(&c.object, type, false), expected);
        for (const bool pretty : {false, true}) {
            // The hand-written text covers only the compact form; the tree is the reference for
            // the pretty one.
            EXPECT_EQ(SaveToJsonString(&c.object, type, pretty), TreeText(c.object, pretty)) << c.compact;
        }
    }
}

// Empty arrays stay on one line as [], while filled containers put each element on its own line,
// two spaces deeper per level, and the text ends with a newline.
TEST(JsonDirectWriter, PrettyNestingOfEmptyAndFullContainers) {
    jtest::Awkward object;
    object.nested = {{"k", {}}, {"v", {2.0f}}};
    EXPECT_EQ(SaveToJsonString(&object, VAzoreva::GetTypeInfo<jtest::Awkward>(), true),
              "{\n  \"big\": 0,\n  \"bits\": [],\n  \"d\": 0,\n  \"empty\": [],\n  \"f\": 0,\n"
              "  \"inner\": {\n    \"a\": \"x\",\n    \"b\": 2\n  },\n  \"mode\": \"Off\",\n"
              "  \"nested\": {\n    \"k\": [],\n    \"v\": [\n      2\n    ]\n  },\n  \"text\": \"\",\n  \"u\": 0\n}\n");
}

TEST(JsonDirectWriter, NonFiniteValueFailsTheSaveWithItsMessage) {
    for (const double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        jtest::Awkward object;
        // A valid 1.0f stands ahead of the bad number, so the failure comes in the middle of a
        // nested array; the save must still return an empty string and not the part before it.
        object.nested = {{"k", {1.0f, static_cast<float>(bad)}}};
        vokra::test::StdoutCapture capture;
        EXPECT_EQ(SaveToJsonString(&object, VAzoreva::GetTypeInfo<jtest::Awkward>(), false), "");
        EXPECT_EQ(capture.Take(), vokra::test::ReportLine("Failed to write JSON.\n  error: json: !finite\n"));
    }
}

// picojson's parser, the reference: its error text, or "json: !finite" where it throws.
bool ReferenceParse(const std::string& text, picojson::value& out, std::string& error) {
    try {
        picojson::parse(out, text.begin(), text.end(), &error);
    } catch (const std::overflow_error&) {
        error = "json: !finite";
    }
    // The parser's own return value is not used: success means no error text, so the caller's
    // string must start empty.
    return error.empty();
}

// Parses one text both ways and requires the same verdict, the same error text on failure and the
// same value on success. A failed ASSERT leaves only this function, so the loops that call it go
// on to the next text.
void ExpectSameAsPicojson(const std::string& text) {
    picojson::value ours;
    picojson::value reference;
    std::string ourError;
    std::string referenceError;
    const bool ok = ParseJson(text, ours, ourError);
    ASSERT_EQ(ok, ReferenceParse(text, reference, referenceError)) << text << ": " << ourError << referenceError;
    if (!ok) {
        EXPECT_EQ(ourError, referenceError) << text;
        return;
    }
    EXPECT_TRUE(ours == reference) << text;
    // == takes -0 for 0 and does not tell an integer from a double of the same value.
    EXPECT_EQ(WriteJson(ours, false), WriteJson(reference, false)) << text;
    EXPECT_EQ(ours.is<int64_t>(), reference.is<int64_t>()) << text;
}

// The failing rows with line breaks, such as the one ending in @], also compare the line number
// given in the error text.
TEST(JsonReader, DocumentsAsPicojsonReadsThem) {
    const char* const documents[] = {
        "", " ", "null", "nul", "true ", "tru", "false", "fals!", "\"\"", "\"abc", "\"a\nb\"", "\"a\\qb\"",
        "\"\\u00e9\\u0041\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ude00\"", "\"\\u12\"", "\"\\u12g4\"",
        "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\xc3\xa9\x7f\"", "\"\\", "[", "[1,", "[1 2]", "[,]", "[]", " [ ] ",
        "{", "{}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{\"b\":1,\"a\":2,\"b\":3}", "{a:1}", "{\"a\":1}xyz",
        "[1]\n]", "[\n1,\n2,\n@]", "{\n\"a\":\n[tru\n]}", "[\"a\tb\"]", "[1e999]", "[-1e999]", "[1e-999]",
        "[9223372036854775807,9223372036854775808,-9223372036854775808,-9223372036854775809]",
        "[0.10000000149011612,4.9406564584124654e-324,2.4703282292062328e-324,1.7976931348623157e308]",
        "[1.7976931348623159e308]", "[00,01,-0,-00,1.,1.e5,-.5,00.5,1E5,1e+5,1e-5]", "[--1]", "[1-]", "[1e]",
        "[1.5e]", "[+1]", "[.5]", "[-]", "[1x]", "[0x10]", "[1..2]", "[1ee5]", "\t\r\n 7 trailing",
    };
    for (const char* text : documents) ExpectSameAsPicojson(text);
}

// Every run of up to four number characters, where the two libraries' number rules meet.
TEST(JsonReader, NumberCharacterRunsAsPicojsonReadsThem) {
    // Eight characters in runs of one to four give 8 + 64 + 512 + 4096 = 4680 runs.
    const std::string alphabet = "019-+eE.";
    std::vector<std::string> runs;
    std::vector<std::string> shorter = {""};
    for (size_t length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& run : shorter) {
            for (const char c : alphabet) longer.push_back(run + c);
        }
        // Copied before the move below, since longer becomes the list of stems for the next
        // length.
        runs.insert(runs.end(), longer.begin(), longer.end());
        shorter = std::move(longer);
    }
    for (const std::string& run : runs) {
        ExpectSameAsPicojson("[" + run + "]");
        // The leading 2 lets runs such as e5 or .5, which cannot open a number, be tested as its
        // continuation: [2e5], [2.5].
        ExpectSameAsPicojson("[2" + run + "]");
    }
}

}  // namespace
