/*
 * Embeds a visual mesh in a tetrahedral simulation mesh: each visual node is tied to its closest
 * tetrahedron and stored as four corner indices with four weights. GenerateVisualMeshEmbedding
 * checks the model, builds a bounding volume tree over the tetrahedra and sizes the output arrays.
 * The nodes are then cut into ranges that scheduler tasks and the calling thread fill side by
 * side. The tasks share one read-only context and write to separate slots, so no lock is needed,
 * but the caller has to wait for them before the arrays are used.
 */
#include <algorithm>
#include <memory>

#include "model_utils_detail.h"
#include "vokra_core/geometry/bvh_object.h"
#include "vokra_core/geometry/bvh_tree.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/matrix_utils.h"
#include "vokra_core/utils/task_scheduler.h"

namespace vokra::model {

namespace detail {

// Gives the nodes per task and the number of tasks, leaving the caller a last range of 1 to
// `batch` nodes. With 10000 nodes and 3 other threads there are 8 chunks of 1250, so 9999 / 1250 =
// 7 tasks. With 1000 nodes the even share of 125 is raised to 256, which gives 3 tasks and leaves
// 232 nodes to the caller.
EmbeddingSplit PlanVisualMeshEmbedding(int visualNodes, int otherThreads) {
    // Zero tasks tells EmbedVisualNodes to do all the work on the calling thread.
    if (visualNodes <= 0 || otherThreads <= 0) return {visualNodes, 0};
    const int chunks = std::min(2 * otherThreads + 2, visualNodes);
    const int even = visualNodes / chunks;
    const int batch = even >= 257 ? even : 256;
    return {batch, (visualNodes - 1) / batch};
}

}  // namespace detail

namespace {

constexpr int32_t kAnySkinningIndex = 2147483647;

// What every embedding task reads, and the outputs whose disjoint slices they write.
struct EmbeddingContext {
    const BvhTree<Aabb>* tree = nullptr;
    const float* visualNodes = nullptr;
    const TetrahedralMesh* mesh = nullptr;
    int32_t* indices = nullptr;
    float* weights = nullptr;
};

// Handles nodes `first` up to but not including `end`, writing just entries 4i to 4i + 3 of both
// outputs for node i.
void EmbedVisualNodesRange(const EmbeddingContext& context, int first, int end) {
    const TetrahedralMesh& mesh = *context.mesh;
    for (int i = first; i < end; ++i) {
        const float* p = context.visualNodes + 3 * static_cast<size_t>(i);
        // The result is used as an element number right away, so the tree must hold at least one
        // tetrahedron; GenerateVisualMeshEmbedding refuses a mesh without elements.
        const int t = context.tree->FindClosest({p[0], p[1], p[2]}, nullptr);
        const int32_t* corners = &mesh._connectivity[4 * static_cast<size_t>(t)];
        // Columns are the corners in homogeneous coordinates: Q·w = (p, 1) for the weights w.
        float q[16];
        for (int c = 0; c < 4; ++c) {
            const NdArray<float, 3>& x = mesh._coordinates[static_cast<size_t>(corners[c])];
            q[c] = x[0];
            q[4 + c] = x[1];
            q[8 + c] = x[2];
            q[12 + c] = 1.0f;
        }
        float inverse[16];
        InvertRowMajor4x4(q, inverse);
        const float h[4] = {p[0], p[1], p[2], 1.0f};
        for (int r = 0; r < 4; ++r) {
            // Row r of the inverse times (p, 1) is the weight of corner r. For corners at the
            // origin and the three unit points, p = (-0.5, 0, 0) gives 1.5, -0.5, 0, 0: a negative
            // weight means p lies beyond the face opposite that corner.
            context.weights[4 * static_cast<size_t>(i) + r] =
                inverse[4 * r] * h[0] + inverse[4 * r + 1] * h[1] + inverse[4 * r + 2] * h[2] + inverse[4 * r + 3] * h[3];
            context.indices[4 * static_cast<size_t>(i) + r] = corners[r];
        }
    }
}

// Tasks of the scheduler take the first ranges, the caller the remainder, then waits.
void EmbedVisualNodes(const EmbeddingContext& context, int visualNodes) {
    TaskScheduler* scheduler = TaskScheduler::TryGet();
    const int others = scheduler != nullptr ? scheduler->GetNumOtherThreads() : 0;
    const detail::EmbeddingSplit split = detail::PlanVisualMeshEmbedding(visualNodes, others);
    if (split.tasks == 0) {
        EmbedVisualNodesRange(context, 0, visualNodes);
        return;
    }
    const TaskSemaphore semaphore(split.tasks);
    for (int k = 0; k < split.tasks; ++k) {
        const int first = k * split.batch;
        scheduler->AddTaskNoProfile(
            [&context, semaphore, first, end = first + split.batch] {
                EmbedVisualNodesRange(context, first, end);
                semaphore.Done(1);
            },
            false);
    }
    EmbedVisualNodesRange(context, split.tasks * split.batch, visualNodes);
    // Returning earlier would leave running tasks with a dangling context and half-filled arrays.
    semaphore.Wait();
}

}  // namespace

void GenerateVisualMeshEmbedding(ModelData& model, Error& error) {
    if (!error.IsOK()) return;
    if (!model.mesh || model.mesh->nodesPerElement != 4) {
        VOKRA_SET_ERROR(error, "GenerateVisualMeshEmbedding requires a tetrahedral simulation mesh.");
    }
    if (!model.visualMesh || model.visualMesh->coordinates.empty()) {
        VOKRA_SET_ERROR(error, "GenerateVisualMeshEmbedding requires a visual mesh with coordinates.");
    }
    if (!error.IsOK()) return;
    detail::ValidateMeshData(MeshDataView(*model.mesh), kAnySkinningIndex, error);
    detail::ValidateMeshData(MeshDataView(*model.visualMesh), kAnySkinningIndex, error);
    if (!error.IsOK()) return;
    const MeshData& simulation = *model.mesh;
    if (simulation.connectivity.size() < 4) {
        VOKRA_SET_ERROR(error, "Tetrahedral mesh has no elements.");
        return;
    }

    // Regroups the flat arrays into points of three floats and elements of four indices, which
    // relies on NdArray being tightly packed.
    const auto mesh = std::make_shared<const TetrahedralMesh>(
        Span<const NdArray<float, 3>>(reinterpret_cast<const NdArray<float, 3>*>(simulation.coordinates.data()),
                                      simulation.coordinates.size() / 3),
        Span<const NdArray<int, 4>>(reinterpret_cast<const NdArray<int, 4>*>(simulation.connectivity.data()),
                                    simulation.connectivity.size() / 4));
    const TetrahedralMeshBvhObject object(mesh, Span<const NdArray<float, 3>>());
    BvhTreeParams treeParams;
    treeParams.splittingAlgorithm = BvhSplittingAlgorithm::TopDown_AreaWeightedMean;
    treeParams.maxLeafSize = 8;
    treeParams.maxDepth = 20;
    treeParams.refitMinBatchSize = 32;
    const BvhTree<Aabb> tree(&object, treeParams);

    const int visualNodes = static_cast<int>(model.visualMesh->coordinates.size() / 3);
    SkinningData skinning;
    skinning.weightsPerNode = 4;
    // Full size is set before any task starts, since the tasks write through raw pointers that a
    // later resize could invalidate.
    skinning.indices.resize(4 * static_cast<size_t>(visualNodes));
    skinning.weights.resize(4 * static_cast<size_t>(visualNodes));
    const EmbeddingContext context{&tree, model.visualMesh->coordinates.data(), mesh.get(), skinning.indices.data(),
                                   skinning.weights.data()};
    EmbedVisualNodes(context, visualNodes);

    const float reach = MaxVisualMeshExtrapolation(SkinningDataView(skinning));
    if (reach > 1.0f) {
        VOKRA_LOG_WARNING("Some visual nodes lie up to %.2f element-heights outside the tetrahedral mesh.", reach);
    }
    // The model is changed only here, so the error returns above leave any earlier skinning in
    // place.
    model.visualMesh->skinning = std::move(skinning);
}

// A weight is the distance from the opposite face divided by the element's height over it, so -w
// is how far a node lies outside. Weights 1.5, -0.5, 0, 0 give 0.5; with no negative weight the
// result is 0.
float MaxVisualMeshExtrapolation(const SkinningDataView& skinning) {
    float reach = 0.0f;
    for (float w : skinning.weights) reach = std::max(reach, -w);
    return reach;
}

}  // namespace vokra::model
