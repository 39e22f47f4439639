#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "vazoreva/primitive_type_info.h"
#include "vazoreva/type_info.h"
#include "vazoreva/type_traits.h"

namespace VAzoreva {

// A sequence of one element type, growable or of fixed length. Copying, validation and both
// encodings are written once here, in terms of the five element operations; a container only
// says how many elements it holds and where they are.
class ArrayTypeInfo : public TypeInfo {
public:
    const TypeInfo* elementType = nullptr;
    // Set with the element type: elements whose binary form is their memory are written and
    // read as one block, and the bools inside them made 0 or 1 after a read.
    bool elementsAreRaw = false;
    std::vector<uint64_t> elementBoolOffsets;

    VAZOREVA_VALUE_OPERATION_OVERRIDES
    VAZOREVA_READ_JSON_OVERRIDE
    void WriteJsonInner(const void* object, detail::JsonWriter& writer) const override;
    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;

    virtual bool CanResize() const = 0;
    virtual size_t GetNumElements(const void* object) const = 0;
    // False when the container cannot hold n elements.
    virtual bool SetNumElements(void* object, size_t n) const = 0;
    // The same for elements that are overwritten at once with their raw bytes: a container that
    // can leaves the new ones unfilled, rather than filling them first only to write them again.
    virtual bool SetNumElementsForOverwrite(void* object, size_t n) const { return SetNumElements(object, n); }
    // Whether SetNumElementsForOverwrite leaves the new elements unfilled, so that room for them
    // costs no memory until they are written.
    virtual bool CanSizeForOverwrite() const { return false; }
    // No bounds check: callers stay below GetNumElements.
    virtual void* GetElement(void* object, size_t i) const = 0;
    virtual const void* GetElement(const void* object, size_t i) const = 0;
};

// N elements laid out at element-size strides from the object's start (NdArray, Quaternion).
class FixedArrayTypeInfo final : public ArrayTypeInfo {
public:
    uint64_t numElements = 0;
    bool memCopySafe = false;

    bool IsMemCopySafe() const override { return memCopySafe; }
    bool CanResize() const override { return false; }
    size_t GetNumElements(const void*) const override { return numElements; }
    bool SetNumElements(void*, size_t n) const override { return n == numElements; }
    void* GetElement(void* object, size_t i) const override {
        return static_cast<char*>(object) + i * elementType->sizeInBytes;
    }
    const void* GetElement(const void* object, size_t i) const override {
        return static_cast<const char*>(object) + i * elementType->sizeInBytes;
    }
};

// A growable container C with data(), size() and resize() (vokra::DynamicArray, std::vector).
template <typename C>
class VectorTypeInfo final : public ArrayTypeInfo {
    using Element = typename C::value_type;
    static constexpr bool kSizesForOverwrite =
        std::is_trivially_default_constructible_v<Element> && std::is_trivially_copyable_v<Element> &&
        requires(C& container, size_t n) { container.resize_for_overwrite(n); };

public:
    bool CanResize() const override { return true; }
    size_t GetNumElements(const void* object) const override { return static_cast<const C*>(object)->size(); }
    bool SetNumElements(void* object, size_t n) const override {
        static_cast<C*>(object)->resize(n);
        return true;
    }
    bool SetNumElementsForOverwrite(void* object, size_t n) const override {
        C& container = *static_cast<C*>(object);
        if constexpr (kSizesForOverwrite) {
            container.resize_for_overwrite(n);
        } else {
            container.resize(n);
        }
        return true;
    }
    bool CanSizeForOverwrite() const override { return kSizesForOverwrite; }
    void* GetElement(void* object, size_t i) const override { return static_cast<C*>(object)->data() + i; }
    const void* GetElement(const void* object, size_t i) const override {
        return static_cast<const C*>(object)->data() + i;
    }
};

// Bits have no address: every element-wise operation is replaced by a bit-wise one.
template <>
class VectorTypeInfo<std::vector<bool>> final : public ArrayTypeInfo {
public:
    VAZOREVA_VALUE_OPERATION_OVERRIDES
    // Through the tree, as the bits are read.
    VAZOREVA_READ_JSON_OVERRIDE
    void WriteJsonInner(const void* object, detail::JsonWriter& writer) const override;

    bool CanResize() const override { return true; }
    size_t GetNumElements(const void* object) const override;
    bool SetNumElements(void* object, size_t n) const override;
    void* GetElement(void* object, size_t i) const override;
    const void* GetElement(const void* object, size_t i) const override;
};

namespace detail {

// name null: element[count]; isTemplate: name<element,count>; otherwise name itself. The
// array is memcpy-safe when asked and its element is. Registered by its type id.
FixedArrayTypeInfo* MakeFixedArrayTypeInfoImpl(const char* name, bool isTemplate, const TypeInfo& element,
                                               const std::type_info& nativeType, uint64_t size,
                                               uint64_t alignment, uint64_t count, bool memCopySafe);

// isTemplate: name<element>; otherwise name itself. Registered by its type id.
void InitDynamicArrayTypeInfoImpl(ArrayTypeInfo* info, const char* name, bool isTemplate, const TypeInfo& element,
                                  const std::type_info& nativeType, uint64_t size, uint64_t alignment);

}  // namespace detail

template <typename Info, typename C, typename T>
Info* MakeDynamicArrayTypeInfo(const char* name, bool isTemplate) {
    std::unique_ptr<Info> info(new Info());
    detail::InitDynamicArrayTypeInfoImpl(info.get(), name, isTemplate, GetTypeInfo<T>(), typeid(C), sizeof(C),
                                         alignof(C));
    InitTypeInfoFunctionPointers<C>(*info);
    return info.release();
}

template <typename T, typename E, size_t N>
FixedArrayTypeInfo* MakeFixedArrayTypeInfo(const char* name, bool isTemplate) {
    static_assert(sizeof(T) >= N * sizeof(E), "the elements must lie inside the object");
    FixedArrayTypeInfo* info = detail::MakeFixedArrayTypeInfoImpl(name, isTemplate, GetTypeInfo<E>(), typeid(T),
                                                                  sizeof(T), alignof(T), N, true);
    InitTypeInfoFunctionPointers<T>(*info);
    return info;
}

}  // namespace VAzoreva
