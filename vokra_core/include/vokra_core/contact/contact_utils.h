#pragma once

// Collision response of sample points against a signed-distance collider: per contact the
// energy, the force and the force's derivative of a smoothed penalty on the penetration, a
// friction term on the tangential displacement over the step and a tangential and a normal
// damping term, the last three proportional to a normal force. Eight contacts per step.

#include <cstdint>

#include "vokra_core/geometry/contact_types.h"
#include "vokra_core/utils/dynamic_array.h"
#include "vokra_core/utils/nd_array.h"
#include "vokra_core/utils/simd.h"

namespace vokra {

// Half-open range [begin, end).
template <typename T>
struct Interval {
    T begin{};
    T end{};
};

// The contacts, one entry per contact in every per-contact array, all in one frame. Arrays a
// call does not read may be empty.
struct ContactDetectionResult {
    DynamicArray<int> sampleIndices;  // its size is the contact count
    DynamicArray<NdArray<float, 3>> positions;
    DynamicArray<NdArray<float, 3>> previousPositions;
    SdfInfo sdfInfo;          // at positions: distance (negative inside) and outward gradient
    SdfInfo previousSdfInfo;  // at previousPositions; read only with usePreviousSdfInfo
    DynamicArray<NdArray<float, 3>> sampleNormals;  // of the sample's own body; with useSampleNormals
    bool normalsAreUnit = false;  // the sdfInfo normals have unit length
    DynamicArray<float> sampleWeights;  // multiplied into every output; empty: no weighting
};

struct ContactParams {
    float stiffness = 0.0f;
    float smoothingWidth = 0.0f;  // half-width of the smoothed ramp; <= 0 is the plain ramp
    float margin = 0.0f;          // distance from the surface at which contact begins
    float extraMargin = 0.0f;     // added to margin with useExtraMargin
    bool frictionUsesContactNormal = false;
    float maxNormalDot = 0.0f;  // largest sample-normal . contact-normal that still counts
    float tangentialDamping = 0.0f;
    float frictionCoefficient = 0.0f;
    float stictionVelocity = 0.0f;  // times dt: the sliding distance below which friction is smoothed
    float normalDamping = 0.0f;
};

enum class FrictionModel : int32_t { Cubic = 0, Hyperbolic = 1 };

struct ContactEvalConfig {
    bool enabled = true;  // the caller's own switch; the kernels do not read it
    bool useExtraMargin = false;
    bool useSampleNormals = false;
    bool usePreviousSdfInfo = false;
    bool weightByNormalAngle = false;
    bool frictionFromCurrentForce = false;
    bool isotropicFrictionHessian = false;
    int32_t frictionModel = static_cast<int32_t>(FrictionModel::Cubic);  // another value: no friction
};

// The variable the force derivative is taken with respect to.
enum class GradTarget : int32_t { Positions = 0, PreviousPositions = 1 };

// Sized by the caller: an output asked for holds one entry per contact.
struct CollisionResponseResult {
    DynamicArray<double> energy;
    DynamicArray<NdArray<float, 3>> force;
    DynamicArray<NdArray<Simd4f, 3>> dforce;  // rows (r0, r1, r2, 0)
};

// Overwrites the entries of the range in the outputs asked for, then scales every non-empty
// output of the range by the sample weights. Calls on disjoint ranges may run concurrently on
// one result. With Positions, the force is minus the energy's gradient with respect to the
// positions and dforce its derivative, the normal force of friction and damping held fixed.
// With PreviousPositions only the friction and damping terms count, differentiated with respect
// to the previous positions, the lagged normal force included (with frictionFromCurrentForce
// that force comes from the current distance and does not vary).
template <GradTarget Target>
void ComputeCollisionResponseRange(Interval<int> range, const ContactDetectionResult& contactQuery,
                                   const ContactParams& params, const ContactEvalConfig& config, float dt,
                                   bool assemEnergy, bool assemForce, bool assemDForce,
                                   CollisionResponseResult& outResponse);

extern template void ComputeCollisionResponseRange<GradTarget::Positions>(Interval<int>, const ContactDetectionResult&,
                                                                          const ContactParams&, const ContactEvalConfig&,
                                                                          float, bool, bool, bool,
                                                                          CollisionResponseResult&);
extern template void ComputeCollisionResponseRange<GradTarget::PreviousPositions>(
    Interval<int>, const ContactDetectionResult&, const ContactParams&, const ContactEvalConfig&, float, bool, bool,
    bool, CollisionResponseResult&);

}  // namespace vokra
