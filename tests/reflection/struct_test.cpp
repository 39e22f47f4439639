/*
 * Checks how registered structs travel to and from bytes and JSON, and how field attributes change
 * that. Each struct below isolates one behaviour, its registration attaches the attributes, and
 * small templates in the unnamed namespace look up the type info and call the library. Byte tests
 * cover the raw-memory and the field-by-field route; JSON tests cover skipped, renamed, missing,
 * defaulted and embedded fields together with their exact reports. The last tests look at the type
 * description of a derived struct and at range validation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/range_attributes.h"
#include "vazoreva/serialization.h"

namespace rtest {

// The double needs 8-byte alignment, so four padding bytes follow a and the size is 16. The byte
// test relies on that gap.
struct Raw16 {
    int32_t a = 0;
    double b = 0;
};

// The std::string member rules out a raw memory copy, which forces the field-by-field route.
struct Record {
    int32_t id = 0;
    std::string name;
    int32_t hidden = 0;
    uint8_t flag = 0;
};

struct Renamed {
    int32_t count = 0;
    int32_t other = 0;
};

struct Tolerant {
    int32_t a = 0;
    int32_t skipped = 0;
};

struct Point {
    int32_t x = 1;
    int32_t y = 2;
};

// The member defaults are the reference values: a field equal to its value here is dropped from
// the JSON, so changing one changes the expected strings.
struct Defaults {
    int32_t a = 1;
    Point p;
    int32_t b = 2;
};

// deep and shallow have the same type and defaults, so any difference in their output comes from
// their attributes alone.
struct FieldDefaults {
    int32_t a = 1;
    Point deep;
    Point shallow;
    int32_t b = 2;
};

struct Document {
    std::string payload;
    int32_t after = 0;
};

struct Base {
    int32_t baseValue = 0;
};

// own lands at offset 4 after the base's int32_t. The 6 bytes of data are padded to 8 for
// alignment.
struct Derived : Base {
    uint16_t own = 0;
};

struct Limited {
    uint8_t small = 1;
    int32_t free = 0;
};

}  // namespace rtest

// Position decides what an SR_Attribute applies to: before the first SR_Field it covers the
// struct, after a field it covers that field only. Moving one of these lines changes its meaning.
SR_BeginStruct(rtest::Raw16)
    SR_Field(a)
    SR_Field(b)
SR_EndStruct

SR_BeginStruct(rtest::Record)
    SR_Field(id)
    SR_Field(name)
    SR_Field(hidden)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
    SR_Field(flag)
SR_EndStruct

SR_BeginStruct(rtest::Renamed)
    SR_Field(count)
    SR_Attribute(VAzoreva::Attribute_PreviouslyKnownAs, {"number", "total"})
    SR_Field(other)
SR_EndStruct

SR_BeginStruct(rtest::Tolerant)
    SR_Attribute(VAzoreva::Attribute_IgnoreExtraneousFields)
    SR_Field(a)
    SR_Field(skipped)
    SR_Attribute(VAzoreva::Attribute_DoNotSerialize)
SR_EndStruct

SR_BeginStruct(rtest::Point)
    SR_Field(x)
    SR_Field(y)
SR_EndStruct

SR_BeginStruct(rtest::Defaults)
    SR_Attribute(VAzoreva::Attribute_DoNotSerializeDefaults, false)
    SR_Field(a)
    SR_Field(p)
    SR_Field(b)
SR_EndStruct

SR_BeginStruct(rtest::FieldDefaults)
    SR_Field(a)
    SR_Field(deep)
    SR_Attribute(VAzoreva::Attribute_DoNotSerializeDefaults)
    SR_Field(shallow)
    SR_Attribute(VAzoreva::Attribute_DoNotSerializeDefaults, false)
    SR_Field(b)
SR_EndStruct

SR_BeginStruct(rtest::Document)
    SR_Field(payload)
    SR_Attribute(VAzoreva::Attribute_JsonString)
    SR_Field(after)
SR_EndStruct

SR_BeginStruct(rtest::Base)
    SR_Field(baseValue)
SR_EndStruct

SR_BeginStruct(rtest::Derived)
    SR_BaseClass(rtest::Base)
    SR_Field(own)
SR_EndStruct

SR_BeginStruct(rtest::Limited)
    SR_Field(small)
    SR_Attribute(VAzoreva::Attribute_UIntRange, 1, 300)
    SR_Field(free)
SR_EndStruct

namespace {

using VAzoreva::DeserializeFlags;
using vokra::test::Bytes;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;
using vokra::test::ToVector;

// Compact output. Keys come out in alphabetical order, not declaration order, so the expected
// strings in the tests are sorted too.
template <typename T>
std::string ToJson(const T& object) {
    return VAzoreva::detail::SaveToJsonString(&object, VAzoreva::GetTypeInfo<T>(), false);
}

// Reads text into object; returns the report lines and stores the issue count.
template <typename T>
std::string FromJson(const std::string& text, T& object, DeserializeFlags flags, int& issues) {
    StdoutCapture capture;
    VAzoreva::detail::LoadFromJsonString(&object, VAzoreva::GetTypeInfo<T>(), text, flags, issues);
    return capture.Take();
}

template <typename T>
std::vector<uint8_t> ToBytes(const T& object) {
    VAzoreva::VecStreamWriter writer;
    EXPECT_TRUE(VAzoreva::detail::ToBytes(&object, VAzoreva::GetTypeInfo<T>(), writer));
    return ToVector(writer.GetBytes());
}

// Fields missing from the input or excluded from it keep what the caller put into object, which
// the tests use to detect writes.
template <typename T>
bool FromBytes(const std::vector<uint8_t>& bytes, T& object) {
    VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
    return VAzoreva::detail::FromBytes(reader, &object, VAzoreva::GetTypeInfo<T>());
}

using vokra::test::CountingWriter;

std::string UnknownLine(const char* type, const char* key) {
    return ReportLine(std::string("JSON data for object [") + type + "] contains unknown field name [" + key +
                      "]. It may be a typo or it may be a field that was removed from the code. Please correct the "
                      "JSON file or resave it. When resaved, any unsupported fields will be lost.");
}

std::string DoNotSerializeLine(const char* type, const char* key) {
    return ReportLine(std::string("JSON data for object [") + type + "] contains field [" + key +
                      "], which is marked as 'do not serialize'. Please correct the JSON file or resave it. When "
                      "resaved, any unsupported fields will be lost.");
}

// A struct that is safe to copy as memory is written with a single stream call, padding included,
// and can be read back from those same bytes.
TEST(StructBytes, MemCopySafeRecordIsItsRawMemoryInOneCall) {
    const VAzoreva::StructTypeInfo& info = VAzoreva::VAzorevaTypeTraits<rtest::Raw16>::GetTypeInfo();
    EXPECT_TRUE(info.IsMemCopySafe());
    ASSERT_EQ(info.sizeInBytes, 16u);
    // Raw storage lets the test set the padding to a known pattern; in an ordinary local object
    // those bytes would be unspecified. alignas gives the array the alignment the struct needs.
    alignas(rtest::Raw16) unsigned char storage[16];
    std::memset(storage, 0xAB, sizeof(storage));  // the padding keeps this pattern
    auto* object = reinterpret_cast<rtest::Raw16*>(storage);
    object->a = -2;
    object->b = 1.5;
    CountingWriter writer;
    EXPECT_TRUE(info.SerializeToBytes(object, writer));
    EXPECT_EQ(writer.calls, 1);
    // Little-endian layout: -2 is FE FF FF FF, then four untouched padding bytes, then 1.5, whose
    // bits are 0x3FF8000000000000.
    EXPECT_EQ(ToVector(writer.inner.GetBytes()),
              Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));

    rtest::Raw16 read;
    EXPECT_TRUE(FromBytes(ToVector(writer.inner.GetBytes()), read));
    EXPECT_EQ(read.a, -2);
    EXPECT_EQ(read.b, 1.5);
}

TEST(StructBytes, FieldByFieldLeavesOutDoNotSerialize) {
    EXPECT_FALSE(VAzoreva::GetTypeInfo<rtest::Record>().IsMemCopySafe());
    const rtest::Record record{7, "ab", 99, 1};
    // Four bytes of id, an eight-byte length of 2, the two characters, then flag: 15 bytes.
    // Nothing stands in for hidden, so writer and reader must agree on which fields are excluded.
    const std::vector<uint8_t> expected =
        Bytes({7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 1});
    EXPECT_EQ(ToBytes(record), expected);

    rtest::Record read{0, "", 55, 0};
    EXPECT_TRUE(FromBytes(expected, read));
    EXPECT_EQ(read.id, 7);
    EXPECT_EQ(read.name, "ab");
    EXPECT_EQ(read.hidden, 55);
    EXPECT_EQ(read.flag, 1);
}

// Reading does not roll back. The 13 bytes cover id and name, which are stored before flag fails,
// so a false result can leave a partly updated object.
TEST(StructBytes, ShortInputStopsAtTheFailingField) {
    const std::vector<uint8_t> truncated = Bytes({9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'z'});  // flag missing
    rtest::Record read{0, "", 0, 5};
    EXPECT_FALSE(FromBytes(truncated, read));
    EXPECT_EQ(read.id, 9);
    EXPECT_EQ(read.name, "z");
    EXPECT_EQ(read.flag, 5);
}

// An excluded field found in the input is never stored. With ReportUnknownFields it gets its own
// message, different from the one for an unknown key; without the flag it passes silently.
TEST(StructJson, DoNotSerializeFieldIsNeitherWrittenNorRead) {
    const rtest::Record record{7, "ab", 99, 1};
    EXPECT_EQ(ToJson(record), "{\"flag\":1,\"id\":7,\"name\":\"ab\"}");

    rtest::Record read;
    int issues = 0;
    EXPECT_EQ(FromJson("{\"id\":1,\"name\":\"x\",\"flag\":0,\"hidden\":5}", read, DeserializeFlags::ReportUnknownFields,
                       issues),
              DoNotSerializeLine("rtest::Record", "hidden"));
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(read.hidden, 0);
    EXPECT_EQ(read.id, 1);

    // The same counter is reused: it held 1 after the first load and must be reset to 0 by this
    // one.
    EXPECT_EQ(FromJson("{\"hidden\":5}", read, DeserializeFlags::None, issues), "");
    EXPECT_EQ(issues, 0);
}

TEST(StructJson, MissingFieldsKeepTheirValues) {
    rtest::Record read{3, "keep", 0, 4};
    int issues = 0;
    EXPECT_EQ(FromJson("{\"id\":8}", read, DeserializeFlags::None, issues), "");
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(read.id, 8);
    EXPECT_EQ(read.name, "keep");
    // Missing fields are listed in declaration order. hidden is absent as well but is not listed,
    // because an excluded field is never expected in the input.
    EXPECT_EQ(FromJson("{\"id\":8}", read, DeserializeFlags::ReportMissingFields, issues),
              ReportLine("Missing json field 'name' in rtest::Record object") +
                  ReportLine("Missing json field 'flag' in rtest::Record object"));
    EXPECT_EQ(issues, 2);
    EXPECT_EQ(read.flag, 4);
}

// An old name can supply the value and still be reported. When each key in the object served a
// field nothing is said, but once one key is left over, the old names that were used are reported
// along with it. So number with other gives 0 issues, while number with zzz gives 2.
TEST(StructJson, PreviousNamesAreReadButStillUnknownKeys) {
    struct Case { const char* json; int32_t count; const char* reports; int issues; };
    const std::string number = UnknownLine("rtest::Renamed", "number");
    const std::string zzz = UnknownLine("rtest::Renamed", "zzz");
    // A null reports entry means that only the value and the issue count are compared for that
    // case.
    const Case cases[] = {
        {"{\"number\":3,\"other\":1}", 3, "", 0},            // every key matched something
        {"{\"total\":4,\"other\":1}", 4, "", 0},
        {"{\"number\":5,\"total\":6,\"other\":1}", 5, nullptr, 2},  // first previous name wins
        {"{\"count\":7,\"number\":8,\"other\":1}", 7, nullptr, 1},  // the own name wins
        {"{\"number\":3,\"zzz\":1}", 3, nullptr, 2},
    };
    for (const Case& c : cases) {
        rtest::Renamed read;
        int issues = 0;
        const std::string reports = FromJson(c.json, read, DeserializeFlags::ReportUnknownFields, issues);
        EXPECT_EQ(read.count, c.count) << c.json;
        EXPECT_EQ(issues, c.issues) << c.json;
        if (c.reports != nullptr) {
            EXPECT_EQ(reports, c.reports) << c.json;
        }
    }
    rtest::Renamed read;
    int issues = 0;
    EXPECT_EQ(FromJson("{\"number\":3,\"zzz\":1}", read, DeserializeFlags::ReportUnknownFields, issues), number + zzz);
}

// The struct attribute overrides ReportUnknownFields for both the unknown key and the excluded
// one. ReportMissingFields still works, so the absent a is the single issue, and skipped is not
// counted as missing.
TEST(StructJson, IgnoreExtraneousFieldsSilencesOnlyKeyReports) {
    rtest::Tolerant read;
    int issues = 0;
    EXPECT_EQ(FromJson("{\"zzz\":1,\"skipped\":2}", read,
                       DeserializeFlags::ReportUnknownFields | DeserializeFlags::ReportMissingFields, issues),
              ReportLine("Missing json field 'a' in rtest::Tolerant object"));
    EXPECT_EQ(issues, 1);
    EXPECT_EQ(read.skipped, 0);
}

// A value of the wrong type costs one issue and leaves its field alone, and the fields after it
// are still read. 2.5 is refused for an integer field instead of being truncated.
TEST(StructJson, FieldFailureIsReportedAndReadingGoesOn) {
    rtest::Record read{1, "old", 0, 0};
    int issues = 0;
    EXPECT_EQ(FromJson("{\"id\":\"seven\",\"name\":\"new\",\"flag\":2.5}", read, DeserializeFlags::None, issues),
              ReportLine("Failure while getting json field 'id': '\"type mismatch! call is<type>() before "
                         "get<type>()\" && is<int64_t>()'. Is the field type correct? Is there an extra comma in the "
                         "json?") +
                  ReportLine("Failure while getting json field 'flag': '\"type mismatch! call is<type>() before "
                             "get<type>()\" && is<int64_t>()'. Is the field type correct? Is there an extra comma in "
                             "the json?"));
    EXPECT_EQ(issues, 2);
    EXPECT_EQ(read.id, 1);
    EXPECT_EQ(read.name, "new");
}

// A field equal to its default is left out, at the top level and inside the nested Point. For {1,
// {1, 9}, 2} only p.y differs from its default, which leaves p with y alone; a fully default
// object becomes {}.
TEST(StructJson, DefaultsDroppedForTheWholeStruct) {
    struct Case { rtest::Defaults value; const char* json; };
    const Case cases[] = {
        {{}, "{}"},
        {{5, {1, 2}, 2}, "{\"a\":5}"},
        // Members of a nested record are stripped whatever recursive says on the struct.
        {{1, {1, 9}, 2}, "{\"p\":{\"y\":9}}"},
        {{1, {8, 9}, 3}, "{\"b\":3,\"p\":{\"x\":8,\"y\":9}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToJson(c.value), c.json) << c.json;
}

// a and b carry no attribute, so they are written even at their defaults. In the last case shallow
// is {1, 2}, equal to its default, and disappears, while deep is {7, 2} and keeps only x.
TEST(StructJson, DefaultsDroppedPerField) {
    struct Case { rtest::FieldDefaults value; const char* json; };
    const Case cases[] = {
        {{}, "{\"a\":1,\"b\":2}"},
        // Only deep strips inside; shallow goes whole or not at all.
        {{1, {1, 5}, {1, 5}, 3}, "{\"a\":1,\"b\":3,\"deep\":{\"y\":5},\"shallow\":{\"x\":1,\"y\":5}}"},
        {{4, {7, 2}, {1, 2}, 2}, "{\"a\":4,\"b\":2,\"deep\":{\"x\":7}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToJson(c.value), c.json) << c.json;
}

// A string that parses as an array or object is written as real JSON, re-emitted without its
// spaces and without trailing text. Everything else stays a quoted string: plain text, a bare
// number such as 5, and text that fails to parse, such as the one with 1e999.
TEST(StructJson, JsonStringEmbedsArraysAndObjects) {
    struct Case { const char* payload; const char* json; };
    const Case cases[] = {
        {"{\"x\": [1, 2]}", "{\"after\":0,\"payload\":{\"x\":[1,2]}}"},
        {"[true] trailing", "{\"after\":0,\"payload\":[true]}"},
        {"plain text", "{\"after\":0,\"payload\":\"plain text\"}"},
        {"5", "{\"after\":0,\"payload\":\"5\"}"},
        {"{\"x\": 1e999}", "{\"after\":0,\"payload\":\"{\\\"x\\\": 1e999}\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ToJson(rtest::Document{c.payload, 0}), c.json) << c.payload;

    rtest::Document read;
    int issues = 0;
    FromJson("{\"payload\": {\"b\": [1, 2], \"a\": \"/\"}, \"after\": 3}", read, DeserializeFlags::None, issues);
    // Embedded JSON comes back as compact text with sorted keys, so a round trip keeps the meaning
    // but not the original spacing or key order. The slash is not escaped.
    EXPECT_EQ(read.payload, "{\"a\":\"/\",\"b\":[1,2]}");
    EXPECT_EQ(read.after, 3);
    FromJson("{\"payload\": \"text\"}", read, DeserializeFlags::None, issues);
    EXPECT_EQ(read.payload, "text");
    EXPECT_EQ(issues, 0);
}

TEST(StructDescription, BaseFieldsComeFirst) {
    const VAzoreva::StructTypeInfo& info = VAzoreva::VAzorevaTypeTraits<rtest::Derived>::GetTypeInfo();
    const VAzoreva::StructTypeInfo& base = VAzoreva::VAzorevaTypeTraits<rtest::Base>::GetTypeInfo();
    ASSERT_EQ(info.fields.size(), 2u);
    EXPECT_STREQ(info.fields[0]->name, "baseValue");
    // Compares pointers, not contents: the derived type lists the base's own field description.
    EXPECT_EQ(info.fields[0], base.fields[0]) << "base and derived share the field description";
    EXPECT_EQ(info.fields[1]->offset, 4u);
    EXPECT_EQ(info.FindField("own"), info.fields[1]);
    // Lookup needs the whole name; a prefix gives a null pointer.
    EXPECT_EQ(info.FindField("ow"), nullptr);
    EXPECT_EQ(info.FindBaseClass(base.typeId), &base);
    EXPECT_TRUE(info.IsSameOrDerivedFrom(base.typeId));
    // The same query also accepts a std::type_index.
    EXPECT_TRUE(info.IsSameOrDerivedFrom(std::type_index(typeid(rtest::Base))));
    EXPECT_FALSE(base.IsSameOrDerivedFrom(info.typeId));
    // The stored name has no namespace, unlike the qualified names that appear in the report
    // lines.
    EXPECT_STREQ(info.name, "Derived");
    EXPECT_EQ(info.fields[1]->typeId, VAzoreva::ComputeTypeId("own"));

    rtest::Derived derived;
    derived.baseValue = 3;
    derived.own = 4;
    EXPECT_EQ(ToJson(derived), "{\"baseValue\":3,\"own\":4}");
    // Both fields are memcpy-safe but padding makes the record 8 bytes: its raw memory travels.
    EXPECT_EQ(ToBytes(derived).size(), sizeof(rtest::Derived));
}

// Validation of the struct applies each range only to its own field: free is -1000 throughout and
// never makes the object invalid.
TEST(StructValidation, FieldRangeLimitsThatField) {
    const VAzoreva::TypeInfo& info = VAzoreva::GetTypeInfo<rtest::Limited>();
    struct Case { uint8_t small; bool valid; };
    // The bound 300 becomes 44 for a uint8.
    const Case cases[] = {{0, false}, {1, true}, {44, true}, {45, false}, {255, false}};
    for (const Case& c : cases) {
        const rtest::Limited limited{c.small, -1000};
        EXPECT_EQ(info.IsValid(&limited), c.valid) << int(c.small);
    }
}

}  // namespace
