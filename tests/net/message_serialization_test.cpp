// Message payloads against hand-written bytes, the five decode errors, and the handler table.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/message_peers.h"
#include "vokra_core/net/message_dispatcher.h"

namespace vokra::net::test {
namespace {

Bytes Join(const Bytes& head, const Bytes& tail) { return Concat({head, tail}); }

// The caller supplies out, so a test can choose what the buffer holds beforehand. The result is a
// copy that compares directly with hand-written bytes.
Bytes Serialize(const Message& message, DynamicArray<uint8_t>& out) {
    SerializeMessage(message, out);
    return Bytes(out.begin(), out.end());
}

// "hi", then -2.
const Bytes kTextBody = {2, 0, 0, 0, 0, 0, 0, 0, 'h', 'i', 0xFE, 0xFF, 0xFF, 0xFF};

TEST(SerializeMessage, WritesTheFinalTypeIdThenTheFields) {
    EchoRequest request;
    // Every byte differs, so the expected bytes pin the order: the lowest byte, 8, comes first.
    request.requestId = 0x0102030405060708ull;
    request.value = 0xAABBCCDD;
    TextMessage text;
    text.text = "hi";
    text.number = -2;

    DynamicArray<uint8_t> out;
    EXPECT_EQ(Serialize(request, out),
              Join(IdBytes("vokra::net::test::EchoRequest"), {8, 7, 6, 5, 4, 3, 2, 1, 0xDD, 0xCC, 0xBB, 0xAA}));
    // Through a base reference the final type still decides; earlier content is replaced.
    DynamicArray<uint8_t> used{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // This payload takes 22 bytes, 8 of id and 14 of body, while used starts with 24 nines.
    // Appending, or failing to shrink the buffer, would leave nines in the result.
    const Message& base = text;
    EXPECT_EQ(Serialize(base, used), Join(IdBytes("vokra::net::test::TextMessage"), kTextBody));
    DynamicArray<uint8_t> plain;
    // Message has no fields, so its payload is the 8-byte id alone.
    EXPECT_EQ(Serialize(Message(), plain), IdBytes("vokra::net::Message"));
}

class DeserializeMessageTest : public testing::Test {
protected:
    // Empty handlers are enough, since decoding only asks the table for the type. OtherReply is
    // left out on purpose: it serves as the unregistered type below.
    DeserializeMessageTest() {
        _table.Register<Message>({});
        _table.Register<TextMessage>({});
        _table.Register<EchoReply>({});
        _table.Register<PoisonMessage>({});
    }

    // The object, or null with the error's text in problem.
    VAzoreva::BaseObject* Decode(const void* data, size_t size, std::string& problem) {
        Error error;
        VAzoreva::BaseObject* object = DeserializeMessage(data, size, _lookup, error);
        problem = error.IsOK() ? "" : error.message;
        // Checked on every call: the object is null exactly when an error was set.
        EXPECT_EQ(object == nullptr, !error.IsOK());
        // The caller owns the object and releases it with DeleteMessage.
        return object;
    }

    MessageDispatcher<> _table;
    // Reads _table through this at the time of each call. An id that is not registered gives null.
    MessageTypeLookup _lookup = [this](VAzoreva::TypeId id) { return _table.FindType(id); };
};

TEST_F(DeserializeMessageTest, ReportsTheFirstProblem) {
    const Bytes text = Join(IdBytes("vokra::net::test::TextMessage"), kTextBody);
    // Of the 22 bytes 17 remain: the id, the length 2 and only the 'h' of "hi".
    const Bytes cut(text.begin(), text.end() - 5);
    const Bytes longer = Join(text, {0});
    // The body is complete for an OtherReply, so only the missing registration can make it fail.
    const Bytes unknown = Join(IdBytes("vokra::net::test::OtherReply"), {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
    const Bytes idOnly = IdBytes("vokra::net::test::TextMessage");
    const Bytes sevenBytes(idOnly.begin(), idOnly.end() - 1);
    // A length far beyond what arrived must fail, not size anything.
    const Bytes hugeLength =
        Join(IdBytes("vokra::net::test::TextMessage"), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'x'});
    // data points into the byte vectors above, which must outlive the table. A raw pointer also
    // allows a null buffer with a size that is not zero.
    struct Case { const char* name; const void* data; size_t size; const char* problem; };
    // Two rows would fit more than one message and so fix the order of checks: null with size 0
    // counts as a null buffer, not as too short. The hostile length reads 0x7FFFFFFFFFFFFFFF with
    // a single byte behind it.
    const Case cases[] = {
        {"null buffer", nullptr, 3, "Null message buffer"},
        {"null and empty", nullptr, 0, "Null message buffer"},
        {"seven bytes", sevenBytes.data(), 7, "Insufficient message size"},
        {"unregistered id", unknown.data(), unknown.size(), "Unknown message type"},
        {"cut inside a field", cut.data(), cut.size(), "Malformed message payload"},
        {"id without fields", idOnly.data(), idOnly.size(), "Malformed message payload"},
        {"hostile length", hugeLength.data(), hugeLength.size(), "Malformed message payload"},
        {"one byte more", longer.data(), longer.size(), "Trailing bytes in message payload"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(Decode(c.data, c.size, problem), nullptr) << c.name;
        EXPECT_EQ(problem, c.problem) << c.name;
    }
}

TEST_F(DeserializeMessageTest, BuildsTheRegisteredTypeFromHandWrittenBytes) {
    std::string problem;
    const Bytes text = Join(IdBytes("vokra::net::test::TextMessage"), kTextBody);
    VAzoreva::BaseObject* object = Decode(text.data(), text.size(), problem);
    ASSERT_NE(object, nullptr) << problem;
    auto* message = dynamic_cast<TextMessage*>(object);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message->text.data(), message->text.size()), "hi");
    EXPECT_EQ(message->number, -2);
    // Released here because object is reused for the next decode.
    DeleteMessage(object);

    // Exactly 8 bytes naming a type without fields.
    const Bytes plain = IdBytes("vokra::net::Message");
    object = Decode(plain.data(), plain.size(), problem);
    ASSERT_NE(object, nullptr) << problem;
    EXPECT_EQ(object->GetFinalTypeId(), Message::GetTypeId());
    DeleteMessage(object);
    // Null is accepted, so a caller may pass on the result of a failed decode.
    DeleteMessage(nullptr);
}

TEST_F(DeserializeMessageTest, AnEarlierErrorReturnsAtOnce) {
    // A payload that would decode without trouble, so only the error set beforehand can stop it.
    const Bytes plain = IdBytes("vokra::net::Message");
    int lookups = 0;
    const MessageTypeLookup counting = [&](VAzoreva::TypeId id) {
        ++lookups;
        return _table.FindType(id);
    };
    Error error;
    VOKRA_SET_ERROR(error, "earlier");
    EXPECT_EQ(DeserializeMessage(plain.data(), plain.size(), counting, error), nullptr);
    EXPECT_STREQ(error.message, "earlier");
    // The earlier error is noticed before the type is even looked up.
    EXPECT_EQ(lookups, 0);
}

TEST_F(DeserializeMessageTest, AThrowingReaderLeavesNoObjectBehind) {
    // The leak checker of the sanitizer build sees an object that was not deleted.
    const Bytes poison = Join(IdBytes("vokra::net::test::PoisonMessage"), {0});
    Error error;
    // The reader's exception passes through to the caller and is not turned into an Error. The
    // client tests expect the same message to end as a malformed payload warning.
    EXPECT_THROW(DeserializeMessage(poison.data(), poison.size(), _lookup, error), std::runtime_error);
}

TEST(MessageDispatcher, EmptyHandlersKeepAnEarlierOneAndNewOnesReplaceIt) {
    MessageDispatcher<unsigned int> table;
    std::vector<std::string> calls;
    table.Register<TextMessage>([&](unsigned int client, TextMessage&& message) {
        calls.push_back("first " + std::to_string(client) + " " + std::to_string(message.number));
    });
    // An empty handler must not erase the first one: RegisterKnownTypes runs after the peers have
    // registered their real handlers and relies on this.
    table.Register<TextMessage>({});
    const auto* entry = table.Find(TextMessage::GetTypeId());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, &TextMessage::GetTypeInfo());
    TextMessage message;
    message.number = 5;
    // Called directly with client 3 and number 5, which gives "first 3 5".
    entry->handler(3, &message);

    // The handler receives an rvalue and may empty the message, so this one records only the
    // client and nothing reads the message afterwards.
    table.Register<TextMessage>([&](unsigned int client, TextMessage&& moved) {
        calls.push_back("second " + std::to_string(client));
        TextMessage taken = std::move(moved);
        (void)taken;
    });
    // Looked up again instead of using entry, so the test does not depend on the pointer surviving
    // another Register.
    table.Find(TextMessage::GetTypeId())->handler(4, &message);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 3 5", "second 4"}));

    // A type first registered without a handler is known but has none.
    table.Register<EchoReply>({});
    ASSERT_NE(table.Find(EchoReply::GetTypeId()), nullptr);
    // Such a type still decodes; the client only has nothing to call and writes its verbose line.
    EXPECT_FALSE(table.Find(EchoReply::GetTypeId())->handler);
    EXPECT_EQ(table.FindType(OtherReply::GetTypeId()), nullptr);
    // TextMessage was registered three times but counts once, next to EchoReply.
    EXPECT_EQ(table.GetTypes().size(), 2u);
}

}  // namespace
}  // namespace vokra::net::test
