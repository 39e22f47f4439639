/*
 * Checks how optionals and variants pass through the reflection layer: their binary and JSON
 * forms, copying, validation, type names and the refusal of bad input. The form tests compare a
 * value with hand-written bytes or text, then read that form into a target holding something else,
 * so a read that does nothing cannot pass. A struct with a plain index and a lock, described by a
 * hand-built VariantTypeInfo, reaches states that a std::variant does not offer: a refused switch
 * and an active index of 7. Bad input is reported on stdout and returned as a failure or an issue
 * count, while a bad object or a refused copy raises a runtime error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "reflection/container_test_util.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/range_attributes.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/variant_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace optionaltest {

// The optional field carries a range attribute and the plain one does not, so the tests can tell a
// skipped optional from a missing field and a checked field from an unchecked one.
struct Settings {
    std::optional<int32_t> interval;
    int32_t other = 0;
};

// A variant container of the test's own: its active index can be set out of range, and it
// can refuse to switch.
struct Switchable {
    size_t index = 0;
    // Both alternatives are separate members rather than a union, so a refused switch can be shown
    // to leave i as it was.
    int32_t i = 0;
    float f = 0;
    bool locked = false;
};

// Supplies only the access hooks; reading, writing, validating and copying come from the
// VariantTypeInfo base, which calls them.
class SwitchableTypeInfo final : public VAzoreva::VariantTypeInfo {
public:
    size_t GetVariantIndex(const void* object) const override { return Get(object).index; }
    void* GetInnerObject(void* object) const override {
        Switchable& s = *static_cast<Switchable*>(object);
        // Any index but 0 yields the float, so index 7 still gives a usable pointer. The range
        // check must therefore happen before this result is used.
        return s.index == 0 ? static_cast<void*>(&s.i) : static_cast<void*>(&s.f);
    }
    bool SetVariantIndex(void* object, size_t index) const override {
        Switchable& s = *static_cast<Switchable*>(object);
        // Returning false leaves the object untouched. The caller has to turn it into a report or
        // an exception, as the RefusedSwitchAndInvalidActiveIndex test expects.
        if (s.locked) return false;
        // The index is stored without a range check, and nothing is constructed or destroyed
        // because both members live as long as the struct.
        s.index = index;
        return true;
    }

private:
    static const Switchable& Get(const void* object) { return *static_cast<const Switchable*>(object); }
};

const SwitchableTypeInfo& GetSwitchableTypeInfo() {
    // Built once on first use, with thread-safe static initialization, and never deleted, so
    // references to it stay valid until the program ends.
    static const SwitchableTypeInfo* s_typeInfo = [] {
        auto* info = new SwitchableTypeInfo();
        // The list must be filled before InitVariantTypeInfo, which throws on an empty one. Its
        // order sets the indices: 0 is int32 and 1 is float, matching GetInnerObject.
        info->_innerType = {&VAzoreva::GetTypeInfo<int32_t>(), &VAzoreva::GetTypeInfo<float>()};
        VAzoreva::detail::InitVariantTypeInfo(*info, "optionaltest::Switchable", sizeof(Switchable),
                                              alignof(Switchable), false);
        VAzoreva::InitTypeInfoFunctionPointers<Switchable>(*info);
        return info;
    }();
    return *s_typeInfo;
}

}  // namespace optionaltest

// An attribute belongs to the field named before it: the range 0 to 100 limits interval, and other
// stays free.
SR_BeginStruct(optionaltest::Settings)
    SR_Field(interval)
    SR_Attribute(VAzoreva::Attribute_IntRange, 0, 100)
    SR_Field(other)
SR_EndStruct

namespace {

using optionaltest::Switchable;
using vokra::test::Bytes;
using vokra::test::BytesOf;
using vokra::test::JsonOf;
using vokra::test::ReadAll;
using vokra::test::ReadJson;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;
using IntOrFloat = std::variant<int32_t, float>;

TEST(OptionalForms, PresentAndAbsent) {
    struct Case { std::optional<int32_t> value; std::vector<uint8_t> bytes; const char* json; };
    // The binary form is a tag byte, followed by the value only if the tag is not 0. So 7 becomes
    // 01 and then the four little-endian bytes 07 00 00 00, while an empty optional is the single
    // byte 00.
    const Case cases[] = {{std::nullopt, Bytes({0x00}), "null"}, {7, Bytes({0x01, 0x07, 0, 0, 0}), "7"}};
    for (const Case& c : cases) {
        EXPECT_EQ(BytesOf(c.value), c.bytes) << c.json;
        EXPECT_EQ(JsonOf(c.value), c.json);
        // Starting from 99 proves that reading an absent value clears the target instead of
        // leaving it alone.
        std::optional<int32_t> fromBytes = 99;
        EXPECT_TRUE(ReadAll(c.bytes, fromBytes)) << c.json;
        EXPECT_EQ(fromBytes, c.value) << c.json;
        std::optional<int32_t> fromJson = 99;
        EXPECT_EQ(ReadJson(c.json, fromJson), 0);
        EXPECT_EQ(fromJson, c.value) << c.json;
    }
    std::optional<int32_t> tagTwo;
    EXPECT_TRUE(ReadAll(Bytes({0x02, 0x05, 0, 0, 0}), tagTwo)) << "any tag but 0 holds a value";
    EXPECT_EQ(tagTwo, 5);

    std::optional<int32_t> cutShort;
    // The tag promises a value, but only two of its four bytes follow. A failed read may thus
    // change the target, unlike the variant reads below.
    EXPECT_FALSE(ReadAll(Bytes({0x01, 0x05, 0}), cutShort));
    EXPECT_TRUE(cutShort.has_value()) << "the optional was switched before its value failed";
}

TEST(OptionalForms, FieldWithoutValueWritesNoKey) {
    optionaltest::Settings settings;
    EXPECT_EQ(JsonOf(settings), "{\"other\":0}");
    settings.interval = 5;
    EXPECT_EQ(JsonOf(settings), "{\"interval\":5,\"other\":0}");
    // The binary form has no keys to leave out, so the tag is always there: one tag byte, four for
    // interval and four for other make nine.
    EXPECT_EQ(BytesOf(settings), Bytes({0x01, 0x05, 0, 0, 0, 0, 0, 0, 0}));

    StdoutCapture capture;
    // Both keys are missing but only one issue is counted, because an absent optional is a normal
    // state and not a missing field.
    EXPECT_EQ(ReadJson("{}", settings, VAzoreva::DeserializeFlags::ReportMissingFields), 1);
    EXPECT_EQ(capture.Take(), ReportLine("Missing json field 'other' in optionaltest::Settings object"));
    EXPECT_EQ(settings.interval, 5) << "a missing key keeps the value";
    // An explicit null clears the optional, whereas a missing key keeps it. The missing other is
    // not counted here, as the flag is not passed.
    EXPECT_EQ(ReadJson("{\"interval\":null}", settings), 0);
    EXPECT_FALSE(settings.interval.has_value());
}

TEST(OptionalCopyAndValidation, Cases) {
    const auto& info = VAzoreva::GetTypeInfo<std::optional<int32_t>>();
    const std::optional<int32_t> empty;
    std::optional<int32_t> target = 3;
    // The source comes first and the target second. An empty source must clear the 3 held by the
    // target.
    info.Set(&empty, &target);
    EXPECT_FALSE(target.has_value());
    const std::optional<int32_t> held = 8;
    info.Set(&held, &target);
    EXPECT_EQ(target, 8);

    const auto& settings = VAzoreva::GetTypeInfo<optionaltest::Settings>();
    struct Case { std::optional<int32_t> interval; bool valid; };
    // The bounds are inclusive and apply to the held value: 100 passes, 101 and -1 fail, and an
    // empty optional has nothing to check.
    const Case cases[] = {{std::nullopt, true}, {100, true}, {101, false}, {-1, false}};
    for (const Case& c : cases) {
        // The 1000 in other lies outside the range on purpose; it would make the valid rows fail
        // if the attribute reached the wrong field.
        const optionaltest::Settings s{c.interval, 1000};
        EXPECT_EQ(settings.IsValid(&s), c.valid) << JsonOf(c.interval);
    }
}

TEST(OptionalDescriptions, Names) {
    struct Case { const VAzoreva::TypeInfo& type; const char* fullName; const char* shortName; uint64_t size, alignment; };
    // The flag is padded to the alignment of the value: an int32 takes 4 + 4 = 8 bytes and a bool
    // 1 + 1 = 2. Short names drop the namespaces of the inner types too.
    const Case cases[] = {
        {VAzoreva::GetTypeInfo<std::optional<int32_t>>(), "std::optional<int32>", "optional<int32>", 8, 4},
        {VAzoreva::GetTypeInfo<std::optional<bool>>(), "std::optional<bool>", "optional<bool>", 2, 1},
        {VAzoreva::GetTypeInfo<std::optional<vokra::DynamicArray<vokra::NdArray<float, 3>>>>(),
         "std::optional<vokra::DynamicArray<vokra::NdArray<float,3>>>", "optional<DynamicArray<NdArray<float,3>>>", 40,
         8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.coreType, VAzoreva::CT_optional) << c.fullName;
        EXPECT_STREQ(c.type.nameWithNamespace, c.fullName);
        EXPECT_STREQ(c.type.name, c.shortName);
        EXPECT_EQ(c.type.typeId, VAzoreva::ComputeTypeId(c.fullName));
        EXPECT_EQ(c.type.sizeInBytes, c.size) << c.fullName;
        EXPECT_EQ(c.type.alignment, c.alignment) << c.fullName;
        // This holds even for optional<int32>, although a variant of int32 and float does count as
        // memcpy-safe.
        EXPECT_FALSE(c.type.IsMemCopySafe()) << c.fullName;
    }
}

TEST(VariantForms, FloatAlternative) {
    IntOrFloat value = 1.5f;
    EXPECT_EQ(JsonOf(value), "{\"float\":1.5}");
    // One index byte comes first, here 1 for float, then the value: 1.5f is 0x3FC00000, stored low
    // byte first.
    EXPECT_EQ(BytesOf(value), Bytes({0x01, 0x00, 0x00, 0xC0, 0x3F}));

    // The key names the alternative, so this read switches the variant from float to int32 before
    // it stores 3.
    EXPECT_EQ(ReadJson("{\"int32\":3}", value), 0);
    // A fatal check, because std::get throws when the index is not the one asked for.
    ASSERT_EQ(value.index(), 0u);
    EXPECT_EQ(std::get<0>(value), 3);

    EXPECT_TRUE(ReadAll(Bytes({0x01, 0x00, 0x00, 0x80, 0x3F}), value));
    ASSERT_EQ(value.index(), 1u);
    EXPECT_EQ(std::get<1>(value), 1.0f);

    IntOrFloat copy;
    VAzoreva::GetTypeInfo<IntOrFloat>().Set(&value, &copy);
    EXPECT_EQ(copy, value);
}

TEST(VariantJson, ReportsLeaveTheVariantUnchanged) {
    struct Case { const char* json; const char* report; };
    const Case cases[] = {
        {"5", "Failed to deserialize variant. Expected {} braces."},
        {"{\"a\":1,\"b\":2}", "Failed to deserialize variant. Expected a JSON object like { \"TypeName\": value }."},
        {"{}", "Failed to deserialize variant. Expected a JSON object like { \"TypeName\": value }."},
        {"{\"double\":1}", "Failed to deserialize variant. \"double\" is not one of the supported types."},
    };
    for (const Case& c : cases) {
        // The start value sits in the second alternative, so a switch to the default first one
        // would show as well as a changed number.
        IntOrFloat value = 2.5f;
        StdoutCapture capture;
        EXPECT_EQ(ReadJson(c.json, value), 1) << c.json;
        EXPECT_EQ(capture.Take(), ReportLine(c.report)) << c.json;
        EXPECT_EQ(value, IntOrFloat(2.5f)) << c.json;
    }
}

TEST(VariantBytes, IndexOutOfRangeFails) {
    // With two alternatives, 2 is the first invalid index and 255 the largest that the byte can
    // hold.
    for (const uint8_t index : {2, 255}) {
        IntOrFloat value = 4;
        StdoutCapture capture;
        EXPECT_FALSE(ReadAll(Bytes({index, 0, 0, 0, 0}), value)) << int(index);
        EXPECT_EQ(capture.Take(), ReportLine("Failed to deserialize variant. Invalid type index."));
        EXPECT_EQ(value, IntOrFloat(4));
    }
    IntOrFloat value = 4;
    // Without even the index byte, the read fails.
    EXPECT_FALSE(ReadAll(Bytes({}), value));
}

TEST(VariantContainer, RefusedSwitchAndInvalidActiveIndex) {
    const auto& info = optionaltest::GetSwitchableTypeInfo();
    // Index 0 is active and holds 6. The float in each input below asks for index 1, which the
    // lock refuses.
    Switchable locked{0, 6, 0, true};
    {
        StdoutCapture capture;
        int issues = 0;
        info.Deserialize(picojson::value(picojson::object{{"float", picojson::value(2.0)}}), &locked,
                         VAzoreva::DeserializeFlags::None, issues);
        EXPECT_EQ(issues, 1);
        EXPECT_EQ(capture.Take(), ReportLine("Failed to deserialize variant. The inner type \"int32\" could not be "
                                             "changed to \"float\"."));
    }
    {
        StdoutCapture capture;
        const std::vector<uint8_t> bytes = Bytes({0x01, 0, 0, 0, 0});
        VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
        EXPECT_FALSE(info.DeserializeFromBytes(reader, &locked));
        EXPECT_EQ(capture.Take(), ReportLine("Failed to deserialize variant. The inner type \"int32\" could not be "
                                             "changed to \"float\"."));
    }
    const Switchable source{1, 0, 2.0f, false};
    // Set has neither a result nor an issue counter, so the refused switch surfaces as an
    // exception here.
    vokra::test::ExpectRuntimeError([&] { info.Set(&source, &locked); }, "Failed to set variant type");
    EXPECT_EQ(locked.i, 6);

    // Index 7 lies beyond the two inner types. Writing bytes, validating and writing JSON must
    // each notice it, since GetInnerObject would hand out the float.
    const Switchable broken{7, 0, 0, false};
    VAzoreva::VecStreamWriter writer;
    vokra::test::ExpectRuntimeError([&] { info.SerializeToBytes(&broken, writer); }, "Invalid type index");
    vokra::test::ExpectRuntimeError([&] { info.IsValid(&broken); }, "Invalid type index");
    picojson::value json;
    vokra::test::ExpectRuntimeError([&] { info.Serialize(&broken, json); }, "Invalid type index");
}

TEST(VariantDescriptions, NamesAndBuilderRefusals) {
    const auto& both = VAzoreva::GetTypeInfo<IntOrFloat>();
    EXPECT_EQ(both.coreType, VAzoreva::CT_variant);
    EXPECT_STREQ(both.nameWithNamespace, "std::variant<int32,float>");
    EXPECT_STREQ(both.name, "variant<int32,float>");
    EXPECT_TRUE(both.IsMemCopySafe());
    const auto& withString = VAzoreva::GetTypeInfo<std::variant<int32_t, vokra::DynamicString>>();
    EXPECT_STREQ(withString.nameWithNamespace, "std::variant<int32,vokra::DynamicString>");
    EXPECT_STREQ(withString.name, "variant<int32,DynamicString>");
    EXPECT_FALSE(withString.IsMemCopySafe());

    optionaltest::SwitchableTypeInfo empty;
    vokra::test::ExpectRuntimeError([&] { VAzoreva::detail::InitVariantTypeInfo(empty, "V", 8, 8, true); },
                                    "The _innerType should be initialized before calling this function.");
    optionaltest::SwitchableTypeInfo tooMany;
    // 256 is one more than the accepted count, so the count check fires before any name is built.
    tooMany._innerType.assign(256, &VAzoreva::GetTypeInfo<bool>());
    vokra::test::ExpectRuntimeError(
        [&] { VAzoreva::detail::InitVariantTypeInfo(tooMany, "V", 8, 8, true); },
        "This variant has too many inner types. Binary serialization currently assumes the number can fit in a single "
        "byte.");
    optionaltest::SwitchableTypeInfo most;
    most._innerType.assign(255, &VAzoreva::GetTypeInfo<bool>());
    // 255 alternatives fit the index byte, but their names do not fit a type name.
    vokra::test::ExpectRuntimeError([&] { VAzoreva::detail::InitVariantTypeInfo(most, "V", 8, 8, true); },
                                    "Type name is too long");
}

}  // namespace
