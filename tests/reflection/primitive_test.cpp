/*
 * Checks the leaf kinds of the reflection layer, such as booleans, integers, floating-point
 * numbers, strings and raw JSON values. A table of hand-written byte and JSON forms drives the
 * writing and the reading tests, which work through type-erased TypeInfo pointers so that one loop
 * serves all kinds. Further tests cover refused JSON input, numeric conversion, range attributes
 * and truncated or oversized binary input. Where a read must be refused, the target starts with a
 * known value, which shows whether the failure changed it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/json_value_type_info.h"
#include "vazoreva/range_attributes.h"
#include "vazoreva/serialization.h"
#include "vazoreva/string_type_info.h"

namespace {

using VAzoreva::DeserializeFlags;
using VAzoreva::TypeInfo;
using vokra::test::Bytes;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;
using vokra::test::ToVector;

// One value of a leaf kind with its binary form and its JSON text, both written out by hand.
struct Case {
    std::string label;
    const TypeInfo* type;
    // The shared_ptr is made from the concrete type and keeps its deleter, so the value is
    // destroyed correctly even through void.
    std::shared_ptr<void> value;
    std::vector<uint8_t> bytes;
    std::string json;
};

// Callers name T explicitly, so a literal such as 200 becomes a uint8_t before the value is stored
// and its TypeInfo looked up.
template <typename T>
Case Row(const char* label, T value, std::vector<uint8_t> bytes, std::string json) {
    return {label, &VAzoreva::GetTypeInfo<T>(), std::make_shared<T>(std::move(value)), std::move(bytes),
            std::move(json)};
}

// Appends the characters to a ready-made prefix, which for strings is the length as eight
// little-endian bytes. The length is not computed here, so the caller must write it to match the
// text.
std::vector<uint8_t> LengthThen(std::vector<uint8_t> prefix, const std::string& text) {
    for (const char c : text) prefix.push_back(static_cast<uint8_t>(c));
    return prefix;
}

// Builds the rows anew on each call. The expected forms are literals instead of library output, so
// an error shared by writer and reader cannot hide.
std::vector<Case> LeafCases() {
    picojson::value json;
    std::string error;
    // The text is already compact and is 14 characters long, which is the length written in its
    // row below.
    VAzoreva::detail::ParseJson("{\"a\":[1,true]}", json, error);
    // JSON integers are written as signed 64-bit values, so a uint64 above 2^63-1 appears
    // negative: the maximum becomes -1. A float is widened to double before printing, which is why
    // 0.1f shows as 0.10000000149011612.
    return {
        Row<bool>("bool true", true, Bytes({1}), "true"),
        Row<bool>("bool false", false, Bytes({0}), "false"),
        Row<uint8_t>("uint8", 200, Bytes({0xC8}), "200"),
        Row<int8_t>("int8", -1, Bytes({0xFF}), "-1"),
        Row<uint16_t>("uint16", 65535, Bytes({0xFF, 0xFF}), "65535"),
        Row<int16_t>("int16", -2, Bytes({0xFE, 0xFF}), "-2"),
        Row<uint32_t>("uint32", 4294967295u, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "4294967295"),
        Row<int32_t>("int32", -2, Bytes({0xFE, 0xFF, 0xFF, 0xFF}), "-2"),
        Row<uint64_t>("uint64 max", 18446744073709551615ULL, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                      "-1"),
        Row<uint64_t>("uint64 2^63", 9223372036854775808ULL, Bytes({0, 0, 0, 0, 0, 0, 0, 0x80}),
                      "-9223372036854775808"),
        Row<int64_t>("int64", -9223372036854775807LL - 1, Bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), "-9223372036854775808"),
        Row<float>("float 1.5", 1.5f, Bytes({0x00, 0x00, 0xC0, 0x3F}), "1.5"),
        Row<float>("float 0.1", 0.1f, Bytes({0xCD, 0xCC, 0xCC, 0x3D}), "0.10000000149011612"),
        Row<double>("double 0.1", 0.1, Bytes({0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), "0.10000000000000001"),
        Row<double>("double -2", -2.0, Bytes({0, 0, 0, 0, 0, 0, 0, 0xC0}), "-2"),
        Row<std::string>("string ab", "ab", LengthThen(Bytes({2, 0, 0, 0, 0, 0, 0, 0}), "ab"), "\"ab\""),
        Row<std::string>("string empty", "", Bytes({0, 0, 0, 0, 0, 0, 0, 0}), "\"\""),
        Row<vokra::DynamicString>("DynamicString", "a/b\n", LengthThen(Bytes({4, 0, 0, 0, 0, 0, 0, 0}), "a/b\n"),
                                  "\"a/b\\n\""),
        Row<picojson::value>("picojson_value", json, LengthThen(Bytes({14, 0, 0, 0, 0, 0, 0, 0}), "{\"a\":[1,true]}"),
                             "{\"a\":[1,true]}"),
    };
}

// Serializes through the description alone. A failed write is recorded, yet the bytes are still
// returned, so the caller's comparison runs as well.
std::vector<uint8_t> WriteBytes(const TypeInfo& type, const void* object) {
    VAzoreva::VecStreamWriter writer;
    EXPECT_TRUE(type.SerializeToBytes(object, writer));
    return ToVector(writer.GetBytes());
}

std::string WriteJson(const TypeInfo& type, const void* object) {
    return VAzoreva::detail::SaveToJsonString(object, type, false);
}

// An object made by the description and destroyed with it.
std::unique_ptr<void, std::function<void(void*)>> Fresh(const TypeInfo& type) {
    // The deleter keeps a reference to the description, which must outlive the returned object.
    return {type.New(), [&type](void* object) { type.Delete(object); }};
}

TEST(LeafKinds, BytesAndJsonOfEveryKind) {
    for (const Case& c : LeafCases()) {
        EXPECT_EQ(WriteBytes(*c.type, c.value.get()), c.bytes) << c.label;
        EXPECT_EQ(WriteJson(*c.type, c.value.get()), c.json) << c.label;
    }
}

TEST(LeafKinds, ReadingTheHandWrittenFormsGivesTheValue) {
    for (const Case& c : LeafCases()) {
        // The result of each read is checked through the other format: bytes in, JSON out, and
        // below JSON in, bytes out. The objects are type-erased, so they cannot be compared
        // directly.
        auto fromBytes = Fresh(*c.type);
        VAzoreva::SpanStreamReader reader({c.bytes.data(), c.bytes.size()});
        EXPECT_TRUE(c.type->DeserializeFromBytes(reader, fromBytes.get())) << c.label;
        // Leftover bytes would shift whatever follows in a longer stream, so a leaf must consume
        // exactly its own form.
        EXPECT_FALSE(reader.HasUnreadBytes()) << c.label;
        EXPECT_EQ(WriteJson(*c.type, fromBytes.get()), c.json) << c.label;

        auto fromJson = Fresh(*c.type);
        int issues = 0;
        VAzoreva::detail::LoadFromJsonString(fromJson.get(), *c.type, c.json, DeserializeFlags::None, issues);
        EXPECT_EQ(issues, 0) << c.label;
        EXPECT_EQ(WriteBytes(*c.type, fromJson.get()), c.bytes) << c.label;
    }
}

TEST(LeafKinds, Descriptions) {
    struct Expected { const TypeInfo* type; const char* name; const char* full; VAzoreva::CoreType kind; uint64_t size; };
    // The sizes depend on the platform and the standard library: std::string takes 32 bytes in
    // 64-bit libstdc++ but 24 in libc++.
    const Expected cases[] = {
        {&VAzoreva::GetTypeInfo<bool>(), "bool", "bool", VAzoreva::CT_bool, 1},
        {&VAzoreva::GetTypeInfo<uint64_t>(), "uint64", "uint64", VAzoreva::CT_uint64, 8},
        {&VAzoreva::GetTypeInfo<double>(), "double", "double", VAzoreva::CT_double, 8},
        {&VAzoreva::GetTypeInfo<std::string>(), "string", "std::string", VAzoreva::CT_string, 32},
        {&VAzoreva::GetTypeInfo<vokra::DynamicString>(), "DynamicString", "vokra::DynamicString", VAzoreva::CT_string, 40},
        {&VAzoreva::GetTypeInfo<picojson::value>(), "picojson_value", "picojson_value", VAzoreva::CT_other, 16},
    };
    for (const Expected& c : cases) {
        EXPECT_STREQ(c.type->name, c.name);
        EXPECT_STREQ(c.type->nameWithNamespace, c.full);
        EXPECT_EQ(c.type->coreType, c.kind) << c.full;
        EXPECT_EQ(c.type->sizeInBytes, c.size) << c.full;
        // The id is computed from the name with its namespace, so renaming a type changes its id.
        EXPECT_EQ(c.type->typeId, VAzoreva::ComputeTypeId(c.full)) << c.full;
    }
    EXPECT_TRUE(VAzoreva::GetTypeInfo<float>().IsMemCopySafe());
    EXPECT_FALSE(VAzoreva::GetTypeInfo<std::string>().IsMemCopySafe());
    EXPECT_FALSE(VAzoreva::GetTypeInfo<picojson::value>().IsMemCopySafe());
    // The cast relies on the description of std::string being a StringTypeInfo; the base TypeInfo
    // does not offer these two flags.
    const auto& strings = static_cast<const VAzoreva::StringTypeInfo&>(VAzoreva::GetTypeInfo<std::string>());
    EXPECT_TRUE(strings.isNullTerminated);
    EXPECT_FALSE(strings.isReadOnly);
}

// What a JSON value of another range or kind becomes: integers beyond the width are refused and
// the value kept (a uint64 takes any 64-bit pattern), numbers with a fraction are no integers.
TEST(PrimitiveJson, ReadEdgeCases) {
    struct ReadCase { const char* label; const TypeInfo* type; const char* json; const char* result; int issues; };
    // The message quotes the failed picojson assertion. It asks for int64_t even though the target
    // is an int32, because integers are read at 64 bits and narrowed afterwards.
    const char* mismatchInt = "\"type mismatch! call is<type>() before get<type>()\" && is<int64_t>()";
    // Some inputs are picked to expose silent narrowing: 2^32+2 cut to 32 bits would give 2, so a
    // result of 7 proves the refusal. 9007199254740993 is 2^53+1, which a double cannot hold, so
    // it rounds to 2^53 without an issue.
    const ReadCase cases[] = {
        {"300 into uint8", &VAzoreva::GetTypeInfo<uint8_t>(), "300", "7", 1},
        {"-1 into uint8", &VAzoreva::GetTypeInfo<uint8_t>(), "-1", "7", 1},
        {"255 into uint8", &VAzoreva::GetTypeInfo<uint8_t>(), "255", "255", 0},
        {"128 into int8", &VAzoreva::GetTypeInfo<int8_t>(), "128", "7", 1},
        {"-129 into int8", &VAzoreva::GetTypeInfo<int8_t>(), "-129", "7", 1},
        {"-128 into int8", &VAzoreva::GetTypeInfo<int8_t>(), "-128", "-128", 0},
        {"65536 into uint16", &VAzoreva::GetTypeInfo<uint16_t>(), "65536", "7", 1},
        {"-32769 into int16", &VAzoreva::GetTypeInfo<int16_t>(), "-32769", "7", 1},
        {"32767 into int16", &VAzoreva::GetTypeInfo<int16_t>(), "32767", "32767", 0},
        {"-1 into uint32", &VAzoreva::GetTypeInfo<uint32_t>(), "-1", "7", 1},
        {"2^32 into uint32", &VAzoreva::GetTypeInfo<uint32_t>(), "4294967296", "7", 1},
        {"2^32-1 into uint32", &VAzoreva::GetTypeInfo<uint32_t>(), "4294967295", "4294967295", 0},
        {"2^32 into int32", &VAzoreva::GetTypeInfo<int32_t>(), "4294967296", "7", 1},
        {"2^32+2 into int32", &VAzoreva::GetTypeInfo<int32_t>(), "4294967298", "7", 1},
        {"2^31 into int32", &VAzoreva::GetTypeInfo<int32_t>(), "2147483648", "7", 1},
        {"-2^31 into int32", &VAzoreva::GetTypeInfo<int32_t>(), "-2147483648", "-2147483648", 0},
        {"-1 into uint64", &VAzoreva::GetTypeInfo<uint64_t>(), "-1", "-1", 0},
        {"-2^63 into int64", &VAzoreva::GetTypeInfo<int64_t>(), "-9223372036854775808", "-9223372036854775808", 0},
        {"2 into float", &VAzoreva::GetTypeInfo<float>(), "2", "2", 0},
        {"integer into double", &VAzoreva::GetTypeInfo<double>(), "9007199254740993", "9007199254740992", 0},
        {"2.0 into int32", &VAzoreva::GetTypeInfo<int32_t>(), "2.0", "7", 1},
        {"string into int64", &VAzoreva::GetTypeInfo<int64_t>(), "\"1\"", "7", 1},
        {"number into bool", &VAzoreva::GetTypeInfo<bool>(), "1", "true", 1},
        {"string into double", &VAzoreva::GetTypeInfo<double>(), "\"x\"", "7", 1},
        {"number into string", &VAzoreva::GetTypeInfo<std::string>(), "1", "\"7\"", 1},
    };
    for (const ReadCase& c : cases) {
        auto object = Fresh(*c.type);
        // Start from 7 (or true, or "7") to show what a refused read leaves.
        int seedIssues = 0;
        // The seed has to match the kind, since a bool or a string would refuse the number 7.
        const char* seed = c.type->coreType == VAzoreva::CT_bool ? "true"
                           : c.type->coreType == VAzoreva::CT_string ? "\"7\"" : "7";
        VAzoreva::detail::LoadFromJsonString(object.get(), *c.type, seed, DeserializeFlags::None, seedIssues);
        int issues = 0;
        // Capturing starts after the seed is loaded, so the text comes from the second read only.
        StdoutCapture capture;
        VAzoreva::detail::LoadFromJsonString(object.get(), *c.type, c.json, DeserializeFlags::None, issues);
        const std::string reports = capture.Take();
        EXPECT_EQ(WriteJson(*c.type, object.get()), c.result) << c.label;
        EXPECT_EQ(issues, c.issues) << c.label;
        // A report must appear exactly when an issue is counted, so neither a silent refusal nor a
        // stray message passes.
        EXPECT_EQ(reports.empty(), c.issues == 0) << c.label << ": " << reports;
    }
    // The text of the refusal is picojson's.
    int32_t value = 0;
    int issues = 0;
    StdoutCapture capture;
    VAzoreva::detail::LoadFromJsonString(&value, VAzoreva::GetTypeInfo<int32_t>(), "2.0", DeserializeFlags::None, issues);
    EXPECT_EQ(capture.Take(), ReportLine(std::string("Failure while deserializing type 'int32': ") + mismatchInt));
}

TEST(PrimitiveJson, NotFiniteCannotBeWritten) {
    const float floatInfinity = std::numeric_limits<float>::infinity();
    const double doubleNan = std::nan("");
    // The first element spells out the pair type so that the list type can be deduced; the second
    // may then use plain braces.
    for (const auto& [type, object] : {std::pair<const TypeInfo*, const void*>{&VAzoreva::GetTypeInfo<float>(), &floatInfinity},
                                       {&VAzoreva::GetTypeInfo<double>(), &doubleNan}}) {
        picojson::value out;
        try {
            // JSON has no notation for infinity or NaN, so the write has to throw. Another
            // exception type would escape the handler and fail the test too.
            type->Serialize(object, out);
            ADD_FAILURE() << "no exception for " << type->name;
        } catch (const std::overflow_error& error) {
            EXPECT_STREQ(error.what(), "json: !finite");
        }
    }
}

TEST(PrimitiveConversions, ToAndFromUInt64) {
    const int8_t minusOne = -1;
    // The sign is extended to 64 bits before the conversion, so -1 gives all ones and not 255.
    EXPECT_EQ(VAzoreva::GetTypeInfo<int8_t>().ToUInt64(&minusOne), 18446744073709551615ULL);
    const uint16_t big = 65535;
    EXPECT_EQ(VAzoreva::GetTypeInfo<uint16_t>().ToUInt64(&big), 65535u);
    const bool yes = true;
    EXPECT_EQ(VAzoreva::GetTypeInfo<bool>().ToUInt64(&yes), 1u);
    const double fraction = 3.9;
    // The fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(VAzoreva::GetTypeInfo<double>().ToUInt64(&fraction), 3u);

    int16_t low = 0;
    // Only the low 16 bits survive, so 0x12345 becomes 0x2345. Unlike the JSON reads, this
    // conversion has no range check.
    VAzoreva::GetTypeInfo<int16_t>().FromUInt64(0x12345, &low);
    EXPECT_EQ(low, 0x2345);
    bool flag = false;
    // The lowest bit of 2 is 0, so the result shows that the whole number is tested against zero.
    VAzoreva::GetTypeInfo<bool>().FromUInt64(2, &flag);
    EXPECT_TRUE(flag);
    float number = 0;
    VAzoreva::GetTypeInfo<float>().FromUInt64(5, &number);
    EXPECT_EQ(number, 5.0f);
    const std::string text;
    vokra::test::ExpectRuntimeError([&] { VAzoreva::GetTypeInfo<std::string>().ToUInt64(&text); },
                                    "TypeInfo::ToUInt64 not supported for this type");
}

// Validates one value against a single attribute without declaring a struct. The list holds only a
// pointer to the range, filed under its final type id, so the range must live through the call.
template <typename T>
bool ValidWith(T value, const VAzoreva::Attribute& range) {
    const VAzoreva::AttributeList list = {{range.GetFinalTypeId(), &range}};
    return VAzoreva::GetTypeInfo<T>().IsValidInner(&value, list);
}

TEST(PrimitiveValidation, RangeAttributes) {
    // The bounds are narrowed to the checked type: 300 - 256 = 44 for a uint8, while a uint64
    // keeps 300.
    const VAzoreva::Attribute_UIntRange byteRange(1, 300);  // 300 checks a uint8 against 44
    EXPECT_FALSE(ValidWith<uint8_t>(0, byteRange));
    EXPECT_TRUE(ValidWith<uint8_t>(1, byteRange));
    EXPECT_TRUE(ValidWith<uint8_t>(44, byteRange));
    EXPECT_FALSE(ValidWith<uint8_t>(45, byteRange));
    EXPECT_TRUE(ValidWith<uint64_t>(300, byteRange));
    EXPECT_FALSE(ValidWith<uint64_t>(301, byteRange));

    // Both bounds are inclusive, and the one attribute serves signed types of different widths.
    const VAzoreva::Attribute_IntRange small(-5, 5);
    EXPECT_FALSE(ValidWith<int32_t>(-6, small));
    EXPECT_TRUE(ValidWith<int32_t>(-5, small));
    EXPECT_TRUE(ValidWith<int32_t>(5, small));
    EXPECT_FALSE(ValidWith<int32_t>(6, small));
    EXPECT_TRUE(ValidWith<int8_t>(-5, small));

    const VAzoreva::Attribute_FloatRange unit(0, 1);
    EXPECT_FALSE(ValidWith<float>(1.5f, unit));
    // NaN compares neither below 0 nor above 1, so neither bound rejects it.
    EXPECT_TRUE(ValidWith<float>(std::nanf(""), unit));
    EXPECT_TRUE(ValidWith<double>(1.0, unit));
    EXPECT_FALSE(ValidWith<double>(-0.1, unit));

    // Bounds turn into bool as well: 0 and 0 allow only false.
    const VAzoreva::Attribute_UIntRange onlyFalse(0, 0);
    EXPECT_TRUE(ValidWith<bool>(false, onlyFalse));
    EXPECT_FALSE(ValidWith<bool>(true, onlyFalse));
    const VAzoreva::Attribute_UIntRange nonzero(2, 7);  // both bounds become true
    EXPECT_FALSE(ValidWith<bool>(false, nonzero));
    EXPECT_TRUE(ValidWith<bool>(true, nonzero));

    // The signed types look for the signed attribute only.
    EXPECT_TRUE(ValidWith<int32_t>(1000, byteRange));
    const int32_t value = 1000;
    // An entry with the right id but a null attribute pointer counts as no limit, so 1000 passes.
    EXPECT_TRUE(VAzoreva::GetTypeInfo<int32_t>().IsValidInner(&value, {{VAzoreva::Attribute_IntRange::GetTypeId(), nullptr}}));
}

TEST(LeafBytes, ShortInputChangesNothing) {
    // One byte fewer than an int32 needs.
    const auto bytes = Bytes({1, 2, 3});
    VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
    int32_t value = 42;
    EXPECT_FALSE(VAzoreva::GetTypeInfo<int32_t>().DeserializeFromBytes(reader, &value));
    EXPECT_EQ(value, 42);
    // The failed read consumes nothing: the three bytes are still there, and no partial value has
    // been stored.
    EXPECT_EQ(reader.GetNumBytesRead(), 0u);
}

// A bool object may only hold 0 or 1; any other stored byte reads as true.
TEST(LeafBytes, BoolByteOtherThanZeroOrOneIsTrue) {
    for (const int stored : {2, 0x80, 0xFF}) {
        const auto bytes = Bytes({stored});
        VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
        bool value = false;
        EXPECT_TRUE(VAzoreva::GetTypeInfo<bool>().DeserializeFromBytes(reader, &value));
        uint8_t raw = 0;
        // The byte is copied out because a plain comparison could not tell a stored 2 from a
        // proper true; the compiler may assume that a bool holds 0 or 1.
        std::memcpy(&raw, &value, 1);
        EXPECT_EQ(raw, 1) << stored;
    }
}

// A length from the stream that the bytes left cannot back fails at once: neither string grows.
TEST(StringBytes, AnnouncedLengthBeyondTheInput) {
    struct Case { uint64_t announced; size_t present; };
    // The first length is just too long, the second would need a terabyte, and the third is the
    // largest uint64, which would wrap around if a check added anything to it.
    const Case cases[] = {{10, 3}, {uint64_t{1} << 40, 8}, {~uint64_t{0}, 8}};
    for (const Case& c : cases) {
        // The first eight bytes are overwritten with the announced length in host byte order,
        // which matches the stream format on a little-endian machine.
        std::vector<uint8_t> bytes(8 + c.present, 'x');
        std::memcpy(bytes.data(), &c.announced, 8);
        {
            std::string text = "old";
            VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
            EXPECT_FALSE(VAzoreva::GetTypeInfo<std::string>().DeserializeFromBytes(reader, &text)) << c.announced;
            EXPECT_EQ(text, "old");
            // Equal text alone would not show a large reservation made before the failure; the
            // capacity does.
            EXPECT_LT(text.capacity(), 1000u);
        }
        {
            vokra::DynamicString text("old");
            VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
            EXPECT_FALSE(VAzoreva::GetTypeInfo<vokra::DynamicString>().DeserializeFromBytes(reader, &text));
            EXPECT_EQ(text, "old");
        }
        {
            // The JSON value is stored as a length and its text, so it needs the same guard, and
            // its old value must survive.
            picojson::value value(int64_t{5});
            VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
            EXPECT_FALSE(VAzoreva::GetTypeInfo<picojson::value>().DeserializeFromBytes(reader, &value));
            EXPECT_EQ(value.get<int64_t>(), 5);
        }
    }
}

// A source that cannot tell how much it holds: memory grows only with the bytes that arrive.
class TrickleReader final : public VAzoreva::StreamReader {
public:
    // The span points into the reader's own buffer, so _inner has to be initialized first. The
    // declaration order of the members ensures that, whatever the order written here. A copied
    // TrickleReader would still read from the original's buffer.
    explicit TrickleReader(std::vector<uint8_t> bytes) : _inner(std::move(bytes)), _reader({_inner.data(), _inner.size()}) {}
    bool Read(void* data, size_t n) override {
        // Recorded before the read is tried, so a request that fails counts too.
        largestRequest = std::max(largestRequest, n);
        return _reader.Read(data, n);
    }
    size_t largestRequest = 0;

private:
    std::vector<uint8_t> _inner;
    VAzoreva::SpanStreamReader _reader;
};

TEST(StringBytes, UnboundedSourceIsReadInSteps) {
    // The stream announces 2^40 bytes and delivers 100. This reader does not reveal its size, so
    // the length cannot be refused up front.
    const uint64_t announced = uint64_t{1} << 40;
    std::vector<uint8_t> bytes(8 + 100, 'y');
    std::memcpy(bytes.data(), &announced, 8);
    TrickleReader reader(bytes);
    std::string text;
    EXPECT_FALSE(VAzoreva::serde::bytes::Deserialize(reader, text));
    // A single request stays within 1 MiB. The string may reach twice that, which leaves room for
    // a growth strategy that doubles the capacity.
    EXPECT_LE(reader.largestRequest, size_t{1} << 20);
    EXPECT_LE(text.capacity(), (size_t{1} << 21));

    // The same stepwise path must still succeed when the length is true. It reuses text, so
    // whatever the failed read left there has to be replaced.
    std::vector<uint8_t> complete(8 + 3, 'z');
    const uint64_t three = 3;
    std::memcpy(complete.data(), &three, 8);
    TrickleReader exact(complete);
    EXPECT_TRUE(VAzoreva::serde::bytes::Deserialize(exact, text));
    EXPECT_EQ(text, "zzz");
}

TEST(JsonValueBytes, MalformedTextIsReported) {
    struct Case { std::string text; bool ok; const char* compact; const char* error; };
    // Parsing stops after the first complete value, so the trailing xyz is ignored. 1e999 exceeds
    // the range of a double, and the resulting error is reported here instead of escaping as an
    // exception.
    const Case cases[] = {
        {"[1]xyz", true, "[1]", nullptr},
        {"{", false, nullptr, "syntax error at line 1 near: "},
        {"[1e999]", false, nullptr, "json: !finite"},
    };
    for (const Case& c : cases) {
        // Only the lowest length byte is filled in, so a text in this table must stay shorter than
        // 256 characters.
        const std::vector<uint8_t> bytes = LengthThen(Bytes({static_cast<int>(c.text.size()), 0, 0, 0, 0, 0, 0, 0}), c.text);
        VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
        picojson::value value;
        StdoutCapture capture;
        EXPECT_EQ(VAzoreva::GetTypeInfo<picojson::value>().DeserializeFromBytes(reader, &value), c.ok) << c.text;
        const std::string reports = capture.Take();
        if (c.ok) {
            EXPECT_EQ(reports, "");
            EXPECT_EQ(VAzoreva::detail::WriteJson(value, false), c.compact);
        } else {
            EXPECT_EQ(reports, ReportLine(std::string("Attempting to parse malformed JSON.\n  error: ") + c.error + "\n"));
        }
    }
}

TEST(JsonValueJson, AnyValueIsCopied) {
    // The target starts as an integer, so the copy has to change its kind as well as its content.
    // The slash must come back without an escape.
    for (const char* text : {"null", "[1,{\"a\":\"/\"}]", "\"s\"", "2.5"}) {
        picojson::value value(int64_t{1});
        int issues = 0;
        VAzoreva::detail::LoadFromJsonString(&value, VAzoreva::GetTypeInfo<picojson::value>(), text,
                                             DeserializeFlags::None, issues);
        EXPECT_EQ(VAzoreva::detail::WriteJson(value, false), text);
        EXPECT_EQ(issues, 0);
    }
}

}  // namespace
