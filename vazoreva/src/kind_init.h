#pragma once

#include <cstdint>

#include "vazoreva/type_info.h"

namespace VAzoreva::detail {

// The fields every container kind's builder sets alike; the names must live for the process.
inline void InitKind(TypeInfo& info, CoreType coreType, const char* fullName, const char* shortName, uint64_t size,
                     uint64_t alignment) {
    info.coreType = coreType;
    info.nameWithNamespace = fullName;
    info.name = shortName;
    info.typeId = ComputeTypeId(fullName);
    info.sizeInBytes = size;
    info.alignment = alignment;
}

}  // namespace VAzoreva::detail
