// Sources whose bytes arrive as they are read, as a connection's do: what is read from them is
// what is read from the same bytes in memory; a count or length the peer announces makes no
// memory resident before the bytes behind it have come; large runs of bytes go straight into
// their container, and records are read many at a time, as from memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reflection/arriving_reader.h"
#include "reflection/container_test_util.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/map_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace arrivingtest {

struct Item {
    int32_t id = 0;
    vokra::DynamicString name;
    vokra::NdArray<float, 3> position{};
    bool visible = false;
};

struct Reply {
    vokra::DynamicString text;
    vokra::DynamicArray<float> samples;
    vokra::DynamicArray<Item> items;
    std::map<int32_t, std::string> names;
    std::vector<bool> flags;
    vokra::DynamicArray<vokra::DynamicArray<int32_t>> nested;
    std::string note;
};

}  // namespace arrivingtest

SR_BeginStruct(arrivingtest::Item)
    SR_Field(id)
    SR_Field(name)
    SR_Field(position)
    SR_Field(visible)
SR_EndStruct

SR_BeginStruct(arrivingtest::Reply)
    SR_Field(text)
    SR_Field(samples)
    SR_Field(items)
    SR_Field(names)
    SR_Field(flags)
    SR_Field(nested)
    SR_Field(note)
SR_EndStruct

namespace {

using arrivingtest::Item;
using arrivingtest::Reply;
using vokra::test::ArrivingReader;
using vokra::test::BytesOf;
using vokra::test::Concat;
using vokra::test::Count;
using vokra::test::RecordingAllocator;

template <typename T>
bool ReadArriving(ArrivingReader& reader, T& value) {
    return VAzoreva::GetTypeInfo<T>().DeserializeFromBytes(reader, &value);
}

vokra::DynamicArray<Item> SomeItems(size_t count) {
    vokra::DynamicArray<Item> items;
    for (size_t i = 0; i < count; ++i) {
        const float f = static_cast<float>(i);
        items.push_back({static_cast<int32_t>(i), vokra::DynamicString("item " + std::to_string(i)), {f, -f, 0.5f},
                         i % 3 == 0});
    }
    return items;
}

Reply SampleReply() {
    Reply reply;
    reply.text.assign(3 * 1024 * 1024 + 17, 't');
    reply.samples.resize(700000);
    for (size_t i = 0; i < reply.samples.size(); ++i) reply.samples[i] = static_cast<float>(i) * 0.25f;
    reply.items = SomeItems(30000);
    reply.names = {{1, "one"}, {2, std::string(300000, 'n')}};
    reply.flags = std::vector<bool>(5000, true);
    reply.nested = {{1, 2, 3}, {}, {4}};
    reply.note = std::string(2 * 1024 * 1024, 'x');
    return reply;
}

TEST(ArrivingBytes, ReadTheSameAsFromMemory) {
    const std::vector<uint8_t> bytes = BytesOf(SampleReply());
    for (const size_t atHand : {size_t{0}, size_t{1}, size_t{9}, size_t{4096}, size_t{1} << 20, bytes.size()}) {
        ArrivingReader reader(bytes, atHand);
        Reply read;
        ASSERT_TRUE(ReadArriving(reader, read)) << atHand;
        EXPECT_EQ(reader.GetNumBytesRemaining(), 0u) << atHand;
        EXPECT_EQ(BytesOf(read), bytes) << atHand;
    }
}

// The source claims more than it holds, as a peer's announced frame can, and stops after 100 KiB.
TEST(ArrivingBytes, AnnouncedSizesMakeNothingResidentBeforeTheirBytesCome) {
    const size_t claimed = size_t{40} << 20;
    const std::vector<uint8_t> held(100 * 1024, 1);

    // Raw elements grow with what comes, by at most a mebibyte before any has.
    RecordingAllocator allocator;
    vokra::DynamicArray<float> floats(&allocator);
    ArrivingReader floatClaim(Concat({Count(8 << 20), held}), 0, claimed);
    EXPECT_FALSE(ReadArriving(floatClaim, floats));
    EXPECT_LE(allocator.largest, size_t{1} << 20);

    std::string text;
    ArrivingReader textClaim(Concat({Count(32 << 20), held}), 0, claimed);
    EXPECT_FALSE(ReadArriving(textClaim, text));
    EXPECT_LE(text.capacity(), size_t{512} << 10);

    // Elements that are not raw are sized once their smallest forms are all at hand.
    RecordingAllocator stringAllocator;
    vokra::DynamicArray<vokra::DynamicString> strings(&stringAllocator);
    ArrivingReader stringClaim(Concat({Count(4 << 20), held}), 0, claimed);
    EXPECT_FALSE(ReadArriving(stringClaim, strings));
    EXPECT_EQ(stringAllocator.calls, 0u);

    RecordingAllocator itemAllocator;
    vokra::DynamicArray<Item> items(&itemAllocator);
    ArrivingReader itemClaim(Concat({Count(1 << 20), held}), 0, claimed);
    EXPECT_FALSE(ReadArriving(itemClaim, items));
    EXPECT_EQ(itemAllocator.calls, 0u);
}

TEST(ArrivingBytes, LargeRunsGoStraightIntoTheirContainer) {
    const size_t count = 4 << 20;
    vokra::DynamicArray<float> source;
    source.resize(count);
    for (size_t i = 0; i < count; ++i) source[i] = static_cast<float>(i);
    ArrivingReader floatReader(BytesOf(source), 64 * 1024);
    vokra::DynamicArray<float> floats;
    ASSERT_TRUE(ReadArriving(floatReader, floats));
    EXPECT_EQ(BytesOf(floats), BytesOf(source));
    EXPECT_TRUE(floatReader.broughtToHand.empty());
    // After a first mebibyte, the array takes room for the rest, which one read fills.
    const size_t first = (size_t{1} << 20) / sizeof(float);
    ASSERT_FALSE(floatReader.reads.empty());
    EXPECT_EQ(floatReader.reads.back().into, floats.data() + first);
    EXPECT_EQ(floatReader.reads.back().size, (count - first) * sizeof(float));

    const vokra::DynamicString text(8 << 20, 'z');
    ArrivingReader textReader(BytesOf(text), 64 * 1024);
    vokra::DynamicString read;
    ASSERT_TRUE(ReadArriving(textReader, read));
    EXPECT_EQ(read, text);
    EXPECT_TRUE(textReader.broughtToHand.empty());
}

TEST(ArrivingBytes, RecordsAreReadManyAtATime) {
    const vokra::DynamicArray<Item> source = SomeItems(20000);
    ArrivingReader reader(BytesOf(source), 0);
    vokra::DynamicArray<Item> items;
    ASSERT_TRUE(ReadArriving(reader, items));
    EXPECT_EQ(BytesOf(items), BytesOf(source));
    EXPECT_EQ(reader.reads.size(), 1u) << "the count; the records are read where they are at hand";
    EXPECT_LE(reader.broughtToHand.size(), 4u);
}

}  // namespace
