#pragma once

// One batch of the collision response kernels, reachable by the tests: the size dispatch is
// the only place a batch size outside 1 to 8 can be seen.

#include "vokra_core/contact/contact_utils.h"

namespace vokra::details {

// Contacts [first, first + count); count 1 to 8, any other is an assertion failure and a skip.
template <GradTarget Target>
void ComputeCollisionResponseBatch(int first, int count, const ContactDetectionResult& contactQuery,
                                   const ContactParams& params, const ContactEvalConfig& config, float dt,
                                   bool assemEnergy, bool assemForce, bool assemDForce,
                                   CollisionResponseResult& outResponse);

}  // namespace vokra::details
