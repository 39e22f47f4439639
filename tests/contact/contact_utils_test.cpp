/*
 * Checks the energy, force and force derivative from ComputeCollisionResponseRange against a
 * second model written in double precision and differentiated by central differences. MakeContacts
 * places random contacts near a plane, Compute runs the code under test on them in float, and
 * Model gives the expected energy for the same points. Further tests compare batches with single
 * contacts, values worked by hand, sample weights and broken preconditions. The table from Rows is
 * shared, and some tests take rows by index, so new rows belong at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "contact_utils_detail.h"
#include "support/assertion_recorder.h"
#include "vokra_core/contact/contact_utils.h"

namespace {

using Vec3 = vokra::NdArray<float, 3>;
using vokra::GradTarget;
using D3 = std::array<double, 3>;

// Contacts against the plane n . x = 0 with the exact distance n . x, so that the energy is a
// function of the positions alone and its derivatives can be taken by finite differences.
const D3 kPlaneNormal = {0.0, 0.6, 0.8};

double Dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One combination of settings; the name goes into the failure messages.
struct Row {
    const char* name;
    vokra::ContactParams params;
    vokra::ContactEvalConfig config;
};

// Takes the three coefficients that switch stages on: a zero leaves out friction, tangential
// damping or normal damping. With margin 0.05 and width 0.02 the penalty is zero from distance
// 0.05 outwards, smoothed between 0.01 and 0.05, and linear in force below that.
vokra::ContactParams Params(float mu, float cT, float cN, float w = 0.02f) {
    vokra::ContactParams p;
    p.stiffness = 300.0f;
    p.smoothingWidth = w;
    p.margin = 0.05f;
    p.extraMargin = 0.01f;
    p.maxNormalDot = 0.2f;
    p.frictionCoefficient = mu;
    p.tangentialDamping = cT;
    p.normalDamping = cN;
    p.stictionVelocity = 0.5f;
    return p;
}

// Lagged is the opposite of the config's frictionFromCurrentForce: true takes the normal force at
// the previous position.
vokra::ContactEvalConfig Config(bool extra, bool lagged, bool iso, int model, bool prevInfo = false,
                                bool sampleNormals = false, bool weightByAngle = false) {
    vokra::ContactEvalConfig c;
    c.useExtraMargin = extra;
    c.frictionFromCurrentForce = !lagged;
    c.isotropicFrictionHessian = iso;
    c.frictionModel = model;
    c.usePreviousSdfInfo = prevInfo;
    c.useSampleNormals = sampleNormals;
    c.weightByNormalAngle = weightByAngle;
    return c;
}

// With the sticking velocity of 0.5 this makes the stiction distance 0.5 * 0.01 = 0.005, the
// length at which friction goes from sticking to sliding.
constexpr float kDt = 0.01f;

// The model in double for one contact at position x with previous position p. lambdaAt gives
// where the normal force is taken: the current position, or the (x, p) it is held at.
struct Model {
    // Held by reference, so the row they come from must outlive the model; the sample normal is a
    // copy.
    const vokra::ContactParams& params;
    const vokra::ContactEvalConfig& config;
    D3 sampleNormal;

    double Margin() const { return params.margin + (config.useExtraMargin ? params.extraMargin : 0.0); }

    // A smoothed max(0, x) with its first and second derivatives. With u = x / w the quartic gives
    // 0 at u = -1 and w at u = 1, with slopes 0 and 1 and no curvature at either end, so it joins
    // the straight parts smoothly. At u = 0 it gives 3w/16, slope 0.5 and curvature 3/(4w).
    void Ramp(double x, double& phi, double& d1, double& d2) const {
        const double w = params.smoothingWidth;
        // A width of zero or less must take this branch, since the other one divides by w.
        if (w <= 0 || std::fabs(x) > w) {
            phi = x;
            d1 = x >= 0 ? 1 : 0;
            d2 = 0;
        } else {
            const double u = x / w;
            phi = w * (3.0 / 16 + u / 2 + 3 * u * u / 8 - u * u * u * u / 16);
            d1 = 0.5 + 0.75 * u - 0.25 * u * u * u;
            d2 = 3 * (1 - u * u) / (4 * w);
        }
        // The straight branch sets phi to x even when x is negative; this makes it zero. The
        // clamps also take off rounding just inside the ends of the quartic.
        phi = std::max(0.0, phi);
        d1 = std::clamp(d1, 0.0, 1.0);
        d2 = std::max(0.0, d2);
        // A contact whose normals fail the angle test gives neither penalty nor normal force, and
        // so no friction.
        if (!Gate()) phi = d1 = d2 = 0;
    }
    // Without sample normals the two surfaces count as facing each other squarely: -1 passes the
    // gate for a limit of 0.2 and gives Omega its full weight of 1.
    double Cosine() const { return config.useSampleNormals ? Dot(sampleNormal, kPlaneNormal) : -1.0; }
    bool Gate() const { return Cosine() <= params.maxNormalDot; }
    double Omega() const {
        // Falls linearly from 1 at cosine -1 to 0 at the limit. With the limit 0.2, a cosine of
        // -0.4 gives 0.6 / 1.2 = 0.5. The test against -1 keeps the divisor from being zero.
        return config.weightByNormalAngle && params.maxNormalDot > -1
                   ? (params.maxNormalDot - Cosine()) / (params.maxNormalDot + 1)
                   : 1.0;
    }
    // The ramp's argument is margin - w - distance, which puts its lower end, -w, at a distance
    // equal to the margin. The angle weight is not applied here, only to the normal force in
    // Lambda.
    double Penalty(const D3& x) const {
        double phi, d1, d2;
        Ramp(Margin() - params.smoothingWidth - Dot(kPlaneNormal, x), phi, d1, d2);
        return 0.5 * params.stiffness * phi * phi;
    }
    // The normal force at the lagged distance (d at the previous position), or at the current one.
    double Lambda(const D3& x, const D3& p) const {
        const double d = Dot(kPlaneNormal, config.frictionFromCurrentForce ? x : p);
        double phi, d1, d2;
        Ramp(Margin() - params.smoothingWidth - d, phi, d1, d2);
        // Stiffness times phi times slope is the size of the penalty's gradient, here scaled by
        // the angle weight.
        return params.stiffness * phi * d1 * Omega();
    }
    D3 FrictionNormal() const {
        // The sample normal points against the contact normal, so it is negated to give an axis on
        // the same side as the plane's.
        if (config.useSampleNormals && !params.frictionUsesContactNormal) {
            return {-sampleNormal[0], -sampleNormal[1], -sampleNormal[2]};
        }
        return kPlaneNormal;
    }
    // The displacement from p to x split along the friction normal: tangential part, normal
    // part and the tangential length.
    struct Sliding {
        D3 t;
        double dn, r;
    };
    // The tangential part is perpendicular to N only because N has unit length. All results depend
    // on x - p alone, so a derivative in p is the negative of the one in x.
    Sliding Slide(const D3& x, const D3& p) const {
        const D3 N = FrictionNormal();
        const D3 delta = {x[0] - p[0], x[1] - p[1], x[2] - p[2]};
        const double dn = Dot(delta, N);
        const D3 t = {delta[0] - dn * N[0], delta[1] - dn * N[1], delta[2] - dn * N[2]};
        return {t, dn, std::sqrt(Dot(t, t))};
    }
    // mu (f1 - f2) t t^T: the sliding-direction term that the isotropic derivative leaves out,
    // per unit normal force; zero without it.
    std::array<D3, 3> SlidingTerm(const D3& x, const D3& p) const {
        std::array<D3, 3> term{};
        // Zero for rows with the full derivative, so the tests can apply the term without asking
        // which kind they have.
        if (!config.isotropicFrictionHessian || params.frictionCoefficient <= 0) return term;
        const auto [t, dn, r] = Slide(x, p);
        const double eps = params.stictionVelocity * kDt;
        // For the cubic model f1 is the slope of f0 divided by r, and f2 is its second derivative.
        // At r = eps both forms of f1 give 1/eps and both forms of f2 give 0. The division by r *
        // r below needs a displacement that is not zero.
        const double f1 = r >= eps ? 1 / r : (2 - r / eps) / eps, f2 = r >= eps ? 0 : 2 * (1 - r / eps) / eps;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) term[i][j] = params.frictionCoefficient * (f1 - f2) * t[i] * t[j] / (r * r);
        return term;
    }
    // Energy per unit of normal force, damping included; the callers multiply it by lambda.
    double FrictionEnergy(const D3& x, const D3& p) const {
        const auto [t, dn, r] = Slide(x, p);
        const double eps = params.stictionVelocity * kDt;
        double f0 = 0;
        if (config.frictionModel == 0) {
            // Both forms give 2 eps / 3 at r = eps, so the energy has no step where sticking turns
            // into sliding.
            f0 = r >= eps ? r - eps / 3 : r * r / eps - r * r * r / (3 * eps * eps);
        } else if (config.frictionModel == 1) {
            // The floor keeps e positive even for a stiction distance of zero. Subtracting e / 2
            // makes the energy zero at rest.
            const double e = std::max<double>(eps, 1.1920929e-7);
            f0 = std::sqrt(r * r + e * e / 4) - e / 2;
        }
        double ef = 0;
        // A model number other than 0 and 1 leaves f0 at zero, so only the damping terms below
        // count.
        if (params.frictionCoefficient > 0) ef += params.frictionCoefficient * f0;
        // Its gradient is the coefficient times r / dt, a force proportional to the sliding
        // velocity.
        if (params.tangentialDamping > 0) ef += 0.5 * params.tangentialDamping / kDt * r * r;
        if (params.normalDamping > 0) ef += 0.5 * params.normalDamping / kDt * dn * dn;
        return ef;
    }
};

using Field = std::function<double(const D3&)>;

// Central differences, one coordinate at a time, with the others held at the given point. The
// error falls with the square of h until rounding takes over, which is why nested uses take a
// larger step outside.
D3 Gradient(const Field& f, const D3& at, double h) {
    D3 g{};
    for (int i = 0; i < 3; ++i) {
        D3 plus = at, minus = at;
        plus[i] += h;
        minus[i] -= h;
        g[i] = (f(plus) - f(minus)) / (2 * h);
    }
    return g;
}

// The same contacts twice: in double for Model, and rounded to float in the query for the code
// under test. That rounding is part of what the tolerances allow for.
struct ContactSet {
    vokra::ContactDetectionResult query;
    std::vector<D3> x, p;
    std::vector<D3> sampleNormals;
};

// Contacts around the contact band, each sliding by a few stiction distances or less.
ContactSet MakeContacts(int count, const vokra::ContactEvalConfig& config, unsigned seed) {
    ContactSet s;
    // A fixed seed repeats the same contacts on each run with the same standard library.
    std::mt19937 random(seed);
    // Depths reach from below the smoothed band to beyond the margin. Slides of up to 0.012 along
    // each axis lie on both sides of the stiction distance 0.005.
    std::uniform_real_distribution<double> depth(-0.06, 0.1), slide(-0.012, 0.012), lateral(-1, 1);
    for (int j = 0; j < count; ++j) {
        // Both tangents are unit vectors at right angles to the plane normal (0.6 * 0.8 - 0.8 *
        // 0.6 = 0), so moving along them leaves the distance d as it is.
        const D3 tangentA = {1, 0, 0}, tangentB = {0, 0.8, -0.6};
        const double d = depth(random), a = lateral(random), b = lateral(random);
        D3 x, p;
        for (int i = 0; i < 3; ++i) x[i] = d * kPlaneNormal[i] + a * tangentA[i] + b * tangentB[i];
        const D3 move = {slide(random), slide(random), slide(random)};
        // Subtracted, so that x - p is the drawn displacement.
        for (int i = 0; i < 3; ++i) p[i] = x[i] - move[i];
        // With z at -1 the product with the plane normal is 0.6 times y less 0.8, which stays
        // negative. The cosine is therefore below the limit of 0.2 and the gate stays open for
        // these contacts.
        const D3 sn = {lateral(random), lateral(random), -1.0};
        const double length = std::sqrt(Dot(sn, sn));
        s.sampleNormals.push_back({sn[0] / length, sn[1] / length, sn[2] / length});
        s.x.push_back(x);
        s.p.push_back(p);
        s.query.sampleIndices.push_back(j);
        s.query.positions.push_back({float(x[0]), float(x[1]), float(x[2])});
        s.query.previousPositions.push_back({float(p[0]), float(p[1]), float(p[2])});
        s.query.sdfInfo.distances.push_back(float(Dot(kPlaneNormal, x)));
        s.query.sdfInfo.normals.push_back({float(kPlaneNormal[0]), float(kPlaneNormal[1]), float(kPlaneNormal[2])});
        s.query.previousSdfInfo.distances.push_back(float(Dot(kPlaneNormal, p)));
        // A plane has the same normal everywhere, so the previous one is a copy.
        s.query.previousSdfInfo.normals.push_back(s.query.sdfInfo.normals.back());
        const D3& n = s.sampleNormals.back();
        s.query.sampleNormals.push_back({float(n[0]), float(n[1]), float(n[2])});
    }
    // Holds for the plane normal, as 0.36 + 0.64 = 1, and the sample normals were divided by their
    // length above.
    s.query.normalsAreUnit = true;
    (void)config;
    return s;
}

// The outputs must have one entry per contact before the call. Energies start at zero, which lets
// the tests see whether an entry outside the range was written.
vokra::CollisionResponseResult Sized(int count) {
    vokra::CollisionResponseResult r;
    r.energy.resize(static_cast<size_t>(count));
    r.force.resize(static_cast<size_t>(count));
    r.dforce.resize(static_cast<size_t>(count));
    return r;
}

// Asks for all three outputs. The target chooses whether forces and derivatives are taken with
// respect to the current or the previous position.
template <GradTarget Target>
vokra::CollisionResponseResult Compute(const ContactSet& s, const Row& row, vokra::Interval<int> range) {
    vokra::CollisionResponseResult r = Sized(static_cast<int>(s.x.size()));
    vokra::ComputeCollisionResponseRange<Target>(range, s.query, row.params, row.config, kDt, true, true, true, r);
    return r;
}

// Never below 1, so a tolerance is absolute for small values and relative for large ones: 2e-3 for
// a force of 0.1, but 0.1 for a force of 50.
double Scale(const D3& v) { return std::max({1.0, std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])}); }

// The rows of flag combinations checked by finite differences. Lagged rows take the normal force
// from the previous position's distance (exact here, with or without the stored previous SDF).
std::vector<Row> Rows() {
    // Rows 8 and 9, counted from zero, are also taken by index in the tests below: "everything,
    // previous sdf" and "everything, sample normals weighted".
    return {
        {"penalty only, smoothed", Params(0, 0, 0), Config(false, true, false, 0)},
        {"penalty only, extra margin", Params(0, 0, 0), Config(true, true, false, 0)},
        {"cubic friction, lagged", Params(0.4f, 0, 0), Config(false, true, false, 0)},
        {"cubic friction, current force", Params(0.4f, 0, 0), Config(false, false, false, 0)},
        {"cubic, isotropic hessian", Params(0.4f, 0, 0), Config(false, true, true, 0)},
        {"hyperbolic friction", Params(0.4f, 0, 0), Config(false, true, false, 1)},
        {"tangential damping", Params(0, 0.3f, 0), Config(false, true, false, 0)},
        {"normal damping", Params(0, 0, 0.2f), Config(false, true, false, 0)},
        {"everything, previous sdf", Params(0.3f, 0.2f, 0.1f), Config(true, true, false, 0, true)},
        {"everything, sample normals weighted", Params(0.3f, 0.2f, 0.1f), Config(false, true, false, 1, false, true, true)},
        {"unknown friction model: damping only", Params(0.3f, 0.2f, 0.1f), Config(false, true, false, 7)},
    };
}

TEST(CollisionResponse, PositionsMatchFiniteDifferences) {
    for (const Row& row : Rows()) {
        const ContactSet s = MakeContacts(11, row.config, 21);
        const vokra::CollisionResponseResult r = Compute<GradTarget::Positions>(s, row, {0, 11});
        for (size_t j = 0; j < s.x.size(); ++j) {
            const Model model{row.params, row.config, s.sampleNormals[j]};
            // Taken once at the contact and not again inside the energy, also for the
            // current-force row: the response treats the normal force as a constant when it
            // differentiates in x.
            const double lambda = model.Lambda(s.x[j], s.p[j]);  // held fixed
            const Field energy = [&](const D3& x) { return model.Penalty(x) + lambda * model.FrictionEnergy(x, s.p[j]); };
            const std::string what = std::string(row.name) + " contact " + std::to_string(j);
            EXPECT_NEAR(r.energy[j], energy(s.x[j]), 1e-4 * std::max(1.0, std::fabs(energy(s.x[j])))) << what;
            const D3 force = Gradient(energy, s.x[j], 1e-6);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.force[j][i], -force[i], 2e-3 * Scale(force)) << what;
            for (int c = 0; c < 3; ++c) {
                // A difference of differences: step 1e-6 inside and 1e-4 outside. With equal small
                // steps the rounding of the inner one would swamp the result.
                const Field forceC = [&](const D3& x) { return -Gradient(energy, x, 1e-6)[c]; };
                const D3 row_ = Gradient(forceC, s.x[j], 1e-4);
                const auto sliding = model.SlidingTerm(s.x[j], s.p[j]);
                for (int i = 0; i < 3; ++i) {
                    // dforce row c holds d force_c / d x_i.
                    const double expected = row_[i] - lambda * sliding[c][i];
                    // The fixed 0.5 takes up the noise of the nested differences where a row is
                    // small.
                    EXPECT_NEAR(r.dforce[j][c][i], expected, 2e-2 * Scale(row_) + 0.5) << what << " entry " << c << i;
                }
                // Each row has four floats for three coordinates, and the last must stay zero.
                EXPECT_EQ(r.dforce[j][c][3], 0.0f) << what;
            }
        }
    }
}

TEST(CollisionResponse, PreviousPositionsMatchFiniteDifferences) {
    for (const Row& row : Rows()) {
        const ContactSet s = MakeContacts(11, row.config, 22);
        const vokra::CollisionResponseResult r = Compute<GradTarget::PreviousPositions>(s, row, {0, 11});
        for (size_t j = 0; j < s.x.size(); ++j) {
            const Model model{row.params, row.config, s.sampleNormals[j]};
            const D3& x = s.x[j];
            // The penalty doesn't depend on p and is absent. Unlike in the test above, lambda is
            // evaluated anew for each p, so in lagged rows its change adds to the force.
            const Field energy = [&](const D3& p) { return model.Lambda(x, p) * model.FrictionEnergy(x, p); };
            const std::string what = std::string(row.name) + " contact " + std::to_string(j);
            EXPECT_NEAR(r.energy[j], energy(s.p[j]), 1e-4 * std::max(1.0, std::fabs(energy(s.p[j])))) << what;
            const D3 force = Gradient(energy, s.p[j], 1e-6);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.force[j][i], -force[i], 2e-3 * Scale(force)) << what;
            // The current-position force, its normal force taken at p, differentiated in p.
            for (int c = 0; c < 3; ++c) {
                const Field forceC = [&](const D3& p) {
                    // Lambda follows the outer p but stays fixed during the inner gradient in x.
                    // This gives the mixed derivative: how the force on the current position
                    // changes with the previous one.
                    const double lambda = model.Lambda(x, p);
                    const Field e = [&](const D3& y) { return model.Penalty(y) + lambda * model.FrictionEnergy(y, p); };
                    return -Gradient(e, x, 1e-6)[c];
                };
                const D3 row_ = Gradient(forceC, s.p[j], 1e-4);
                const auto sliding = model.SlidingTerm(x, s.p[j]);
                for (int i = 0; i < 3; ++i) {
                    // Plus here, where the test above has minus, because x - p turns the sign of a
                    // derivative in p.
                    const double expected = row_[i] + model.Lambda(x, s.p[j]) * sliding[c][i];
                    EXPECT_NEAR(r.dforce[j][c][i], expected, 2e-2 * Scale(row_) + 0.5) << what << " entry " << c << i;
                }
            }
        }
    }
}

// A lone contact is a batch of one: every batch size gives the same lanes bit for bit.
TEST(CollisionResponse, BatchesEqualSingleContacts) {
    // The row with sample normals, angle weights, hyperbolic friction and both dampings, so the
    // lanes carry as many stages as one row has.
    const Row row = Rows()[9];
    const ContactSet s = MakeContacts(19, row.config, 23);
    for (int count = 1; count <= 8; ++count) {
        for (GradTarget target : {GradTarget::Positions, GradTarget::PreviousPositions}) {
            vokra::CollisionResponseResult batch = Sized(19), single = Sized(19);
            // The target is a template argument, so the loop's value has to be turned into one of
            // two calls.
            auto run = [&](vokra::Interval<int> range, vokra::CollisionResponseResult& out) {
                if (target == GradTarget::Positions) {
                    vokra::ComputeCollisionResponseRange<GradTarget::Positions>(range, s.query, row.params, row.config,
                                                                                kDt, true, true, true, out);
                } else {
                    vokra::ComputeCollisionResponseRange<GradTarget::PreviousPositions>(
                        range, s.query, row.params, row.config, kDt, true, true, true, out);
                }
            };
            // Starts at 3 so that a batch that confused its lane number with the contact's index
            // would write to the wrong entries.
            run({3, 3 + count}, batch);
            for (int j = 3; j < 3 + count; ++j) run({j, j + 1}, single);
            // Runs over all 19 contacts, not just the range, so a stray write in either result
            // shows up as a difference.
            for (size_t j = 0; j < 19; ++j) {
                EXPECT_EQ(batch.energy[j], single.energy[j]) << count << " " << j;
                EXPECT_EQ(batch.force[j], single.force[j]) << count << " " << j;
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 4; ++c) EXPECT_EQ(batch.dforce[j][r][c], single.dforce[j][r][c]);
                const bool inRange = j >= 3 && j < size_t(3 + count);
                if (!inRange) {
                    EXPECT_EQ(batch.energy[j], 0.0) << "outside the range nothing is written";
                }
            }
        }
    }
}

TEST(CollisionResponse, EdgeCasesOfTheRampAndFriction) {
    // One contact at the middle of the band: x = m - w - d = 0.
    Row row{"band middle", Params(0, 0, 0, 0.02f), Config(false, true, false, 0)};
    ContactSet s = MakeContacts(1, row.config, 1);
    // Distance 0.03 makes the ramp's argument 0.05 - 0.02 - 0.03 = 0.
    s.query.sdfInfo.distances[0] = row.params.margin - row.params.smoothingWidth;
    // With the normal along z the whole response is in the z entries.
    s.query.sdfInfo.normals[0] = {0, 0, 1};
    vokra::CollisionResponseResult r = Compute<GradTarget::Positions>(s, row, {0, 1});
    const double w = 0.02, k = 300;
    // phi is 3 * 0.02 / 16 = 0.00375, so the energy is 150 * 0.00375 squared, about 0.00211, the
    // force 300 * 0.00375 * 0.5 = 0.5625, and the derivative -300 * (0.25 + 0.00375 * 37.5), about
    // -117.19.
    EXPECT_NEAR(r.energy[0], 0.5 * k * (3 * w / 16) * (3 * w / 16), 1e-9);
    EXPECT_NEAR(r.force[0][2], k * (3 * w / 16) * 0.5, 1e-5);
    EXPECT_NEAR(r.dforce[0][2][2], -k * (0.25 + (3 * w / 16) * 3 / (4 * w)), 1e-3);

    // Beyond the margin nothing at all, friction included when it comes from the current force.
    row = {"outside", Params(0.4f, 0.2f, 0.1f), Config(false, false, false, 0)};
    // The ramp's argument is 0.05 - 0.02 - 0.2 = -0.17, far below -w, so both the penalty and the
    // normal force that scales friction are zero.
    s.query.sdfInfo.distances[0] = 0.2f;
    r = Compute<GradTarget::Positions>(s, row, {0, 1});
    EXPECT_EQ(r.energy[0], 0.0);
    EXPECT_EQ(r.force[0], (Vec3{0, 0, 0}));

    // Previous positions: no coefficients gives zeros; zero displacement gives
    // D = (2 mu lambda / eps)(I - N N^T) with lambda at d' = d.
    row = {"no stage", Params(0, 0, 0), Config(false, true, false, 0)};
    s = MakeContacts(1, row.config, 2);
    r = Sized(1);
    // A stale value, so the zero expected below must have been written and not merely left there.
    r.energy[0] = 5;
    vokra::ComputeCollisionResponseRange<GradTarget::PreviousPositions>({0, 1}, s.query, row.params, row.config, kDt,
                                                                        true, true, true, r);
    EXPECT_EQ(r.energy[0], 0.0);
    EXPECT_EQ(r.force[0], (Vec3{0, 0, 0}));

    row = {"resting", Params(0.4f, 0, 0), Config(false, true, false, 0)};
    s = MakeContacts(1, row.config, 3);
    // No displacement, so r = 0 and the lagged distance equals the current one.
    s.query.previousPositions[0] = s.query.positions[0];
    s.query.sdfInfo.distances[0] = 0.0f;
    s.query.sdfInfo.normals[0] = {0, 0, 1};
    r = Compute<GradTarget::PreviousPositions>(s, row, {0, 1});
    const Model model{row.params, row.config, {0, 0, 1}};
    double phi, d1, d2;
    // Distance 0 gives an argument of 0.03, above the width, so phi is 0.03 with slope 1 and
    // lambda is 300 * 0.03 = 9. With eps = 0.005 the expected tangential entries are 2 * 0.4 * 9 /
    // 0.005 = 1440.
    model.Ramp(0.05 - 0.02, phi, d1, d2);
    const double lambda = k * phi * d1, eps = 0.5 * kDt;
    // I - N N^T for N along z: friction resists in x and y and not along the normal.
    const double expected[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    EXPECT_EQ(r.energy[0], 0.0);
    EXPECT_EQ(r.force[0], (Vec3{0, 0, 0}));
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(r.dforce[0][i][c], 2 * 0.4 * lambda / eps * expected[i][c], 1e-2) << i << c;
}

TEST(CollisionResponse, SampleWeightsScaleWhatIsThere) {
    // The row with friction and both dampings, so the weight is seen to scale the sum of all the
    // stages.
    const Row row = Rows()[8];
    ContactSet s = MakeContacts(4, row.config, 4);
    const vokra::CollisionResponseResult plain = Compute<GradTarget::Positions>(s, row, {0, 4});
    s.query.sampleWeights = {2.0f, 0.5f, 1.0f, 3.0f};
    // Weights are looked up by contact, not by place in the range: contact 1 gets 0.5 and contact
    // 2 gets 1.
    vokra::CollisionResponseResult weighted = Compute<GradTarget::Positions>(s, row, {1, 3});
    for (size_t j = 1; j < 3; ++j) {
        EXPECT_DOUBLE_EQ(weighted.energy[j], plain.energy[j] * s.query.sampleWeights[j]);
        EXPECT_FLOAT_EQ(weighted.force[j][1], plain.force[j][1] * s.query.sampleWeights[j]);
        EXPECT_FLOAT_EQ(weighted.dforce[j][1][2], plain.dforce[j][1][2] * s.query.sampleWeights[j]);
    }
    // No output asked for: the non-empty outputs are still scaled.
    vokra::CollisionResponseResult held = plain;
    // Starts from the unweighted results, so contact 3 ends at three times its earlier energy
    // although nothing is assembled.
    vokra::ComputeCollisionResponseRange<GradTarget::Positions>({0, 4}, s.query, row.params, row.config, kDt, false,
                                                                false, false, held);
    EXPECT_DOUBLE_EQ(held.energy[3], plain.energy[3] * 3.0);
}

TEST(CollisionResponse, BrokenPreconditionsAssertWithoutWriting) {
    const Row row = Rows()[8];
    const ContactSet s = MakeContacts(4, row.config, 5);
    // spoil breaks one precondition in copies of the query and the outputs, and expression is the
    // text of the assertion expected to fire.
    struct Case {
        const char* name;
        std::function<void(vokra::ContactDetectionResult&, vokra::CollisionResponseResult&)> spoil;
        std::string expression;
    };
    // The expressions are compared as text, so rewording a condition in the code under test means
    // changing it here too.
    const std::vector<Case> cases = {
        {"energy size", [](auto&, auto& out) { out.energy.resize(3); },
         "!assemEnergy || (outResponse.energy.size() == isize(contactQuery.sampleIndices))"},
        {"force size", [](auto&, auto& out) { out.force.resize(5); },
         "!assemForce || (outResponse.force.size() == isize(contactQuery.sampleIndices))"},
        {"dforce size", [](auto&, auto& out) { out.dforce.resize(1); },
         "!assemDForce || (outResponse.dforce.size() == isize(contactQuery.sampleIndices))"},
        {"weights shorter than the range", [](auto& q, auto&) { q.sampleWeights = {1.0f, 1.0f}; },
         "contactQuery.sampleWeights.empty() || range.end <= isize(contactQuery.sampleWeights)"},
        {"distances shorter than the range", [](auto& q, auto&) { q.sdfInfo.distances.resize(2); },
         "range.end <= isize(contactQuery.sdfInfo.distances) && range.end <= isize(contactQuery.sdfInfo.normals)"},
        {"previous positions missing", [](auto& q, auto&) { q.previousPositions.clear(); },
         "range.end <= isize(contactQuery.positions) && range.end <= isize(contactQuery.previousPositions)"},
    };
    for (const Case& c : cases) {
        vokra::ContactDetectionResult query = s.query;
        vokra::CollisionResponseResult out = Sized(4);
        c.spoil(query, out);
        const size_t sizes[3] = {out.energy.size(), out.force.size(), out.dforce.size()};
        // Alive only for this case, so exactly one record means that the call stopped at its first
        // failed precondition.
        vokra::test::AssertionRecorder recorder;
        vokra::ComputeCollisionResponseRange<GradTarget::Positions>({0, 4}, query, row.params, row.config, kDt, true,
                                                                    true, true, out);
        ASSERT_EQ(recorder.Records().size(), 1u) << c.name;
        EXPECT_EQ(recorder.Records()[0].expression, c.expression) << c.name;
        EXPECT_EQ(out.energy.size(), sizes[0]) << c.name;
        // Energies are still at their starting zero, so the call returned before it assembled a
        // single contact.
        for (size_t j = 0; j < out.energy.size(); ++j) EXPECT_EQ(out.energy[j], 0.0) << c.name;
        (void)sizes;
    }
    // One below and one above the batch sizes 1 to 8. The batch function is called directly to
    // give it such a size, and with only 4 contacts in the query it must refuse 9 before reading
    // any lane.
    for (int size : {0, 9}) {
        vokra::test::AssertionRecorder recorder;
        vokra::CollisionResponseResult out = Sized(4);
        vokra::details::ComputeCollisionResponseBatch<GradTarget::Positions>(0, size, s.query, row.params, row.config,
                                                                             kDt, true, true, true, out);
        ASSERT_EQ(recorder.Records().size(), 1u);
        EXPECT_EQ(recorder.Records()[0].expression, "false");
        EXPECT_EQ(recorder.Records()[0].message, "Unsupported batch size (" + std::to_string(size) + ").");
    }
}

}  // namespace
