#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "vazoreva/type_info.h"

namespace VAzoreva {

// Counts as stored: leadingDimension is the distance in elements between the starts of
// consecutive rows (row-major) or columns (column-major); 0 means compact.
struct MatrixLayout {
    uint64_t numRows = 0;
    uint64_t numColumns = 0;
    uint64_t leadingDimension = 0;
};

// A two-dimensional block of memcpy-safe elements with fixed or dynamic counts. JSON: rows of
// values, in row order whatever the storage order; bytes: the dynamic counts as u64, then the
// elements' raw bytes in storage order without leading-dimension gaps. Everything is written
// once here; a container says where its storage is, how it is laid out and how it resizes.
class MatrixTypeInfo : public TypeInfo {
public:
    const TypeInfo* elementType = nullptr;
    bool isRowMajor = true;
    bool isNumRowsDynamic = false;
    bool isNumColumnsDynamic = false;
    uint64_t numRows = 0;     // the fixed count, for the type description only; 0: none
    uint64_t numColumns = 0;  // likewise

    VAZOREVA_VALUE_OPERATION_OVERRIDES
    void SerializeTypeInfoImpl(picojson::value& out, picojson::value& root) const override;

    // May be null only for an empty matrix.
    virtual void* GetData(void* object) const = 0;
    // False when the container cannot take these counts (a fixed count would change).
    virtual bool TryResize(void* object, size_t rows, size_t columns) const = 0;
    virtual MatrixLayout GetRawLayout(const void* object) const = 0;

    // The raw layout with a leading dimension of 0 made compact; one below compact throws.
    MatrixLayout GetLayout(const void* object) const;
    const void* GetData(const void* object) const { return GetData(const_cast<void*>(object)); }
    // Throws "Coordinates out-of-bounds" outside the counts.
    void* GetElement(void* object, size_t row, size_t column) const;
    const void* GetElement(const void* object, size_t row, size_t column) const;
};

namespace detail {

// Fills a freshly made matrix description (fullName is not copied) and registers it.
void InitMatrixTypeInfo(MatrixTypeInfo& info, const char* fullName, const std::type_info& nativeType, uint64_t size,
                        uint64_t alignment, const TypeInfo& element, bool isRowMajor, bool isNumRowsDynamic,
                        bool isNumColumnsDynamic, uint64_t numRows, uint64_t numColumns);

}  // namespace detail

}  // namespace VAzoreva
