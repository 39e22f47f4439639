#include "server_info_json.h"

#define PICOJSON_USE_INT64
#include <picojson.h>

#include <cstdint>

namespace vokra::net::detail {
namespace {

constexpr const char* kMemberNames[] = {"label", "address", "port", "numClients", "maxClients", "version"};

bool IsMember(const std::string& name) {
    for (const char* member : kMemberNames) {
        if (name == member) return true;
    }
    return false;
}

bool ReadText(const picojson::object& object, const char* name, DynamicString& out) {
    const auto found = object.find(name);
    if (found == object.end()) return true;
    if (!found->second.is<std::string>()) return false;
    const std::string& text = found->second.get<std::string>();
    out.assign(text.data(), text.size());
    return true;
}

// Integers are cut to the field's width without a range check, as every reflected integer is.
template <typename T>
bool ReadInteger(const picojson::object& object, const char* name, T& out) {
    const auto found = object.find(name);
    if (found == object.end()) return true;
    if (!found->second.is<int64_t>()) return false;
    out = static_cast<T>(static_cast<uint64_t>(found->second.get<int64_t>()));
    return true;
}

}  // namespace

std::string ServerInfoToJson(const ServerInfo& info) {
    picojson::object object;
    object["label"] = picojson::value(std::string(info.label.data(), info.label.size()));
    object["address"] = picojson::value(std::string(info.address.data(), info.address.size()));
    object["port"] = picojson::value(static_cast<int64_t>(info.port));
    object["numClients"] = picojson::value(static_cast<int64_t>(info.numClients));
    object["maxClients"] = picojson::value(static_cast<int64_t>(info.maxClients));
    object["version"] = picojson::value(static_cast<int64_t>(info.version));
    return picojson::value(object).serialize();
}

bool ServerInfoFromJson(std::string_view text, ServerInfo& info) {
    picojson::value root;
    std::string error;
    picojson::parse(root, text.begin(), text.end(), &error);
    if (!error.empty() || !root.is<picojson::object>()) return false;
    const picojson::object& object = root.get<picojson::object>();
    for (const auto& member : object) {
        if (!IsMember(member.first)) return false;
    }
    return ReadText(object, "label", info.label) && ReadText(object, "address", info.address) &&
           ReadInteger(object, "port", info.port) && ReadInteger(object, "numClients", info.numClients) &&
           ReadInteger(object, "maxClients", info.maxClients) && ReadInteger(object, "version", info.version);
}

}  // namespace vokra::net::detail
