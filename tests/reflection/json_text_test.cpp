/*
 * Checks the JSON text layer in both directions: ParseJson turns text into a picojson value, and
 * WriteJson turns a value into compact or indented text. Several writer tests get their input from
 * the Parse helper, so a parser failure shows up there too, while the escape and key order tests
 * build their values by hand. The parser tests compare the result flag, the exact error text and
 * the value left in the target. The nesting limit is probed from both sides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "vazoreva/json_text.h"

namespace {

using VAzoreva::detail::ParseJson;
using VAzoreva::detail::WriteJson;

// Uses EXPECT_TRUE because a fatal gtest assertion needs a void function; after a failed parse the
// test goes on with whatever the value then holds.
picojson::value Parse(const std::string& text) {
    picojson::value value;
    std::string error;
    EXPECT_TRUE(ParseJson(text, value, error)) << text << ": " << error;
    return value;
}

TEST(JsonWriter, CompactTextOfValues) {
    struct Case { const char* json; const char* compact; };
    // Integers keep their exact digits up to both int64 limits, while other numbers go through a
    // double printed with 17 significant digits, enough to read the same double back.
    // 9007199254740993 is 2^53 + 1, which no double can hold, so it rounds to its even neighbour.
    const Case cases[] = {
        {"null", "null"},
        {"true", "true"},
        {" [ 1 , -2 , false ] ", "[1,-2,false]"},
        {"{\"b\":1,\"a\":{},\"c\":[]}", "{\"a\":{},\"b\":1,\"c\":[]}"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5", "1.5"},
        {"2.0", "2"},                                   // integral doubles lose the point
        {"0.1", "0.10000000000000001"},
        {"1e300", "1.0000000000000001e+300"},
        {"9007199254740993.0", "9007199254740992"},     // 2^53 itself: %.17g
        {"-0.0", "-0"},
    };
    for (const Case& c : cases) EXPECT_EQ(WriteJson(Parse(c.json), false), c.compact) << c.json;
}

TEST(JsonWriter, StringEscapes) {
    struct Case { std::string text; const char* json; };
    // The zero byte is built from a count, because a string made from a char pointer would end at
    // it and come out empty.
    const Case cases[] = {
        {"a/b", "\"a/b\""},  // the slash stays as it is
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},  // bytes above 0x7f unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(WriteJson(picojson::value(c.text), false), c.json) << c.json;
}

TEST(JsonWriter, KeysInByteOrder) {
    // std::string compares its characters as unsigned bytes, so 0xC3 sorts after the letters even
    // where char is signed, and "b" comes before the longer "ba".
    picojson::object object;
    object["b"] = picojson::value(int64_t{1});
    object["B"] = picojson::value(int64_t{2});
    object["\xc3"] = picojson::value(int64_t{3});
    object["ba"] = picojson::value(int64_t{4});
    EXPECT_EQ(WriteJson(picojson::value(object), false), "{\"B\":2,\"b\":1,\"ba\":4,\"\xc3\":3}");
}

TEST(JsonWriter, PrettyText) {
    const picojson::value value = Parse("{\"a\":[1,{}],\"b\":{\"c\":\"x\"},\"d\":[]}");
    EXPECT_EQ(WriteJson(value, true),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {}\n"
              "  ],\n"
              "  \"b\": {\n"
              "    \"c\": \"x\"\n"
              "  },\n"
              "  \"d\": []\n"
              "}\n");
    // A lone value still ends in a newline, and an empty container stays on one line.
    EXPECT_EQ(WriteJson(picojson::value(picojson::object{}), true), "{}\n");
    EXPECT_EQ(WriteJson(picojson::value(), true), "null\n");
}

TEST(JsonNumber, NotFiniteIsRefused) {
    for (const double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
        // Caught by hand so that the message can be compared as well as the type.
        try {
            VAzoreva::detail::MakeJsonNumber(value);
            ADD_FAILURE() << "no exception";
        } catch (const std::overflow_error& error) {
            EXPECT_STREQ(error.what(), "json: !finite");
        }
    }
    EXPECT_EQ(VAzoreva::detail::MakeJsonNumber(2.5).get<double>(), 2.5);
}

TEST(JsonParser, Cases) {
    struct Case { std::string text; bool ok; const char* compact; const char* error; };
    const Case cases[] = {
        {"{\"a\":1}", true, "{\"a\":1}", ""},
        {"{\"a\":1}xyz", true, "{\"a\":1}", ""},          // text after the first value is ignored
        {"  \n[true]", true, "[true]", ""},
        {"", false, nullptr, "syntax error at line 1 near: "},
        {"{\"a\":1e999}", false, nullptr, "json: !finite"},
        {"[-1e999]", false, nullptr, "json: !finite"},
        {"{\"a\":}", false, nullptr, "syntax error at line 1 near: }"},
        {"99999999999999999999", true, "1e+20", ""},       // beyond int64: a double
    };
    for (const Case& c : cases) {
        // No case yields 7, so a failed parse that wrote to the target would be noticed.
        picojson::value value(int64_t{7});
        std::string error;
        EXPECT_EQ(ParseJson(c.text, value, error), c.ok) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        if (c.ok) {
            EXPECT_EQ(WriteJson(value, false), c.compact) << c.text;
        } else {
            EXPECT_EQ(WriteJson(value, false), "7") << "a failed parse leaves the target as it was";
        }
    }
}

TEST(JsonParser, DeepNestingFailsCleanly) {
    // Exactly the permitted depth has to parse; tooDeep below adds one level and has to fail.
    const std::string nested = std::string(VAzoreva::detail::kMaxJsonDepth, '[') +
                               std::string(VAzoreva::detail::kMaxJsonDepth, ']');
    Parse(nested);
    for (const char open : {'[', '{'}) {
        std::string hostile(1000000, open);
        // An object needs a key before each nested value, so bare braces would be a syntax error
        // instead of deep nesting.
        if (open == '{') {
            hostile.clear();
            for (int i = 0; i < 200000; ++i) hostile += "{\"a\":";
        }
        picojson::value value;
        std::string error;
        EXPECT_FALSE(ParseJson(hostile, value, error));
        EXPECT_EQ(error, "arrays and objects nest deeper than 100 levels at line 1") << error.substr(0, 40);
    }
    std::string tooDeep = "[" + nested + "]";
    picojson::value value;
    std::string error;
    EXPECT_FALSE(ParseJson(tooDeep, value, error));
    EXPECT_EQ(error, "arrays and objects nest deeper than 100 levels at line 1");
    // A syntax error inside deep nesting is still a syntax error.
    std::string brokenInside(50, '[');
    // Fifty levels are within the limit, so the x is what ends this parse.
    brokenInside += 'x';
    EXPECT_FALSE(ParseJson(brokenInside, value, error));
    EXPECT_EQ(error.rfind("syntax error", 0), 0u) << error;
}

}  // namespace
