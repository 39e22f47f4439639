/*
 * Pins down the reflection data of the coordinate space types: names, sizes, offsets, enum items
 * and display names, and the binary and JSON forms built from them. The tests reach the
 * descriptions through AxesInfo and SpaceInfo, and check the items against the shared name table
 * in test support. Type descriptions are compared by address, so each type must have a single
 * description object. The byte tests depend on the layout that the description tests fix, padding
 * included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/coordinate_space_axes_names.h"
#include "vazoreva/serialization.h"
#include "vazoreva/stream.h"
#include "vokra_debugger/coordinate_space_reflection.h"

namespace {

using vokra::CoordinateSpace;
using vokra::CoordinateSpaceAxes;

const VAzoreva::EnumTypeInfo& AxesInfo() { return VAzoreva::GetTypeInfo<CoordinateSpaceAxes>(); }
const VAzoreva::StructTypeInfo& SpaceInfo() { return VAzoreva::GetTypeInfo<CoordinateSpace>(); }

// Builds the plain display name from a three-letter name: "DBL" gives "X-down, Y-backward,
// Z-left". The words must stand in the same order as the letters of kDirectionLetters, and each
// letter of the name must occur there, because its position is the index into words.
std::string DisplayNameOf(const std::string& name) {
    const std::string letters = vokra::test::kDirectionLetters;
    const char* const words[] = {"right", "left", "up", "down", "forward", "backward"};
    std::string text;
    for (size_t axis = 0; axis < 3; ++axis) {
        if (axis > 0) text += ", ";
        // The one-character string makes the + a concatenation; a bare char plus a literal would
        // be pointer arithmetic.
        text += std::string(1, "XYZ"[axis]) + "-" + words[letters.find(name[axis])];
    }
    return text;
}

// Gives null when the item lacks the attribute. The pointer leads into the attribute itself, so it
// must not outlive it.
const std::string* DisplayNameAttribute(const VAzoreva::EnumItem& item) {
    const auto* attribute = static_cast<const VAzoreva::Attribute_DisplayName*>(
        item.GetAttribute(VAzoreva::Attribute_DisplayName::GetTypeId()));
    return attribute != nullptr ? &attribute->displayName : nullptr;
}

TEST(CoordinateSpaceAxesReflection, DescriptionOverUint16) {
    const VAzoreva::EnumTypeInfo& info = AxesInfo();
    EXPECT_STREQ(info.nameWithNamespace, "vokra::CoordinateSpaceAxes");
    EXPECT_STREQ(info.name, "CoordinateSpaceAxes");
    EXPECT_EQ(info.innerType, &VAzoreva::GetTypeInfo<uint16_t>());
    EXPECT_EQ(info.sizeInBytes, 2u);
    EXPECT_EQ(info.alignment, 2u);
    EXPECT_TRUE(info.IsMemCopySafe());
    EXPECT_EQ(info.coreType, VAzoreva::CoreType::CT_enum);
}

TEST(CoordinateSpaceAxesReflection, FortyEightItemsInOrderWithOneDisplayNameEach) {
    const VAzoreva::EnumTypeInfo& info = AxesInfo();
    // 48 is 6 * 4 * 2: six directions for X, four for Y off that line, and two for Z on the line
    // that remains.
    ASSERT_EQ(info.items.size(), 48u);
    for (size_t i = 0; i < 48; ++i) {
        const VAzoreva::EnumItem& item = info.items[i];
        const std::string name = vokra::test::kAxesNamesInOrder[i];
        EXPECT_EQ(item.name, name) << i;
        EXPECT_EQ(item.value, vokra::test::AxesValueOfName(name)) << name;
        // An ASSERT, because the next line reads attributes[0].
        ASSERT_EQ(item.attributes.size(), 1u) << name;
        EXPECT_EQ(item.attributes[0].first, VAzoreva::Attribute_DisplayName::GetTypeId()) << name;
        const std::string* displayName = DisplayNameAttribute(item);
        ASSERT_NE(displayName, nullptr) << name;
        // These four carry a suffix such as "(Unity)" that DisplayNameOf does not produce;
        // DisplayNamesInFull checks their whole text.
        if (name != "RUF" && name != "RUB" && name != "FRU" && name != "FLU") {
            EXPECT_EQ(*displayName, DisplayNameOf(name)) << name;
        }
    }
    EXPECT_EQ(info.items.front().value, 272u);
    EXPECT_EQ(info.items.back().value, 93u);
}

TEST(CoordinateSpaceAxesReflection, DisplayNamesInFull) {
    struct Case {
        CoordinateSpaceAxes axes;
        const char* displayName;
    };
    const Case cases[] = {
        {CoordinateSpaceAxes::RUF, "X-right, Y-up, Z-forward (Unity)"},
        {CoordinateSpaceAxes::RUB, "X-right, Y-up, Z-backward (OpenGL, Filament)"},
        {CoordinateSpaceAxes::FRU, "X-forward, Y-right, Z-up (Unreal)"},
        {CoordinateSpaceAxes::FLU, "X-forward, Y-left, Z-up (Default)"},
        {CoordinateSpaceAxes::DBL, "X-down, Y-backward, Z-left"},
        {CoordinateSpaceAxes::LDB, "X-left, Y-down, Z-backward"},
    };
    for (const Case& c : cases) {
        const VAzoreva::EnumItem* item = AxesInfo().FindItemByValue(static_cast<uint64_t>(c.axes));
        ASSERT_NE(item, nullptr) << c.displayName;
        ASSERT_NE(DisplayNameAttribute(*item), nullptr) << c.displayName;
        EXPECT_EQ(*DisplayNameAttribute(*item), c.displayName);
    }
}

TEST(CoordinateSpaceAxesReflection, DefaultValueIsZeroAndWrittenAsANumber) {
    // Starts from a named value, so that the 0 below can only come from construct.
    CoordinateSpaceAxes axes = CoordinateSpaceAxes::RUB;
    AxesInfo().construct(&axes);
    EXPECT_EQ(static_cast<int>(axes), 0);
    EXPECT_EQ(AxesInfo().FindItemByValue(0), nullptr);
    // No item has the value 0, so it is written as a bare number, whereas FUR below is written as
    // its quoted name.
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&axes, AxesInfo(), false), "0");
    axes = CoordinateSpaceAxes::FUR;
    EXPECT_EQ(VAzoreva::detail::SaveToJsonString(&axes, AxesInfo(), false), "\"FUR\"");
}

TEST(AttributeDisplayNameReflection, Description) {
    const VAzoreva::StructTypeInfo& info = VAzoreva::Attribute_DisplayName::GetTypeInfo();
    EXPECT_STREQ(info.nameWithNamespace, "VAzoreva::Attribute_DisplayName");
    EXPECT_EQ(VAzoreva::Attribute_DisplayName::GetTypeId(), VAzoreva::ComputeTypeId("VAzoreva::Attribute_DisplayName"));
    // The string starts at offset 8 and fills the other 32 bytes, so this size holds only with a
    // standard library whose std::string is 32 bytes on a 64-bit platform.
    EXPECT_EQ(info.sizeInBytes, 40u);
    EXPECT_EQ(info.alignment, 8u);
    // The std::string member rules out copying by raw bytes.
    EXPECT_FALSE(info.IsMemCopySafe());
    ASSERT_EQ(info.baseClasses.size(), 1u);
    EXPECT_EQ(info.baseClasses[0], &VAzoreva::Attribute::GetTypeInfo());
    ASSERT_EQ(info.fields.size(), 1u);
    EXPECT_STREQ(info.fields[0]->name, "displayName");
    EXPECT_EQ(info.fields[0]->offset, 8u);
    EXPECT_EQ(info.fields[0]->innerType, &VAzoreva::GetTypeInfo<std::string>());
    // Made with its text only: the description cannot make one.
    EXPECT_EQ(info.construct, nullptr);
    EXPECT_EQ(info.New(), nullptr);

    const VAzoreva::Attribute_DisplayName original("X-up, Y-left, Z-forward");
    EXPECT_EQ(original.GetFinalTypeInfo(), &info);
    EXPECT_EQ(original.GetFinalTypeId(), VAzoreva::Attribute_DisplayName::GetTypeId());
    // Clone works although New cannot, as it copies an existing object. The caller owns the copy
    // and gives it back through the same description's Delete.
    auto* copy = static_cast<VAzoreva::Attribute_DisplayName*>(info.Clone(&original));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->displayName, original.displayName);
    info.Delete(copy);
}

TEST(CoordinateSpaceReflection, Description) {
    const VAzoreva::StructTypeInfo& info = SpaceInfo();
    EXPECT_STREQ(info.nameWithNamespace, "vokra::CoordinateSpace");
    // The 2-byte axes sit at 0 and the double needs offset 8, which leaves bytes 2 to 7 as
    // padding. As the type counts as safe to copy by memory, that padding is part of its binary
    // form, and the tests below require it to be zero.
    EXPECT_EQ(info.sizeInBytes, 16u);
    EXPECT_EQ(info.alignment, 8u);
    EXPECT_TRUE(info.IsMemCopySafe());
    EXPECT_TRUE(info.baseClasses.empty());
    ASSERT_EQ(info.fields.size(), 2u);
    EXPECT_STREQ(info.fields[0]->name, "axes");
    EXPECT_EQ(info.fields[0]->offset, 0u);
    EXPECT_EQ(info.fields[0]->innerType, &AxesInfo());
    EXPECT_STREQ(info.fields[1]->name, "unitsPerMeter");
    EXPECT_EQ(info.fields[1]->offset, 8u);
    EXPECT_EQ(info.fields[1]->innerType, &VAzoreva::GetTypeInfo<double>());
}

std::vector<uint8_t> BytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

TEST(CoordinateSpaceReflection, ConstructedAsFluInMetresWithZeroPadding) {
    alignas(8) uint8_t storage[16];
    // Fills the storage with a non-zero pattern, so that any byte construct leaves alone, padding
    // included, shows up in the comparison.
    std::memset(storage, 0xAB, sizeof(storage));
    SpaceInfo().construct(storage);
    // Little-endian: 8C 00 is the axes code 0x008C, six zero bytes are padding, and 1.0 is
    // 0x3FF0000000000000, whose last two bytes are F0 3F.
    EXPECT_EQ(std::vector<uint8_t>(storage, storage + 16),
              BytesOf({0x8C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    SpaceInfo().destruct(storage);
}

TEST(CoordinateSpaceReflection, BinaryFormIsTheSixteenRawBytes) {
    // Stale stack bytes where the space will live must not reach the wire.
    {
        // volatile keeps the compiler from dropping writes that nothing reads.
        volatile uint8_t stale[64];
        for (auto& byte : stale) byte = 0xAB;
    }
    const CoordinateSpace space(CoordinateSpaceAxes::RUB, 100.0);
    VAzoreva::VecStreamWriter writer;
    ASSERT_TRUE(VAzoreva::detail::ToBytes(&space, SpaceInfo(), writer));
    const VAzoreva::Span<const uint8_t> written = writer.GetBytes();
    // RUB is 0x0150, stored as 50 01, and 100.0 is 0x4059000000000000, which ends in 59 40.
    EXPECT_EQ(std::vector<uint8_t>(written.data, written.data + written.size),
              BytesOf({0x50, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x59, 0x40}));
}

TEST(CoordinateSpaceReflection, BinaryReadKeepsAnyAxesCode) {
    // Axes 7 (no item) and 0.5 units per metre: reading does not judge, Validate does.
    const auto bytes = BytesOf({0x07, 0x00, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F});
    VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
    CoordinateSpace space;
    ASSERT_TRUE(VAzoreva::detail::FromBytes(reader, &space, SpaceInfo()));
    EXPECT_EQ(static_cast<int>(space.axes), 7);
    EXPECT_EQ(space.unitsPerMeter, 0.5);
    vokra::Error error;
    space.Validate(error);
    EXPECT_FALSE(error.IsOK());
}

TEST(CoordinateSpaceReflection, JsonNamesTheAxesItem) {
    CoordinateSpace space;
    space.axes = CoordinateSpaceAxes::RUF;
    space.unitsPerMeter = 0.01;
    const std::string text = VAzoreva::detail::SaveToJsonString(&space, SpaceInfo(), false);
    EXPECT_EQ(text, "{\"axes\":\"RUF\",\"unitsPerMeter\":0.01}");
    // Starts at the default axes and 1 unit per metre, so both values checked below must come from
    // the text. The exact comparison with 0.01 requires that the number written parses back to the
    // same double.
    CoordinateSpace read;
    int issues = 0;
    VAzoreva::detail::LoadFromJsonString(&read, SpaceInfo(), text, VAzoreva::DeserializeFlags::None, issues);
    EXPECT_EQ(issues, 0);
    EXPECT_EQ(read.axes, CoordinateSpaceAxes::RUF);
    EXPECT_EQ(read.unitsPerMeter, 0.01);
}

}  // namespace
