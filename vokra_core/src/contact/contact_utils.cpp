/*
 * Turns detected contacts into an energy, a force and a force derivative per sample, with either
 * the current or the previous positions as the variable. ComputeCollisionResponseRange checks the
 * arrays, cuts the range into batches of up to eight contacts and scales the results by the sample
 * weights, if given. A batch loads its contacts into lanes, takes the normal part from a smoothed
 * penetration ramp and, when friction or damping is on, adds terms in the sliding over the step,
 * scaled by a normal force lambda. The checks must come before the batches and the weights after
 * them, since batches do neither.
 */
#include "vokra_core/contact/contact_utils.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "contact_utils_detail.h"
#include "simd8.h"
#include "vokra_core/utils/debug_inl.h"

namespace vokra {

namespace {

using details::F8;
using details::M8;
using details::V8;

// Added to r before the division that forms the sliding direction, so that r = 0 gives a zero
// vector instead of 0 / 0; for ordinary r it vanishes in rounding.
constexpr float kTinyFloat = 1.17549435e-38f;
constexpr float kMinSmoothing = 1.1920929e-7f;  // 2^-23
// A contact normal shorter than this is too short to normalize; LoadSliding takes a fallback
// direction instead.
constexpr float kMinNormalLength = 0.0001f;
// At or below this sliding distance SumFriction drops the derivative term along the sliding
// direction.
constexpr float kMinSlidingDistance = 1e-11f;

template <typename T>
int isize(const DynamicArray<T>& array) {
    return static_cast<int>(array.size());
}

// Two four-lane halves of doubles, for the energies.
struct D8 {
    __m256d lo, hi;

    // Lanes 0 to 3 go to lo and 4 to 7 to hi, the order in which Store writes them out. The
    // product of two floats widened this way is exact, since 24 + 24 significant bits fit in a
    // double's 53.
    static D8 From(F8 f) {
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(f.v)), _mm256_cvtps_pd(_mm256_extractf128_ps(f.v, 1))};
    }
    static D8 Zero() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }
};
inline D8 operator+(D8 a, D8 b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
inline D8 operator*(D8 a, D8 b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
inline D8 operator*(double s, D8 a) { return D8{_mm256_set1_pd(s), _mm256_set1_pd(s)} * a; }

// 3x3 matrices of lanes.
struct M3 {
    F8 m[3][3];
};

// a gives the rows and b the columns, which matters where the two differ, as in the coupling term
// of PreviousPositionsBatch.
M3 Outer(const V8& a, const V8& b) {
    const F8 av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
    M3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.m[r][c] = av[r] * bv[c];
    return out;
}

// out += s * matrix
void AddScaled(M3& out, F8 s, const M3& matrix) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.m[r][c] = MulAdd(s, matrix.m[r][c], out.m[r][c]);
}

// a (I - N N^T) + b N N^T
M3 TangentNormalBlend(F8 a, F8 b, const M3& nn) {
    // Written as a I + (b - a) N N^T. N = (0, 0, 1) gives the diagonal a, a, b; N = 0 gives a I,
    // so every direction then counts as tangential.
    M3 out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.m[r][c] = (r == c ? a : F8(0.0f)) + (b - a) * nn.m[r][c];
    return out;
}

// The penetration ramp phi(x) with its first two derivatives, 0 where the gate is closed.
struct Ramp {
    F8 phi, d1, d2;
};

Ramp EvaluateRamp(F8 x, float w, M8 gate) {
    const F8 plainSlope = details::Select(x >= F8(0.0f), F8(1.0f), F8(0.0f));
    Ramp ramp{x, plainSlope, F8(0.0f)};
    if (w > 0.0f) {
        const F8 u = x / F8(w);
        const F8 u2 = u * u;
        const F8 phi = F8(w) * (F8(3.0f / 16.0f) + F8(0.5f) * u + F8(3.0f / 8.0f) * u2 - F8(1.0f / 16.0f) * u2 * u2);
        const F8 d1 = F8(0.5f) + F8(0.75f) * u - F8(0.25f) * u2 * u;
        const F8 d2 = F8(3.0f) * (F8(1.0f) - u2) / F8(4.0f * w);
        const M8 plain = Abs(x) > F8(w);
        ramp = {details::Select(plain, x, phi), details::Select(plain, plainSlope, d1),
                details::Select(plain, F8(0.0f), d2)};
    }
    // Outside the smoothed band phi is still x, so this clamp is what turns a negative x into 0.
    // The clamps also remove small excesses from rounding near the band's ends.
    ramp.phi = Keep(gate, Max(ramp.phi, F8(0.0f)));
    ramp.d1 = Keep(gate, Min(Max(ramp.d1, F8(0.0f)), F8(1.0f)));
    ramp.d2 = Keep(gate, Max(ramp.d2, F8(0.0f)));
    return ramp;
}

// The smoothed sliding distance f0(r), f1 = f0'(r) / r and f2 = f0''(r).
struct Friction {
    F8 f0, f1, f2;
};

// f1 is returned rather than f0' because the friction gradient is f1 times the tangential
// displacement, which then needs no division by r at rest. A model other than the two below gives
// zeros: no friction from the coefficient, while damping still acts.
Friction EvaluateFriction(F8 r, float eps, int32_t model) {
    if (model == static_cast<int32_t>(FrictionModel::Cubic)) {
        const F8 sliding0 = r - F8(eps / 3.0f);
        // A contact that has not slid gets 0 here instead of the infinity of 1 / r; this is the
        // value used when eps is 0.
        const F8 sliding1 = details::Select(r == F8(0.0f), F8(0.0f), F8(1.0f) / r);
        if (!(eps > 0.0f)) return {sliding0, sliding1, F8(0.0f)};
        const F8 q = r / F8(eps);
        // Sticking piece, for r < eps. At r = eps both pieces give f0 = 2 eps / 3, f1 = 1 / eps
        // and f2 = 0, so the switch is smooth; the offset eps / 3 in sliding0 is there for that.
        // For eps = 0.003 and r = 0.0015, f0 = 0.00075 - 0.000125 = 0.000625.
        const F8 stick0 = r * r / F8(eps) - r * r * r / F8(3.0f * eps * eps);
        const F8 stick1 = (F8(2.0f) - q) / F8(eps);
        const F8 stick2 = F8(2.0f) * (F8(1.0f) - q) / F8(eps);
        const M8 slides = r >= F8(eps);
        return {details::Select(slides, sliding0, stick0), details::Select(slides, sliding1, stick1),
                details::Select(slides, F8(0.0f), stick2)};
    }
    if (model == static_cast<int32_t>(FrictionModel::Hyperbolic)) {
        // The floor keeps s above 0, so the divisions stay finite even for eps = 0 at rest. At r =
        // 0 the results are f0 = 0 and f1 = f2 = 2 / e; far beyond e, f0 approaches r - e / 2.
        const float e = eps > kMinSmoothing ? eps : kMinSmoothing;
        const F8 quarter(e * e / 4.0f);
        const F8 s = Sqrt(MulAdd(r, r, quarter));
        return {s - F8(e / 2.0f), F8(1.0f) / s, quarter / (s * s * s)};
    }
    return {F8(0.0f), F8(0.0f), F8(0.0f)};
}

// The per-contact inputs of one batch.
struct Inputs {
    F8 d;
    V8 n, B, C;
    M8 gate;
    F8 omega;
};

template <int Count>
Inputs LoadInputs(int first, const ContactDetectionResult& q, const ContactParams& params,
                  const ContactEvalConfig& config) {
    // Lanes from Count on belong to no contact. They are computed along with the others, and Store
    // leaves them out.
    Inputs in;
    const auto j = static_cast<size_t>(first);
    in.d = details::LoadPartial(q.sdfInfo.distances.data() + j, Count);
    in.n = details::LoadInterleaved(q.sdfInfo.normals[j].data(), Count);
    // B goes with the lagged distance of LaggedRamp: the stored previous normal when that distance
    // is stored, else n, from which it is estimated. PreviousPositionsBatch uses B as that
    // distance's gradient, so both choices must follow the same flag.
    in.B = config.usePreviousSdfInfo ? details::LoadInterleaved(q.previousSdfInfo.normals[j].data(), Count) : in.n;
    // -1 is the value for unit normals that face each other. Without sample normals it therefore
    // opens the gate for any maxNormalDot of at least -1 and leaves omega at 1.
    F8 c(-1.0f);
    if (config.useSampleNormals) {
        in.C = details::LoadInterleaved(q.sampleNormals[j].data(), Count);
        c = Dot(in.C, in.B);
    }
    in.gate = c <= F8(params.maxNormalDot);
    in.omega = F8(1.0f);
    // Weights only the normal force used for friction, falling linearly from 1 at c = -1 to 0 at c
    // = maxNormalDot: for maxNormalDot = 0.5, c = -0.25 gives 0.75 / 1.5 = 0.5. The test against
    // -1 keeps the divisor positive. Past the limit omega turns negative, but there the closed
    // gate has already zeroed the ramp it multiplies.
    if (config.weightByNormalAngle && params.maxNormalDot > -1.0f) {
        in.omega = (F8(params.maxNormalDot) - c) / F8(params.maxNormalDot + 1.0f);
    }
    return in;
}

// The displacement over the step and its split along the friction normal N.
struct Sliding {
    V8 delta, N, tangential;
    F8 dn, r;
};

template <int Count>
Sliding LoadSliding(int first, const ContactDetectionResult& q, const ContactParams& params,
                    const ContactEvalConfig& config, const Inputs& in) {
    const auto j = static_cast<size_t>(first);
    Sliding s;
    s.delta = details::LoadInterleaved(q.positions[j].data(), Count) -
              details::LoadInterleaved(q.previousPositions[j].data(), Count);
    // The sample normal is negated because it points against the contact normal when the two
    // surfaces face each other.
    if (config.useSampleNormals && !params.frictionUsesContactNormal) {
        s.N = F8(-1.0f) * in.C;
    } else if (q.normalsAreUnit) {
        s.N = in.B;
    } else {
        const F8 length = Sqrt(Dot(in.B, in.B));
        // Without sample normals the fallback is a zero N: dn is then 0 and the whole displacement
        // counts as tangential. The quotient below is still computed for short normals, and Select
        // discards it.
        const V8 fallback = config.useSampleNormals ? F8(-1.0f) * in.C : V8{};
        s.N = Select(length < F8(kMinNormalLength), fallback, (F8(1.0f) / length) * in.B);
    }
    s.dn = Dot(s.delta, s.N);
    s.tangential = s.delta - s.dn * s.N;
    s.r = Sqrt(Dot(s.tangential, s.tangential));
    return s;
}

float TotalMargin(const ContactParams& params, const ContactEvalConfig& config) {
    return params.margin + (config.useExtraMargin ? params.extraMargin : 0.0f);
}

// The ramp at the distance estimated for the previous position.
template <int Count>
Ramp LaggedRamp(int first, const ContactDetectionResult& q, const ContactParams& params,
                const ContactEvalConfig& config, const Inputs& in, const V8& delta) {
    // The estimate steps back along the normal to first order: d = -0.01 after a move of delta . n
    // = -0.02 gives a previous distance of 0.01.
    const F8 lagged = config.usePreviousSdfInfo
                          ? details::LoadPartial(q.previousSdfInfo.distances.data() + first, Count)
                          : in.d - Dot(delta, in.n);
    // Subtracting w makes the smoothed ramp start exactly at the margin; PositionsBatch shifts the
    // same way. With margin 0 and w = 0.01, distance 0 gives x = -0.01 and phi = 0, distance -0.01
    // gives x = 0 and phi = 0.001875, and from distance -0.02 inwards phi = x.
    const float w = params.smoothingWidth;
    return EvaluateRamp(F8(TotalMargin(params, config) - w) - lagged, w, in.gate);
}

// Also decides in RangeFitsArrays whether the position arrays must cover the range. A new term
// that reads them has to be added here, or they are read unchecked.
bool HasFrictionStage(const ContactParams& params) {
    return params.frictionCoefficient > 0.0f || params.tangentialDamping > 0.0f || params.normalDamping > 0.0f;
}

// The batch functions set dforce themselves, while energy and force can be returned as they start
// out, so V8's default value has to be zero.
struct Response {
    D8 energy = D8::Zero();
    V8 force;
    M3 dforce;
};

template <int Count>
void Store(int first, const Response& response, bool assemEnergy, bool assemForce, bool assemDForce,
           CollisionResponseResult& out) {
    const auto j = static_cast<size_t>(first);
    if (assemEnergy) {
        alignas(32) double energy[8];
        _mm256_store_pd(energy, response.energy.lo);
        _mm256_store_pd(energy + 4, response.energy.hi);
        // Only Count elements are written, because a short last batch may end at the end of the
        // arrays.
        for (int l = 0; l < Count; ++l) out.energy[j + static_cast<size_t>(l)] = energy[l];
    }
    if (assemForce) details::StoreInterleaved(response.force, out.force[j].data(), Count);
    if (assemDForce) {
        // Entries are laid out by row, column and lane, then regrouped by contact below. The
        // fourth component of each stored row is padding and is set to 0.
        alignas(32) float entries[3][3][8];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) response.dforce.m[r][c].Store(entries[r][c]);
        for (int l = 0; l < Count; ++l) {
            NdArray<Simd4f, 3>& block = out.dforce[j + static_cast<size_t>(l)];
            for (int r = 0; r < 3; ++r) block[r] = Simd4f{{entries[r][0][l], entries[r][1][l], entries[r][2][l], 0.0f}};
        }
    }
}

// The friction and damping sums shared by both targets; lambda is the normal force.
struct FrictionSums {
    D8 Ef = D8::Zero();
    V8 gradient;  // of Ef with respect to the displacement
    F8 a{0.0f}, b{0.0f}, c2{0.0f};
    V8 t;
};

// Everything summed here is per unit of lambda, damping included, so a contact without normal
// force has neither friction nor damping. dt must not be 0 when a damping coefficient is set.
// Terms that are off leave their zeros, on which the later ones add.
FrictionSums SumFriction(const Sliding& s, const ContactParams& params, const ContactEvalConfig& config, float dt) {
    FrictionSums sums;
    const float mu = params.frictionCoefficient, cT = params.tangentialDamping, cN = params.normalDamping;
    if (mu > 0.0f) {
        // r is a distance over the step, so the velocity threshold is turned into one: 0.1 at dt =
        // 0.01 gives eps = 0.001.
        const Friction fr = EvaluateFriction(s.r, params.stictionVelocity * dt, config.frictionModel);
        sums.Ef = sums.Ef + static_cast<double>(mu) * D8::From(fr.f0);
        sums.gradient = F8(mu) * fr.f1 * s.tangential;
        // a, b and c2 carry the sign of the force's derivative, opposite to that of gradient.
        sums.a = -F8(mu) * fr.f1;
        if (!config.isotropicFrictionHessian) {
            sums.t = (F8(1.0f) / (s.r + F8(kTinyFloat))) * s.tangential;
            // The derivative of f1 times the tangential displacement is f1 across the sliding
            // direction t but f2 along it. a applies -f1 to both, and c2 restores the difference
            // along t. For a contact sliding under the cubic model f2 is 0, so the friction part
            // cancels along t. The isotropic setting skips this and keeps -f1 in both directions.
            sums.c2 = Keep(s.r > F8(kMinSlidingDistance), F8(mu) * (fr.f1 - fr.f2));
        }
    }
    if (cT > 0.0f) {
        // The quadratic energy q r^2 / 2 has the gradient q times the tangential displacement,
        // which with q = cT / dt is cT times the tangential velocity.
        const float q = cT / dt;
        const D8 r = D8::From(s.r);
        sums.Ef = sums.Ef + (0.5 * static_cast<double>(q)) * (r * r);
        sums.gradient = sums.gradient + F8(q) * s.tangential;
        sums.a -= F8(q);
    }
    if (cN > 0.0f) {
        const float q = cN / dt;
        const D8 dn = D8::From(s.dn);
        sums.Ef = sums.Ef + (0.5 * static_cast<double>(q)) * (dn * dn);
        sums.gradient = sums.gradient + (F8(q) * s.dn) * s.N;
        // The normal damping is the only source of b, so with it off the friction derivative has
        // no part along N.
        sums.b = -F8(q);
    }
    return sums;
}

// The a, b and c2 of the sums are per unit normal force; the derivative of the friction force
// with respect to the current position is lambda times their blend.
M3 FrictionDerivative(const FrictionSums& sums, const Sliding& s, F8 lambda, const ContactParams& params,
                      const ContactEvalConfig& config) {
    M3 d = TangentNormalBlend(lambda * sums.a, lambda * sums.b, Outer(s.N, s.N));
    if (params.frictionCoefficient > 0.0f && !config.isotropicFrictionHessian) {
        AddScaled(d, lambda * sums.c2, Outer(sums.t, sums.t));
    }
    return d;
}

template <int Count>
Response PositionsBatch(int first, const ContactDetectionResult& q, const ContactParams& params,
                        const ContactEvalConfig& config, float dt) {
    const Inputs in = LoadInputs<Count>(first, q, params, config);
    const float k = params.stiffness, w = params.smoothingWidth;
    const Ramp ramp = EvaluateRamp(F8(TotalMargin(params, config) - w) - in.d, w, in.gate);
    Response out;
    const D8 phi = D8::From(ramp.phi);
    out.energy = (0.5 * static_cast<double>(k)) * (phi * phi);
    // The force is minus the gradient of k phi^2 / 2. The ramp's argument falls as the distance
    // grows, so the two signs cancel and the force pushes along +n.
    const F8 f = F8(k) * ramp.phi * ramp.d1;
    out.force = f * in.n;
    out.dforce = M3{};
    // Product rule on phi * d1, with the normal held constant; the minus sign comes from the
    // ramp's argument falling with distance.
    AddScaled(out.dforce, -F8(k) * MulAdd(ramp.d1, ramp.d1, ramp.phi * ramp.d2), Outer(in.n, in.n));
    if (!HasFrictionStage(params)) return out;

    const Sliding s = LoadSliding<Count>(first, q, params, config, in);
    F8 lambda;
    if (config.frictionFromCurrentForce) {
        lambda = f * in.omega;
    } else {
        // When the previous distance is estimated, a move of the current position changes d and
        // delta . n alike, so lambda stays constant to first order. The friction derivative below
        // has no term for a change of lambda.
        const Ramp lag = LaggedRamp<Count>(first, q, params, config, in, s.delta);
        lambda = F8(k) * lag.phi * lag.d1 * in.omega;
    }
    const FrictionSums sums = SumFriction(s, params, config, dt);
    // The gradient is with respect to the displacement, which grows with the current position, so
    // the force is its negative. In PreviousPositionsBatch the sign is the other way round.
    out.force = out.force - lambda * sums.gradient;
    const M3 friction = FrictionDerivative(sums, s, lambda, params, config);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.dforce.m[r][c] += friction.m[r][c];
    out.energy = out.energy + D8::From(lambda) * sums.Ef;
    return out;
}

template <int Count>
Response PreviousPositionsBatch(int first, const ContactDetectionResult& q, const ContactParams& params,
                                const ContactEvalConfig& config, float dt) {
    Response out;
    out.dforce = M3{};
    // Only friction and damping depend on the previous position, so without them nothing needs to
    // be loaded.
    if (!HasFrictionStage(params)) return out;
    const Inputs in = LoadInputs<Count>(first, q, params, config);
    const Sliding s = LoadSliding<Count>(first, q, params, config, in);
    const float k = params.stiffness, w = params.smoothingWidth;
    F8 lambda, lambdaSlope(0.0f);
    if (config.frictionFromCurrentForce) {
        // The current distance does not depend on the previous position: lambda is a constant.
        const Ramp ramp = EvaluateRamp(F8(TotalMargin(params, config) - w) - in.d, w, in.gate);
        lambda = F8(k) * ramp.phi * ramp.d1 * in.omega;
    } else {
        const Ramp lag = LaggedRamp<Count>(first, q, params, config, in, s.delta);
        lambda = F8(k) * lag.phi * lag.d1 * in.omega;
        // Slope of lambda with respect to the ramp's argument, by the product rule on phi * d1. It
        // stays 0 in the branch above, which removes both the coupling term and the B term of the
        // force.
        lambdaSlope = in.omega * F8(k) * MulAdd(lag.d1, lag.d1, lag.phi * lag.d2);
    }
    const FrictionSums sums = SumFriction(s, params, config, dt);
    // d lambda / d previous = -lambdaSlope B; the displacement's derivative is -I.
    const M3 friction = FrictionDerivative(sums, s, lambda, params, config);
    // dforce here is the derivative of the friction force from PositionsBatch, -lambda * gradient,
    // with respect to the previous position, not that of the force stored below. Rows are force
    // components, columns components of the previous position.
    const M3 coupling = Outer(sums.gradient, in.B);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.dforce.m[r][c] = MulAdd(lambdaSlope, coupling.m[r][c], -friction.m[r][c]);
    alignas(32) double ef[8];
    _mm256_store_pd(ef, sums.Ef.lo);
    _mm256_store_pd(ef + 4, sums.Ef.hi);
    // The energies are summed in double but the force lanes are floats, so Ef is narrowed for the
    // force only.
    alignas(32) float efFloat[8];
    for (int l = 0; l < 8; ++l) efFloat[l] = static_cast<float>(ef[l]);
    // Minus the derivative of lambda * Ef by the previous position: the first part comes from the
    // displacement, the second from the change of lambda.
    out.force = lambda * sums.gradient + (F8::Load(efFloat) * lambdaSlope) * in.B;
    out.energy = D8::From(lambda) * sums.Ef;
    return out;
}

template <GradTarget Target, int Count>
void RunBatch(int first, const ContactDetectionResult& q, const ContactParams& params,
              const ContactEvalConfig& config, float dt, bool assemEnergy, bool assemForce, bool assemDForce,
              CollisionResponseResult& out) {
    // All three quantities are computed whatever the flags say; the flags only choose what Store
    // writes.
    const Response response = Target == GradTarget::Positions ? PositionsBatch<Count>(first, q, params, config, dt)
                                                              : PreviousPositionsBatch<Count>(first, q, params, config, dt);
    Store<Count>(first, response, assemEnergy, assemForce, assemDForce, out);
}

// The arrays the call reads, and the non-empty outputs it scales, must reach the range's end;
// checked here once so that no batch reads or writes past an array.
bool RangeFitsArrays(Interval<int> range, const ContactDetectionResult& q, const ContactParams& params,
                     const ContactEvalConfig& config, const CollisionResponseResult& out) {
    // The conditions in the table mirror what the Load functions read under each setting, so a
    // change to one needs the same change in the other.
    const bool stage = HasFrictionStage(params);
    auto reaches = [&range](int size) { return size >= range.end; };
    // Empty weights and outputs pass because ApplySampleWeights skips them.
    auto reachesIfAny = [&range](int size) { return size == 0 || size >= range.end; };
    struct Check {
        bool holds;
        const char* expression;
    };
    const Check checks[] = {
        {range.begin >= 0 && reaches(isize(q.sampleIndices)),
         "range.begin >= 0 && range.end <= isize(contactQuery.sampleIndices)"},
        {reaches(isize(q.sdfInfo.distances)) && reaches(isize(q.sdfInfo.normals)),
         "range.end <= isize(contactQuery.sdfInfo.distances) && range.end <= isize(contactQuery.sdfInfo.normals)"},
        {!config.usePreviousSdfInfo || reaches(isize(q.previousSdfInfo.normals)),
         "!config.usePreviousSdfInfo || range.end <= isize(contactQuery.previousSdfInfo.normals)"},
        {!config.usePreviousSdfInfo || !stage || reaches(isize(q.previousSdfInfo.distances)),
         "!config.usePreviousSdfInfo || range.end <= isize(contactQuery.previousSdfInfo.distances)"},
        {!config.useSampleNormals || reaches(isize(q.sampleNormals)),
         "!config.useSampleNormals || range.end <= isize(contactQuery.sampleNormals)"},
        {!stage || (reaches(isize(q.positions)) && reaches(isize(q.previousPositions))),
         "range.end <= isize(contactQuery.positions) && range.end <= isize(contactQuery.previousPositions)"},
        {reachesIfAny(isize(q.sampleWeights)), "contactQuery.sampleWeights.empty() || range.end <= "
                                               "isize(contactQuery.sampleWeights)"},
        {reachesIfAny(isize(out.energy)) && reachesIfAny(isize(out.force)) && reachesIfAny(isize(out.dforce)),
         "every non-empty output of outResponse reaches range.end"},
    };
    for (const Check& check : checks) {
        if (!VOKRA_CHECK(check.holds, check.expression, "Contact arrays do not cover the range")) return false;
    }
    return true;
}

// Multiplies in place, so it must run once after the batches have stored their results. Which
// outputs are scaled depends on whether they are empty, not on the assem flags. Empty weights
// leave the results as they are.
void ApplySampleWeights(const ContactDetectionResult& q, Interval<int> range, CollisionResponseResult& out) {
    if (q.sampleWeights.empty() || range.begin >= range.end) return;
    for (int j = range.begin; j < range.end; ++j) {
        const auto i = static_cast<size_t>(j);
        const float weight = q.sampleWeights[i];
        if (!out.energy.empty()) out.energy[i] *= static_cast<double>(weight);
        if (!out.force.empty()) {
            for (int c = 0; c < 3; ++c) out.force[i][c] *= weight;
        }
        if (!out.dforce.empty()) {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) out.dforce[i][r][static_cast<size_t>(c)] *= weight;
        }
    }
}

}  // namespace

namespace details {

template <GradTarget Target>
void ComputeCollisionResponseBatch(int first, int count, const ContactDetectionResult& q, const ContactParams& params,
                                   const ContactEvalConfig& config, float dt, bool assemEnergy, bool assemForce,
                                   bool assemDForce, CollisionResponseResult& out) {
    // Turns the run-time count into the compile-time one that the loads and stores need. Array
    // sizes are not checked here and weights are not applied; both are left to
    // ComputeCollisionResponseRange. Any other count fails the check and writes nothing.
    switch (count) {
        case 1: return RunBatch<Target, 1>(first, q, params, config, dt, assemEnergy, assemForce, assemDForce, out);
        case 2: return RunBatch<Target, 2>(first, q, params, config, dt, assemEnergy, assemForce, assemDForce, out);
        case 3: return RunBatch<Target, 3>(first, q, params, config, dt, assemEnergy, assemForce, assemDForce, out);
        case 4: return RunBatch<Target, 4>(first, q, params, config, dt, assemEnergy, assemForce, assemDForce, out);
        case 5: return RunBatch<Target, 5>(first, q, params, config, dt, assemEnergy, assemForce, assemDForce, out);
        case 6: return RunBatch<Target, 6>(first, q, params, config, dt, assemEnergy, assemForce, assemDForce, out);
        case 7: return RunBatch<Target, 7>(first, q, params, config, dt, assemEnergy, assemForce, assemDForce, out);
        case 8: return RunBatch<Target, 8>(first, q, params, config, dt, assemEnergy, assemForce, assemDForce, out);
        default:
            VOKRA_CHECK(false, "false", "Unsupported batch size (%d).", count);
    }
}

// The template is defined in this source file, so callers elsewhere link against these
// instantiations; a new target needs its own.
template void ComputeCollisionResponseBatch<GradTarget::Positions>(int, int, const ContactDetectionResult&,
                                                                   const ContactParams&, const ContactEvalConfig&,
                                                                   float, bool, bool, bool, CollisionResponseResult&);
template void ComputeCollisionResponseBatch<GradTarget::PreviousPositions>(int, int, const ContactDetectionResult&,
                                                                           const ContactParams&,
                                                                           const ContactEvalConfig&, float, bool, bool,
                                                                           bool, CollisionResponseResult&);

}  // namespace details

template <GradTarget Target>
void ComputeCollisionResponseRange(Interval<int> range, const ContactDetectionResult& contactQuery,
                                   const ContactParams& params, const ContactEvalConfig& config, float dt,
                                   bool assemEnergy, bool assemForce, bool assemDForce,
                                   CollisionResponseResult& outResponse) {
    // An assembled output must match the number of samples exactly, not just reach the end of the
    // range.
    const int count = isize(contactQuery.sampleIndices);
    // An output of another size would be written past its end: the call stops at a failed check.
    const bool energyFits =
        VOKRA_CHECK(!assemEnergy || isize(outResponse.energy) == count,
                    "!assemEnergy || (outResponse.energy.size() == isize(contactQuery.sampleIndices))");
    const bool forceFits = VOKRA_CHECK(!assemForce || isize(outResponse.force) == count,
                                       "!assemForce || (outResponse.force.size() == isize(contactQuery.sampleIndices))");
    const bool dforceFits =
        VOKRA_CHECK(!assemDForce || isize(outResponse.dforce) == count,
                    "!assemDForce || (outResponse.dforce.size() == isize(contactQuery.sampleIndices))");
    // Tested only after all three checks have run, so one failure does not hide another.
    if (!energyFits || !forceFits || !dforceFits) return;
    if (range.begin >= range.end) return;
    if (!RangeFitsArrays(range, contactQuery, params, config, outResponse)) return;
    // Range [3, 21) runs as batches at 3 and 11 with eight contacts each and one at 19 with two.
    // Only elements inside the range are written, so ranges that do not overlap write different
    // elements.
    for (int i = range.begin; i < range.end; i += 8) {
        const int size = range.end - i < 8 ? range.end - i : 8;
        details::ComputeCollisionResponseBatch<Target>(i, size, contactQuery, params, config, dt, assemEnergy,
                                                       assemForce, assemDForce, outResponse);
    }
    ApplySampleWeights(contactQuery, range, outResponse);
}

// Same reason as for the batch function: one instantiation for each target that callers can link
// to.
template void ComputeCollisionResponseRange<GradTarget::Positions>(Interval<int>, const ContactDetectionResult&,
                                                                   const ContactParams&, const ContactEvalConfig&,
                                                                   float, bool, bool, bool, CollisionResponseResult&);
template void ComputeCollisionResponseRange<GradTarget::PreviousPositions>(Interval<int>, const ContactDetectionResult&,
                                                                           const ContactParams&,
                                                                           const ContactEvalConfig&, float, bool, bool,
                                                                           bool, CollisionResponseResult&);

}  // namespace vokra
