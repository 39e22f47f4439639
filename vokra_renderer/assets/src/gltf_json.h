#pragma once

// Members of a glTF document's JSON tree, for the stages that read or rewrite the tree itself.

#include <picojson.h>

#include <string>

namespace vokra_renderer::gltf {

// The member of an object, or null when the value is no object or lacks it.
inline const picojson::value* MemberOf(const picojson::value& v, const char* key) {
    if (!v.is<picojson::object>()) return nullptr;
    const picojson::object& o = v.get<picojson::object>();
    const auto found = o.find(key);
    return found != o.end() ? &found->second : nullptr;
}

// The array member of an object, or null when it is absent or no array.
inline picojson::array* ArrayMember(picojson::value& v, const char* key) {
    if (!v.is<picojson::object>()) return nullptr;
    picojson::object& object = v.get<picojson::object>();
    const auto found = object.find(key);
    return found != object.end() && found->second.is<picojson::array>() ? &found->second.get<picojson::array>() : nullptr;
}

// Whether a URI carries its data itself rather than naming a file.
inline bool IsDataUri(const std::string& uri) { return uri.rfind("data:", 0) == 0; }

}  // namespace vokra_renderer::gltf
