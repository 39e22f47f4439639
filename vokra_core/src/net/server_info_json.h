#pragma once

#include <string>
#include <string_view>

#include "vokra_core/net/server_info.h"

namespace vokra::net::detail {

// The compact reflection JSON of a ServerInfo, as discovery answers carry it.
std::string ServerInfoToJson(const ServerInfo& info);

// Reads the JSON of an answer into info in place; members that are missing keep their values.
// False for malformed JSON, a value of the wrong type or a member ServerInfo does not have (the
// reflection library reports each): such an answer is not to be listed.
bool ServerInfoFromJson(std::string_view text, ServerInfo& info);

}  // namespace vokra::net::detail
