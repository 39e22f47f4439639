/*
 * Pins down the all-or-nothing contract of the byte streams: a read or write either handles the
 * full count and returns true, or returns false and moves nothing. The span reader and writer work
 * within a fixed buffer and refuse what does not fit, while the vector writer grows. A request for
 * zero bytes succeeds even at the end of the buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "reflection/test_util.h"
#include "vazoreva/stream.h"

namespace {

using vokra::test::Bytes;
using vokra::test::ToVector;

TEST(SpanStreamReader, RefusesWholeReadsBeyondTheEnd) {
    const auto bytes = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    VAzoreva::SpanStreamReader reader({bytes.data(), bytes.size()});
    // One byte larger than the source, so the refused request for 9 still names a valid
    // destination.
    uint8_t out[9] = {};
    EXPECT_FALSE(reader.Read(out, 9));
    EXPECT_EQ(reader.GetNumBytesRead(), 0u);
    EXPECT_EQ(out[0], 0) << "a refused read copies nothing";
    EXPECT_TRUE(reader.Read(out, 4));
    EXPECT_TRUE(reader.HasUnreadBytes());
    EXPECT_EQ(reader.GetNumBytesRemaining(), 4u);
    EXPECT_TRUE(reader.Read(out + 4, 4));
    EXPECT_FALSE(reader.HasUnreadBytes());
    EXPECT_TRUE(reader.Read(out, 0));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), bytes);
}

TEST(SpanStreamWriter, RefusesAWriteThatDoesNotFit) {
    uint8_t buffer[4] = {};
    VAzoreva::SpanStreamWriter writer({buffer, 4});
    const uint8_t data[5] = {9, 8, 7, 6, 5};
    EXPECT_TRUE(writer.Write(data, 4));
    EXPECT_FALSE(writer.Write(data + 4, 1));
    EXPECT_TRUE(writer.Write(data, 0));
    EXPECT_EQ(writer.GetNumBytesWritten(), 4u);
    EXPECT_EQ(ToVector(writer.GetBytes()), Bytes({9, 8, 7, 6}));
}

TEST(SpanStreamWriter, PartialFitWritesNothing) {
    uint8_t buffer[4] = {};
    VAzoreva::SpanStreamWriter writer({buffer, 4});
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_TRUE(writer.Write(data, 3));
    // Three of four bytes are used, so two more do not fit. The one free byte must stay 0 and the
    // count must stay 3.
    EXPECT_FALSE(writer.Write(data, 2));
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(writer.GetNumBytesWritten(), 3u);
}

TEST(VecStreamWriter, AppendsEverything) {
    VAzoreva::VecStreamWriter writer;
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_TRUE(writer.Write(data, 3));
    EXPECT_TRUE(writer.Write(data, 0));
    EXPECT_TRUE(writer.Write(data + 1, 2));
    EXPECT_EQ(writer.GetNumBytesWritten(), 5u);
    EXPECT_EQ(ToVector(writer.GetBytes()), Bytes({1, 2, 3, 2, 3}));
}

TEST(VecStreamWriter, ReserveBeyondTheMaximumThrows) {
    // The constructor argument is a capacity to reserve. SIZE_MAX exceeds what a vector can hold,
    // so the vector's own std::length_error reaches the caller.
    EXPECT_THROW(VAzoreva::VecStreamWriter(SIZE_MAX), std::length_error);
}

}  // namespace
