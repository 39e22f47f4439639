#pragma once

#include <string>
#include <string_view>

#include "vokra_core/net/server_info.h"

namespace vokra::net::detail {

// The JSON form of a ServerInfo as discovery answers carry it: compact, members in picojson's
// order (sorted by name), integers as 64-bit JSON integers (the version as its signed bit
// pattern).
std::string ServerInfoToJson(const ServerInfo& info);

// Reads the first JSON value of text into info in place; members that are missing keep their
// values. False for malformed JSON, a value of the wrong type, or a member ServerInfo does not
// have: such an answer is not to be listed.
bool ServerInfoFromJson(std::string_view text, ServerInfo& info);

}  // namespace vokra::net::detail
