#pragma once

// Descriptions of the growable containers: vokra::DynamicArray<T> is named
// "vokra::DynamicArray<T's full name>", std::vector<T> "std::vector<T's full name>"; both are
// resizable arrays of T, written as a u64 count and then each element.

#include <vector>

#include "vazoreva/array_type_info.h"
#include "vokra_core/utils/dynamic_array.h"

namespace VAzoreva {

template <typename T>
struct VAzorevaTypeTraits<vokra::DynamicArray<T>> {
    static const ArrayTypeInfo& GetTypeInfo() {
        static const ArrayTypeInfo* s_typeInfo =
            MakeDynamicArrayTypeInfo<VectorTypeInfo<vokra::DynamicArray<T>>, vokra::DynamicArray<T>, T>(
                "vokra::DynamicArray", true);
        return *s_typeInfo;
    }
};

template <typename T>
struct VAzorevaTypeTraits<std::vector<T>> {
    static const ArrayTypeInfo& GetTypeInfo() {
        static const ArrayTypeInfo* s_typeInfo =
            MakeDynamicArrayTypeInfo<VectorTypeInfo<std::vector<T>>, std::vector<T>, T>("std::vector", true);
        return *s_typeInfo;
    }
};

}  // namespace VAzoreva
