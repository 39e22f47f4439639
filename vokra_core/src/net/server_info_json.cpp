/*
 * Converts a ServerInfo to and from JSON through the reflection library, whose type information
 * supplies the members, so no field is named here and reading succeeds only without issues.
 */
#include "server_info_json.h"

#include "vazoreva/serialization.h"

namespace vokra::net::detail {

std::string ServerInfoToJson(const ServerInfo& info) {
    return VAzoreva::detail::SaveToJsonString(&info, VAzoreva::GetTypeInfo<ServerInfo>(), false);
}

bool ServerInfoFromJson(std::string_view text, ServerInfo& info) {
    int issues = 0;
    VAzoreva::detail::LoadFromJsonString(&info, VAzoreva::GetTypeInfo<ServerInfo>(), std::string(text),
                                         VAzoreva::DeserializeFlags::ReportUnknownFields, issues);
    return issues == 0;
}

}  // namespace vokra::net::detail
