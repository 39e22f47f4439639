/*
 * Brings model data into a canonical form in place: unit vectors and quaternions, skinning weights
 * that sum to one, sorted node lists without duplicates, and optional fields left unset when they
 * are empty or hold an identity transform. AutoCorrect drives the work and hands each part of the
 * model to a helper. The helpers share one Error, and some steps are skipped once it is set while
 * others still run, so a model returned with an error may be partly corrected.
 */
#include <algorithm>
#include <cmath>

#include "model_utils_detail.h"
#include "vokra_core/model/model_utils.h"

namespace vokra {

void SortAndRemoveDuplicates(DynamicArray<int32_t>& values) {
    // std::unique drops only adjacent repeats, so the values must be in order first: {5, 2, 5, 2}
    // is sorted to {2, 2, 5, 5} and shrinks to {2, 5}. Input that is already sorted costs one scan
    // instead of a sort.
    if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
    int32_t* last = std::unique(values.begin(), values.end());
    values.resize(static_cast<size_t>(last - values.begin()));
}

}  // namespace vokra

namespace vokra::model {

namespace {

constexpr float kUnitTolerance = 1e-6f;
constexpr float kSkinningSumTolerance = 1e-6f;
// The smallest normal float, so that a zero vector divides to zero instead of NaN.
constexpr float kNormalizationGuard = 1.1754944e-38f;

// Scales the components to unit length unless they are within the tolerance of it already.
void Normalize(float* components, int count) {
    float squares = 0.0f;
    for (int i = 0; i < count; ++i) squares += components[i] * components[i];
    const float length = std::sqrt(squares);
    // Leaves nearly unit input exactly as it was, so correcting the same data again does not alter
    // its last digits.
    if (std::fabs(1.0f - length) <= kUnitTolerance) return;
    // For {3, 4, 0} the length is 5 and the scale 0.2, giving {0.6, 0.8, 0}; the guard is far too
    // small to change such a sum. For a zero vector the scale is about 8.5e37, still finite, and
    // the components stay zero.
    const float scale = 1.0f / (length + kNormalizationGuard);
    for (int i = 0; i < count; ++i) components[i] *= scale;
}

bool IsNegativeIdentity(const Quaternion& q) { return q.x == 0 && q.y == 0 && q.z == 0 && q.w == -1; }
bool IsIdentity(const Quaternion& q) { return q.x == 0 && q.y == 0 && q.z == 0 && q.w == 1; }

// q and -q are the same rotation; the canonical identity has w = +1.
void NormalizeRotation(Quaternion& rotation) {
    float components[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    Normalize(components, 4);
    rotation = {components[0], components[1], components[2], components[3]};
    // The comparison is exact, so it has to follow the scaling: {0, 0, 0, -2} first becomes {0, 0,
    // 0, -1} and is then replaced by the identity.
    if (IsNegativeIdentity(rotation)) rotation = Quaternion::Identity();
}

// Makes an empty array and an absent one the same, so later steps need only test has_value().
void RemoveEmpty(auto& optionalArray) {
    if (optionalArray.has_value() && optionalArray->empty()) optionalArray.reset();
}

void CorrectElementFrameAxes(std::optional<DynamicArray<float>>& axes, Error& error) {
    RemoveEmpty(axes);
    if (!axes.has_value()) return;
    // The loop below takes three floats at a time, so with a size of 4 its second step would run
    // past the end of the array.
    if (axes->size() % 3 != 0) {
        VOKRA_SET_ERROR(error, "Element frame axes array size must be a multiple of 3");
    }
    if (!error.IsOK()) return;
    for (size_t i = 0; i < axes->size(); i += 3) Normalize(axes->data() + i, 3);
}

// A part that changes nothing is dropped, and for the rotation both signs of the identity count as
// such. The comparisons are exact, so a scale of 1.001 is kept.
void CorrectSdfTransform(GridSdfData& sdf) {
    if (sdf.scale.has_value() && *sdf.scale == NdArray<float, 3>{1.0f, 1.0f, 1.0f}) sdf.scale.reset();
    if (sdf.rotation.has_value()) {
        if (IsIdentity(*sdf.rotation) || IsNegativeIdentity(*sdf.rotation)) {
            sdf.rotation.reset();
        } else {
            NormalizeRotation(*sdf.rotation);
        }
    }
    if (sdf.translation.has_value() && *sdf.translation == NdArray<float, 3>{0.0f, 0.0f, 0.0f}) {
        sdf.translation.reset();
    }
}

}  // namespace

namespace detail {

void AutoCorrectSkinning(SkinningData& skinning, Error& error) {
    if (!error.IsOK()) return;
    // Returns at once because the count is used as a divisor and as the loop step below, where
    // zero would be invalid.
    if (skinning.weightsPerNode < 1) {
        VOKRA_SET_ERROR(error, "Skinning data must provide at least one weight and one index per node");
        return;
    }
    const size_t perNode = static_cast<size_t>(skinning.weightsPerNode);
    if (skinning.indices.size() != skinning.weights.size()) {
        VOKRA_SET_ERROR(error, "Skinning requires the same number of weights and indices");
    }
    if (skinning.indices.size() % perNode != 0) {
        VOKRA_SET_ERROR(error, "Skinning weights and indices must be an even multiple of weightsPerNode.");
    }
    if (!error.IsOK()) return;
    for (size_t first = 0; first < skinning.weights.size(); first += perNode) {
        float* weights = skinning.weights.data() + first;
        float sum = 0.0f;
        for (size_t j = 0; j < perNode; ++j) sum += weights[j];
        if (std::fabs(sum - 1.0f) <= kSkinningSumTolerance) continue;
        // A sum this close to zero cannot be scaled to one. The loop moves on to the next node, so
        // the other nodes are still corrected although the error is set.
        if (std::fabs(sum) <= kSkinningSumTolerance) {
            VOKRA_SET_ERROR(error, "Skinning weights for each node must be non-zero.");
            continue;
        }
        // Weights {1, 1, 2} sum to 4 and are scaled by 0.25 to {0.25, 0.25, 0.5}.
        const float scale = 1.0f / sum;
        for (size_t j = 0; j < perNode; ++j) weights[j] *= scale;
    }
}

}  // namespace detail

void AutoCorrect(ModelData& model, Error& error) {
    if (!error.IsOK()) return;
    if (model.mesh.has_value() && model.mesh->skinning.has_value()) {
        detail::AutoCorrectSkinning(*model.mesh->skinning, error);
    }
    if (model.visualMesh.has_value()) {
        // A visual mesh without connectivity is removed whole, so its skinning is not checked and
        // cannot cause an error.
        if (model.visualMesh->connectivity.empty()) {
            model.visualMesh.reset();
        } else if (model.visualMesh->skinning.has_value()) {
            detail::AutoCorrectSkinning(*model.visualMesh->skinning, error);
        }
    }
    RemoveEmpty(model.blending);
    RemoveEmpty(model.constrainedNodes);
    if (model.constrainedNodes.has_value()) SortAndRemoveDuplicates(*model.constrainedNodes);
    CorrectElementFrameAxes(model.elementFrameAxes, error);
    if (model.box.has_value()) NormalizeRotation(model.box->rotation);
    if (model.plane.has_value()) Normalize(model.plane->normal.data(), 3);
    if (model.sdf.has_value() && error.IsOK()) CorrectSdfTransform(*model.sdf);
}

}  // namespace vokra::model
