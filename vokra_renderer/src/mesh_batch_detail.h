#pragma once

#include <cstdint>

namespace filament {
class Engine;
class IndexBuffer;
class VertexBuffer;
}  // namespace filament

namespace vokra_renderer {
class MaterialInstance;
}  // namespace vokra_renderer

namespace vokra_renderer::detail {

// What every batch's factory checks of its caller's engine and material.
bool CanMakeBatch(const filament::Engine* engine, const MaterialInstance* material);

// The vertex-buffer slots of a batch: positions and tangent frames, and for parts bound to
// bones each vertex's bone and weight.
enum BatchSlot : uint8_t { kPositions, kTangents, kBoneIndices, kBoneWeights, kSkinnedSlotCount };

// A batch's vertex buffer of slots 0 up to slotCount (kBoneIndices without bones,
// kSkinnedSlotCount with them), and its index buffer of 32-bit indices.
filament::VertexBuffer* BuildBatchVertexBuffer(filament::Engine& engine, uint64_t vertices, uint8_t slotCount);
filament::IndexBuffer* BuildBatchIndexBuffer(filament::Engine& engine, uint64_t indices);

}  // namespace vokra_renderer::detail
