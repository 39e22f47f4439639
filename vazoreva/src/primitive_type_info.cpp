#include "vazoreva/primitive_type_info.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "vazoreva/attributes.h"
#include "vazoreva/json_document.h"
#include "vazoreva/json_writer.h"
#include "vazoreva/range_attributes.h"
#include "vazoreva/report.h"

namespace VAzoreva {

namespace {

template <typename T>
bool InRange(T value, T min, T max) {
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) return true;
    }
    return min <= value && value <= max;
}

// The bounds are converted to T first: integers keep their low bytes, doubles become floats.
template <typename T>
bool CheckRange(T value, const AttributeList& list) {
    if constexpr (std::is_same_v<T, bool> || std::is_unsigned_v<T>) {
        const auto* range = static_cast<const Attribute_UIntRange*>(
            detail::FindAttribute(list, Attribute_UIntRange::GetTypeId()));
        return range == nullptr || InRange(value, static_cast<T>(range->min), static_cast<T>(range->max));
    } else if constexpr (std::is_integral_v<T>) {
        const auto* range =
            static_cast<const Attribute_IntRange*>(detail::FindAttribute(list, Attribute_IntRange::GetTypeId()));
        return range == nullptr || InRange(value, static_cast<T>(range->min), static_cast<T>(range->max));
    } else {
        const auto* range = static_cast<const Attribute_FloatRange*>(
            detail::FindAttribute(list, Attribute_FloatRange::GetTypeId()));
        return range == nullptr || InRange(value, static_cast<T>(range->min), static_cast<T>(range->max));
    }
}

// A double beyond the type's range has no value of the type (the conversion is undefined, and
// would read as infinity that no writer takes back): the object keeps its value.
template <typename T>
void StoreFloat(double number, const char* typeName, T& value, int& issues) {
    if (std::fabs(number) > static_cast<double>(std::numeric_limits<T>::max())) {
        VAZOREVA_REPORT("Value %g is out of range for %s", number, typeName);
        ++issues;
        return;
    }
    value = static_cast<T>(number);
}

// A JSON integer beyond the type's range is refused as a number beyond a float's is, rather than
// cut to its low bytes (4294967298 would be a node index of 2): the object keeps its value. A
// uint64 is written as its 64-bit pattern, so every JSON integer is one.
template <typename T>
void StoreInteger(int64_t number, const char* typeName, T& value, int& issues) {
    if constexpr (sizeof(T) < sizeof(int64_t)) {
        if (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            number > static_cast<int64_t>(std::numeric_limits<T>::max())) {
            VAZOREVA_REPORT("Value %lld is out of range for %s", static_cast<long long>(number), typeName);
            ++issues;
            return;
        }
    }
    value = static_cast<T>(static_cast<uint64_t>(number));
}

}  // namespace

template <typename T>
bool PrimitiveTypeInfo<T>::IsMemCopySafe() const {
    // A primitive that is not serialised keeps the records holding it off the raw path.
    return !IsDoNotSerialize();
}

template <typename T>
uint64_t PrimitiveTypeInfo<T>::ToUInt64(const void* object) const {
    const T value = *static_cast<const T*>(object);
    if constexpr (std::is_same_v<T, bool>) {
        return value ? 1 : 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        // Truncation toward zero; only values in [0, 2^64) mean anything.
        if (!(value > -1.0 && value < 18446744073709551616.0)) return 0;
        return static_cast<uint64_t>(value);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<uint64_t>(static_cast<int64_t>(value));
    } else {
        return static_cast<uint64_t>(value);
    }
}

template <typename T>
void PrimitiveTypeInfo<T>::FromUInt64(uint64_t value, void* object) const {
    if constexpr (std::is_same_v<T, bool>) {
        *static_cast<T*>(object) = value != 0;
    } else {
        *static_cast<T*>(object) = static_cast<T>(value);
    }
}

template <typename T>
void PrimitiveTypeInfo<T>::SetInner(const void* source, void* destination) const {
    *static_cast<T*>(destination) = *static_cast<const T*>(source);
}

template <typename T>
bool PrimitiveTypeInfo<T>::IsValidInner(const void* object, const AttributeList& attributeList) const {
    return CheckRange(*static_cast<const T*>(object), attributeList);
}

template <typename T>
void PrimitiveTypeInfo<T>::SerializeInner(const void* object, picojson::value& out) const {
    const T value = *static_cast<const T*>(object);
    if constexpr (std::is_same_v<T, bool>) {
        out = picojson::value(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        out = detail::MakeJsonNumber(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<T>) {
        out = picojson::value(static_cast<int64_t>(value));
    } else {
        // uint64 travels as its bit pattern: 2^63 and above appear negative.
        out = picojson::value(static_cast<int64_t>(static_cast<uint64_t>(value)));
    }
}

template <typename T>
void PrimitiveTypeInfo<T>::WriteJsonInner(const void* object, detail::JsonWriter& writer) const {
    const T value = *static_cast<const T*>(object);
    if constexpr (std::is_same_v<T, bool>) {
        writer.WriteBool(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        writer.WriteDouble(static_cast<double>(value));
    } else if constexpr (std::is_signed_v<T>) {
        writer.WriteInt64(static_cast<int64_t>(value));
    } else {
        writer.WriteInt64(static_cast<int64_t>(static_cast<uint64_t>(value)));
    }
}

template <typename T>
void PrimitiveTypeInfo<T>::DeserializeInner(const picojson::value& in, void* object, DeserializeFlags,
                                            int& issues) const {
    T& value = *static_cast<T*>(object);
    if constexpr (std::is_same_v<T, bool>) {
        value = in.get<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
        // get<double>() would rewrite an integer value in place, so integers are converted here.
        const double number =
            in.is<int64_t>() ? static_cast<double>(in.get<int64_t>()) : in.get<double>();
        StoreFloat(number, name, value, issues);
    } else {
        StoreInteger(in.get<int64_t>(), name, value, issues);
    }
}

// A token of another kind goes to the tree reader, which refuses it with picojson's text.
template <typename T>
void PrimitiveTypeInfo<T>::ReadJsonInner(const detail::JsonDocument& document, uint32_t index, void* object,
                                         DeserializeFlags flags, int& issues) const {
    const detail::JsonToken& token = document[index];
    T& value = *static_cast<T*>(object);
    if constexpr (std::is_same_v<T, bool>) {
        if (token.kind == detail::JsonKind::True || token.kind == detail::JsonKind::False) {
            value = token.kind == detail::JsonKind::True;
            return;
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if (token.kind == detail::JsonKind::Integer) {
            StoreFloat(static_cast<double>(token.integer), name, value, issues);
            return;
        }
        if (token.kind == detail::JsonKind::Number) {
            StoreFloat(token.number, name, value, issues);
            return;
        }
    } else {
        if (token.kind == detail::JsonKind::Integer) {
            StoreInteger(token.integer, name, value, issues);
            return;
        }
    }
    TypeInfo::ReadJsonInner(document, index, object, flags, issues);
}

template <typename T>
bool PrimitiveTypeInfo<T>::SerializeToBytesInner(const void* object, StreamWriter& writer) const {
    if constexpr (std::is_same_v<T, bool>) {
        const uint8_t byte = *static_cast<const bool*>(object) ? 1 : 0;
        return writer.Write(&byte, 1);
    } else {
        return writer.Write(object, sizeof(T));
    }
}

template <typename T>
bool PrimitiveTypeInfo<T>::DeserializeFromBytesInner(StreamReader& reader, void* object) const {
    if constexpr (std::is_same_v<T, bool>) {
        // A bool object may only hold 0 or 1: any other byte from the stream means true.
        uint8_t byte = 0;
        if (!reader.Read(&byte, 1)) return false;
        *static_cast<bool*>(object) = byte != 0;
        return true;
    } else {
        return reader.Read(object, sizeof(T));
    }
}

template class PrimitiveTypeInfo<bool>;
template class PrimitiveTypeInfo<uint8_t>;
template class PrimitiveTypeInfo<int8_t>;
template class PrimitiveTypeInfo<uint16_t>;
template class PrimitiveTypeInfo<int16_t>;
template class PrimitiveTypeInfo<uint32_t>;
template class PrimitiveTypeInfo<int32_t>;
template class PrimitiveTypeInfo<uint64_t>;
template class PrimitiveTypeInfo<int64_t>;
template class PrimitiveTypeInfo<float>;
template class PrimitiveTypeInfo<double>;

}  // namespace VAzoreva
