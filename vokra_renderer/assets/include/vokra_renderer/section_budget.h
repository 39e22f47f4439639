#pragma once

// How many bytes of mesh sections one read of a mesh file may make. A file may honestly ask for
// far more than its own size, since a mesh placed by many nodes or instances is copied for each;
// but a few kilobytes may not become gigabytes. Every reader that copies geometry for instances
// keeps count of what it makes against this budget and refuses a file that asks for more.

#include <algorithm>
#include <cstddef>

#include "vokra_renderer/mesh_section.h"

namespace vokra_renderer {

// At most this many bytes of sections per byte of input (the file, its external buffers and what
// decompression made of them), never less than the floor and never more than the ceiling. The
// ceiling is over twice what a model of 10^7 triangles with three vertices of its own per triangle
// and normals takes (840 MB).
inline constexpr size_t kSectionBytesPerInputByte = 1024;
inline constexpr size_t kSectionBytesFloor = size_t{64} << 20;
inline constexpr size_t kSectionBytesCeiling = size_t{2} << 30;

inline size_t SectionBudget(size_t inputBytes) {
    size_t budget = 0;
    if (__builtin_mul_overflow(inputBytes, kSectionBytesPerInputByte, &budget)) budget = kSectionBytesCeiling;
    return std::clamp(budget, kSectionBytesFloor, kSectionBytesCeiling);
}

// Loading sections into the renderer makes about four times their bytes again (missing normals,
// the GLB of them, gltfio's copy of that and the engine's buffers): the whole load is held to
// the same bytes per input byte, up to what the largest sections the ceiling allows take to load.
inline constexpr size_t kLoadBytesCeiling = 4 * kSectionBytesCeiling;

inline size_t LoadBudget(size_t inputBytes) {
    size_t budget = 0;
    if (__builtin_mul_overflow(inputBytes, kSectionBytesPerInputByte, &budget)) budget = kLoadBytesCeiling;
    return std::clamp(budget, kSectionBytesFloor, kLoadBytesCeiling);
}

// The memory a section holds: its arrays and the record itself, so that a million one-triangle
// sections count for what they take.
inline size_t SectionBytes(const MeshSection& s) {
    return sizeof(MeshSection) + 4 * (s.positions.size() + s.normals.size() + s.indices.size());
}

// Counts bytes against a budget.
class SectionSpending {
public:
    explicit SectionSpending(size_t budget) : _budget(budget) {}
    // False, spending nothing, when the bytes would pass the budget.
    bool Spend(size_t bytes) {
        if (bytes > _budget - _spent) return false;
        _spent += bytes;
        return true;
    }
    size_t Budget() const { return _budget; }

private:
    size_t _budget;
    size_t _spent = 0;
};

}  // namespace vokra_renderer
