// The byte streams under the message payloads: growth, overwriting and reading limits.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vokra_core/net/byte_streams.h"

namespace vokra::test {
namespace {

// Copies into a standard vector, which compares with the expected bytes and is printed when a test
// fails.
std::vector<uint8_t> Contents(const DynamicArray<uint8_t>& array) { return {array.begin(), array.end()}; }

TEST(DynamicArrayStreamWriter, GrowsByHalfWithAMinimumOfEight) {
    struct Step { size_t size; size_t capacityAfter; };
    // From an empty array: 3 -> 8; 9 > 8 -> max(9, 12); 19 > 12 -> max(19, 18); 20 > 19 -> 28.
    const Step steps[] = {{3, 8}, {6, 12}, {10, 19}, {1, 28}, {0, 28}};
    DynamicArray<uint8_t> array;
    DynamicArrayStreamWriter writer(array);
    std::vector<uint8_t> expected;
    for (const Step& step : steps) {
        std::vector<uint8_t> bytes(step.size);
        // Values run on across the writes, the second one starting at 3, so a block put in the
        // wrong place or lost in a reallocation shows in the final comparison.
        for (size_t i = 0; i < step.size; ++i) bytes[i] = static_cast<uint8_t>(expected.size() + i);
        Error error;
        writer.Write(bytes.data(), bytes.size(), error);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        EXPECT_TRUE(error.IsOK());
        EXPECT_EQ(array.capacity(), step.capacityAfter) << "after " << expected.size() << " bytes";
        EXPECT_EQ(writer.GetNumBytesWritten(), expected.size());
    }
    EXPECT_EQ(Contents(array), expected);
}

TEST(DynamicArrayStreamWriter, KeepsAReservedBlockAndWhatItHeld) {
    DynamicArray<uint8_t> array;
    array.reserve(4096);
    // This byte is there before the writer is made; the writer has to append behind it, not start
    // at the front.
    array.push_back(0xAA);
    DynamicArrayStreamWriter writer(array);
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(writer.Write(bytes, 3));
    EXPECT_EQ(array.capacity(), 4096u);
    EXPECT_EQ(Contents(array), (std::vector<uint8_t>{0xAA, 1, 2, 3}));
}

TEST(DynamicArrayStreamWriter, AnEarlierErrorStopsAppending) {
    DynamicArray<uint8_t> array;
    DynamicArrayStreamWriter writer(array);
    Error error;
    // The error is set before the call, so the write must leave both the array and the first
    // message as they were.
    VOKRA_SET_ERROR(error, "earlier");
    const uint8_t byte = 1;
    writer.Write(&byte, 1, error);
    EXPECT_TRUE(array.empty());
    EXPECT_STREQ(error.message, "earlier");
}

TEST(DynamicArrayStreamWriter, WriteAtStaysWithinWhatWasWritten) {
    struct Case { size_t position; size_t size; bool ok; };
    // A write may end exactly at byte 4 but not start beyond it, even with size 0. The last two
    // rows guard against overflow: SIZE_MAX + 2 and 2 + SIZE_MAX both wrap to 1, which a check of
    // the plain sum would accept.
    const Case cases[] = {{4, 0, true},  {4, 1, false}, {0, 4, true},        {1, 4, false},
                          {3, 1, true},  {5, 0, false}, {SIZE_MAX, 2, false}, {2, SIZE_MAX, false}};
    // Four bytes are enough because larger sizes must be refused before anything is copied from
    // here.
    const uint8_t replacement[4] = {9, 9, 9, 9};
    for (const Case& c : cases) {
        DynamicArray<uint8_t> array{1, 2, 3, 4};
        DynamicArrayStreamWriter writer(array);
        Error error;
        writer.WriteAt(c.position, replacement, c.size, error);
        EXPECT_EQ(error.IsOK(), c.ok) << c.position << "+" << c.size;
        if (c.ok) {
            std::vector<uint8_t> expected{1, 2, 3, 4};
            for (size_t i = 0; i < c.size; ++i) expected[c.position + i] = 9;
            EXPECT_EQ(Contents(array), expected) << c.position << "+" << c.size;
        } else {
            EXPECT_STREQ(error.message, "Write position out-of-bounds");
            // Refusal is all or nothing: for position 1 and size 4, three bytes would fit, yet
            // none may change.
            EXPECT_EQ(Contents(array), (std::vector<uint8_t>{1, 2, 3, 4})) << c.position << "+" << c.size;
        }
    }
}

TEST(SpanStreamReader, HandsOutBytesInPlaceOnlyWhenTheyAreThere) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    SpanStreamReader reader(bytes, 5);
    // Compares addresses, not values: the reader hands out a pointer into the caller's array,
    // which therefore has to outlive its use.
    EXPECT_EQ(reader.ReadInPlace(2), bytes);
    EXPECT_EQ(reader.GetNumBytesRead(), 2u);
    EXPECT_EQ(reader.ReadInPlace(4), nullptr) << "more than remains";
    EXPECT_EQ(reader.GetNumBytesRead(), 2u) << "a refusal consumes nothing";
    // Starting at offset 2 confirms that the refused request for 4 did not move the position.
    EXPECT_EQ(reader.ReadInPlace(3), bytes + 2);
    EXPECT_EQ(reader.GetNumBytesRemaining(), 0u);
}

TEST(SpanStreamReader, RefusesAReadPastTheEndWithoutCopying) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    SpanStreamReader reader(bytes, 5);
    uint8_t out[4] = {};
    Error error;
    reader.Read(out, 3, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_EQ(reader.GetNumBytesRead(), 3u);
    EXPECT_EQ(reader.GetNumBytesRemaining(), 2u);

    // 7 does not occur in the source, so any copied byte would show.
    uint8_t more[3] = {7, 7, 7};
    reader.Read(more, 3, error);
    EXPECT_STREQ(error.message, "End of stream");
    EXPECT_EQ(more[0], 7) << "a refused read copies nothing";
    EXPECT_EQ(reader.GetNumBytesRead(), 3u);

    // The boolean form is what the reflection reader sees.
    EXPECT_FALSE(reader.Read(more, 3));
    // Two bytes remain after both refusals, and asking for exactly those succeeds.
    EXPECT_TRUE(reader.Read(more, 2));
    EXPECT_EQ(more[0], 4);
    EXPECT_EQ(more[1], 5);
    // Reading nothing at the end of the stream is a success, not an end-of-stream error.
    EXPECT_TRUE(reader.Read(more, 0));
    EXPECT_EQ(reader.GetNumBytesRemaining(), 0u);
}

}  // namespace
}  // namespace vokra::test
