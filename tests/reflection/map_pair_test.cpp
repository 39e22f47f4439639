/*
 * Pins down how std::map and std::pair are written, read, validated and described. A pair has its
 * own JSON object with the members key and value, while a map is an object whose member names are
 * made from its keys. In bytes a map is an entry count followed by each key and its value, the
 * same layout a pair has alone. The failure tests also check what the target holds afterwards: a
 * map is emptied before it is read, a pair keeps its old value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reflection/container_test_util.h"
#include "vazoreva/declare.h"
#include "vazoreva/map_type_info.h"
#include "vazoreva/pair_type_info.h"
#include "vazoreva/range_attributes.h"
#include "vazoreva/string_type_info.h"

namespace maptest {

struct Limits {
    std::map<int32_t, int32_t> table;
};

}  // namespace maptest

// The bounds are attached to the map field as a whole; validation applies them to the keys and the
// values alike.
SR_BeginStruct(maptest::Limits)
    SR_Field(table)
    SR_Attribute(VAzoreva::Attribute_IntRange, 0, 9)
SR_EndStruct

namespace {

using vokra::test::Bytes;
using vokra::test::BytesOf;
using vokra::test::Concat;
using vokra::test::Count;
using vokra::test::JsonOf;
using vokra::test::ReadAll;
using vokra::test::ReadJson;
using vokra::test::ReportLine;
using vokra::test::StdoutCapture;
using IntToString = std::map<int32_t, std::string>;

TEST(MapForms, WrittenInKeyOrder) {
    // Ten and two tell the two orders apart: as text "10" sorts before "2", as an int32 key 2
    // comes first.
    const IntToString map{{10, "a"}, {2, "b"}};
    // Member names sort as text; the bytes follow the map's own order.
    EXPECT_EQ(JsonOf(map), "{\"10\":\"a\",\"2\":\"b\"}");
    // The count takes 8 bytes. An entry is a 4-byte little-endian key, then the string as an
    // 8-byte length and its characters, without a terminator.
    const std::vector<uint8_t> bytes = Bytes({2, 0, 0, 0, 0, 0, 0, 0,                 // two entries
                                              2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'b',  // 2: "b"
                                              10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a'}); // 10: "a"
    EXPECT_EQ(BytesOf(map), bytes);

    IntToString fromJson{{5, "old"}};
    EXPECT_EQ(ReadJson("{\"10\":\"a\",\"2\":\"b\"}", fromJson), 0);
    EXPECT_EQ(fromJson, map) << "reading replaces every entry";
    IntToString fromBytes{{5, "old"}};
    EXPECT_TRUE(ReadAll(bytes, fromBytes));
    EXPECT_EQ(fromBytes, map);
    // A zero count is a complete map, and reading it removes the two entries left from above.
    EXPECT_TRUE(ReadAll(Bytes({0, 0, 0, 0, 0, 0, 0, 0}), fromBytes));
    EXPECT_TRUE(fromBytes.empty());
}

TEST(MapForms, KeysOfOtherKinds) {
    const std::map<std::string, int32_t> strings{{"x y", 1}, {"", 2}};
    EXPECT_EQ(JsonOf(strings), "{\"\":2,\"x y\":1}");
    std::map<std::string, int32_t> back;
    EXPECT_EQ(ReadJson("{\"\":2,\"x y\":1}", back), 0);
    EXPECT_EQ(back, strings);

    // Any other key is named by its compact JSON text.
    using PairKeys = std::map<std::pair<int32_t, int32_t>, float>;
    // The key's own JSON becomes a member name, so its quotes are escaped once more. Reading has
    // to undo both layers: first the string escapes, then the JSON inside the name.
    const PairKeys pairs{{{1, 2}, 0.5f}};
    const std::string json = "{\"{\\\"key\\\":1,\\\"value\\\":2}\":0.5}";
    EXPECT_EQ(JsonOf(pairs), json);
    PairKeys pairsBack;
    EXPECT_EQ(ReadJson(json, pairsBack), 0);
    EXPECT_EQ(pairsBack, pairs);
}

TEST(MapJson, MalformedKeyIsReportedThenRejected) {
    IntToString map{{1, "kept?"}};
    StdoutCapture capture;
    // The name x is not JSON text and cannot become an int32 key. This one bad name counts as two
    // issues, and the output holds both the parse error and the failure that names the map type.
    EXPECT_EQ(ReadJson("{\"x\":\"a\"}", map), 2);
    const std::string output = capture.Take();
    const std::string malformed = vokra::test::kReportPrefix + std::string("Attempting to parse malformed JSON in map "
                                                                           "key.\n  JSON: x\n  error: ");
    EXPECT_EQ(output.rfind(malformed, 0), 0u) << output;
    EXPECT_NE(output.find("Failure while deserializing type 'std::map<int32,std::string>'"), std::string::npos);
    EXPECT_TRUE(map.empty()) << "the map is cleared before its entries are read";

    // Collects the report of the next read; its text is not compared.
    StdoutCapture second;
    IntToString notObject{{1, "a"}};
    EXPECT_EQ(ReadJson("[1]", notObject), 1);
    EXPECT_TRUE(notObject.empty());
}

TEST(MapBytes, RefusedEntryOrShortInputFails) {
    // The same key twice: the container refuses the second entry.
    const std::vector<uint8_t> twice = Bytes({2, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    IntToString map;
    // Both entries are key 7 with an empty string, 4 + 8 bytes each. The first goes in, the second
    // ends the read.
    EXPECT_FALSE(ReadAll(twice, map));
    EXPECT_EQ(map.size(), 1u) << "entries inserted before the failure stay";

    // The string claims 5 bytes and only one is left. The map still holds key 7 here, so its
    // emptiness afterwards shows that the old entry was cleared and the broken one was not
    // inserted.
    const std::vector<uint8_t> cut = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'a'});
    EXPECT_FALSE(ReadAll(cut, map));
    EXPECT_TRUE(map.empty());

    // Each entry takes at least 4 + 8 bytes: a count that the rest cannot back fails at once.
    for (const uint64_t count : {uint64_t{2}, uint64_t{1} << 40, ~uint64_t{0}}) {
        // Twelve bytes follow the count, room for one smallest entry, so even 2 is too many. With
        // the all-ones count, count * 12 would also wrap around in 64 bits.
        EXPECT_FALSE(ReadAll(Concat({Count(count), std::vector<uint8_t>(12, 0)}), map)) << count;
    }
}

TEST(MapValidation, RangeAppliesToKeysAndValues) {
    const auto& info = VAzoreva::GetTypeInfo<maptest::Limits>();
    struct Case { std::map<int32_t, int32_t> table; bool valid; };
    // The third case fails by its key and the fourth by its value, so checking just one side would
    // let one of them pass.
    const Case cases[] = {{{}, true}, {{{0, 9}}, true}, {{{10, 1}}, false}, {{{1, 10}}, false}};
    for (const Case& c : cases) {
        const maptest::Limits limits{c.table};
        EXPECT_EQ(info.IsValid(&limits), c.valid) << JsonOf(c.table);
    }
}

TEST(MapDescriptions, Names) {
    const auto& info = VAzoreva::GetTypeInfo<IntToString>();
    EXPECT_EQ(info.coreType, VAzoreva::CT_map);
    EXPECT_STREQ(info.nameWithNamespace, "std::map<int32,std::string>");
    // The short name drops std:: from the value type as well as from the map, while the type id
    // below is computed from the full name.
    EXPECT_STREQ(info.name, "map<int32,string>");
    EXPECT_EQ(info.typeId, VAzoreva::ComputeTypeId("std::map<int32,std::string>"));
    EXPECT_EQ(info.sizeInBytes, sizeof(IntToString));
    EXPECT_FALSE(info.IsMemCopySafe());

    std::vector<int32_t> keys;
    const IntToString map{{3, "c"}, {1, "a"}, {2, "b"}};
    // The callback returns false once it has two keys, so key 3 is not visited. The entries are
    // given out of order to show that the walk follows the key order.
    info.Enumerate(&map, [&](const void* key, const void*) {
        keys.push_back(*static_cast<const int32_t*>(key));
        return keys.size() < 2;
    });
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 2})) << "the walk stops when the callback says so";
}

TEST(PairForms, BytesJsonAndLayout) {
    const std::pair<int32_t, std::string> pair{1, "a"};
    EXPECT_EQ(JsonOf(pair), "{\"key\":1,\"value\":\"a\"}");
    const std::vector<uint8_t> bytes = Bytes({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a'});
    EXPECT_EQ(BytesOf(pair), bytes);
    std::pair<int32_t, std::string> back;
    EXPECT_TRUE(ReadAll(bytes, back));
    EXPECT_EQ(back, pair);
    // The members may come in either order, unlike the bytes, where the key is always first.
    EXPECT_EQ(ReadJson("{\"value\":\"b\",\"key\":2}", back), 0);
    EXPECT_EQ(back, (std::pair<int32_t, std::string>{2, "b"}));

    const auto& info = VAzoreva::GetTypeInfo<std::pair<int32_t, std::string>>();
    EXPECT_EQ(info.coreType, VAzoreva::CT_other);
    EXPECT_STREQ(info.nameWithNamespace, "std::pair<int32,std::string>");
    EXPECT_STREQ(info.name, "pair<int32,string>");
    EXPECT_EQ(info.offsetT, 0u);
    // Four bytes of padding follow the int32 so that the string starts at a multiple of 8. The
    // total of 40 assumes a 32-byte std::string: 4 + 4 + 32.
    EXPECT_EQ(info.offsetU, 8u);
    EXPECT_EQ(info.sizeInBytes, 40u);
}

TEST(PairForms, MemCopySafeOnlyWithoutPadding) {
    EXPECT_TRUE((VAzoreva::GetTypeInfo<std::pair<float, float>>().IsMemCopySafe()));
    // The double has to start at offset 8, which leaves 4 unused bytes after the int32: 4 + 4 + 8
    // = 16. Two floats fill their 8 bytes without a gap.
    EXPECT_FALSE((VAzoreva::GetTypeInfo<std::pair<int32_t, double>>().IsMemCopySafe()));
    EXPECT_EQ((VAzoreva::GetTypeInfo<std::pair<int32_t, double>>().sizeInBytes), 16u);
    EXPECT_FALSE((VAzoreva::GetTypeInfo<std::pair<int32_t, std::string>>().IsMemCopySafe()));
}

TEST(PairJson, BothMembersRequired) {
    for (const char* json : {"{\"key\":5}", "{\"value\":\"x\"}", "[5,\"x\"]"}) {
        std::pair<int32_t, std::string> pair{1, "a"};
        StdoutCapture capture;
        EXPECT_EQ(ReadJson(json, pair), 1) << json;
        // Even the readable key 5 of the first case must not reach the pair when the other member
        // is missing.
        EXPECT_EQ(pair, (std::pair<int32_t, std::string>{1, "a"})) << json;
    }
}

}  // namespace
