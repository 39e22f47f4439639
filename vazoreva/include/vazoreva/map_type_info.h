#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <typeinfo>

#include "vazoreva/primitive_type_info.h"
#include "vazoreva/type_info.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva {

// Keys to values. JSON: an object whose member names are the keys (a string key's text, any
// other key's compact JSON); bytes: u64 entry count, then each key's form and value's form in
// enumeration order. Validation and both encodings are written once here; a container says
// how to walk, empty and fill it.
class MapTypeInfo : public TypeInfo {
public:
    // (key, value); returning false ends the walk.
    using EntryCallback = std::function<bool(const void* key, void* value)>;
    using ConstEntryCallback = std::function<bool(const void* key, const void* value)>;

    const TypeInfo* keyType = nullptr;
    const TypeInfo* valueType = nullptr;

    bool IsValidInner(const void* object, const AttributeList& attributeList) const override;
    void SerializeInner(const void* object, picojson::value& out) const override;
    void DeserializeInner(const picojson::value& in, void* object, DeserializeFlags flags,
                          int& issues) const override;
    bool SerializeToBytesInner(const void* object, StreamWriter& writer) const override;
    bool DeserializeFromBytesInner(StreamReader& reader, void* object) const override;
    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;

    virtual size_t GetNumEntries(const void* object) const = 0;
    virtual void ForEachEntry(void* object, const EntryCallback& callback) const = 0;
    void Enumerate(const void* object, const ConstEntryCallback& callback) const;
    virtual void Clear(void* object) const = 0;
    // Adds a copy of the entry; false when the container refuses it (a key already present).
    virtual bool Insert(void* object, const void* key, const void* value) const = 0;
};

// A std::map; an entry whose key is already present is refused.
template <typename M>
class StdMapTypeInfo final : public MapTypeInfo {
public:
    using Key = typename M::key_type;
    using Value = typename M::mapped_type;

    void SetInner(const void* source, void* destination) const override {
        *static_cast<M*>(destination) = *static_cast<const M*>(source);
    }
    size_t GetNumEntries(const void* object) const override { return static_cast<const M*>(object)->size(); }
    void ForEachEntry(void* object, const EntryCallback& callback) const override {
        for (auto& [key, value] : *static_cast<M*>(object)) {
            if (!callback(&key, &value)) return;
        }
    }
    void Clear(void* object) const override { static_cast<M*>(object)->clear(); }
    bool Insert(void* object, const void* key, const void* value) const override {
        return static_cast<M*>(object)
            ->emplace(*static_cast<const Key*>(key), *static_cast<const Value*>(value))
            .second;
    }
};

namespace detail {

// "container<key,value>", registered by its type id.
void InitMapTypeInfo(MapTypeInfo& info, const char* containerName, const std::type_info& nativeType, uint64_t size,
                     uint64_t alignment, const TypeInfo& key, const TypeInfo& value);

}  // namespace detail

template <typename K, typename V>
struct VAzorevaTypeTraits<std::map<K, V>> {
    static const MapTypeInfo& GetTypeInfo() {
        static const MapTypeInfo* s_typeInfo = Make();
        return *s_typeInfo;
    }

private:
    using Map = std::map<K, V>;

    static MapTypeInfo* Make() {
        std::unique_ptr<StdMapTypeInfo<Map>> info(new StdMapTypeInfo<Map>());
        detail::InitMapTypeInfo(*info, "std::map", typeid(Map), sizeof(Map), alignof(Map), VAzoreva::GetTypeInfo<K>(),
                                VAzoreva::GetTypeInfo<V>());
        InitTypeInfoFunctionPointers<Map>(*info);
        return info.release();
    }
};

}  // namespace VAzoreva
