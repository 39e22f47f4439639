#pragma once

// The messages of the debug protocol. The simulation server declares the same types: every
// name, field, order and layout here enters the hashed type descriptions that both peers
// compare in the connection hello, so none of it may change.

#include <cstdint>
#include <optional>

#include "vazoreva/declare.h"
#include "vazoreva/optional_type_info.h"
#include "vazoreva/primitive_type_info.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"
#include "vokra_core/net/message.h"
#include "vokra_core/utils/coordinate_space.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_string.h"
#include "vokra_debugger/coordinate_space_reflection.h"
#include "vokra_debugger/handle.h"
#include "vokra_debugger/protocol_data.h"

namespace vokra::dbg {

enum class StepMode : int32_t { Pause = 0, Play = 1, FastForward = 2 };

}  // namespace vokra::dbg

namespace vokra::dbg::protocol {

// The unreflected flag belongs to the shared layout only: it is never transmitted and never
// read, and it pushes the first field of the derived requests into this class's tail padding.
class SceneRequest : public net::RequestMessage {
public:
    SR_DeclareObjectTypeInfo()
    SceneHandle scene;
    bool _layoutFlag = true;
};

// mode present: run the scene in that mode; stepForward: advance one step; restoreInitialState:
// return to the initial state.
class SceneStepRequest : public SceneRequest {
public:
    SR_DeclareObjectTypeInfo()
    std::optional<StepMode> mode;
    bool stepForward = false;
    bool restoreInitialState = false;
};

// enableAutoSync absent leaves the periodic pushes as they are.
class SceneSyncRequest : public SceneRequest {
public:
    SR_DeclareObjectTypeInfo()
    std::optional<bool> enableAutoSync;
    float syncInterval = 0.0f;
    bool syncActors = false;
    bool syncDebugDraw = false;
    bool syncMeshes = false;
    bool useVisualMesh = true;
};

class SceneReply : public net::ReplyMessage {
public:
    SR_DeclareObjectTypeInfo()
    SceneHandle scene;
    DynamicString error;
};

class SceneStepReply : public SceneReply {
public:
    SR_DeclareObjectTypeInfo()
};

// Pushed with requestId 0 while auto-sync is on. Each part is present only when the server
// included it; meshVersionCounter is the version of the mesh data the ranges refer to.
class SceneSyncReply : public SceneReply {
public:
    SR_DeclareObjectTypeInfo()
    std::optional<DynamicArray<ActorSyncData>> actors;
    std::optional<MeshSyncData> meshData;
    std::optional<DynamicArray<MeshSyncRanges>> actorMeshRanges;
    uint64_t meshVersionCounter = 0;
    std::optional<DbgDrawData> debugDraw;
};

// Nanoseconds of the steady clock since its epoch.
uint64_t SteadyClockNowNs();

class PingRequest : public net::RequestMessage {
public:
    SR_DeclareObjectTypeInfo()
    PingRequest() : sendTimeNs(SteadyClockNowNs()) {}
    uint64_t sendTimeNs;
};

// A received reply carries its arrival time: the message layer builds it with the default
// constructor. _receiveTimeNs is local and never transmitted.
class PingReply : public net::ReplyMessage {
public:
    SR_DeclareObjectTypeInfo()
    PingReply() : _receiveTimeNs(SteadyClockNowNs()) {}
    explicit PingReply(const PingRequest& request) : sendTimeNs(request.sendTimeNs), _receiveTimeNs(SteadyClockNowNs()) {
        requestId = request.requestId;
    }
    uint64_t sendTimeNs = 0;
    uint64_t _receiveTimeNs;
};

class LogMessage : public net::Message {
public:
    SR_DeclareObjectTypeInfo()
    LogChannel channel = LogChannel::Info;
    DynamicString message;
    DynamicString file;
    int32_t line = 0;
};

class SceneAddRemove : public net::Message {
public:
    SR_DeclareObjectTypeInfo()
    SceneHandle scene;
    DynamicString name;
    bool wasAdded = false;
};

// Once per connection, before anything else of the server's.
class WelcomeMessage : public net::Message {
public:
    SR_DeclareObjectTypeInfo()
    SceneList scenes;
    CoordinateSpace coordinateSpace;
};

}  // namespace vokra::dbg::protocol

SR_BeginEnum(vokra::dbg::StepMode)
    SR_EnumItem(Pause)
    SR_EnumItem(Play)
    SR_EnumItem(FastForward)
SR_EndEnum

SR_BeginEnum(vokra::LogChannel)
    SR_EnumItem(Verbose)
    SR_EnumItem(Info)
    SR_EnumItem(Warning)
    SR_EnumItem(Error)
SR_EndEnum

// _layoutFlag and _receiveTimeNs are left out on purpose: they are local.
SR_BeginClass(vokra::dbg::protocol::SceneRequest)
    SR_BaseClass(vokra::net::RequestMessage)
    SR_Field(scene)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::SceneStepRequest)
    SR_BaseClass(vokra::dbg::protocol::SceneRequest)
    SR_Field(mode)
    SR_Field(stepForward)
    SR_Field(restoreInitialState)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::SceneSyncRequest)
    SR_BaseClass(vokra::dbg::protocol::SceneRequest)
    SR_Field(enableAutoSync)
    SR_Field(syncInterval)
    SR_Field(syncActors)
    SR_Field(syncDebugDraw)
    SR_Field(syncMeshes)
    SR_Field(useVisualMesh)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::SceneReply)
    SR_BaseClass(vokra::net::ReplyMessage)
    SR_Field(scene)
    SR_Field(error)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::SceneStepReply)
    SR_BaseClass(vokra::dbg::protocol::SceneReply)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::SceneSyncReply)
    SR_BaseClass(vokra::dbg::protocol::SceneReply)
    SR_Field(actors)
    SR_Field(meshData)
    SR_Field(actorMeshRanges)
    SR_Field(meshVersionCounter)
    SR_Field(debugDraw)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::PingRequest)
    SR_BaseClass(vokra::net::RequestMessage)
    SR_Field(sendTimeNs)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::PingReply)
    SR_BaseClass(vokra::net::ReplyMessage)
    SR_Field(sendTimeNs)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::LogMessage)
    SR_BaseClass(vokra::net::Message)
    SR_Field(channel)
    SR_Field(message)
    SR_Field(file)
    SR_Field(line)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::SceneAddRemove)
    SR_BaseClass(vokra::net::Message)
    SR_Field(scene)
    SR_Field(name)
    SR_Field(wasAdded)
SR_EndClass

SR_BeginClass(vokra::dbg::protocol::WelcomeMessage)
    SR_BaseClass(vokra::net::Message)
    SR_Field(scenes)
    SR_Field(coordinateSpace)
SR_EndClass
