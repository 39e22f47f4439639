/*
 * Checks the HDF5 form of a model from both ends: text listings of a saved file pin its layout,
 * and loaded models are compared with what was saved or with what a fixture is known to hold. Many
 * tests go through Save and Load of the test class, which turn a library error into a test failure
 * unless its message is the expected one. Tests of failed saves, of loading from bytes and of the
 * checked load call the library directly with their own Error. Whole models are compared through
 * their JSON text. Files written by a test go into a temporary directory made for that test alone,
 * while fixtures are read where they are or copied there first.
 */
#include "vokra_core/model/model_utils_hdf5.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hdf5/h5_tools.h"
#include "model/model_fixtures.h"
#include "support/log_capture.h"
#include "vazoreva/serialization.h"
#include "vokra_core/hdf5/group_rw_h5.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/file_utils.h"

namespace {

namespace fs = std::filesystem;
using vokra::Error;
using vokra::ModelData;
using vokra::ModelDataView;
using vokra::test::Array;
using vokra::test::Block;
using vokra::test::Describe;
using vokra::test::Fixture;
using vokra::test::LogCapture;
using vokra::test::LogRecord;
using vokra::test::Mesh;
using vokra::test::MessageOrOk;

// Every field but experimentalDataDetected, which the JSON form leaves out.
std::string Json(const ModelData& model) {
    // Tests take two models as equal when these strings are equal, so a test that cares about
    // experimentalDataDetected has to check it separately.
    return VAzoreva::detail::SaveToJsonString(&model, ModelData::GetTypeInfo(), true);
}

// Both lists are flat and end up two to a row in the file: four indices become a 2x2 dataset, two
// become 1x2. Nothing here checks that the lists are of equal length.
vokra::BlendingData Blend(const char* name, std::initializer_list<int32_t> indices, std::initializer_list<float> weights) {
    vokra::BlendingData blend;
    blend.sourceShape = name;
    blend.indices = Array(indices);
    blend.weights = Array(weights);
    return blend;
}

// A little of everything the layout holds; not a valid model, which the unchecked functions do
// not need.
ModelData FullModel() {
    ModelData model;
    // The first argument is the number of nodes per element. Twelve coordinates make four nodes of
    // three, and the four indices make one element, hence the 4x3 and 1x4 datasets in the layout
    // test.
    model.mesh = Mesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 3});
    model.mesh->skinning.emplace();
    // The arrays must hold nodes times weightsPerNode entries: four nodes with one weight give
    // four here, three nodes with two weights give six for the visual mesh below.
    model.mesh->skinning->weightsPerNode = 1;
    model.mesh->skinning->indices = Array<int32_t>({0, 0, 0, 0});
    model.mesh->skinning->weights = Array<float>({1, 1, 1, 1});
    model.visualMesh = Mesh(3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    model.visualMesh->skinning.emplace();
    model.visualMesh->skinning->weightsPerNode = 2;
    model.visualMesh->skinning->indices = Array<int32_t>({0, 1, 1, 2, 2, 3});
    model.visualMesh->skinning->weights = Array<float>({0.5f, 0.5f, 0.25f, 0.75f, 1, 0});
    // Saved, and so loaded, in this order, which is not the order of the names.
    model.blending = Array({Blend("smile", {0, 1, 2, 3}, {0.5f, 0.5f, 1, 0}), Blend("frown", {1, 1}, {1, 0})});
    model.constrainedNodes = Array<int32_t>({0, 3});
    // Three floats to a row, so these six are stored as 2x3.
    model.elementFrameAxes = Array<float>({1, 0, 0, 0, 1, 0});
    vokra::GridSdfData& sdf = model.sdf.emplace();
    sdf.dims = {2, 3, 4};
    // 2 x 3 x 4 is 24 values, running from -12 to 11. They are all different, so a grid written in
    // another order would show in the listing.
    for (int i = 0; i < 24; ++i) sdf.values.push_back(static_cast<float>(i) - 12);
    sdf.bounds = vokra::Aabb({-1, -2, -3}, {1, 2, 3});
    // Differs from bounds in every number, so a mix-up of the grid_min/grid_max and
    // collider_min/collider_max attributes cannot go unnoticed.
    sdf.negativeValueBounds = vokra::Aabb({-0.5f, -1, -1.5f}, {0.5f, 1, 1.5f});
    sdf.scale = vokra::NdArray<float, 3>{1, 2, 3};
    // A unit quaternion, since 0.36 + 0.64 is 1. The four numbers are stored in the order given
    // here.
    sdf.rotation = vokra::Quaternion{0, 0, 0.6f, 0.8f};
    sdf.translation = vokra::NdArray<float, 3>{4, 5, 6};
    vokra::PerElementSoftMaterialData& material = model.material.emplace();
    // The enum value is saved as its name, which has 24 characters; the layout test relies on that
    // length for the size of the string type.
    material.type = vokra::SoftMaterialType::ActiveShapeTargetingArap;
    material.psdStrategy = vokra::MaterialPsdStrategy::Projection;
    material.youngsModulus = Array<float>({1e6f});
    material.poissonRatio = Array<float>({0.25f});
    material.arapStiffness = Array<float>({5});
    // Six numbers make one row of the tensor; a dataset with another number of columns is refused
    // on loading, as the MaterialAttributes cases show.
    material.shapeTargetTensor = Array<float>({1, 2, 3, 4, 5, 6});
    model.box = vokra::Box{{1, 2, 3}, {0.5f, 0.5f, 2}, vokra::Quaternion{0, 0.6f, 0, 0.8f}};
    model.sphere = vokra::Sphere{{0, 0, 1}, 2.5f};
    model.plane = vokra::Plane{{0, 0, 1}, -1};
    return model;
}

// Gives each test an own directory and a checked save and load. gtest makes a new object for every
// test, so files of one test are not seen by the next.
class ModelHdf5Test : public ::testing::Test {
protected:
    void SetUp() override {
        Error error;
        // FailedSavesLeaveTheOldFileOrNone counts the entries of this directory, so nothing but
        // the test's own files may be put here. The ASSERT below makes gtest skip the test body
        // when the directory could not be made.
        _dir = vokra::CreateTempDirectory("model_hdf5_test", error);
        ASSERT_TRUE(error.IsOK());
    }
    fs::path Path(const std::string& name) const { return _dir.GetPath() / name; }

    // Returns the path even when saving failed. The check is an EXPECT because the fatal ASSERT
    // macros need a function that returns void.
    fs::path Save(const ModelData& model, const std::string& name) {
        const fs::path path = Path(name);
        Error error;
        vokra::model::SaveToFileH5(ModelDataView(model), path.string(), error);
        EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
        return path;
    }

    // Hands back the model after a failed load as well, so that tests can look at what had been
    // filled in before the error. "OK" is the text MessageOrOk gives when no error is set, which
    // makes success the default expectation.
    static ModelData Load(const fs::path& path, const char* expectedMessage = "OK") {
        ModelData model;
        Error error;
        vokra::model::LoadFromFileUncheckedH5(model, path.string(), error);
        EXPECT_STREQ(MessageOrOk(error).c_str(), expectedMessage) << path;
        return model;
    }

    vokra::TempDirCleanup _dir;
};

TEST_F(ModelHdf5Test, LayoutOfAFullModel) {
    const fs::path path = Save(FullModel(), "full.h5");
    // Links are listed in creation order, so "smile" comes before "frown" and coordinates before
    // connectivity, while attributes come out sorted by name. A reordered write therefore fails
    // here even if the data is the same. The skinning of the visual mesh goes into a group called
    // "embedding", that of the mesh into "skinning". 0.6 is printed as 0.6000000238418579 because
    // the stored value is a 32-bit float.
    EXPECT_EQ(Describe(path),
              "/ group tracked indexed\n"
              "/mesh group tracked indexed\n"
              "/mesh/coordinates dataset <f4 4x3 [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]\n"
              "/mesh/connectivity dataset <i4 1x4 [0, 1, 2, 3]\n"
              "/mesh/skinning group tracked indexed\n"
              "/mesh/skinning/weights dataset <f4 4x1 [1.0, 1.0, 1.0, 1.0]\n"
              "/mesh/skinning/indices dataset <i4 4x1 [0, 0, 0, 0]\n"
              "/mesh/blending group tracked indexed\n"
              "/mesh/blending/smile group tracked indexed\n"
              "/mesh/blending/smile/weights dataset <f4 2x2 [0.5, 0.5, 1.0, 0.0]\n"
              "/mesh/blending/smile/indices dataset <i4 2x2 [0, 1, 2, 3]\n"
              "/mesh/blending/frown group tracked indexed\n"
              "/mesh/blending/frown/weights dataset <f4 1x2 [1.0, 0.0]\n"
              "/mesh/blending/frown/indices dataset <i4 1x2 [1, 1]\n"
              "/mesh/constrained_nodes dataset <i4 2 [0, 3]\n"
              "/mesh/element_frame_axes dataset <f4 2x3 [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]\n"
              "/visual_mesh group tracked indexed\n"
              "/visual_mesh/coordinates dataset <f4 3x3 [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]\n"
              "/visual_mesh/connectivity dataset <i4 1x3 [0, 1, 2]\n"
              "/visual_mesh/embedding group tracked indexed\n"
              "/visual_mesh/embedding/weights dataset <f4 3x2 [0.5, 0.5, 0.25, 0.75, 1.0, 0.0]\n"
              "/visual_mesh/embedding/indices dataset <i4 3x2 [0, 1, 1, 2, 2, 3]\n"
              "/sdf group tracked indexed\n"
              "/sdf/grid dataset <f4 2x3x4 [-12.0, -11.0, -10.0, -9.0, -8.0, -7.0, -6.0, -5.0, -4.0, -3.0, -2.0, "
              "-1.0, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0]\n"
              "/sdf/grid@collider_max attribute <f4 3 [0.5, 1.0, 1.5]\n"
              "/sdf/grid@collider_min attribute <f4 3 [-0.5, -1.0, -1.5]\n"
              "/sdf/grid@grid_max attribute <f4 3 [1.0, 2.0, 3.0]\n"
              "/sdf/grid@grid_min attribute <f4 3 [-1.0, -2.0, -3.0]\n"
              "/sdf/grid@rotation attribute <f4 4 [0.0, 0.0, 0.6000000238418579, 0.800000011920929]\n"
              "/sdf/grid@scale attribute <f4 3 [1.0, 2.0, 3.0]\n"
              "/sdf/grid@translation attribute <f4 3 [4.0, 5.0, 6.0]\n"
              "/material group tracked indexed\n"
              "/material@psd_strategy attribute |S10 scalar [b'Projection']\n"
              "/material@type attribute |S24 scalar [b'ActiveShapeTargetingArap']\n"
              "/material/youngs_modulus dataset <f4 1 [1000000.0]\n"
              "/material/poisson_ratio dataset <f4 1 [0.25]\n"
              "/material/arap_stiffness dataset <f4 1 [5.0]\n"
              "/material/shape_target_tensor dataset <f4 1x6 [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]\n"
              "/box group tracked indexed\n"
              "/box@center attribute <f4 3 [1.0, 2.0, 3.0]\n"
              "/box@half_extents attribute <f4 3 [0.5, 0.5, 2.0]\n"
              "/box@rotation attribute <f4 4 [0.0, 0.6000000238418579, 0.0, 0.800000011920929]\n"
              "/sphere group tracked indexed\n"
              "/sphere@center attribute <f4 3 [0.0, 0.0, 1.0]\n"
              "/sphere@radius attribute <f4 scalar [2.5]\n"
              "/plane group tracked indexed\n"
              "/plane@distance attribute <f4 scalar [-1.0]\n"
              "/plane@normal attribute <f4 3 [0.0, 0.0, 1.0]\n");

    // The listing above does not show how data is stored. This dump has headers and storage
    // properties without the data, and Block cuts out the part for one object so that a match
    // elsewhere does not count.
    const std::string dump = vokra::test::H5Dump("-H -p", path);
    const std::string grid = Block(dump, "DATASET \"grid\"");
    EXPECT_NE(grid.find("DATATYPE  H5T_IEEE_F32LE"), std::string::npos) << grid;
    // The chunk has the dimensions of the whole grid, so the grid is stored as a single chunk.
    EXPECT_NE(grid.find("CHUNKED ( 2, 3, 4 )"), std::string::npos) << grid;
    // HDF5 applies filters in the order they are listed. Shuffle puts bytes of equal rank next to
    // each other, which helps deflate only if it runs before it.
    const size_t shuffle = grid.find("PREPROCESSING SHUFFLE");
    EXPECT_NE(shuffle, std::string::npos) << grid;
    EXPECT_GT(grid.find("COMPRESSION DEFLATE { LEVEL 6 }"), shuffle) << grid;  // shuffle first
    const std::string type = Block(dump, "ATTRIBUTE \"type\"");
    EXPECT_NE(type.find("STRSIZE 24;"), std::string::npos) << type;  // no terminator stored
    // The type says null-terminated, yet all 24 bytes are taken by the name. A reader has to take
    // the length from the type and must not search for a zero.
    EXPECT_NE(type.find("STRPAD H5T_STR_NULLTERM;"), std::string::npos) << type;
    EXPECT_NE(Block(dump, "DATASET \"connectivity\"").find("DATATYPE  H5T_STD_I32LE"), std::string::npos);
    EXPECT_NE(Block(dump, "ATTRIBUTE \"radius\"").find("DATASPACE  SCALAR"), std::string::npos);
}

TEST_F(ModelHdf5Test, LoadsWhatWasSavedFromFileAndFromBytes) {
    const ModelData saved = FullModel();
    const fs::path path = Save(saved, "full.h5");
    const ModelData fromFile = Load(path);
    EXPECT_EQ(Json(fromFile), Json(saved));
    // The JSON comparison does not cover this flag. A file made by Save holds nothing that sets
    // it.
    EXPECT_FALSE(fromFile.experimentalDataDetected);

    Error error;
    // The same error goes into the read and the load. The load does nothing when an error is
    // already set, so a failed read is reported by the check after it.
    const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(path, error);
    ModelData fromBytes;
    vokra::model::LoadFromBytesUncheckedH5(fromBytes, vokra::Span<const char>(bytes.data(), bytes.size()), error);
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
    EXPECT_EQ(Json(fromBytes), Json(saved));
}

TEST_F(ModelHdf5Test, OptionalPartsAndEmptyArrays) {
    using Change = std::function<void(ModelData&)>;
    using Check = std::function<void(const ModelData&)>;
    // Each change is applied to a default model, which is then saved; ls is the expected listing
    // of the file and check looks at the model loaded from it.
    struct Case { const char* what; Change change; const char* ls; Check check; };
    const Case cases[] = {
        {"no parts", [](ModelData&) {}, "/                        Group\n",
         [](const ModelData& m) { EXPECT_EQ(Json(m), Json(ModelData())); }},
        {"no connectivity",
         [](ModelData& m) { m.mesh = Mesh(3, {0, 0, 0}, {}); },
         "/                        Group\n/mesh                    Group\n/mesh/coordinates        Dataset {1, 3}\n",
         [](const ModelData& m) {
             ASSERT_TRUE(m.mesh);
             // The mesh was made with three nodes per element, but that number is stored only as
             // the width of the connectivity dataset. With no such dataset the load gives 2.
             EXPECT_EQ(m.mesh->nodesPerElement, 2);
             EXPECT_TRUE(m.mesh->connectivity.empty());
         }},
        {"empty mesh arrays",
         [](ModelData& m) {
             m.mesh = Mesh(2, {}, {});
             // These three are present but empty. No dataset is written for them, so they come
             // back as absent: an empty array and a missing one are not told apart by the file.
             // Coordinates are written even with no rows, as {0, 3}.
             m.blending.emplace();
             m.constrainedNodes.emplace();
             m.elementFrameAxes.emplace();
         },
         "/                        Group\n/mesh                    Group\n/mesh/coordinates        Dataset {0, 3}\n",
         [](const ModelData& m) {
             EXPECT_FALSE(m.blending);
             EXPECT_FALSE(m.constrainedNodes);
             EXPECT_FALSE(m.elementFrameAxes);
         }},
    };
    for (const Case& c : cases) {
        ModelData model;
        c.change(model);
        // Every case saves over the file of the case before. The exact listing also shows that
        // nothing of the earlier file is left.
        const fs::path path = Save(model, "parts.h5");
        EXPECT_EQ(vokra::test::H5LsRecursive(path), c.ls) << c.what;
        const ModelData loaded = Load(path);
        c.check(loaded);
        EXPECT_FALSE(loaded.experimentalDataDetected) << c.what;
    }
}

TEST_F(ModelHdf5Test, VisualMeshGroupWithoutDatasetsIsAbsent) {
    const fs::path path = Path("empty_visual.h5");
    Error error;
    {
        // Locals are destroyed in reverse order: first the guard of the inner group, then that of
        // the outer one, then the writer. The block makes sure that the writer is gone before Load
        // opens the file. "embedding" is made inside "visual_mesh" because the outer guard is
        // still alive at that point.
        std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
        vokra::GroupScopeGuard<vokra::GroupWriter> visual = writer->EnterGroup("visual_mesh", error);
        vokra::GroupScopeGuard<vokra::GroupWriter> embedding = writer->EnterGroup("embedding", error);
    }
    ASSERT_TRUE(error.IsOK());
    // Load expects "OK" here, so a visual mesh group with no datasets counts as no visual mesh and
    // not as an error.
    EXPECT_FALSE(Load(path).visualMesh);
}

// Files of other writers: no creation order, older names and encodings.
TEST_F(ModelHdf5Test, LegacyFile) {
    // Has to exist before the load, as the warnings checked at the end are logged while the file
    // is read.
    LogCapture log;
    const ModelData model = Load(Fixture("legacy_model.h5"));
    ASSERT_TRUE(model.mesh);
    EXPECT_EQ(model.mesh->nodesPerElement, 2);
    ASSERT_TRUE(model.mesh->skinning);
    EXPECT_EQ(model.mesh->skinning->weights[0], 0.75f);  // "embedding" wins over "skinning"
    EXPECT_EQ(model.mesh->skinning->weightsPerNode, 1);
    ASSERT_TRUE(model.blending);
    ASSERT_EQ(model.blending->size(), 2u);
    EXPECT_EQ((*model.blending)[0].sourceShape, "alpha");  // name order without creation order
    EXPECT_EQ((*model.blending)[1].indices[0], 1);
    ASSERT_TRUE(model.visualMesh && model.visualMesh->skinning);  // "skinning" read for the visual mesh
    EXPECT_EQ(model.visualMesh->nodesPerElement, 3);
    ASSERT_TRUE(model.sdf && model.sdf->scale);
    EXPECT_EQ(*model.sdf->scale, (vokra::NdArray<float, 3>{2.5f, 2.5f, 2.5f}));
    EXPECT_EQ(model.sdf->dims, (vokra::NdArray<int32_t, 3>{2, 2, 2}));
    ASSERT_TRUE(model.material);
    EXPECT_EQ(model.material->type, vokra::SoftMaterialType::ActiveNeoHookean);  // the integer 3
    EXPECT_EQ(model.material->arapStiffness.size(), 2u);
    // Two rows of six. These values come from a dataset with the older name "shape_targets", and
    // the stiffness above from "mu", as the warnings below tell.
    EXPECT_EQ(model.material->shapeTargetTensor.size(), 12u);
    // Data that the model cannot take sets this flag but does not make the load fail.
    EXPECT_TRUE(model.experimentalDataDetected);

    std::vector<std::string> warnings;
    for (const LogRecord& record : log.Records()) {
        EXPECT_EQ(record.channel, vokra::LogChannel::Warning) << record.message;
        // Keeps the part that names the deprecated thing. If the phrase is missing, find gives
        // npos and the whole message is kept, which then fails the comparison.
        warnings.push_back(record.message.substr(0, record.message.find(" is deprecated")));
    }
    // Compared as a whole and in order. Four entries and no more also means that the use of
    // "embedding" for the mesh and "skinning" for the visual mesh draws no warning.
    EXPECT_EQ(warnings, (std::vector<std::string>{"HDF5 attribute ['material']['material_type']",
                                                   "Integer-based encoding for HDF5 attribute ['material']['material_type']",
                                                   "HDF5 dataset 'mu' for ARAP stiffness",
                                                   "HDF5 dataset 'shape_targets' for shape target tensor"}));
}

TEST_F(ModelHdf5Test, MaterialAttributes) {
    // The type is what the model holds after the load, failed or not. With no type in the file, as
    // in material_none.h5, it is NeoHookean, the value of a fresh material. Arap next to an error
    // message shows that the type had been read before the failure.
    struct Case { const char* file; const char* message; vokra::SoftMaterialType type; };
    using T = vokra::SoftMaterialType;
    const Case cases[] = {
        {"material_padded.h5", "Unknown SoftMaterialType in HDF5 file.", T::NeoHookean},  // one zero is dropped
        {"material_former.h5", "OK", T::NeoHookean},                                       // StableNeoHookean
        {"material_case.h5", "OK", T::NeoHookean},                                         // neohookean
        {"material_unknown.h5", "Unknown SoftMaterialType in HDF5 file.", T::NeoHookean},
        {"material_unknown_psd.h5", "Unknown MaterialPsdStrategy in HDF5 file.", T::Arap},
        {"material_vlen_type.h5", "HDF5 EXCEPTION (see log for details)", T::NeoHookean},
        {"material_vlen_psd.h5",
         "Integer-based encoding for HDF5 attribute 'psd_strategy' is no longer supported. Please update the HDF5 file "
         "to use string-based encoding.",
         T::Arap},
        {"material_int_psd.h5",
         "Integer-based encoding for HDF5 attribute 'psd_strategy' is no longer supported. Please update the HDF5 file "
         "to use string-based encoding.",
         T::Arap},
        {"material_none.h5", "Missing material type.", T::NeoHookean},
        {"material_both_types.h5", "Both 'type' and 'material_type' found. Exactly one must be provided.",
         T::NeoHookean},
        {"material_both_arap.h5", "Both 'arap_stiffness' and 'mu' found. At most one may be provided.", T::NeoHookean},
        {"material_both_tensor.h5",
         "Both 'shape_target_tensor' and 'shape_targets' found. At most one may be provided.", T::NeoHookean},
        {"material_tensor_columns.h5", "shape_target_tensor has incorrect number of columns.", T::Arap},
        {"material_old_tensor_columns.h5", "shape_targets has incorrect number of columns.", T::Arap},
    };
    LogCapture log;
    for (const Case& c : cases) {
        const ModelData model = Load(Fixture(c.file), c.message);
        // The material is present even after an error, because it is created before its attributes
        // are read. Without the ASSERT the next line would read an empty optional.
        ASSERT_TRUE(model.material) << c.file;
        EXPECT_EQ(model.material->type, c.type) << c.file;
    }
    // Loaded a second time because the loop compares only the type.
    const ModelData projection = Load(Fixture("material_case.h5"));
    EXPECT_EQ(projection.material->psdStrategy, vokra::MaterialPsdStrategy::Projection);
}

TEST_F(ModelHdf5Test, BrokenFiles) {
    struct Case { const char* file; const char* message; };
    const Case cases[] = {
        {"sdf_two_scales.h5", "Span size does not match attribute size."},
        {"sdf_huge.h5", "Grid SDF data is too large"},  // refused before 32 GiB are asked for
        {"mesh_without_coordinates.h5", "HDF5 EXCEPTION (see log for details)"},
        {"mesh_wide_elements.h5", "Dataset dimensions are too large"},
        {"links.h5", "OK"},  // none of the model's names
    };
    LogCapture log;
    // The model is dropped; the comparison of the message inside Load is the whole test.
    for (const Case& c : cases) Load(Fixture(c.file), c.message);
    // Links and attributes in dense storage, with their indexes, are a good file.
    const ModelData dense = Load(Fixture("dense_storage.h5"));
    ASSERT_TRUE(dense.mesh);
    // Three nodes of three coordinates.
    EXPECT_EQ(dense.mesh->coordinates.size(), 9u);
}

// Hostile files committed in tests/data/hdf5 (tests/hdf5/make_hostile_fixtures.py), read by path
// and in place from memory: refused before anything is allocated for what they claim or the
// library copies more than they hold.
TEST_F(ModelHdf5Test, ExtentsBeyondTheStoredDataAreRefused) {
    const char* const kBeyond = "Dataset extent describes more data than the file holds for it.";
    for (const char* name : {"unallocated_coordinates.h5", "compact_extent_beyond_data.h5"}) {
        const fs::path path = fs::path(VOKRA_TEST_DATA) / "hdf5" / name;
        const ModelData fromFile = Load(path, kBeyond);
        // A separate error for reading the bytes, so that a file that cannot be read is not taken
        // for a refusal by the load.
        Error read;
        const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(path, read);
        ASSERT_TRUE(read.IsOK()) << name;
        ModelData fromBytes;
        Error error;
        vokra::model::LoadFromBytesUncheckedH5(fromBytes, vokra::Span<const char>(bytes.data(), bytes.size()), error);
        EXPECT_STREQ(MessageOrOk(error).c_str(), kBeyond) << name;
        // The cast gives both list elements the type const ModelData*; the compiler cannot deduce
        // one type for the list from two different pointer types.
        for (const ModelData* model : {&fromFile, static_cast<const ModelData*>(&fromBytes)}) {
            ASSERT_TRUE(model->mesh) << name;
            // Capacity and not size, because an array that was grown and then cleared would have
            // size 0 but still show that memory had been asked for.
            EXPECT_EQ(model->mesh->coordinates.capacity(), 0u) << name;
        }
    }
    // Compression that is as good as deflate gets (a million zeros) is no such claim.
    ModelData zeros = vokra::test::ModelWithMesh(vokra::test::Tetrahedron());
    // Three floats for each of a million nodes, 12 MB before compression.
    zeros.mesh->coordinates.resize(3 * 1000000);
    const ModelData loaded = Load(Save(zeros, "zeros.h5"));
    EXPECT_EQ(loaded.mesh->coordinates.size(), 3000000u);
}

// Deflated data may expand 1032 times, but one load reads at most a budget: 1.2 MB of file that
// inflate to 100 million nodes (1.2 GB) are refused before anything is allocated for them.
TEST_F(ModelHdf5Test, CompressedDataPastTheReadBudgetIsRefused) {
    // 1.2 MB times 1032 is about 1.24 GB, so a claim of 1.2 GB is still possible for deflated data
    // of that size. The extent check cannot refuse it, which is why the message expected here is
    // that of the budget.
    const ModelData model = Load(Fixture("inflates_past_budget.h5"),
                                 "HDF5 datasets describe more data than one load may read.");
    ASSERT_TRUE(model.mesh);
    EXPECT_EQ(model.mesh->coordinates.capacity(), 0u);
}

// h5py asked for small chunks: 50,000 of them, each visited once.
TEST_F(ModelHdf5Test, ManySmallChunks) {
    const ModelData model = Load(Fixture("many_chunks.h5"));
    ASSERT_TRUE(model.mesh);
    ASSERT_EQ(model.mesh->coordinates.size(), 600000u);
    for (size_t i = 0; i < model.mesh->coordinates.size(); ++i) {
        // 600,000 floats in 50,000 chunks are 12 floats, or four nodes, to a chunk. The expected
        // value is the index modulo 1000, so a chunk put in a wrong place shows up, unless it is
        // off by a multiple of 250 chunks (3000 floats). ASSERT stops at the first wrong value and
        // so avoids a flood of failures.
        ASSERT_EQ(model.mesh->coordinates[i], static_cast<float>(i % 1000)) << i;
    }
}

// Files the fuzzer made that libhdf5 1.10 faulted on (a read at an address near 2^64, an attribute
// name copied past its message, copies past a dataset's stored or inflated bytes, a link table
// freed half built, an allocation of what a heap claims): refused before the library gets there,
// by path and in place from memory.
TEST_F(ModelHdf5Test, DamagedStructureIsRefusedBeforeTheLibraryWalksIt) {
    struct Case { const char* file; const char* message; };
    const Case cases[] = {
        {"fuzz_block_read_wrapped_address.h5", "HDF5 object header is damaged."},
        {"fuzz_driver_info_beyond_file.h5", "HDF5 superblock is damaged."},
        {"fuzz_attribute_open_overflow.h5", "HDF5 object header is damaged."},
        {"fuzz_compact_read_overflow.h5", "HDF5 object header is damaged."},
        // A link message of an unknown version: the library would free a half-built link table.
        {"fuzz_link_table_release.h5", "HDF5 object header is damaged."},
        // A symbol table whose local heap claims 378 GB: the library would allocate it.
        {"fuzz_local_heap_larger_than_file.h5", "HDF5 object header is damaged."},
        // A float type widened to 132 bytes over a deflated chunk of 4-byte floats: the library
        // would copy 132-byte elements out of the smaller inflated chunk.
        {"fuzz_chunk_shorter_than_its_type.h5", "Dataset chunk does not hold the data of a chunk."},
        // A continuation of 2^62 bytes, behind a superblock whose base address field says 4 (the
        // library counts from where the superblock is, and so do the checks).
        {"fuzz_continuation_beyond_file.h5", "HDF5 object header is damaged."},
        // A group whose links are in a fractal heap without the index that finds them (the name
        // index, or the creation-order index its flags promise): the library opens the index at
        // the undefined address (a segmentation fault in H5B2_open under the fuzzer).
        {"dense_links_without_name_index.h5", "HDF5 object header is damaged."},
        {"dense_links_without_order_index.h5", "HDF5 object header is damaged."},
    };
    // The two loads below return models that are ignored; only the messages count. They must come
    // from the checks of the file's structure, so those have to run before the checks of the model
    // itself.
    LogCapture log;
    for (const Case& c : cases) {
        const fs::path path = fs::path(VOKRA_TEST_DATA) / "hdf5" / c.file;
        Error fromFile;
        // The checked load of the front door, under the name the suffix test wants.
        const fs::path named = Path(std::string(c.file));
        // copy_file throws if the target exists, so a file may appear only once in the table.
        fs::copy_file(path, named);
        vokra::model::LoadFromFile(named.string(), fromFile);
        EXPECT_STREQ(MessageOrOk(fromFile).c_str(), c.message) << c.file;
        Error read;
        const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(path, read);
        Error fromBytes;
        // Bytes have no file name to tell the format from, so the format is passed along.
        vokra::model::LoadFromBytes(vokra::Span<const char>(bytes.data(), bytes.size()), vokra::MeshFileType::Native,
                                    fromBytes);
        EXPECT_STREQ(MessageOrOk(fromBytes).c_str(), c.message) << c.file;
    }
}

TEST_F(ModelHdf5Test, FailedSavesLeaveTheOldFileOrNone) {
    using Change = std::function<void(ModelData&)>;
    // Each change damages one thing in a full model. The lambdas reach into optionals without
    // testing them and so depend on FullModel filling every part.
    struct Case { const char* what; Change change; const char* message; };
    const Case cases[] = {
        {"sdf dims", [](ModelData& m) { m.sdf->dims = {0, 3, 4}; }, "Invalid SDF grid dimensions"},
        {"sdf values", [](ModelData& m) { m.sdf->values.pop_back(); },
         "Total data size does not match the given dimensions."},
        {"nodes per element", [](ModelData& m) { m.mesh->nodesPerElement = 0; },
         "Mesh data must have at least one node per element."},
        {"weights per node", [](ModelData& m) { m.visualMesh->skinning->weightsPerNode = 0; },
         "Skinning data must have at least one weight per node."},
        {"coordinates", [](ModelData& m) { m.mesh->coordinates.pop_back(); },
         "Total data size does not match the given dimensions."},
        {"blending name", [](ModelData& m) { (*m.blending)[1].sourceShape = "a/b"; },
         "Blending source shape names must be usable as HDF5 group names."},
        {"same blending name", [](ModelData& m) { (*m.blending)[1].sourceShape = "smile"; },
         "Failed to create group"},
        {"material type", [](ModelData& m) { m.material->type = static_cast<vokra::SoftMaterialType>(99); },
         "Unknown SoftMaterialType enum value."},
        {"psd strategy", [](ModelData& m) { m.material->psdStrategy = static_cast<vokra::MaterialPsdStrategy>(-1); },
         "Unknown MaterialPsdStrategy enum value."},
    };
    const fs::path path = Path("kept.h5");
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the save starts. It is written anew for each case, so that damage done in one
        // does not carry over to the next.
        std::ofstream(path) << "previous";
        ModelData model = FullModel();
        c.change(model);
        Error error;
        vokra::model::SaveToFileH5(ModelDataView(model), path.string(), error);
        EXPECT_STREQ(MessageOrOk(error).c_str(), c.message) << c.what;
        Error readError;
        // The error may be found late, for example at the second blending shape when the mesh is
        // already written, and the old content still has to be there.
        EXPECT_EQ(vokra::ReadFileString(path, readError), "previous") << c.what;
        // One entry is kept.h5 itself; a second would be a temporary file left behind by the
        // failed save. The count holds in later rounds because new.h5 is not created in earlier
        // ones.
        EXPECT_EQ(std::distance(fs::directory_iterator(_dir.GetPath()), fs::directory_iterator()), 1) << c.what;
        // The file is made in memory: where there was none, a failed save makes none.
        Error fresh;
        vokra::model::SaveToFileH5(ModelDataView(model), Path("new.h5").string(), fresh);
        EXPECT_STREQ(MessageOrOk(fresh).c_str(), c.message) << c.what;
        EXPECT_FALSE(fs::exists(Path("new.h5"))) << c.what;
    }
}

TEST_F(ModelHdf5Test, OverwriteWarning) {
    fs::copy_file(Fixture("experimental.h5"), Path("experimental.h5"));
    // A file that exists but cannot be opened as HDF5.
    std::ofstream(Path("text.h5")) << "not HDF5";
    LogCapture log;
    for (const char* name : {"missing.h5", "text.h5", "experimental.h5"}) {
        vokra::model::WarnIfOverwritingExperimentalDataH5(Path(name).string());
    }
    // A good HDF5 file with nothing to lose.
    vokra::model::WarnIfOverwritingExperimentalDataH5(Fixture("name_order.h5").string());
    // One record for four calls: a missing file, a file of another kind and one without
    // unsupported data are passed over without a message of any sort.
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].channel, vokra::LogChannel::Warning);
    EXPECT_EQ(log.Records()[0].message,
              "Model file \"" + Path("experimental.h5").string() +
                  "\" is being overwritten in a way that will lose data. The file previously contained the following "
                  "data types, which will not be preserved because they are not supported by the ModelData struct: "
                  "rom, bsh. If this was a mistake, then revert the change.\n");
    // If the function turns the error channel off while it tries to open such files, it has to
    // turn it on again before it returns.
    EXPECT_TRUE(vokra::IsLogChannelEnabled(vokra::LogChannel::Error));
}

TEST_F(ModelHdf5Test, FailureOnEntryDoesNothing) {
    const fs::path path = Path("never.h5");
    Error error;
    // The library functions leave everything alone when the error they are given is already set.
    // Callers depend on this when they make several calls in a row and check the error once at the
    // end, as VisualMeshGroupWithoutDatasetsIsAbsent does.
    VOKRA_SET_ERROR(error, "earlier");
    ModelData model = FullModel();
    vokra::model::SaveToFileH5(ModelDataView(model), path.string(), error);
    // A fixture that loads without error elsewhere, so an unchanged model can only come from the
    // error set before.
    vokra::model::LoadFromFileUncheckedH5(model, Fixture("legacy_model.h5").string(), error);
    vokra::model::LoadFromBytesUncheckedH5(model, vokra::Span<const char>(), error);
    // The first error is kept and not replaced by a later one.
    EXPECT_STREQ(error.message, "earlier");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Json(model), Json(FullModel()));
}

}  // namespace
