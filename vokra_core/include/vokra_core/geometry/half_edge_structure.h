#pragma once

// Half-edges of a triangle mesh: three per triangle, half-edge 3t + c running from corner c of
// triangle t to corner c + 1 (mod 3). Built by TriangularMesh::GenerateHalfEdgeStructure.

#include <cstdint>

#include "vokra_core/utils/dynamic_array.h"

namespace vokra {

struct HalfEdge {
    int32_t edge = -1;     // undirected edge id, index into HalfEdgeStructure::edges
    int32_t node = -1;     // end node
    int32_t element = -1;  // owning triangle
    int32_t next = -1;     // next half-edge around the triangle
    int32_t twin = -1;     // opposite half-edge in the neighbouring triangle, -1 on a boundary
};

struct EdgeHalfEdges {
    int32_t halfEdge = -1;  // first half-edge met of the edge
    int32_t twin = -1;      // its twin, -1 on a boundary
};

struct HalfEdgeStructure {
    DynamicArray<HalfEdge> halfEdges;
    DynamicArray<EdgeHalfEdges> edges;       // by edge id, in order of first meeting
    DynamicArray<int32_t> nodeHalfEdges;     // per node coordinate: first half-edge leaving it, or -1
    DynamicArray<int32_t> elementHalfEdges;  // per triangle: its half-edge from corner 0 to corner 1
};

// No half-edge lacks a twin; a structure without half-edges is closed.
bool IsMeshClosed(const HalfEdgeStructure& structure);

}  // namespace vokra
