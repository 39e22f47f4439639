#pragma once

#include <functional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "vazoreva/declare.h"
#include "vazoreva/type_info.h"
#include "vokra_core/net/message.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/dynamic_array.h"

namespace vokra::net {

// The handler table of a message client (no extra argument) or server (the client id). It is
// read without a lock on the network threads, so every registration comes before connecting or
// starting; entries are never removed.
template <typename... ExtraArgs>
class MessageDispatcher {
public:
    struct Entry {
        const VAzoreva::TypeInfo* type = nullptr;
        std::function<void(ExtraArgs..., void*)> handler;  // may be empty
    };

    // An empty handler makes T known (its messages can be read and it counts in the protocol
    // version) and leaves a handler registered earlier in place.
    template <typename T>
    void Register(std::function<void(ExtraArgs..., T&&)>&& handler) {
        static_assert(std::is_base_of_v<Message, T>, "only messages are registered");
        static_assert(std::is_default_constructible_v<T>, "received messages are built default-constructed");
        // Received objects are handed around as the start of their storage.
        VOKRA_ASSERT_MSG((VAzoreva::detail::BaseClassOffset<T, VAzoreva::BaseObject>() == 0),
                         "a message type must have its message base at offset 0");
        const VAzoreva::TypeInfo& type = T::GetTypeInfo();
        Entry& entry = _entries[type.typeId];
        entry.type = &type;
        if (!handler) return;
        entry.handler = [registered = std::move(handler)](ExtraArgs... args, void* object) {
            registered(args..., std::move(*static_cast<T*>(object)));
        };
    }

    const Entry* Find(VAzoreva::TypeId typeId) const {
        const auto found = _entries.find(typeId);
        return found == _entries.end() ? nullptr : &found->second;
    }

    // The lookup of DeserializeMessage: null for an id without an entry.
    const VAzoreva::TypeInfo* FindType(VAzoreva::TypeId typeId) const {
        const Entry* entry = Find(typeId);
        return entry == nullptr ? nullptr : entry->type;
    }

    DynamicArray<const VAzoreva::TypeInfo*> GetTypes() const {
        DynamicArray<const VAzoreva::TypeInfo*> types(GetDefaultAllocator());
        types.reserve(_entries.size());
        for (const auto& [typeId, entry] : _entries) types.push_back(entry.type);
        return types;
    }

private:
    std::unordered_map<VAzoreva::TypeId, Entry> _entries;
};

}  // namespace vokra::net
