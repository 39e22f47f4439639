/*
 * Checks how model records, which own their arrays, relate to views that borrow from them. The
 * tests build a ModelData, take a ModelDataView of it and compare data pointers to show that
 * nothing was copied, then construct a new ModelData from the view and check its contents and its
 * allocators. A view points into its model, so each test declares the model first and lets it
 * outlive the view. The other tests pin default values, alignment and what a move leaves behind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/counting_allocator.h"
#include "model/model_fixtures.h"
#include "vokra_core/model/model_data.h"
#include "vokra_core/model/model_data_view.h"

namespace vokra::test {
namespace {

BlendingData Blend(const char* name, std::initializer_list<int32_t> indices, std::initializer_list<float> weights) {
    BlendingData blend;
    blend.sourceShape = name;
    blend.indices = Array(indices);
    blend.weights = Array(weights);
    return blend;
}

// Every optional part engaged, each array with distinct contents.
ModelData FullModel() {
    // The parts agree with each other: the tetrahedron has 4 nodes and 12 coordinates, so skinning
    // at one weight per node takes 4 indices and 4 weights, and the indices used below stay within
    // 0 to 3.
    ModelData model = ModelWithMesh(Tetrahedron());
    model.mesh->skinning = Skinning(1, {0, 1, 2, 3}, {1, 1, 1, 1});
    model.visualMesh = Square();
    model.blending.emplace();
    model.blending->push_back(Blend("smile", {0, 1}, {0.5f, 0.5f}));
    model.blending->push_back(Blend("frown", {1, 2}, {0.25f, 0.75f}));
    model.blending->push_back(Blend("blink", {2, 3}, {1.0f, 0.0f}));
    model.constrainedNodes = Array<int32_t>({0, 2});
    model.elementFrameAxes = Array<float>({0, 0, 1});
    model.box = Box{};
    model.plane = Plane{};
    model.sphere = Sphere{};
    model.sdf.emplace();
    // Dims of 2 x 2 x 2 call for 8 values. Scale and translation are set but rotation is not, so a
    // test can see each optional keep its own state.
    model.sdf->dims = {2, 2, 2};
    model.sdf->values = Array<float>({-1, 1, 2, 3, 4, 5, 6, 7});
    model.sdf->scale = NdArray<float, 3>{2, 2, 2};
    model.sdf->translation = NdArray<float, 3>{1, 2, 3};
    model.material.emplace();
    model.material->type = SoftMaterialType::Arap;
    model.material->arapStiffness = Array<float>({1000});
    model.experimentalDataDetected = true;
    return model;
}

TEST(ModelRecords, Defaults) {
    const ModelData model;
    EXPECT_FALSE(model.mesh || model.visualMesh || model.blending || model.constrainedNodes ||
                 model.elementFrameAxes || model.box || model.plane || model.sphere || model.sdf || model.material);
    EXPECT_FALSE(model.experimentalDataDetected);

    const MeshData mesh;
    EXPECT_EQ(mesh.nodesPerElement, 0);
    EXPECT_TRUE(mesh.coordinates.empty() && mesh.connectivity.empty());
    EXPECT_FALSE(mesh.skinning);
    EXPECT_EQ(mesh.coordinates.GetAllocator(), GetDefaultAllocator());

    EXPECT_EQ(SkinningData().weightsPerNode, 0);
    EXPECT_TRUE(BlendingData{}.sourceShape.empty());

    const Box box;
    EXPECT_EQ(box.center, (NdArray<float, 3>{0, 0, 0}));
    EXPECT_EQ(box.halfExtents, (NdArray<float, 3>{1, 1, 1}));
    EXPECT_EQ(box.rotation, (Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(Plane{}.normal, (NdArray<float, 3>{0, 1, 0}));
    EXPECT_EQ(Plane{}.distance, 0.0f);
    EXPECT_EQ(Sphere{}.radius, 0.0f);
    EXPECT_EQ(Sphere{}.center, (NdArray<float, 3>{0, 0, 0}));

    const GridSdfData sdf;
    EXPECT_EQ(sdf.dims, (NdArray<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(sdf.bounds.min, (NdArray<float, 3>{0, 0, 0}));
    EXPECT_EQ(sdf.bounds.max, (NdArray<float, 3>{0, 0, 0}));
    EXPECT_FALSE(sdf.scale || sdf.rotation || sdf.translation);

    const PerElementSoftMaterialData material;
    EXPECT_EQ(material.type, SoftMaterialType::NeoHookean);
    EXPECT_EQ(material.psdStrategy, MaterialPsdStrategy::MaterialDefault);
    EXPECT_TRUE(material.youngsModulus.empty() && material.shapeTargetTensor.empty());
}

TEST(ModelRecords, ShapesAreAlignedForVectorLoads) {
    EXPECT_EQ(alignof(Box), 16u);
    EXPECT_EQ(alignof(Aabb), 16u);
    // The alignment of Aabb only places its start. max lies further in, so its offset must be a
    // multiple of 16 too, or an aligned 16-byte load of it could fault.
    EXPECT_EQ(offsetof(Aabb, max) % 16, 0u);
}

TEST(ModelDataView, DefaultModelGivesEmptyView) {
    const ModelData model;
    const ModelDataView view(model);
    EXPECT_FALSE(view.mesh || view.visualMesh || view.blending || view.constrainedNodes || view.elementFrameAxes ||
                 view.box || view.plane || view.sphere || view.sdf || view.material);
    EXPECT_FALSE(view.experimentalDataDetected);
}

TEST(ModelDataView, BorrowsTheRecordsArrays) {
    const ModelData model = FullModel();
    const ModelDataView view(model);

    // ASSERT rather than EXPECT, since the lines below dereference these optionals and must not
    // run when one is empty.
    ASSERT_TRUE(view.mesh && view.mesh->skinning);
    EXPECT_EQ(view.mesh->nodesPerElement, 4);
    // Equal pointers show that the view borrows: a copy would hold the same numbers at another
    // address.
    EXPECT_EQ(view.mesh->coordinates.data, model.mesh->coordinates.data());
    EXPECT_EQ(view.mesh->coordinates.size, 12u);
    EXPECT_EQ(view.mesh->connectivity.size, 4u);
    EXPECT_EQ(view.mesh->skinning->weights.data, model.mesh->skinning->weights.data());
    EXPECT_EQ(view.mesh->skinning->weightsPerNode, 1);
    ASSERT_TRUE(view.visualMesh);
    EXPECT_EQ(view.visualMesh->connectivity.data, model.visualMesh->connectivity.data());

    ASSERT_TRUE(view.blending);
    ASSERT_EQ(view.blending->size(), 3u);
    const char* names[] = {"smile", "frown", "blink"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*view.blending)[i].sourceShape, names[i]);
        // The text comparison above would also pass for a copied name. The shared data pointer
        // shows that the view refers to the record's own characters.
        EXPECT_EQ((*view.blending)[i].sourceShape.data(), (*model.blending)[i].sourceShape.data());
        EXPECT_EQ((*view.blending)[i].weights.data, (*model.blending)[i].weights.data());
    }
    // The view needs a list of its own for the entries, and this capacity shows that it has no
    // spare room. Growing by doubling would go 1, 2, 4 and leave one slot unused.
    EXPECT_EQ(view.blending->capacity(), 3u);

    EXPECT_EQ(view.constrainedNodes->data, model.constrainedNodes->data());
    EXPECT_EQ(view.elementFrameAxes->size, 3u);
    EXPECT_TRUE(view.box && view.plane && view.sphere);
    ASSERT_TRUE(view.sdf);
    EXPECT_EQ(view.sdf->dims, model.sdf->dims);
    EXPECT_EQ(view.sdf->values.data, model.sdf->values.data());
    EXPECT_EQ(view.sdf->scale, model.sdf->scale);
    EXPECT_FALSE(view.sdf->rotation);
    EXPECT_EQ(view.sdf->translation, model.sdf->translation);
    ASSERT_TRUE(view.material);
    EXPECT_EQ(view.material->type, SoftMaterialType::Arap);
    EXPECT_EQ(view.material->arapStiffness.data, model.material->arapStiffness.data());
    EXPECT_TRUE(view.material->youngsModulus.empty());
    EXPECT_TRUE(view.experimentalDataDetected);
}

// An optional that is engaged but empty differs from an absent one. The view and the owning copy
// must both keep the difference, at the top level and for the skinning nested in the mesh.
TEST(ModelDataView, EngagedEmptyPartsStayEngaged) {
    ModelData model;
    model.blending.emplace();
    model.constrainedNodes.emplace();
    model.mesh.emplace();
    model.mesh->skinning.emplace();
    const ModelDataView view(model);
    ASSERT_TRUE(view.blending && view.constrainedNodes && view.mesh && view.mesh->skinning);
    EXPECT_TRUE(view.blending->empty());
    EXPECT_EQ(view.blending->capacity(), 0u);  // no storage for an empty list
    EXPECT_TRUE(view.constrainedNodes->empty());

    const ModelData copy(view);
    ASSERT_TRUE(copy.blending && copy.constrainedNodes && copy.mesh && copy.mesh->skinning);
    EXPECT_TRUE(copy.blending->empty() && copy.constrainedNodes->empty());
    EXPECT_FALSE(copy.elementFrameAxes || copy.sdf);
}

// Assignment keeps an array's allocator, so an array on another one is built in place.
template <typename T, typename... Args>
void Rebuild(T& object, Args&&... args) {
    // The arguments must not refer into object, since its contents are already destroyed when the
    // new object is built from them.
    std::destroy_at(&object);
    std::construct_at(&object, std::forward<Args>(args)...);
}

TEST(ModelDataView, OwningCopyUsesTheDefaultAllocator) {
    // Declared before model so that it is destroyed after it: the arrays below give their memory
    // back to the arena when model goes away.
    CountingAllocator arena;
    ModelData model;
    model.mesh.emplace();
    Rebuild(model.mesh->coordinates, std::initializer_list<float>{1, 2, 3}, &arena);
    model.constrainedNodes.emplace(std::initializer_list<int32_t>{4, 5}, &arena);
    model.blending.emplace();
    BlendingData& blend = model.blending->emplace_back();
    // The name must exceed the string's small storage, otherwise its characters would lie inside
    // the object and need nothing from the arena.
    Rebuild(blend.sourceShape, "shape-with-a-name-longer-than-small-storage", StlAllocator<char>(&arena));
    Rebuild(blend.weights, std::initializer_list<float>{0.5f, 0.5f}, &arena);
    // Confirms the starting point. Had the array ended up on the default allocator, the check on
    // the copy would pass without proving anything.
    ASSERT_EQ(model.mesh->coordinates.GetAllocator(), &arena);

    // Braces keep this a variable. With parentheses the line would declare a function named copy
    // that takes a ModelDataView called model.
    const ModelData copy{ModelDataView(model)};
    EXPECT_EQ(copy.mesh->coordinates.GetAllocator(), GetDefaultAllocator());
    EXPECT_EQ(copy.mesh->coordinates.capacity(), 3u);
    EXPECT_EQ(copy.constrainedNodes->GetAllocator(), GetDefaultAllocator());
    EXPECT_EQ((*copy.blending)[0].sourceShape.get_allocator().GetAllocator(), GetDefaultAllocator());
    EXPECT_EQ((*copy.blending)[0].sourceShape, blend.sourceShape);
    EXPECT_EQ((*copy.blending)[0].weights.GetAllocator(), GetDefaultAllocator());

    // A plain copy keeps the source arrays' allocators.
    const ModelData plain = model;
    EXPECT_EQ(plain.mesh->coordinates.GetAllocator(), &arena);
    EXPECT_EQ(plain.mesh->coordinates.capacity(), 3u);
    EXPECT_EQ((*plain.blending)[0].sourceShape.get_allocator().GetAllocator(), &arena);
}

TEST(ModelDataView, OwningCopyHoldsWhatTheViewShows) {
    const ModelData model = FullModel();
    const ModelData copy{ModelDataView(model)};
    ASSERT_TRUE(copy.mesh && copy.mesh->skinning && copy.visualMesh && copy.blending && copy.sdf && copy.material);
    EXPECT_NE(copy.mesh->coordinates.data(), model.mesh->coordinates.data());
    // With both end iterators given, std::equal also compares the lengths, so a shortened copy
    // cannot pass.
    EXPECT_TRUE(std::equal(copy.mesh->coordinates.begin(), copy.mesh->coordinates.end(),
                           model.mesh->coordinates.begin(), model.mesh->coordinates.end()));
    EXPECT_TRUE(std::equal(copy.mesh->skinning->indices.begin(), copy.mesh->skinning->indices.end(),
                           model.mesh->skinning->indices.begin(), model.mesh->skinning->indices.end()));
    EXPECT_EQ(copy.visualMesh->connectivity.size(), 6u);
    ASSERT_EQ(copy.blending->size(), 3u);
    EXPECT_EQ((*copy.blending)[1].sourceShape, "frown");
    // The weights of frown are 0.25 and 0.75, so this value appears only if the order of entries
    // and of weights survived.
    EXPECT_EQ((*copy.blending)[1].weights[1], 0.75f);
    EXPECT_EQ(copy.sdf->values.size(), 8u);
    EXPECT_EQ(copy.sdf->values[0], -1.0f);
    EXPECT_EQ(copy.sdf->scale, model.sdf->scale);
    EXPECT_EQ(copy.material->arapStiffness[0], 1000.0f);
    EXPECT_TRUE(copy.box && copy.plane && copy.sphere);
    EXPECT_TRUE(copy.experimentalDataDetected);
}

TEST(ModelData, MoveAssignmentTakesTheArraysAndKeepsSourcePartsEngaged) {
    ModelData source = FullModel();
    const float* coordinates = source.mesh->coordinates.data();
    ModelData target;
    target.sphere = Sphere{};
    target.box.reset();
    target = std::move(source);
    ASSERT_TRUE(target.mesh);
    EXPECT_EQ(target.mesh->coordinates.data(), coordinates);
    EXPECT_TRUE(target.experimentalDataDetected);
    // Moving from a std::optional moves the value inside but leaves the optional engaged, so the
    // source still has a mesh, now with an empty coordinate array.
    ASSERT_TRUE(source.mesh);  // NOLINT: the moved-from state is what is checked
    EXPECT_TRUE(source.mesh->coordinates.empty());

    // A part only the target held is removed.
    ModelData withSphere;
    withSphere.sphere = Sphere{};
    // Assigning an empty std::optional clears the target's value, so the assignment replaces the
    // whole model and does not merge the two.
    withSphere = ModelData{};
    EXPECT_FALSE(withSphere.sphere);
}

}  // namespace
}  // namespace vokra::test
