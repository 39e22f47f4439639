/*
 * Reports two native types that declare the same TypeId. One map for the whole process keeps the
 * mangled name first seen for each id, and every later declaration is compared with it under the
 * registry's mutex.
 */
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>

#include "vazoreva/report.h"
#include "vazoreva/type_info.h"

namespace VAzoreva {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<TypeId, std::string> typeNames;
};

// Built on the first call, so a declaration made during static initialisation already finds it
// usable.
Registry& GetRegistry() {
    static Registry s_registry;
    return s_registry;
}

// The mangled name, without the '*' that marks a name local to one module.
const char* MangledName(const std::type_info& nativeType) {
    const char* name = nativeType.name();
    return name[0] == '*' ? name + 1 : name;
}

}  // namespace

void VerifyTypeIdIsUnique(const TypeInfo& type, const std::type_info& nativeType) {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const char* mangled = MangledName(nativeType);
    const auto [entry, inserted] = registry.typeNames.try_emplace(type.typeId, mangled);
    // Declaring the same type again finds its own name and stays silent. On a conflict the first
    // name stays in the map.
    if (inserted || entry->second == mangled) return;
    VAZOREVA_REPORT(
        "Attempting to declare type \"%s\" with TypeId %lu, but type \"%s\" is already declared with the same "
        "TypeId. If either of these names are in an anonymous namespace, then please give the namespace a name "
        "in order to disambiguate.",
        type.nameWithNamespace != nullptr ? type.nameWithNamespace : "", static_cast<unsigned long>(type.typeId), entry->second.c_str());
}

}  // namespace VAzoreva
