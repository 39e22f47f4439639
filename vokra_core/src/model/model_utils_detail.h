#pragma once

#include <cstdint>

#include "vokra_core/model/model_data.h"
#include "vokra_core/model/model_data_view.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra::model::detail {

// Array lengths the simulation's 32-bit indexing can address.
inline constexpr uint64_t kMaxMeshArrayLength = 2147483647;
inline constexpr uint64_t kMaxIndexedArrayLength = 2147483646;

// Checks one mesh; skinning indices may name 0 to maxSkinningIndex.
void ValidateMeshData(const MeshDataView& mesh, int32_t maxSkinningIndex, Error& error);

// Checks one skinning record and scales each node's weights to add up to one.
void AutoCorrectSkinning(SkinningData& skinning, Error& error);

// How the visual-mesh embedding cuts its nodes for a scheduler with otherThreads workers:
// `tasks` ranges of `batch` nodes from the start go to the workers, the caller embeds the rest.
struct EmbeddingSplit {
    int batch = 0;
    int tasks = 0;
};
EmbeddingSplit PlanVisualMeshEmbedding(int visualNodes, int otherThreads);

}  // namespace vokra::model::detail
