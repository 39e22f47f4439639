#pragma once

#include <filament/Box.h>
#include <math/vec4.h>

#include <cstddef>
#include <memory>

#include "vokra_core/utils/span.h"
#include "vokra_renderer/shared_span.h"

namespace filament {
class Engine;
class IndexBuffer;
class VertexBuffer;
}  // namespace filament

namespace vokra_renderer {

// New buffers owned by the caller, destroyed through the engine, and the positions' bounds.
// Both buffers are null when the input was refused.
struct MeshBuffers {
    filament::VertexBuffer* vertexBuffer = nullptr;
    filament::IndexBuffer* indexBuffer = nullptr;
    filament::Box bounds;
};

// Checks mesh input before anything reaches the engine, as meshes may come from the network:
// every index must name one of the vertexCount vertices and at least one normal triple must
// exist per vertex. A failure is an assertion failure; false when the caller must stop.
bool CheckMeshInput(size_t vertexCount, vokra::Span<const float> normals, vokra::Span<const int> indices);
// The index part of CheckMeshInput alone.
bool CheckIndicesInside(size_t vertexCount, vokra::Span<const int> indices);

// Positions (buffer 0, FLOAT3) and tangent frames built from the normals (buffer 1, normalised
// SHORT4) of positions.size / 3 vertices, and 32-bit indices. Every array is copied once into a
// block that the engine frees after the upload, so the spans need not outlive the call.
MeshBuffers CreateStaticMeshBuffers(filament::Engine& engine, vokra::Span<const float> positions,
                                    vokra::Span<const float> normals, vokra::Span<const int> indices);

// The same, but positions and indices that come with an owner go to the engine as they are: it
// holds a share of the owner until it has uploaded them. Without one they are copied.
MeshBuffers CreateStaticMeshBuffers(filament::Engine& engine, const SharedSpan<float>& positions,
                                    vokra::Span<const float> normals, const SharedSpan<int>& indices);

// As CreateStaticMeshBuffers, plus buffer 2 of 4 bytes 0xFF per vertex read as COLOR (UBYTE4),
// UV0 and UV1 (USHORT2), all normalised: opaque white and texture coordinates (1, 1).
MeshBuffers CreateModelMeshBuffers(filament::Engine& engine, vokra::Span<const float> positions,
                                   vokra::Span<const float> normals, vokra::Span<const int> indices);

// One tangent-frame quaternion per vertex, from the n normal triples alone.
std::unique_ptr<filament::math::short4[]> BuildTangentFrames(const float* normals, size_t n);
// The same into out, which holds n frames.
void WriteTangentFrames(const float* normals, size_t n, filament::math::short4* out);

// An index buffer of count 32-bit indices, uploaded from an engine-owned copy.
filament::IndexBuffer* CreateIndexBuffer(filament::Engine& engine, const int* indices, size_t count);
// The same, lent to the engine when the indices come with an owner.
filament::IndexBuffer* CreateIndexBuffer(filament::Engine& engine, const SharedSpan<int>& indices);

// Axis-aligned bounds of count float triples; with none, centre 0 and a negative infinite
// half extent.
filament::Box ComputeBounds(const float* positions, size_t count);

}  // namespace vokra_renderer
