// Counts, indices and lengths in a byte stream come from a peer: none may size a container
// beyond what the input holds, and no read or write leaves the caller's buffer (these tests
// also run under AddressSanitizer).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reflection/container_test_util.h"
#include "vazoreva/declare.h"
#include "vazoreva/fixed_array_reflection.h"
#include "vazoreva/map_type_info.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/variant_type_info.h"
#include "vazoreva/vector_reflection.h"

namespace hostiletest {

// A message of the shape the protocol uses, with every container kind inside.
struct Mesh {
    vokra::DynamicArray<float> coordinates;
    vokra::DynamicArray<int32_t> connectivity;
};

struct Actor {
    int32_t type = 0;
    vokra::DynamicString name;
    vokra::NdArray<float, 3> position{};
    vokra::Quaternion rotation;
    bool isStatic = false;
};

struct Reply {
    std::optional<vokra::DynamicArray<Actor>> actors;
    std::optional<Mesh> mesh;
    std::variant<int32_t, vokra::DynamicString> tag;
    std::map<int32_t, std::string> names;
    std::vector<bool> flags;
};

}  // namespace hostiletest

SR_BeginStruct(hostiletest::Mesh)
    SR_Field(coordinates)
    SR_Field(connectivity)
SR_EndStruct

SR_BeginStruct(hostiletest::Actor)
    SR_Field(type)
    SR_Field(name)
    SR_Field(position)
    SR_Field(rotation)
    SR_Field(isStatic)
SR_EndStruct

SR_BeginStruct(hostiletest::Reply)
    SR_Field(actors)
    SR_Field(mesh)
    SR_Field(tag)
    SR_Field(names)
    SR_Field(flags)
SR_EndStruct

namespace {

using hostiletest::Reply;

Reply SampleReply() {
    Reply reply;
    reply.actors.emplace();
    reply.actors->push_back({1, "box", {1, 2, 3}, {0, 0, 0, 1}, true});
    reply.actors->push_back({2, "", {}, {}, false});
    reply.mesh = hostiletest::Mesh{{0, 1, 2, 3, 4, 5}, {0, 1, 2}};
    reply.tag = vokra::DynamicString("t");
    reply.names = {{1, "one"}, {2, "two"}};
    reply.flags = {true, false, true};
    return reply;
}

using vokra::test::Bytes;
using vokra::test::BytesOf;
using vokra::test::Concat;
using vokra::test::Count;
using vokra::test::ReadAll;
using vokra::test::RecordingAllocator;
using vokra::test::StdoutCapture;
using vokra::test::UnboundedReader;

TEST(HostileArrayCounts, RefusedBeforeAnythingIsAllocated) {
    struct Case { uint64_t count; size_t present; };
    // A 16-byte buffer that claims 2^40 elements, counts just beyond the input, the largest.
    const Case cases[] = {{uint64_t{1} << 40, 8}, {3, 8}, {9, 32}, {~uint64_t{0}, 8}, {uint64_t{1} << 62, 8}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Concat({Count(c.count), std::vector<uint8_t>(c.present, 0x11)});
        RecordingAllocator allocator;
        vokra::DynamicArray<float> floats(&allocator);
        EXPECT_FALSE(ReadAll(bytes, floats)) << c.count;
        EXPECT_EQ(allocator.calls, 0u) << c.count;
        EXPECT_TRUE(floats.empty());

        std::vector<std::string> strings;
        EXPECT_FALSE(ReadAll(bytes, strings)) << c.count;
        EXPECT_EQ(strings.capacity(), 0u) << c.count;

        std::vector<bool> bits;
        EXPECT_FALSE(ReadAll(bytes, bits)) << c.count;
        EXPECT_LE(bits.capacity(), 64u) << c.count;
    }
}

TEST(HostileArrayCounts, ElementsAreBoundedByTheirSmallestForm) {
    // Each string takes at least its 8-byte length: two strings cannot fit in 12 bytes.
    std::vector<std::string> strings;
    EXPECT_FALSE(ReadAll(Concat({Count(2), std::vector<uint8_t>(12, 0)}), strings));
    EXPECT_TRUE(ReadAll(Concat({Count(2), std::vector<uint8_t>(16, 0)}), strings));
    EXPECT_EQ(strings, (std::vector<std::string>{"", ""}));

    // A fixed array of 3 floats alone takes 8 + 12 bytes.
    vokra::DynamicArray<vokra::NdArray<float, 3>> points;
    EXPECT_FALSE(ReadAll(Concat({Count(2), std::vector<uint8_t>(39, 0)}), points));
    EXPECT_TRUE(points.empty());
}

TEST(HostileArrayCounts, NestedCountsAreCheckedAgainstWhatRemains) {
    // The outer count fits; the inner one claims far more than the rest of the input.
    const std::vector<uint8_t> bytes = Concat({Count(1), Count(uint64_t{1} << 40), Bytes({1, 2, 3, 4})});
    vokra::DynamicArray<vokra::DynamicArray<float>> nested;
    EXPECT_FALSE(ReadAll(bytes, nested));
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_TRUE(nested[0].empty());
}

TEST(HostileArrayCounts, UnboundedSourceGrowsWithTheElementsThatArrive) {
    RecordingAllocator allocator;
    vokra::DynamicArray<float> floats(&allocator);
    UnboundedReader claimsTooMuch(Concat({Count(uint64_t{1} << 40), std::vector<uint8_t>(400, 0)}));
    EXPECT_FALSE(VAzoreva::GetTypeInfo<vokra::DynamicArray<float>>().DeserializeFromBytes(claimsTooMuch, &floats));
    EXPECT_LE(allocator.largest, size_t{2} << 20);

    // More than one step of elements, read exactly.
    const size_t count = 300000;
    vokra::DynamicArray<float> source;
    source.resize(count);
    for (size_t i = 0; i < count; ++i) source[i] = static_cast<float>(i);
    UnboundedReader exact(BytesOf(source));
    vokra::DynamicArray<float> target;
    EXPECT_TRUE(VAzoreva::GetTypeInfo<vokra::DynamicArray<float>>().DeserializeFromBytes(exact, &target));
    EXPECT_FALSE(exact.HasUnreadBytes());
    ASSERT_EQ(target.size(), count);
    EXPECT_EQ(target[count - 1], static_cast<float>(count - 1));

    std::vector<bool> bits;
    UnboundedReader bitClaim(Concat({Count(uint64_t{1} << 40), Bytes({1, 0, 1})}));
    EXPECT_FALSE(VAzoreva::GetTypeInfo<std::vector<bool>>().DeserializeFromBytes(bitClaim, &bits));
    EXPECT_LE(bits.capacity(), size_t{2} << 20);
}

TEST(HostileMessages, EveryTruncationFails) {
    const std::vector<uint8_t> bytes = BytesOf(SampleReply());
    Reply whole;
    ASSERT_TRUE(ReadAll(bytes, whole));
    EXPECT_EQ(BytesOf(whole), bytes);
    for (size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        Reply reply;
        EXPECT_FALSE(ReadAll(prefix, reply)) << length;
    }
}

TEST(HostileMessages, WritingIntoTooSmallABufferFails) {
    const Reply reply = SampleReply();
    const size_t needed = BytesOf(reply).size();
    for (size_t room = 0; room < needed; ++room) {
        std::vector<uint8_t> buffer(room);
        VAzoreva::SpanStreamWriter writer({buffer.data(), buffer.size()});
        EXPECT_FALSE(VAzoreva::GetTypeInfo<Reply>().SerializeToBytes(&reply, writer)) << room;
    }
}

// Every byte of a valid message replaced by values that make large counts, wrong tags and
// indices: reading may fail or succeed, but stays inside the input and sizes nothing beyond it.
TEST(HostileMessages, CorruptedBytesStayInsideTheInput) {
    const std::vector<uint8_t> bytes = BytesOf(SampleReply());
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (const uint8_t value : {0x00, 0x02, 0x7F, 0xFF}) {
            std::vector<uint8_t> corrupted = bytes;
            corrupted[i] = value;
            Reply reply;
            VAzoreva::SpanStreamReader reader({corrupted.data(), corrupted.size()});
            StdoutCapture capture;
            VAzoreva::GetTypeInfo<Reply>().DeserializeFromBytes(reader, &reply);
            EXPECT_LE(reader.GetNumBytesRead(), corrupted.size());
            if (reply.actors) {
                EXPECT_LE(reply.actors->size(), corrupted.size()) << i;
            }
            if (reply.mesh) {
                EXPECT_LE(reply.mesh->coordinates.size(), corrupted.size()) << i;
            }
        }
    }
}

}  // namespace
