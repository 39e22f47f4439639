/*
 * Checks how an enum registered through the SR macros is described, looked up by name, converted
 * to and from JSON, and stored as bytes. Two enums with different underlying integers and a struct
 * holding both are registered first, and the tests then work on the type information fetched for
 * them. JSON uses item names and falls back to the number for a value without an item, while the
 * byte form is just the underlying integer. The tests share no changing state: each builds its own
 * values, and reports are captured from standard output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reflection/test_util.h"
#include "vazoreva/attributes.h"
#include "vazoreva/serialization.h"

namespace rtest {

// Crimson repeats the value 1 of Red, so a value has two candidate names while a lookup by name
// still tells the items apart. The signed underlying type lets -1 and -3 show how signs are
// handled.
enum class Color : int32_t { Red = 1, Green = 2, DarkBlue = 5, Crimson = 1 };

// The value 200 does not fit a signed byte, so it would come back negative if the underlying type
// were taken as signed.
enum Size : uint8_t { Small = 0, Large = 200 };

struct Paint {
    Color color = Color::Green;
    Size size = Small;
};

}  // namespace rtest

// An attribute line belongs to the item above it: the former names Navy and Ink go to DarkBlue,
// which the first test finds at index 2.
SR_BeginEnum(rtest::Color)
    SR_EnumItem(Red)
    SR_EnumItem(Green)
    SR_EnumItem(DarkBlue)
    SR_Attribute(VAzoreva::Attribute_PreviouslyKnownAs, {"Navy", "Ink"})
    SR_EnumItem(Crimson)
SR_EndEnum

SR_BeginEnum(rtest::Size)
    SR_EnumItem(Small)
    SR_EnumItem(Large)
SR_EndEnum

SR_BeginStruct(rtest::Paint)
    SR_Field(color)
    SR_Field(size)
SR_EndStruct

namespace {

using rtest::Color;
using VAzoreva::DeserializeFlags;
using vokra::test::Bytes;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;
using vokra::test::ToVector;

const VAzoreva::EnumTypeInfo& ColorInfo() { return VAzoreva::VAzorevaTypeTraits<Color>::GetTypeInfo(); }

TEST(EnumDescription, ItemsAndLayout) {
    const VAzoreva::EnumTypeInfo& info = ColorInfo();
    EXPECT_EQ(info.coreType, VAzoreva::CT_enum);
    EXPECT_STREQ(info.nameWithNamespace, "rtest::Color");
    EXPECT_STREQ(info.name, "Color");
    EXPECT_EQ(info.typeId, VAzoreva::ComputeTypeId("rtest::Color"));
    EXPECT_EQ(info.innerType, &VAzoreva::GetTypeInfo<int32_t>());
    EXPECT_EQ(info.sizeInBytes, 4u);
    // Stops here on a wrong count, because the lines below index items[2].
    ASSERT_EQ(info.items.size(), 4u);
    EXPECT_STREQ(info.items[2].name, "DarkBlue");
    EXPECT_EQ(info.items[2].value, 5u);
    EXPECT_NE(info.items[2].GetAttribute(VAzoreva::Attribute_PreviouslyKnownAs::GetTypeId()), nullptr);
    EXPECT_EQ(info.GetTypeIndex(), std::type_index(typeid(Color)));
    EXPECT_EQ(VAzoreva::detail::EnumToStringImpl(info, 1), std::string("Red")) << "first item of a shared value";
    // No item has the value 3, and the answer is an empty string rather than the number.
    EXPECT_EQ(VAzoreva::detail::EnumToStringImpl(info, 3), std::string(""));
}

TEST(EnumLookup, FindItemByName) {
    struct Case { const char* name; const char* item; };
    const Case cases[] = {
        {"Green", "Green"}, {"green", "Green"}, {"GREEN", "Green"}, {"Navy", "DarkBlue"},
        {"Ink", "DarkBlue"}, {"navy", nullptr},  // former names match exactly only
        {"Gree", nullptr}, {"", nullptr}, {"crimson", "Crimson"},
    };
    for (const Case& c : cases) {
        const VAzoreva::EnumItem* item = ColorInfo().FindItemByName(c.name);
        if (c.item == nullptr) {
            EXPECT_EQ(item, nullptr) << c.name;
        } else {
            // A null item would be dereferenced on the next line, so this must end the test.
            ASSERT_NE(item, nullptr) << c.name;
            EXPECT_STREQ(item->name, c.item) << c.name;
        }
    }
}

TEST(EnumJson, WrittenAsItemNames) {
    struct Case { Color value; const char* json; };
    const Case cases[] = {{Color::Red, "\"Red\""}, {Color::DarkBlue, "\"DarkBlue\""}, {static_cast<Color>(7), "7"},
                          {static_cast<Color>(-3), "-3"}};
    for (const Case& c : cases) {
        EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&c.value, ColorInfo(), false), c.json);
    }
}

TEST(EnumJson, ReadCases) {
    struct Case { const char* json; Color expected; int issues; const char* report; };
    const Case cases[] = {
        {"\"Green\"", Color::Green, 0, ""},
        {"\"darkblue\"", Color::DarkBlue, 0, ""},
        {"\"Ink\"", Color::DarkBlue, 0, ""},
        {"\"\"", Color::Crimson, 0, ""},                // empty: nothing happens
        {"\"Purple\"", Color::Crimson, 1, "Enum value 'Purple' not found, using default"},
        // Values without an item come back as written.
        {"7", static_cast<Color>(7), 0, ""},
        {"-3", static_cast<Color>(-3), 0, ""},
        {"\"12\"", static_cast<Color>(12), 0, ""},
        {"true", Color::Crimson, 1,
         "Failure while deserializing type 'rtest::Color': \"type mismatch! call is<type>() before get<type>()\" && "
         "is<std::string>()"},
        {"\"1x\"", Color::Crimson, 1,
         "Failure while deserializing type 'rtest::Color': \"type mismatch! call is<type>() before get<type>()\" && "
         "is<int64_t>()"},
    };
    for (const Case& c : cases) {
        // Rows that expect Crimson look for the starting value 1 afterwards; Red is the same
        // number, so the comparison cannot tell these two names apart.
        Color value = Color::Crimson;
        int issues = 0;
        StdoutCapture capture;
        VAzoreva::detail::LoadFromJsonString(&value, ColorInfo(), c.json, DeserializeFlags::None, issues);
        EXPECT_EQ(capture.Take(), c.report[0] != '\0' ? ReportLine(c.report) : "") << c.json;
        EXPECT_EQ(value, c.expected) << c.json;
        EXPECT_EQ(issues, c.issues) << c.json;
    }
}

TEST(EnumBytes, TheUnderlyingIntegersBytes) {
    const rtest::Paint paint{Color::DarkBlue, rtest::Large};
    const VAzoreva::TypeInfo& info = VAzoreva::GetTypeInfo<rtest::Paint>();
    EXPECT_TRUE(info.IsMemCopySafe());
    VAzoreva::VecStreamWriter writer;
    EXPECT_TRUE(VAzoreva::GetTypeInfo<rtest::Size>().SerializeToBytes(&paint.size, writer));
    EXPECT_TRUE(ColorInfo().SerializeToBytes(&paint.color, writer));
    // Size takes one byte, 200; Color takes four with the low byte first, so 5 becomes 5, 0, 0, 0.
    EXPECT_EQ(ToVector(writer.GetBytes()), Bytes({200, 5, 0, 0, 0}));

    const auto bytes = Bytes({2, 0, 0, 0});
    VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
    Color read = Color::Red;
    EXPECT_TRUE(ColorInfo().DeserializeFromBytes(reader, &read));
    EXPECT_EQ(read, Color::Green);
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&paint, info, false), "{\"color\":\"DarkBlue\",\"size\":\"Large\"}");
}

TEST(EnumValues, GetAndSetThroughTheUnderlying) {
    Color value = Color::Red;
    ColorInfo().SetValue(&value, 5);
    EXPECT_EQ(value, Color::DarkBlue);
    EXPECT_EQ(ColorInfo().GetValue(&value), 5u);
    // As int32_t this is all one bits; widened to uint64_t with its sign it becomes 2^64 - 1,
    // where a zero-extended read would give 4294967295.
    value = static_cast<Color>(-1);
    EXPECT_EQ(ColorInfo().GetValue(&value), 18446744073709551615ULL) << "sign-extended";
}

}  // namespace
