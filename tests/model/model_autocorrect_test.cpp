/*
 * Runs AutoCorrect on small models that each need one or a few repairs and compares the result
 * with values worked out by hand. A table case changes a fresh tetrahedron model, the test body
 * corrects it, and a second function checks what was repaired or left alone. One table covers
 * repairs that succeed and another covers failures, where the order of the steps shows in which
 * parts were still repaired. Separate tests cover the sorting helper and an error that is already
 * set on entry.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "model/model_fixtures.h"
#include "vokra_core/model/model_utils.h"

namespace vokra::test {
namespace {

using model::AutoCorrect;
using Vec3 = NdArray<float, 3>;

// Copying into a std::vector lets a whole array be compared with a braced list of expected values
// and printed on a mismatch.
std::vector<float> Values(const DynamicArray<float>& array) { return {array.begin(), array.end()}; }
std::vector<int32_t> Values(const DynamicArray<int32_t>& array) { return {array.begin(), array.end()}; }

ModelData SphereModel() {
    ModelData model;
    model.sphere = Sphere{{0, 0, 0}, 1};
    return model;
}

// The cases cover an empty array, duplicates that are apart and duplicates that are adjacent, a
// negative value and a fully reversed order. Duplicates that are apart, as in {5, 2, 5, 0}, only
// become neighbours once the values are sorted.
TEST(SortAndRemoveDuplicates, Cases) {
    struct Case {
        std::vector<int32_t> in;
        std::vector<int32_t> out;
    };
    const Case cases[] = {
        {{}, {}},
        {{5, 2, 5, 0}, {0, 2, 5}},
        {{1, 1, 1}, {1}},
        {{-3, 0, 0, 7}, {-3, 0, 7}},
        {{9, 8, 7, 6}, {6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        DynamicArray<int32_t> values;
        for (int32_t v : c.in) values.push_back(v);
        // Works in place, so the array must also shrink: {1, 1, 1} ends with one element.
        SortAndRemoveDuplicates(values);
        EXPECT_EQ(Values(values), c.out);
    }
}

TEST(ModelAutoCorrect, Repairs) {
    // change spoils the model and check looks at it after the correction; name goes into the
    // failure trace.
    struct Case {
        const char* name;
        std::function<void(ModelData&)> change;
        std::function<void(const ModelData&)> check;
    };
    // The starting tetrahedron has four nodes, so skinning with two weights per node takes eight
    // entries. In the tolerance case the first node sums to 1.0000005, close enough to one that
    // its weights must come back bit for bit.
    const Case cases[] = {
        {"visual mesh without connectivity is removed",
         [](ModelData& m) {
             m.visualMesh = Square();
             // The nodes stay in place; losing the connectivity alone is enough for the visual
             // mesh to be removed.
             m.visualMesh->connectivity.clear();
             m.visualMesh->skinning = Skinning(0, {}, {});  // would fail, but the mesh goes first
         },
         [](const ModelData& m) { EXPECT_FALSE(m.visualMesh); }},
        {"empty parts are removed",
         [](ModelData& m) {
             // Each part is present but holds nothing, which is different from an absent optional;
             // the correction must turn the first state into the second.
             m.blending.emplace();
             m.constrainedNodes.emplace();
             m.elementFrameAxes.emplace();
         },
         [](const ModelData& m) { EXPECT_FALSE(m.blending || m.constrainedNodes || m.elementFrameAxes); }},
        {"constrained nodes sorted without duplicates",
         [](ModelData& m) { m.constrainedNodes = Array<int32_t>({5, 2, 5, 0}); },
         [](const ModelData& m) { EXPECT_EQ(Values(*m.constrainedNodes), (std::vector<int32_t>{0, 2, 5})); }},
        {"skinning weights normalised per node",
         [](ModelData& m) { m.mesh->skinning = Skinning(2, {0, 1, 0, 1, 0, 1, 0, 1}, {2, 2, 1, 0, 0.25f, 0.25f, 0.5f, 0.5f}); },
         [](const ModelData& m) {
             // Each pair is divided by its own sum: {2, 2} by 4, {0.25, 0.25} by 0.5, while {1, 0}
             // and {0.5, 0.5} already sum to one.
             EXPECT_EQ(Values(m.mesh->skinning->weights),
                       (std::vector<float>{0.5f, 0.5f, 1, 0, 0.5f, 0.5f, 0.5f, 0.5f}));
         }},
        {"a sum within 1e-6 of one is left alone",
         [](ModelData& m) { m.mesh->skinning = Skinning(2, {0, 1, 0, 1, 0, 1, 0, 1}, {0.5f, 0.5000005f, 1, 0, 1, 0, 1, 0}); },
         [](const ModelData& m) { EXPECT_EQ(m.mesh->skinning->weights[1], 0.5000005f); }},
        {"visual skinning normalised",
         [](ModelData& m) {
             m.visualMesh = Square();
             // With one weight per node the sum is the weight itself, so any non-zero weight
             // becomes 1.
             m.visualMesh->skinning = Skinning(1, {0, 1, 2, 3}, {4, 1, 1, 0.5f});
         },
         [](const ModelData& m) {
             EXPECT_EQ(Values(m.visualMesh->skinning->weights), (std::vector<float>{1, 1, 1, 1}));
         }},
        {"frame axes normalised",
         [](ModelData& m) { m.elementFrameAxes = Array<float>({0, 0, 2, 0, 3, 4, 0, 0, 0}); },
         [](const ModelData& m) {
             // The second axis (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). The third has
             // length zero and must stay zero instead of turning into NaN, and it raises no error.
             EXPECT_EQ(Values(*m.elementFrameAxes), (std::vector<float>{0, 0, 1, 0, 0.6f, 0.8f, 0, 0, 0}));
         }},
        {"box rotation (0, 0, 0, -2) becomes the identity",
         [](ModelData& m) {
             m.box = Box{};
             // Dividing by the length 2 gives w = -1, which is the same rotation as w = 1; the
             // result is expected with the positive sign.
             m.box->rotation = {0, 0, 0, -2};
         },
         [](const ModelData& m) { EXPECT_EQ(m.box->rotation, Quaternion::Identity()); }},
        {"box rotation normalised",
         [](ModelData& m) {
             m.box = Box{};
             m.box->rotation = {0, 3, 0, 4};
         },
         [](const ModelData& m) { EXPECT_EQ(m.box->rotation, (Quaternion{0, 0.6f, 0, 0.8f})); }},
        {"plane normal normalised, distance kept",
         [](ModelData& m) { m.plane = Plane{{0, 0, -5}, 3}; },
         [](const ModelData& m) {
             // Only the direction is rescaled. The distance is read as measured along the unit
             // normal, so it stays 3 and is not divided by 5.
             EXPECT_EQ(m.plane->normal, (Vec3{0, 0, -1}));
             EXPECT_EQ(m.plane->distance, 3.0f);
         }},
        {"zero plane normal stays zero",
         [](ModelData& m) { m.plane = Plane{{0, 0, 0}, 0}; },
         [](const ModelData& m) { EXPECT_EQ(m.plane->normal, (Vec3{0, 0, 0})); }},
        {"identity SDF transform removed",
         [](ModelData& m) {
             // The identity test looks at the values as given, before any normalising. That is why
             // (0, 0, 0, -1) is removed in a later case, while (0, 0, 0, -3) is normalised to the
             // identity and kept.
             m.sdf.emplace();
             m.sdf->scale = Vec3{1, 1, 1};
             m.sdf->rotation = Quaternion{0, 0, 0, 1};
             m.sdf->translation = Vec3{0, 0, 0};
         },
         [](const ModelData& m) { EXPECT_FALSE(m.sdf->scale || m.sdf->rotation || m.sdf->translation); }},
        {"SDF rotation (0, 0, 0, -1) removed, -0 counting as 0",
         [](ModelData& m) { m.sdf.emplace().rotation = Quaternion{-0.0f, 0, -0.0f, -1}; },
         [](const ModelData& m) { EXPECT_FALSE(m.sdf->rotation); }},
        {"SDF transform near the identity kept",
         [](ModelData& m) {
             m.sdf.emplace();
             // This is the next float above 1, so the comparison with the identity has to be
             // exact; any tolerance would drop the scale.
             m.sdf->scale = Vec3{1, 1, 1.0000001f};
             m.sdf->translation = Vec3{0, 1e-30f, 0};
         },
         [](const ModelData& m) {
             EXPECT_EQ(m.sdf->scale, (Vec3{1, 1, 1.0000001f}));
             EXPECT_EQ(m.sdf->translation, (Vec3{0, 1e-30f, 0}));
         }},
        {"SDF rotation normalised to the identity is kept, with w = +1",
         [](ModelData& m) { m.sdf.emplace().rotation = Quaternion{0, 0, 0, -3}; },
         [](const ModelData& m) { EXPECT_EQ(m.sdf->rotation, Quaternion::Identity()); }},
        {"SDF rotation of another axis normalised",
         [](ModelData& m) { m.sdf.emplace().rotation = Quaternion{2, 0, 0, 0}; },
         [](const ModelData& m) { EXPECT_EQ(m.sdf->rotation, (Quaternion{1, 0, 0, 0})); }},
    };
    for (const Case& c : cases) {
        // The check functions hold assertions of their own, and the trace adds the case name to
        // their failures.
        SCOPED_TRACE(c.name);
        ModelData model = ModelWithMesh(Tetrahedron());
        c.change(model);
        Error error;
        AutoCorrect(model, error);
        EXPECT_TRUE(error.IsOK()) << MessageOf(error);
        c.check(model);
    }
}

// The error keeps one message, yet a failure does not end the correction: some later steps still
// run and others are skipped. The check functions pin down which, so moving a step changes these
// results.
TEST(ModelAutoCorrect, Failures) {
    struct Case {
        const char* name;
        std::function<void(ModelData&)> change;
        const char* message;
        std::function<void(const ModelData&)> check;  // what was still repaired, or left alone
    };
    const Case cases[] = {
        {"no weights per node", [](ModelData& m) { m.mesh->skinning = Skinning(0, {}, {}); },
         "Skinning data must provide at least one weight and one index per node", [](const ModelData&) {}},
        {"weights and indices differ",
         [](ModelData& m) { m.mesh->skinning = Skinning(1, {0, 1}, {1}); },
         "Skinning requires the same number of weights and indices", [](const ModelData&) {}},
        {"not a multiple of weights per node",
         [](ModelData& m) { m.mesh->skinning = Skinning(2, {0, 1, 2}, {1, 1, 1}); },
         "Skinning weights and indices must be an even multiple of weightsPerNode.", [](const ModelData&) {}},
        {"zero-sum node; the nodes after it are still normalised",
         [](ModelData& m) { m.mesh->skinning = Skinning(2, {0, 1, 0, 1, 0, 1}, {2, 2, 0, 0, 3, 1}); },
         "Skinning weights for each node must be non-zero.",
         [](const ModelData& m) {
             // The second node sums to zero, which sets the error and leaves its weights as they
             // are. The loop goes on, so the third node's {3, 1} is still divided by 4.
             EXPECT_EQ(Values(m.mesh->skinning->weights), (std::vector<float>{0.5f, 0.5f, 0, 0, 0.75f, 0.25f}));
         }},
        {"later steps still run after a skinning failure",
         [](ModelData& m) {
             // The skinning fails first, and the node list and plane that follow are repaired all
             // the same. The unit scale would be removed in a model without a failure, so finding
             // it shows that the SDF step did not run.
             m.mesh->skinning = Skinning(0, {}, {});
             m.constrainedNodes = Array<int32_t>({3, 1});
             m.plane = Plane{{2, 0, 0}, 0};
             m.sdf.emplace().scale = Vec3{1, 1, 1};
         },
         "Skinning data must provide at least one weight and one index per node",
         [](const ModelData& m) {
             EXPECT_EQ(Values(*m.constrainedNodes), (std::vector<int32_t>{1, 3}));
             EXPECT_EQ(m.plane->normal, (Vec3{1, 0, 0}));
             EXPECT_TRUE(m.sdf->scale);  // the SDF step is skipped after a failure
         }},
        {"visual skinning skipped after a failure",
         [](ModelData& m) {
             // The simulation mesh's skinning is handled before the visual one. The weights of 2
             // would become 1 if the visual step ran, so their staying at 2 shows the skip.
             m.mesh->skinning = Skinning(0, {}, {});
             m.visualMesh = Square();
             m.visualMesh->skinning = Skinning(1, {0, 1, 2, 3}, {2, 2, 2, 2});
         },
         "Skinning data must provide at least one weight and one index per node",
         [](const ModelData& m) { EXPECT_EQ(m.visualMesh->skinning->weights[0], 2.0f); }},
        {"frame axes not a multiple of 3; not normalised",
         [](ModelData& m) {
             // Four floats are one axis and a remainder, so the whole array is refused and even
             // its complete first axis keeps length 2. The box rotation is set to show that the
             // steps behind this one still run.
             m.elementFrameAxes = Array<float>({0, 0, 2, 0});
             m.box = Box{};
             m.box->rotation = {0, 0, 0, 2};
         },
         "Element frame axes array size must be a multiple of 3",
         [](const ModelData& m) {
             EXPECT_EQ(Values(*m.elementFrameAxes), (std::vector<float>{0, 0, 2, 0}));
             EXPECT_EQ(m.box->rotation, Quaternion::Identity());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelData model = ModelWithMesh(Tetrahedron());
        c.change(model);
        Error error;
        AutoCorrect(model, error);
        EXPECT_STREQ(MessageOf(error), c.message);
        c.check(model);
    }
}

// An error set before the call differs from one raised during it: no step runs at all. The empty
// node list would otherwise be removed, so its presence shows that the model was not touched.
TEST(ModelAutoCorrect, FailureHeldBeforeChangesNothing) {
    ModelData model = SphereModel();
    model.constrainedNodes.emplace();
    Error error;
    // The later comparison with "earlier" also shows that the call does not replace a message it
    // was handed.
    error.SetFirstError("earlier", "file", 1);
    AutoCorrect(model, error);
    EXPECT_STREQ(MessageOf(error), "earlier");
    EXPECT_TRUE(model.constrainedNodes);
}

}  // namespace
}  // namespace vokra::test
