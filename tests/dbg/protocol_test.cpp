/*
 * Pins down the debugger's message format by comparing reflected type information and serialized
 * bytes with values written out by hand. U64 and Cat build the expected bytes, while Body and
 * ReadBody pass an object through its type info in one direction or the other. DescribeFields and
 * DescribeItems flatten type info into one string, so a mismatch prints as readable text. The
 * description tests fix names, sizes and offsets, the byte tests fix what goes on the wire, and
 * the defaults tests cover construction, copying and time stamps. Tests keep their objects local,
 * so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vazoreva/enum_type_info.h"
#include "vazoreva/struct_type_info.h"
#include "vokra_core/net/byte_streams.h"
#include "vokra_core/net/message_serialization.h"
#include "vokra_debugger/protocol.h"

namespace {

namespace protocol = vokra::dbg::protocol;
using Bytes = std::vector<uint8_t>;

// Lowest byte first, whatever the byte order of the host: the cast keeps the low eight bits of
// each shift. U64(258) gives 02 01 and then six zeros. Besides ids, the expected bytes use it for
// string lengths and array counts, which are also eight bytes wide.
Bytes U64(uint64_t value) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// Braced arguments become byte lists, so {0x01, 0x00} is two bytes. A run of equal bytes needs
// parentheses: Bytes(12, 0) is twelve zeros, whereas {12, 0} would be the two bytes 12 and 0.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Yields the fields alone, without the type id that SerializeMessage puts in front. A failed write
// is reported but does not stop the test, so the caller still gets whatever was written and its
// own comparison runs as well.
template <typename T>
Bytes Body(const T& object) {
    vokra::DynamicArray<uint8_t> out;
    vokra::DynamicArrayStreamWriter writer(out);
    EXPECT_TRUE(VAzoreva::GetTypeInfo<T>().SerializeToBytes(&object, writer));
    return Bytes(out.begin(), out.end());
}

// Succeeds only if the bytes are consumed exactly: input that is too long fails on the remaining
// count even though the fields were read. The reader is given a pointer into the caller's bytes,
// which a temporary from Cat satisfies because it lives until the end of the full expression.
template <typename T>
bool ReadBody(const Bytes& bytes, T& object) {
    vokra::SpanStreamReader reader(bytes.data(), bytes.size());
    return VAzoreva::GetTypeInfo<T>().DeserializeFromBytes(reader, &object) && reader.GetNumBytesRemaining() == 0;
}

// "name offset type" of every field, inherited ones first, joined by "; ".
std::string DescribeFields(const VAzoreva::StructTypeInfo& info) {
    // A struct without fields gives the empty string, which is what the row for Message expects.
    // Offsets count from the start of the whole object, so an inherited field shows the same
    // offset in a derived type: requestId is at 8 throughout.
    std::string text;
    for (const VAzoreva::FieldTypeInfo* field : info.fields) {
        if (!text.empty()) text += "; ";
        text += std::string(field->name) + " " + std::to_string(field->offset) + " " + field->innerType->nameWithNamespace;
    }
    return text;
}

// One expected description. The strings are literals and info points at type info owned elsewhere,
// so a row can be copied freely and frees nothing.
struct StructRow {
    const VAzoreva::StructTypeInfo* info;
    const char* fullName;
    const char* shortName;
    uint64_t size;
    uint64_t alignment;
    bool memCopySafe;
    const char* base;  // "" for none
    const char* fields;
};

// Sizes and offsets here are those of one particular ABI. SceneRequest is 32 bytes with scene
// ending at 24, yet SceneSyncRequest puts enableAutoSync at 25 and SceneStepRequest puts mode at
// 28, inside the base's trailing bytes. A compiler that places derived fields after the full size
// of the base gives other offsets and fails these rows.
TEST(ProtocolDescriptions, Structs) {
    // When a field changes, later offsets and the total must be worked out again. For
    // SceneSyncReply: actors at 64 takes 40 bytes, meshData at 104 takes 72, actorMeshRanges at
    // 176 takes 40, meshVersionCounter at 216 takes 8, and debugDraw at 224 takes 168, which ends
    // at the size of 392. Unreflected members count towards the size but are absent from the field
    // text, as with _receiveTimeNs in PingReply.
    const StructRow rows[] = {
        {&vokra::net::Message::GetTypeInfo(), "vokra::net::Message", "Message", 8, 8, false, "", ""},
        {&vokra::net::RequestMessage::GetTypeInfo(), "vokra::net::RequestMessage", "RequestMessage", 16, 8, false,
         "vokra::net::Message", "requestId 8 uint64"},
        {&vokra::net::ReplyMessage::GetTypeInfo(), "vokra::net::ReplyMessage", "ReplyMessage", 16, 8, false,
         "vokra::net::Message", "requestId 8 uint64"},
        {&VAzoreva::GetTypeInfo<vokra::Handle>(), "vokra::Handle", "Handle", 8, 8, true, "", "value 0 uint64"},
        {&VAzoreva::GetTypeInfo<vokra::SceneHandle>(), "vokra::SceneHandle", "SceneHandle", 8, 8, true,
         "vokra::Handle", "value 0 uint64"},
        {&VAzoreva::GetTypeInfo<vokra::ActorHandle>(), "vokra::ActorHandle", "ActorHandle", 8, 8, true,
         "vokra::Handle", "value 0 uint64"},
        {&protocol::SceneRequest::GetTypeInfo(), "vokra::dbg::protocol::SceneRequest", "SceneRequest", 32, 8, false,
         "vokra::net::RequestMessage", "requestId 8 uint64; scene 16 vokra::SceneHandle"},
        {&protocol::SceneStepRequest::GetTypeInfo(), "vokra::dbg::protocol::SceneStepRequest", "SceneStepRequest",
         40, 8, false, "vokra::dbg::protocol::SceneRequest",
         "requestId 8 uint64; scene 16 vokra::SceneHandle; mode 28 std::optional<vokra::dbg::StepMode>; "
         "stepForward 36 bool; restoreInitialState 37 bool"},
        {&protocol::SceneSyncRequest::GetTypeInfo(), "vokra::dbg::protocol::SceneSyncRequest", "SceneSyncRequest",
         40, 8, false, "vokra::dbg::protocol::SceneRequest",
         "requestId 8 uint64; scene 16 vokra::SceneHandle; enableAutoSync 25 std::optional<bool>; "
         "syncInterval 28 float; syncActors 32 bool; syncDebugDraw 33 bool; syncMeshes 34 bool; "
         "useVisualMesh 35 bool"},
        {&protocol::SceneReply::GetTypeInfo(), "vokra::dbg::protocol::SceneReply", "SceneReply", 64, 8, false,
         "vokra::net::ReplyMessage", "requestId 8 uint64; scene 16 vokra::SceneHandle; error 24 vokra::DynamicString"},
        {&protocol::SceneStepReply::GetTypeInfo(), "vokra::dbg::protocol::SceneStepReply", "SceneStepReply", 64, 8,
         false, "vokra::dbg::protocol::SceneReply",
         "requestId 8 uint64; scene 16 vokra::SceneHandle; error 24 vokra::DynamicString"},
        {&protocol::SceneSyncReply::GetTypeInfo(), "vokra::dbg::protocol::SceneSyncReply", "SceneSyncReply", 392, 8,
         false, "vokra::dbg::protocol::SceneReply",
         "requestId 8 uint64; scene 16 vokra::SceneHandle; error 24 vokra::DynamicString; "
         "actors 64 std::optional<vokra::DynamicArray<vokra::dbg::protocol::ActorSyncData>>; "
         "meshData 104 std::optional<vokra::dbg::protocol::MeshSyncData>; "
         "actorMeshRanges 176 std::optional<vokra::DynamicArray<vokra::dbg::protocol::MeshSyncRanges>>; "
         "meshVersionCounter 216 uint64; debugDraw 224 std::optional<vokra::dbg::protocol::DbgDrawData>"},
        {&protocol::PingRequest::GetTypeInfo(), "vokra::dbg::protocol::PingRequest", "PingRequest", 24, 8, false,
         "vokra::net::RequestMessage", "requestId 8 uint64; sendTimeNs 16 uint64"},
        {&protocol::PingReply::GetTypeInfo(), "vokra::dbg::protocol::PingReply", "PingReply", 32, 8, false,
         "vokra::net::ReplyMessage", "requestId 8 uint64; sendTimeNs 16 uint64"},
        {&protocol::LogMessage::GetTypeInfo(), "vokra::dbg::protocol::LogMessage", "LogMessage", 104, 8, false,
         "vokra::net::Message",
         "channel 8 vokra::LogChannel; message 16 vokra::DynamicString; file 56 vokra::DynamicString; line 96 int32"},
        {&protocol::SceneAddRemove::GetTypeInfo(), "vokra::dbg::protocol::SceneAddRemove", "SceneAddRemove", 64, 8,
         false, "vokra::net::Message", "scene 8 vokra::SceneHandle; name 16 vokra::DynamicString; wasAdded 56 bool"},
        {&protocol::WelcomeMessage::GetTypeInfo(), "vokra::dbg::protocol::WelcomeMessage", "WelcomeMessage", 88, 8,
         false, "vokra::net::Message",
         "scenes 8 vokra::dbg::protocol::SceneList; coordinateSpace 72 vokra::CoordinateSpace"},
        {&VAzoreva::GetTypeInfo<protocol::ActorSyncData>(), "vokra::dbg::protocol::ActorSyncData", "ActorSyncData",
         96, 8, false, "",
         "type 0 vokra::ActorType; handle 8 vokra::ActorHandle; parent 16 vokra::ActorHandle; "
         "name 24 vokra::DynamicString; position 64 vokra::NdArray<float,3>; rotation 76 vokra::NdArray<float,4>; "
         "isStatic 92 bool"},
        {&VAzoreva::GetTypeInfo<protocol::MeshSyncData>(), "vokra::dbg::protocol::MeshSyncData", "MeshSyncData", 64,
         8, false, "", "coordinates 0 vokra::DynamicArray<float>; connectivity 32 vokra::DynamicArray<int32>"},
        {&VAzoreva::GetTypeInfo<protocol::MeshSyncRanges>(), "vokra::dbg::protocol::MeshSyncRanges",
         "MeshSyncRanges", 16, 4, true, "",
         "coordinatesRange 0 vokra::NdArray<int32,2>; connectivityRange 8 vokra::NdArray<int32,2>"},
        {&VAzoreva::GetTypeInfo<protocol::DbgDrawData>(), "vokra::dbg::protocol::DbgDrawData", "DbgDrawData", 160, 8,
         false, "",
         "lineVertices 0 vokra::dbg::protocol::DbgLineVertices; spheres 64 vokra::dbg::protocol::DbgSpheres"},
        {&VAzoreva::GetTypeInfo<protocol::DbgLineVertices>(), "vokra::dbg::protocol::DbgLineVertices",
         "DbgLineVertices", 64, 8, false, "",
         "positions 0 vokra::DynamicArray<float>; colors 32 vokra::DynamicArray<uint8>"},
        {&VAzoreva::GetTypeInfo<protocol::DbgSpheres>(), "vokra::dbg::protocol::DbgSpheres", "DbgSpheres", 96, 8,
         false, "",
         "positions 0 vokra::DynamicArray<float>; radii 32 vokra::DynamicArray<float>; "
         "colors 64 vokra::DynamicArray<uint8>"},
        {&VAzoreva::GetTypeInfo<protocol::SceneList>(), "vokra::dbg::protocol::SceneList", "SceneList", 64, 8, false,
         "", "handles 0 vokra::DynamicArray<vokra::SceneHandle>; names 32 vokra::DynamicArray<vokra::DynamicString>"},
    };
    // The full name is streamed into the checks because a failure inside the loop would otherwise
    // not tell which row it came from.
    for (const StructRow& row : rows) {
        const VAzoreva::StructTypeInfo& info = *row.info;
        // Compared as text, since both sides are char pointers and plain equality would compare
        // addresses.
        EXPECT_STREQ(info.nameWithNamespace, row.fullName);
        EXPECT_STREQ(info.name, row.shortName) << row.fullName;
        // The id depends on the full name with its namespaces, so renaming or moving a type
        // changes the id that opens its payload, and a peer built with the old name would no
        // longer agree on it.
        EXPECT_EQ(info.typeId, VAzoreva::ComputeTypeId(row.fullName)) << row.fullName;
        EXPECT_EQ(info.sizeInBytes, row.size) << row.fullName;
        EXPECT_EQ(info.alignment, row.alignment) << row.fullName;
        EXPECT_EQ(info.IsMemCopySafe(), row.memCopySafe) << row.fullName;
        // An empty base string means the type must have no bases at all. The other branch uses
        // ASSERT because element 0 is read right after it; a failure there leaves the test, so the
        // remaining rows go unchecked.
        if (row.base[0] == '\0') {
            EXPECT_TRUE(info.baseClasses.empty()) << row.fullName;
        } else {
            // The direct base comes first, then its own bases.
            ASSERT_FALSE(info.baseClasses.empty()) << row.fullName;
            // Only the direct base is compared. For SceneStepRequest that is SceneRequest, and
            // RequestMessage is covered by SceneRequest's own row.
            EXPECT_STREQ(info.baseClasses[0]->nameWithNamespace, row.base) << row.fullName;
        }
        // The field text is compared as one string, so order, name, offset and type all have to
        // match, and a field added without updating its row fails.
        EXPECT_EQ(DescribeFields(info), row.fields) << row.fullName;
    }
}

// Covers the types that appear as fields or elements inside the messages. They are looked at
// through the general TypeInfo, so no bases or fields are compared here.
TEST(ProtocolDescriptions, InnerTypes) {
    struct Row {
        const VAzoreva::TypeInfo* info;
        const char* fullName;
        const char* shortName;
        uint64_t size;
        uint64_t alignment;
        bool memCopySafe;
    };
    using protocol::ActorSyncData;
    using protocol::MeshSyncRanges;
    // Short names drop the namespace at each nesting level, not just the outermost one. An
    // optional adds a flag that is padded to the alignment of its value: bool goes from 1 byte to
    // 2, StepMode from 4 to 8, MeshSyncData from 64 to 72. The fixed arrays are the only rows here
    // that may be copied as raw memory; even an optional of bool may not.
    const Row rows[] = {
        {&VAzoreva::GetTypeInfo<vokra::DynamicString>(), "vokra::DynamicString", "DynamicString", 40, 8, false},
        {&VAzoreva::GetTypeInfo<vokra::NdArray<float, 3>>(), "vokra::NdArray<float,3>", "NdArray<float,3>", 12, 4, true},
        {&VAzoreva::GetTypeInfo<vokra::NdArray<float, 4>>(), "vokra::NdArray<float,4>", "NdArray<float,4>", 16, 4, true},
        {&VAzoreva::GetTypeInfo<vokra::NdArray<int32_t, 2>>(), "vokra::NdArray<int32,2>", "NdArray<int32,2>", 8, 4, true},
        {&VAzoreva::GetTypeInfo<vokra::DynamicArray<float>>(), "vokra::DynamicArray<float>", "DynamicArray<float>", 32, 8, false},
        {&VAzoreva::GetTypeInfo<vokra::DynamicArray<int32_t>>(), "vokra::DynamicArray<int32>", "DynamicArray<int32>", 32, 8, false},
        {&VAzoreva::GetTypeInfo<vokra::DynamicArray<uint8_t>>(), "vokra::DynamicArray<uint8>", "DynamicArray<uint8>", 32, 8, false},
        {&VAzoreva::GetTypeInfo<vokra::DynamicArray<vokra::SceneHandle>>(), "vokra::DynamicArray<vokra::SceneHandle>",
         "DynamicArray<SceneHandle>", 32, 8, false},
        {&VAzoreva::GetTypeInfo<vokra::DynamicArray<vokra::DynamicString>>(),
         "vokra::DynamicArray<vokra::DynamicString>", "DynamicArray<DynamicString>", 32, 8, false},
        {&VAzoreva::GetTypeInfo<vokra::DynamicArray<ActorSyncData>>(),
         "vokra::DynamicArray<vokra::dbg::protocol::ActorSyncData>", "DynamicArray<ActorSyncData>", 32, 8, false},
        {&VAzoreva::GetTypeInfo<vokra::DynamicArray<MeshSyncRanges>>(),
         "vokra::DynamicArray<vokra::dbg::protocol::MeshSyncRanges>", "DynamicArray<MeshSyncRanges>", 32, 8, false},
        {&VAzoreva::GetTypeInfo<std::optional<vokra::dbg::StepMode>>(), "std::optional<vokra::dbg::StepMode>",
         "optional<StepMode>", 8, 4, false},
        {&VAzoreva::GetTypeInfo<std::optional<bool>>(), "std::optional<bool>", "optional<bool>", 2, 1, false},
        {&VAzoreva::GetTypeInfo<std::optional<vokra::DynamicArray<ActorSyncData>>>(),
         "std::optional<vokra::DynamicArray<vokra::dbg::protocol::ActorSyncData>>",
         "optional<DynamicArray<ActorSyncData>>", 40, 8, false},
        {&VAzoreva::GetTypeInfo<std::optional<protocol::MeshSyncData>>(),
         "std::optional<vokra::dbg::protocol::MeshSyncData>", "optional<MeshSyncData>", 72, 8, false},
        {&VAzoreva::GetTypeInfo<std::optional<vokra::DynamicArray<MeshSyncRanges>>>(),
         "std::optional<vokra::DynamicArray<vokra::dbg::protocol::MeshSyncRanges>>",
         "optional<DynamicArray<MeshSyncRanges>>", 40, 8, false},
        {&VAzoreva::GetTypeInfo<std::optional<protocol::DbgDrawData>>(),
         "std::optional<vokra::dbg::protocol::DbgDrawData>", "optional<DbgDrawData>", 168, 8, false},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(row.info->nameWithNamespace, row.fullName);
        EXPECT_STREQ(row.info->name, row.shortName) << row.fullName;
        EXPECT_EQ(row.info->sizeInBytes, row.size) << row.fullName;
        EXPECT_EQ(row.info->alignment, row.alignment) << row.fullName;
        EXPECT_EQ(row.info->IsMemCopySafe(), row.memCopySafe) << row.fullName;
    }
}

// Gives the full name, the size in bytes and then the items in the order the type info lists them,
// as in "vokra::dbg::StepMode 4: Pause=0 Play=1 FastForward=2". Reordering items therefore fails
// the test even if their values stay the same.
std::string DescribeItems(const VAzoreva::EnumTypeInfo& info) {
    std::string text = std::string(info.nameWithNamespace) + " " + std::to_string(info.sizeInBytes) + ":";
    for (const VAzoreva::EnumItem& item : info.items) text += " " + std::string(item.name) + "=" + std::to_string(item.value);
    return text;
}

// These numbers go on the wire as four bytes each, for example Rigid as 01 00 00 00, so
// renumbering an item changes the meaning of messages already agreed between two builds.
TEST(ProtocolDescriptions, Enums) {
    EXPECT_EQ(DescribeItems(VAzoreva::GetTypeInfo<vokra::ActorType>()),
              "vokra::ActorType 4: None=0 Rigid=1 Soft=2 Articulated=3 Shell=4 Rod=5");
    EXPECT_EQ(DescribeItems(VAzoreva::GetTypeInfo<vokra::dbg::StepMode>()),
              "vokra::dbg::StepMode 4: Pause=0 Play=1 FastForward=2");
    EXPECT_EQ(DescribeItems(VAzoreva::GetTypeInfo<vokra::LogChannel>()),
              "vokra::LogChannel 4: Verbose=0 Info=1 Warning=2 Error=3");
}

TEST(ProtocolBytes, StepRequest) {
    protocol::SceneStepRequest request;
    // Eight different bytes in the id and in the scene make a swapped byte order, or the two
    // fields changing places, visible in the result.
    request.requestId = 0x1122334455667788;
    request.scene = vokra::SceneHandle(0x0102030405060708);
    request.mode = vokra::dbg::StepMode::Play;
    // requestId, scene as 8 raw bytes, tag 1 and int32 1, stepForward, restoreInitialState; the
    // unreflected flag is not written.
    const Bytes expected = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  //
                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //
                            0x01, 0x01, 0x00, 0x00, 0x00,                    //
                            0x00, 0x00};
    EXPECT_EQ(Body(request), expected);

    // With mode left unset, the optional shrinks to its tag byte 0 and no value follows. The last
    // three bytes are that tag, stepForward 1 and restoreInitialState 0, so the offset of later
    // fields in the stream depends on whether mode is present.
    protocol::SceneStepRequest step;
    step.scene = vokra::SceneHandle(5);
    step.stepForward = true;
    EXPECT_EQ(Body(step), Cat({U64(0), U64(5), {0x00, 0x01, 0x00}}));

    // Read back from the hand-written form: restore for scene 9, mode FastForward.
    protocol::SceneStepRequest read;
    // After the two ids come tag 1, the int32 2 for FastForward, stepForward 0 and
    // restoreInitialState 1. ASSERT is used because the checks below mean nothing if the read
    // failed.
    ASSERT_TRUE(ReadBody(Cat({U64(3), U64(9), {0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}}), read));
    EXPECT_EQ(read.requestId, 3u);
    EXPECT_EQ(read.scene.value, 9u);
    EXPECT_EQ(read.mode, vokra::dbg::StepMode::FastForward);
    EXPECT_FALSE(read.stepForward);
    EXPECT_TRUE(read.restoreInitialState);
    // The flag has no byte in the stream, so reading leaves it at the value the constructor gave
    // it.
    EXPECT_TRUE(read._layoutFlag);
}

// Field order on the wire is enableAutoSync, syncInterval, syncActors, syncDebugDraw, syncMeshes,
// useVisualMesh.
TEST(ProtocolBytes, SyncRequest) {
    protocol::SceneSyncRequest request;
    request.scene = vokra::SceneHandle(6);
    request.enableAutoSync = true;
    request.syncInterval = 0.5f;  // 0x3f000000
    request.syncActors = true;
    request.syncMeshes = true;
    // The first two bytes after the ids are the tag and the value true, then 0.5f with its lowest
    // byte first. Of the four closing flags only syncDebugDraw is 0; useVisualMesh is 1 although
    // the test never sets it.
    EXPECT_EQ(Body(request), Cat({U64(0), U64(6), {0x01, 0x01, 0x00, 0x00, 0x00, 0x3f, 0x01, 0x00, 0x01, 0x01}}));

    // Constructed as is: enableAutoSync absent is the single tag byte 0, useVisualMesh true.
    const protocol::SceneSyncRequest defaults;
    // Nine bytes follow the ids: the tag, four for an interval of 0, and the four flags.
    EXPECT_EQ(Body(defaults), Cat({U64(0), U64(0), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}}));
}

// Checks the framing that Body leaves out: eight bytes of type id, then the same fields Body would
// write. A receiver can thus tell the type before reading the rest.
TEST(ProtocolBytes, PayloadStartsWithTheTypeId) {
    protocol::SceneSyncRequest request;
    request.scene = vokra::SceneHandle(2);
    // Present but false differs from absent: it is written as 01 00, where an unset value would be
    // the single byte 00.
    request.enableAutoSync = false;
    vokra::DynamicArray<uint8_t> payload;
    // The request id in the expected bytes is 0, so serializing does not assign one; it must be
    // set on the message beforehand.
    vokra::net::SerializeMessage(request, payload);
    const Bytes expected = Cat({U64(VAzoreva::ComputeTypeId("vokra::dbg::protocol::SceneSyncRequest")), U64(0),
                                U64(2), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}});
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), expected);
}

TEST(ProtocolBytes, PingRequestIsIdAndSendTime) {
    protocol::PingRequest ping;
    ping.requestId = 7;
    // Construction stamps the current time, so the field is overwritten to make the expected bytes
    // repeatable.
    ping.sendTimeNs = 0xAABBCCDD;
    EXPECT_EQ(Body(ping), Cat({U64(7), U64(0xAABBCCDD)}));
}

TEST(ProtocolBytes, StepReplyHasNoFieldsOfItsOwn) {
    protocol::SceneStepReply reply;
    reply.requestId = 1;
    reply.scene = vokra::SceneHandle(4);
    reply.error = "bad";
    // A string is its length in eight bytes followed by its characters, with no terminator. The
    // derived reply adds nothing after the error, so only the type id in front of a payload would
    // tell it from a plain SceneReply.
    EXPECT_EQ(Body(reply), Cat({U64(1), U64(4), U64(3), {'b', 'a', 'd'}}));
}

TEST(ProtocolBytes, WelcomeCarriesTheCoordinateSpaceRaw) {
    protocol::WelcomeMessage welcome;
    // Handles and names travel as two separate arrays, each with its own count, so a scene is
    // paired with its name by position. Here both counts are 1, and the name adds its own length
    // of 4 before the letters.
    welcome.scenes.handles.push_back(vokra::SceneHandle(4));
    welcome.scenes.names.push_back("main");
    welcome.coordinateSpace.unitsPerMeter = 2.0;  // 0x4000000000000000
    // Axes FLU (140 = 0x8c) in two bytes, six zero bytes that carry no value, the double.
    const Bytes expected = Cat({U64(1), U64(4), U64(1), U64(4), {'m', 'a', 'i', 'n'},
                                {0x8c, 0x00, 0, 0, 0, 0, 0, 0}, U64(0x4000000000000000)});
    // The coordinate space goes out as its 16 bytes of memory, not field by field, so the gap
    // between the axes and the double is part of the comparison and has to be zero.
    EXPECT_EQ(Body(welcome), expected);
}

// The channel is a four-byte enum, Warning being 2, and both strings carry their length in front.
TEST(ProtocolBytes, LogMessage) {
    protocol::LogMessage log;
    log.channel = vokra::LogChannel::Warning;
    log.message = "hi";
    log.file = "f.cpp";
    // 258 is 0x0102, so the bytes 02 01 00 00 show the order; a value below 256 would leave the
    // second byte zero and prove less.
    log.line = 258;
    EXPECT_EQ(Body(log), Cat({{0x02, 0x00, 0x00, 0x00}, U64(2), {'h', 'i'}, U64(5), {'f', '.', 'c', 'p', 'p'},
                              {0x02, 0x01, 0x00, 0x00}}));
}

// The bytes are written by hand instead of being produced by Body, because a mistake shared by
// writer and reader would cancel out in a round trip. Types that may be copied as raw memory, such
// as MeshSyncRanges, appear without inner counts, whereas an actor holds a string and so is
// written field by field.
TEST(ProtocolBytes, SyncReplyFromHandWrittenBytes) {
    // requestId 0, scene 6, no error; one actor; a mesh of 3 floats and 3 indices; one range
    // entry as 16 raw bytes; mesh version 5; no debug draw.
    const Bytes bytes = Cat({U64(0), U64(6), U64(0),
                             // actors: tag, count 1, type Rigid (int32), handle 11, parent 0, name "a",
                             // position (1, 0, 0), rotation (0, 0, 0, 1), isStatic 1; the actor is
                             // written field by field, so its fixed arrays carry their counts
                             {0x01}, U64(1), {0x01, 0x00, 0x00, 0x00}, U64(11), U64(0), U64(1), {'a'},
                             U64(3), {0x00, 0x00, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0},
                             U64(4), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3f}, {0x01},
                             // meshData: tag, 3 floats (0, 0, 0), 3 int32 (0, 0, 0)
                             {0x01}, U64(3), Bytes(12, 0), U64(3), Bytes(12, 0),
                             // actorMeshRanges: tag, count 1, [0, 3) and [0, 3)
                             {0x01}, U64(1), {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0},
                             U64(5),
                             {0x00}});
    protocol::SceneSyncReply reply;
    // The whole input must be used up, 182 bytes in total, so a wrong count or a missing tag in
    // one section also shows as a failed read here.
    ASSERT_TRUE(ReadBody(bytes, reply));
    EXPECT_EQ(reply.scene.value, 6u);
    // The presence and size checks are ASSERTs because the lines after them dereference the
    // optional and index element 0.
    ASSERT_TRUE(reply.actors.has_value());
    ASSERT_EQ(reply.actors->size(), 1u);
    const protocol::ActorSyncData& read = (*reply.actors)[0];
    EXPECT_EQ(read.type, vokra::ActorType::Rigid);
    EXPECT_EQ(read.handle.value, 11u);
    EXPECT_EQ(std::string(read.name.c_str()), "a");
    // 1.0f is 0x3f800000, written as 00 00 80 3f. It comes first in position and last in rotation,
    // so a shift by one element in either array would be noticed.
    EXPECT_EQ(read.position[0], 1.0f);
    EXPECT_EQ(read.rotation[3], 1.0f);
    EXPECT_TRUE(read.isStatic);
    ASSERT_TRUE(reply.meshData.has_value());
    EXPECT_EQ(reply.meshData->coordinates.size(), 3u);
    EXPECT_EQ(reply.meshData->connectivity.size(), 3u);
    ASSERT_TRUE(reply.actorMeshRanges.has_value());
    ASSERT_EQ(reply.actorMeshRanges->size(), 1u);
    // A range holds its begin at index 0 and its end, exclusive, at index 1. Both ends are 3 here,
    // matching the three coordinates and three indices of the mesh.
    EXPECT_EQ((*reply.actorMeshRanges)[0].coordinatesRange[1], 3);
    EXPECT_EQ((*reply.actorMeshRanges)[0].connectivityRange[1], 3);
    EXPECT_EQ(reply.meshVersionCounter, 5u);
    EXPECT_FALSE(reply.debugDraw.has_value());

    // And the same object writes exactly those bytes.
    EXPECT_EQ(Body(reply), bytes);
}

// Looks at members directly instead of through bytes, which also reaches the unreflected flag that
// no byte test can see in the output.
TEST(ProtocolDefaults, ConstructionAndCopies) {
    const protocol::SceneSyncRequest sync;
    EXPECT_FALSE(sync.enableAutoSync.has_value());
    EXPECT_TRUE(sync.useVisualMesh);
    EXPECT_TRUE(sync._layoutFlag);

    protocol::SceneStepRequest step;
    // Set to the opposite of its default, since a copy that skipped the flag would otherwise still
    // end up with the right value.
    step._layoutFlag = false;
    const protocol::SceneStepRequest stepCopy = step;
    EXPECT_FALSE(stepCopy._layoutFlag) << "the unreflected flag is copied with the object";

    const protocol::WelcomeMessage welcome;
    // These defaults are what a peer receives if the sender never sets the coordinate space. FLU
    // is the value whose bytes are 8c 00 in the welcome test above.
    EXPECT_EQ(welcome.coordinateSpace.axes, vokra::CoordinateSpaceAxes::FLU);
    EXPECT_EQ(welcome.coordinateSpace.unitsPerMeter, 1.0);

    const protocol::LogMessage log;
    // The default is Info, which is 1, not the zero value Verbose, so it has to come from an
    // initializer.
    EXPECT_EQ(log.channel, vokra::LogChannel::Info);
}

TEST(ProtocolDefaults, PingStamps) {
    // The two clock readings enclose both constructions. Since a steady clock never runs
    // backwards, each stamp must lie between them, without sleeping or guessing a tolerance.
    const uint64_t before = protocol::SteadyClockNowNs();
    protocol::PingRequest request;
    request.requestId = 42;
    // Building a reply from a request copies the id and the send time, and takes a fresh receive
    // stamp. The sender's time is echoed back unchanged, so it can be set against a later reading
    // of the same clock.
    const protocol::PingReply answer(request);
    const uint64_t after = protocol::SteadyClockNowNs();
    EXPECT_GE(request.sendTimeNs, before);
    EXPECT_LE(request.sendTimeNs, after);
    EXPECT_EQ(answer.requestId, 42u);
    EXPECT_EQ(answer.sendTimeNs, request.sendTimeNs);
    // Equality is allowed because two readings taken close together may return the same tick.
    EXPECT_GE(answer._receiveTimeNs, request.sendTimeNs);
    EXPECT_LE(answer._receiveTimeNs, after);

    // A reply constructed without a request has no send time yet, but its receive stamp is already
    // taken. That stamp is not a reflected field, so filling the reply from bytes afterwards does
    // not replace it.
    const protocol::PingReply received;
    EXPECT_EQ(received.sendTimeNs, 0u);
    EXPECT_GE(received._receiveTimeNs, before);

    // The description's copy function carries the local stamp along.
    alignas(protocol::PingReply) unsigned char storage[sizeof(protocol::PingReply)];
    // The destination comes first and must be raw memory of the right size and alignment, because
    // the function constructs a new object there instead of assigning to an existing one.
    protocol::PingReply::GetTypeInfo().copyConstruct(storage, &answer);
    auto* copy = reinterpret_cast<protocol::PingReply*>(storage);
    EXPECT_EQ(copy->_receiveTimeNs, answer._receiveTimeNs);
    // The storage is a plain byte array, so no destructor runs for the copy on its own. It has to
    // be destroyed by hand, and the copy pointer must not be used after that.
    protocol::PingReply::GetTypeInfo().destruct(storage);
}

}  // namespace
