#pragma once

// Builds a compressed-row graph row by row: offsets start with 0 and hold one entry more than
// there are rows; row r is indices[offsets[r] .. offsets[r + 1]).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "vokra_core/utils/dynamic_array.h"

namespace vokra {

template <typename Index, typename Offset>
class GraphBuilder {
public:
    // Room for numRows rows and, when reserveEntries is not zero, exactly that many entries.
    GraphBuilder(int32_t numRows, int32_t reserveEntries) {
        if (reserveEntries != 0) _indices.GrowCapacity(static_cast<size_t>(reserveEntries));
        _offsets.GrowCapacity(static_cast<size_t>(numRows) + 1);
        _offsets.push_back(0);
    }

    // Appends the row [first, last) and returns the number of rows now held.
    template <typename Iterator>
    size_t append(Iterator first, const Iterator& last) {
        const size_t rowLength = static_cast<size_t>(last - first);
        Grow(_indices, _indices.size() + rowLength);
        for (; first != last; ++first) _indices.push_back(static_cast<Index>(*first));
        Grow(_offsets, _offsets.size() + 1);
        _offsets.push_back(static_cast<Offset>(_indices.size()));
        return _offsets.size() - 1;
    }

    const DynamicArray<Index>& GetIndices() const { return _indices; }
    const DynamicArray<Offset>& GetOffsets() const { return _offsets; }
    DynamicArray<Index> TakeIndices() { return std::move(_indices); }
    DynamicArray<Offset> TakeOffsets() { return std::move(_offsets); }

private:
    // The growth rule of DynamicArray, applied once per row rather than per entry.
    template <typename T>
    static void Grow(DynamicArray<T>& array, size_t needed) {
        if (needed <= array.capacity()) return;
        array.GrowCapacity(std::max({size_t{8}, needed, array.capacity() * 3 / 2}));
    }

    DynamicArray<Index> _indices;
    DynamicArray<Offset> _offsets;
};

}  // namespace vokra
