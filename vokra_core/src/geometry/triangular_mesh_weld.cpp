/*
 * Merges the vertices of a triangle mesh that fall into the same cubic grid cell and builds a new
 * mesh from what is left. Vertices are first hashed by cell and renumbered, then the triangles are
 * rewritten with the new numbers. A null result covers unusable input, a merge that changes
 * nothing and a merge that would collapse a triangle.
 */
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "vokra_core/geometry/triangular_mesh.h"

namespace vokra {

namespace {

struct Cell {
    int64_t x, y, z;
    bool operator==(const Cell&) const = default;
};

struct CellHash {
    size_t operator()(const Cell& c) const {
        // Different cells may share a hash; that just costs time, as equality compares all three
        // indices.
        return static_cast<size_t>(static_cast<uint64_t>(c.x) ^ (static_cast<uint64_t>(c.y) << 1) ^
                                   (static_cast<uint64_t>(c.z) << 2));
    }
};

// Truncation toward zero; false when the value has no 64-bit cell (too large, or NaN), whose
// conversion would be undefined.
bool CellIndex(float scaled, int64_t& index) {
    constexpr float kLimit = 9.2233715e18f;  // just below 2^63 in float
    if (!(std::fabs(scaled) < kLimit)) return false;
    index = static_cast<int64_t>(scaled);
    return true;
}

}  // namespace

std::shared_ptr<TriangularMesh> TriangularMeshFromClusteredVertices(Span<const NdArray<float, 3>> coordinates,
                                                                    Span<const NdArray<int, 3>> triangles,
                                                                    float distance) {
    if (!(distance > 0.0f) || !std::isfinite(distance)) return nullptr;
    const float s = 1.0f / distance;

    std::unordered_map<Cell, int, CellHash> cells;
    cells.reserve(coordinates.size);
    DynamicArray<int> newIndex;
    newIndex.reserve(coordinates.size);
    DynamicArray<NdArray<float, 3>> newCoordinates;
    for (const NdArray<float, 3>& p : coordinates) {
        // Sharing a cell decides, not measured distance: with distance 0.5, s is 2, so x = 0.6 and
        // x = 0.9 both land in cell 1 while x = 1.1 lands in cell 2.
        Cell cell{};
        if (!CellIndex(p[0] * s, cell.x) || !CellIndex(p[1] * s, cell.y) || !CellIndex(p[2] * s, cell.z)) {
            return nullptr;
        }
        const auto [it, inserted] = cells.try_emplace(cell, static_cast<int>(newCoordinates.size()));
        // The first vertex seen in a cell represents it, unmoved; later ones take over its index.
        if (inserted) newCoordinates.push_back(p);
        newIndex.push_back(it->second);
    }
    if (newCoordinates.size() == coordinates.size) return nullptr;

    DynamicArray<NdArray<int, 3>> newTriangles;
    newTriangles.reserve(triangles.size);
    for (const NdArray<int, 3>& t : triangles) {
        const NdArray<int, 3> mapped{newIndex[static_cast<size_t>(t[0])], newIndex[static_cast<size_t>(t[1])],
                                     newIndex[static_cast<size_t>(t[2])]};
        // Two corners in one cell leave no triangle, and the whole weld is then given up rather
        // than one face dropped.
        if (mapped[0] == mapped[1] || mapped[1] == mapped[2] || mapped[0] == mapped[2]) return nullptr;
        newTriangles.push_back(mapped);
    }
    return std::make_shared<TriangularMesh>(newCoordinates, newTriangles);
}

}  // namespace vokra
