/*
 * Drives the library's JSON string, JSON file and byte functions at their edges: malformed text,
 * numbers with no JSON or float form, a type marked do-not-serialize, and paths that cannot be
 * opened. Three small structs are registered through the SR_ macros, and each call gets an object
 * pointer together with that type's info. Most failure cases capture standard output and compare
 * the full report text, so a reworded library message breaks them. The file tests share a fixture
 * that supplies a temporary folder. Objects and issue counters often start at unusual values,
 * which shows whether a call left them alone or overwrote them.
 */
#include <gtest/gtest.h>


#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "reflection/test_util.h"
#include "support/temp_folder.h"
#include "support/whole_file.h"
#include "vazoreva/attributes.h"
#include "vazoreva/serialization.h"

namespace rtest {

struct Counter {
    int32_t a = 0;
};

// The default of 3 is never expected in any output: the type as a whole is left out of JSON and
// bytes.
struct Secret {
    int32_t a = 3;
};

// A float can hold infinity and NaN, which JSON cannot express, so this type drives the failing
// saves.
struct Measure {
    float value = 0;
};

}  // namespace rtest

// Registration stands outside rtest and uses qualified names. An SR_Attribute placed before the
// first SR_Field belongs to the whole type, as for Secret below.
SR_BeginStruct(rtest::Counter)
    SR_Field(a)
SR_EndStruct

SR_BeginStruct(rtest::Secret)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
    SR_Field(a)
SR_EndStruct

SR_BeginStruct(rtest::Measure)
    SR_Field(value)
SR_EndStruct

namespace {

namespace fs = std::filesystem;
using VAzoreva::DeserializeFlags;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;

const VAzoreva::TypeInfo& CounterType() { return VAzoreva::GetTypeInfo<rtest::Counter>(); }

// Binary mode keeps the bytes exactly as given, without newline translation. The stream closes on
// return, so the text is flushed before a test loads the file.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

class JsonFiles : public testing::Test {
protected:
    // Must stay declared before _dir, which is initialised from it; members are initialised in
    // declaration order.
    const vokra::test::TempFolder _folder{"vazoreva_test"};
    const fs::path _dir = _folder.Root();
};

TEST(JsonStrings, TextAfterTheValueIsIgnored) {
    for (const char* text : {"{\"a\":1}", "{\"a\":1}xyz", "  {\"a\":1}"}) {
        rtest::Counter counter;
        // Starts at 7 so that the expected 0 proves a successful parse resets the counter instead
        // of adding to it.
        int issues = 7;
        VAzoreva::detail::LoadFromJsonString(&counter, CounterType(), text, DeserializeFlags::None, issues);
        EXPECT_EQ(counter.a, 1) << text;
        EXPECT_EQ(issues, 0) << text;
    }
}

// Text that does not parse leaves the object untouched and adds to the caller's counter, here 5 +
// 1 = 6. That differs from a successful parse, which starts the count again from zero.
TEST(JsonStrings, MalformedTextAddsOneIssue) {
    struct Case { const char* text; const char* error; };
    // 1e999 is well-formed JSON but overflows a double to infinity, so it ends in the same error
    // as writing a non-finite value. The other two run out of input, which leaves nothing after
    // "near: ".
    const Case cases[] = {
        {"", "syntax error at line 1 near: "},
        {"{\"a\": 1e999}", "json: !finite"},
        {"[1,", "syntax error at line 1 near: "},
    };
    for (const Case& c : cases) {
        rtest::Counter counter{4};
        int issues = 5;  // not reset on this path
        // Only one stdout capture may be active at a time in gtest, so the object lives inside the
        // loop body and ends with each pass.
        StdoutCapture capture;
        VAzoreva::detail::LoadFromJsonString(&counter, CounterType(), c.text, DeserializeFlags::None, issues);
        EXPECT_EQ(capture.Take(), ReportLine(std::string("Attempting to parse malformed JSON.\n  error: ") + c.error + "\n"))
            << c.text;
        EXPECT_EQ(issues, 6) << c.text;
        EXPECT_EQ(counter.a, 4) << c.text;
    }
}

// A string save still has to yield a JSON value, so the excluded type becomes null. The last
// argument selects pretty output, which indents by two spaces and adds a final newline even after
// null.
TEST(JsonStrings, DoNotSerializeTypeIsNull) {
    const rtest::Secret secret;
    const VAzoreva::TypeInfo& type = VAzoreva::GetTypeInfo<rtest::Secret>();
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&secret, type, false), "null");
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&secret, type, true), "null\n");
    const rtest::Counter counter{-3};
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&counter, CounterType(), false), "{\"a\":-3}");
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&counter, CounterType(), true), "{\n  \"a\": -3\n}\n");
}

TEST(JsonStrings, NotFiniteValueFailsTheSaveWithItsMessage) {
    for (const float value : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
        const rtest::Measure measure{value};
        StdoutCapture capture;
        // A non-empty start value shows that the empty result was really returned, not left over
        // from a call that threw before the assignment.
        std::string text = "x";
        EXPECT_NO_THROW(text = VAzoreva::detail::SaveToJsonString(&measure, VAzoreva::GetTypeInfo<rtest::Measure>(), false));
        EXPECT_EQ(text, "");
        EXPECT_EQ(capture.Take(), ReportLine("Failed to write JSON.\n  error: json: !finite\n"));
    }
}

// Beyond the float range there is no float: the read counts an issue and keeps the value, so
// writing the object back cannot fail.
TEST(JsonStrings, NumberOutsideTheFloatRangeIsAnIssue) {
    struct Case { const char* text; float value; int issues; };
    // 1e39 fits a double, so the text parses and it is the float field that refuses it, keeping
    // 2.5. 3.4028234e38 rounds to the largest float and is accepted. 1e-50 is too small for a
    // float and becomes 0 without an issue.
    const Case cases[] = {{"{\"value\": 1e39}", 2.5f, 1}, {"{\"value\": -1e39}", 2.5f, 1},
                          {"{\"value\": 3.4028234e38}", std::numeric_limits<float>::max(), 0}, {"{\"value\": 1e-50}", 0.0f, 0}};
    for (const Case& c : cases) {
        rtest::Measure measure{2.5f};
        int issues = 0;
        StdoutCapture capture;
        VAzoreva::detail::LoadFromJsonString(&measure, VAzoreva::GetTypeInfo<rtest::Measure>(), c.text,
                                             DeserializeFlags::None, issues);
        EXPECT_EQ(measure.value, c.value) << c.text;
        EXPECT_EQ(issues, c.issues) << c.text;
        // Report and counter must agree: something is printed exactly when an issue was counted.
        EXPECT_EQ(capture.Take().empty(), c.issues == 0) << c.text;
    }
}

// Writing an excluded type succeeds with zero bytes. Reading must mirror that and ask for none, so
// even an empty span with a null pointer is enough.
TEST(Bytes, DoNotSerializeTypeWritesNothing) {
    rtest::Secret secret;
    VAzoreva::VecStreamWriter writer;
    EXPECT_TRUE(VAzoreva::detail::ToBytes(&secret, VAzoreva::GetTypeInfo<rtest::Secret>(), writer));
    EXPECT_EQ(writer.GetNumBytesWritten(), 0u);
    VAzoreva::SpanStreamReader reader({nullptr, 0});
    EXPECT_TRUE(VAzoreva::detail::FromBytes(reader, &secret, VAzoreva::GetTypeInfo<rtest::Secret>()));
}

TEST_F(JsonFiles, MissingFileIsOneIssue) {
    const std::string path = (_dir / "absent.json").string();
    rtest::Counter counter;
    int issues = 0;
    StdoutCapture capture;
    // Failing to open the file returns false, prints the path and counts one issue, even with no
    // report flags set.
    EXPECT_FALSE(VAzoreva::detail::LoadFromJsonFile(&counter, CounterType(), path.c_str(), DeserializeFlags::None, issues));
    EXPECT_EQ(capture.Take(), ReportLine("Failed to open JSON file for reading: " + path));
    EXPECT_EQ(issues, 1);
}

// An unknown key does not fail the load: the result is true and the known field is stored with or
// without the flag. The flag decides whether the key is reported and counted, and the summary line
// follows only when something was counted.
TEST_F(JsonFiles, UnknownMemberSummaryOnlyWithReportFlags) {
    const fs::path path = _dir / "counter.json";
    WriteText(path, "{\"a\": 2, \"b\": 3}");
    {
        rtest::Counter counter;
        int issues = 0;
        StdoutCapture capture;
        EXPECT_TRUE(VAzoreva::detail::LoadFromJsonFile(&counter, CounterType(), path.c_str(),
                                                       DeserializeFlags::ReportUnknownFields, issues));
        // Order matters here: the line for the key comes first, then the summary with the total
        // and the path.
        EXPECT_EQ(capture.Take(),
                  ReportLine("JSON data for object [rtest::Counter] contains unknown field name [b]. It may be a typo "
                             "or it may be a field that was removed from the code. Please correct the JSON file or "
                             "resave it. When resaved, any unsupported fields will be lost.") +
                      ReportLine("1 issues detected while deserializing from JSON file: " + path.string()));
        EXPECT_EQ(issues, 1);
        EXPECT_EQ(counter.a, 2);
    }
    {
        rtest::Counter counter;
        // The stale 9 must become 0, since this load parses and unknown keys are not counted
        // without the flag.
        int issues = 9;
        StdoutCapture capture;
        EXPECT_TRUE(VAzoreva::detail::LoadFromJsonFile(&counter, CounterType(), path.c_str(), DeserializeFlags::None,
                                                       issues));
        EXPECT_EQ(capture.Take(), "");
        EXPECT_EQ(issues, 0);
        EXPECT_EQ(counter.a, 2);
    }
}

// Same failure as for a malformed string, except that the file variant returns false and adds a
// line with the path between the heading and the error.
TEST_F(JsonFiles, MalformedFile) {
    const fs::path path = _dir / "bad.json";
    WriteText(path, "{\"a\":");
    rtest::Counter counter{6};
    int issues = 0;
    StdoutCapture capture;
    EXPECT_FALSE(VAzoreva::detail::LoadFromJsonFile(&counter, CounterType(), path.c_str(), DeserializeFlags::None, issues));
    // The parser's error text ends in a newline and ReportLine adds another, so the output closes
    // with two.
    EXPECT_EQ(capture.Take(), ReportLine("Attempting to parse malformed JSON.\n  file: " + path.string() +
                                         "\n  error: syntax error at line 1 near: \n"));
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(counter.a, 6);
}

TEST_F(JsonFiles, SaveIsPrettyAndRoundTrips) {
    const fs::path path = _dir / "out.json";
    const rtest::Counter counter{12};
    EXPECT_TRUE(VAzoreva::detail::SaveToJsonFile(&counter, CounterType(), path.c_str(), true));
    EXPECT_EQ(vokra::test::ReadWholeFile(path), "{\n  \"a\": 12\n}\n");
    rtest::Counter loaded;
    int issues = 0;
    EXPECT_TRUE(VAzoreva::detail::LoadFromJsonFile(&loaded, CounterType(), path.c_str(), DeserializeFlags::None, issues));
    EXPECT_EQ(loaded.a, 12);

    // Saving again to the same path replaces the earlier content. At file level an excluded type
    // gives an empty object, whereas the string save gives null.
    const rtest::Secret secret;
    EXPECT_TRUE(VAzoreva::detail::SaveToJsonFile(&secret, VAzoreva::GetTypeInfo<rtest::Secret>(), path.c_str(), true));
    EXPECT_EQ(vokra::test::ReadWholeFile(path), "{}\n");
}

// The text is complete before the file is touched: a value that cannot be written leaves the
// previous file whole, and no half-written file appears beside it.
TEST_F(JsonFiles, FailedSaveKeepsThePreviousFile) {
    const fs::path path = _dir / "kept.json";
    WriteText(path, "previous");
    const rtest::Measure measure{std::nanf("")};
    StdoutCapture capture;
    // The last argument is false, yet the report is still expected: that argument silences a
    // failure to open the file, not a failure to produce the text.
    EXPECT_FALSE(VAzoreva::detail::SaveToJsonFile(&measure, VAzoreva::GetTypeInfo<rtest::Measure>(), path.c_str(), false));
    EXPECT_EQ(capture.Take(), ReportLine("Failed to write JSON.\n  file: " + path.string() + "\n  error: json: !finite\n"));
    EXPECT_EQ(vokra::test::ReadWholeFile(path), "previous");
    // A default-constructed directory_iterator is the end marker, so the distance counts the
    // folder's entries. One entry means only kept.json is there.
    EXPECT_EQ(std::distance(fs::directory_iterator(_dir), fs::directory_iterator()), 1);
}

// Both saves return false; the last argument only decides whether the failure to open is printed.
TEST_F(JsonFiles, UnwritablePathIsReportedWhenAsked) {
    // A regular file cannot be a folder.
    WriteText(_dir / "plain", "x");
    const std::string path = (_dir / "plain" / "out.json").string();
    const rtest::Counter counter;
    {
        StdoutCapture capture;
        EXPECT_FALSE(VAzoreva::detail::SaveToJsonFile(&counter, CounterType(), path.c_str(), true));
        EXPECT_EQ(capture.Take(), ReportLine("Failed to open JSON file for writing: " + path));
    }
    {
        StdoutCapture capture;
        EXPECT_FALSE(VAzoreva::detail::SaveToJsonFile(&counter, CounterType(), path.c_str(), false));
        EXPECT_EQ(capture.Take(), "");
    }
}

}  // namespace
