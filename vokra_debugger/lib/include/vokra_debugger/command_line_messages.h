#pragma once

// The two messages of the single-instance channel. Its protocol version covers these two types
// alone, so a debug-protocol peer and this channel never accept each other's hello.

#include <string>

#include "vazoreva/declare.h"
#include "vazoreva/string_type_info.h"
#include "vazoreva/vector_reflection.h"
#include "vokra_core/net/message.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::dbg {

// A second start's program arguments, in the order given, without "--singleton".
class CommandLineRequest : public net::RequestMessage {
public:
    SR_DeclareObjectTypeInfo()
    DynamicArray<std::string> args;
};

// error is empty when the running instance took the command line, else the parser's message.
class CommandLineReply : public net::ReplyMessage {
public:
    SR_DeclareObjectTypeInfo()
    std::string error;
};

}  // namespace vokra::dbg

SR_BeginClass(vokra::dbg::CommandLineRequest)
    SR_BaseClass(vokra::net::RequestMessage)
    SR_Field(args)
SR_EndClass

SR_BeginClass(vokra::dbg::CommandLineReply)
    SR_BaseClass(vokra::net::ReplyMessage)
    SR_Field(error)
SR_EndClass
