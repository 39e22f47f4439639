#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vazoreva/declare.h"
#include "vazoreva/primitive_type_info.h"

namespace vokra {

// Identifier of an object of the simulation server, copied as its raw 8 bytes; 0 means none.
struct Handle {
    uint64_t value = 0;

    constexpr Handle() = default;
    constexpr explicit Handle(uint64_t handleValue) : value(handleValue) {}

    friend constexpr bool operator==(const Handle&, const Handle&) = default;
};

struct SceneHandle : Handle {
    using Handle::Handle;
};

struct ActorHandle : Handle {
    using Handle::Handle;
};

struct HandleHash {
    size_t operator()(const Handle& handle) const { return std::hash<uint64_t>()(handle.value); }
};

// The item names are also the text shown for an actor's type.
enum class ActorType : int32_t { None = 0, Rigid = 1, Soft = 2, Articulated = 3, Shell = 4, Rod = 5 };

}  // namespace vokra

SR_BeginStruct(vokra::Handle)
    SR_Field(value)
SR_EndStruct

SR_BeginStruct(vokra::SceneHandle)
    SR_BaseClass(vokra::Handle)
SR_EndStruct

SR_BeginStruct(vokra::ActorHandle)
    SR_BaseClass(vokra::Handle)
SR_EndStruct

SR_BeginEnum(vokra::ActorType)
    SR_EnumItem(None)
    SR_EnumItem(Rigid)
    SR_EnumItem(Soft)
    SR_EnumItem(Articulated)
    SR_EnumItem(Shell)
    SR_EnumItem(Rod)
SR_EndEnum
