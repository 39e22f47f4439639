// A live message server fed a few thousand random and mutated payloads over TCP must neither
// crash nor drop the connection, and must still answer a valid request afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "net/message_peers.h"

namespace vokra::net::test {
namespace {

constexpr int kPayloadCount = 4000;

// Valid payloads to start mutations from: every registered type and one unregistered.
std::vector<Bytes> Seeds() {
    EchoRequest request;
    request.requestId = 3;
    request.value = 8;
    EchoReply reply;
    reply.requestId = 4;
    return {Payload(MakeText("seed text", 12)), Payload(MakeText("", -1)), Payload(request), Payload(reply),
            Payload(OtherReply()), Payload(PoisonMessage()), Payload(Message())};
}

Bytes Mutate(const Bytes& seed, std::mt19937& random) {
    Bytes bytes = seed;
    auto pick = [&](size_t limit) { return static_cast<size_t>(random() % limit); };
    switch (pick(6)) {
        case 0:  // random bytes of a random length
            bytes.resize(pick(48));
            for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
            break;
        case 1:  // flip a few bits
            for (size_t n = 1 + pick(4); n > 0 && !bytes.empty(); --n) bytes[pick(bytes.size())] ^= 1u << pick(8);
            break;
        case 2:  // truncate
            bytes.resize(pick(bytes.size() + 1));
            break;
        case 3:  // extend with random bytes
            for (size_t n = 1 + pick(16); n > 0; --n) bytes.push_back(static_cast<uint8_t>(random()));
            break;
        case 4:  // a hostile length right behind the id (the text's length, or a reply's id)
            if (bytes.size() >= 16) {
                for (size_t i = 8; i < 16; ++i) bytes[i] = 0xFF;
                bytes[15] = static_cast<uint8_t>(pick(2) == 0 ? 0x7F : 0xFF);
            }
            break;
        default:  // a random type id on a valid body
            for (size_t i = 0; i < 8 && i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(random());
            break;
    }
    return bytes;
}

TEST(MessageServerFuzz, SurvivesRandomAndMutatedPayloads) {
    EchoServer echo;
    echo.server.Start(0, 4, "fuzz");
    Fd raw = JoinRawClient(echo);
    ASSERT_TRUE(raw.IsOpen());

    LogCapture log;
    std::mt19937 random(20240611);
    const std::vector<Bytes> seeds = Seeds();
    Bytes stream;
    for (int i = 0; i < kPayloadCount; ++i) {
        const Bytes frame = Frame(Mutate(seeds[random() % seeds.size()], random));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Whatever mutated requests the server answered come back first; the reader skips them.
    const Bytes request = Concat({IdBytes("vokra::net::test::EchoRequest"),
                                  {0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0x40, 0, 0, 0}});
    stream = Concat({stream, Frame(request)});
    ASSERT_TRUE(WriteRaw(raw.Get(), stream));

    const Bytes expected = Concat({IdBytes("vokra::net::test::EchoReply"),
                                   {0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0x41, 0, 0, 0}});
    bool answered = false;
    Bytes reply;
    while (!answered && ReadFrame(raw.Get(), reply, 10000)) answered = reply == expected;
    EXPECT_TRUE(answered);
    EXPECT_EQ(echo.server.GetClientIds().size(), 1u);
    EXPECT_GT(log.Lines().size(), static_cast<size_t>(kPayloadCount / 2)) << "most payloads are dropped with a line";
}

}  // namespace
}  // namespace vokra::net::test
