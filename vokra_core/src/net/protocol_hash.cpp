/*
 * Reduces a set of message types to one number that does not depend on the order in which they are
 * listed.
 */
#include "protocol_hash.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "vazoreva/type_description.h"
#include "vazoreva/type_id.h"

namespace vokra::net::detail {

uint64_t ComputeProtocolHash(DynamicArray<const VAzoreva::TypeInfo*> types) {
    // string_view compares bytes as unsigned characters, a prefix first.
    std::sort(types.begin(), types.end(), [](const VAzoreva::TypeInfo* a, const VAzoreva::TypeInfo* b) {
        // Ordered by name because pointer order can differ between processes, which would give
        // equal peers different hashes.
        return std::string_view(a->nameWithNamespace) < std::string_view(b->nameWithNamespace);
    });
    const std::string text = VAzoreva::TypeInfoListToJson(types.data(), types.size(), false);
    return VAzoreva::CalcHash64(text.data(), text.size());
}

}  // namespace vokra::net::detail
