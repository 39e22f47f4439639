/*
 * Tests which message model validation reports for broken models, and that it reports none for
 * valid ones. The tests that run whole models list them as table rows of a name, a function that
 * builds the model and the expected text, which a shared loop builds, validates and compares one
 * by one. Builders start from a small valid model and change it, so a row mostly differs from a
 * valid model in the one place it is about. Where a row breaks two rules, its expected message
 * also fixes which check reports first. A few tests skip the tables: they call the polyline and
 * mesh checks directly, build a tetrahedral volume, or start from an error that is already set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "model/model_fixtures.h"
#include "model_utils_detail.h"
#include "vokra_core/geometry/tetrahedral_mesh.h"
#include "vokra_core/model/model_utils.h"

namespace vokra::test {
namespace {

using model::Validate;

// NaN and infinity are both needed because they fail different checks: NaN makes every ordered
// comparison false, while infinity passes a plain "greater than" test.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The expected texts are compared as whole strings, so a change of wording or punctuation in the
// validator has to be repeated here.
const char* const kShape = "Model file must contain exactly one type of shape.";
const char* const kSkinningBounds = "Mesh skinning contains one or more out-of-bounds indices.";
const char* const kSkinningLength =
    "Mesh skinning weights array length is incorrect. Must be the number of nodes times the number of values per "
    "node.";
const char* const kSequential =
    "Polyline connectivity must be sequential: [0,1], [1,2], ..., [n-1,0] (closed loop) or [0,1], ..., [n-2,n-1] "
    "(open).";
const char* const kReversal = "Consecutive polyline elements cannot have 180-degree tangent rotations";
const char* const kFlatTetrahedron = "Tetrahedral mesh elements must have nonzero volume (nodes cannot be coplanar)";
const char* const kSdfProduct = "Model SDF value array size must be the product of the grid dimensions.";

// These three take no arguments, so a table row can name them directly as its builder as well as
// call them as a starting point for a change.
ModelData Tet() { return ModelWithMesh(Tetrahedron()); }
ModelData Polyline() { return ModelWithMesh(OpenPolyline()); }
ModelData Loop() { return ModelWithMesh(ClosedPolyline()); }

// A valid model with a shape but no mesh, the starting point for rows about data that requires a
// mesh and for the signed distance grid rows.
ModelData SphereModel() {
    ModelData model;
    model.sphere = Sphere{{0, 0, 0}, 1};
    return model;
}

// Takes the model by value, edits that object and returns it, so a row can state its change in a
// single expression and no change leaks into another row.
template <typename Change>
ModelData With(ModelData model, Change change) {
    change(model);
    return model;
}

// A visual square skinned to simulation index `index` with one weight per node.
MeshData VisualSkinnedTo(int32_t index) {
    // Only the first node's index varies; the other three stay at 0. A bounds error in a row that
    // uses this model therefore comes from that single index.
    MeshData visual = Square();
    visual.skinning = Skinning(1, {index, 0, 0, 0}, {1, 1, 1, 1});
    return visual;
}

// Two indices and two weights per node: Blend(4) holds 8 of each, which fits the four-node
// tetrahedron. Rows then break one entry or drop the last one, and indices[7] is the last index.
BlendingData Blend(size_t nodes) {
    BlendingData blend;
    blend.sourceShape = "base";
    blend.indices.resize(2 * nodes);
    blend.weights.resize(2 * nodes);
    return blend;
}

// A 2x2x2 grid in the unit box whose negative region is the unit box too.
GridSdfData Grid() {
    // The 2 x 2 x 2 dimensions require exactly 8 values. Only the upper corners of the two boxes
    // are set, so the lower corners keep their defaults; the row that flattens the bounds by
    // setting max[1] to 0 depends on that lower corner being 0.
    GridSdfData sdf;
    sdf.dims = {2, 2, 2};
    sdf.values = Array<float>({-1, -1, -1, -1, 1, 1, 1, 1});
    sdf.bounds.max = {1, 1, 1};
    sdf.negativeValueBounds.max = {1, 1, 1};
    return sdf;
}

// The grid is assigned before the change runs, so dereferencing the optional is valid. The sphere
// is there because a model needs exactly one shape, and without it the shape message would be
// expected instead.
ModelData SphereWithGrid(std::function<void(GridSdfData&)> change) {
    ModelData model = SphereModel();
    model.sdf = Grid();
    change(*model.sdf);
    return model;
}

// Ten tetrahedra over the same four nodes, with the material arrays of a neo-Hookean body.
ModelData TenTetsWithMaterial(size_t youngsModuli) {
    // The argument sets only the number of Young's moduli. The ten elements and ten Poisson ratios
    // stay fixed, so passing 9 gives a mismatch in that one array.
    ModelData model = Tet();
    // The fixture's own element has to go first, or the loop would end with eleven elements
    // instead of ten. Ten passes of four indices leave 40 entries.
    model.mesh->connectivity.clear();
    for (int i = 0; i < 10; ++i) {
        for (int32_t node : {0, 1, 2, 3}) model.mesh->connectivity.push_back(node);
    }
    model.material.emplace();
    model.material->youngsModulus.resize(youngsModuli);
    // The modulus check also wants each value finite and greater than zero, so the entries get a
    // positive value and only their count can be wrong.
    std::fill(model.material->youngsModulus.begin(), model.material->youngsModulus.end(), 1e5f);
    model.material->poissonRatio.resize(10);
    return model;
}

// The model is built when the row runs, not when the table is made. Builders that capture by
// reference therefore need the captured locals to live until the loop has finished.
struct Case {
    const char* name;
    std::function<ModelData()> make;
    const char* message;  // "" for a valid model
};

// Runs the rows from begin up to but not including end. The expectation is not fatal, so a failing
// row is printed with its name and the later rows still run.
void ExpectMessages(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        // The model is a named local so that it outlives the view passed to the validator.
        const ModelData model = c->make();
        // Each row needs a new error object, since validation keeps a failure that is already held
        // and one bad row would otherwise decide the result of the rows after it.
        Error error;
        Validate(ModelDataView(model), error);
        EXPECT_STREQ(MessageOf(error), c->message) << c->name;
    }
}

// A square in the plane z = 0 split into four tetrahedra with an apex above and one below, each
// pair along another diagonal, and between them the flat tetrahedron of the square's four
// corners, whose faces are the four tetrahedra's bottom and top faces: no face of it is on the
// boundary.
ModelData FlatInside() {
    // Nodes 0 to 3 are the square's corners, 4 is the upper apex and 5 the lower one. The upper
    // pair splits the square along 0-2 and the lower pair along 1-3, so the flat element 0,1,2,3
    // shares faces 0,1,2 and 0,2,3 with the upper pair and 0,1,3 and 1,2,3 with the lower pair.
    return ModelWithMesh(Mesh(4, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 1, 0.5f, 0.5f, -1},
                              {0, 1, 2, 4, 0, 2, 3, 4, 0, 1, 3, 5, 1, 2, 3, 5, 0, 1, 2, 3}));
}

TEST(ModelValidate, FlatTetrahedronInsideTheMeshBuildsTheMesh) {
    // The spans below point into this model's arrays, so it has to stay alive while the volume is
    // built.
    const ModelData model = FlatInside();
    const vokra::MeshData& mesh = *model.mesh;
    // The flat arrays are viewed as groups without copying: 18 floats become 6 nodes of three
    // coordinates, and 20 indices become 5 elements of four nodes.
    const vokra::TetrahedralMesh volume(
        vokra::Span<const vokra::NdArray<float, 3>>(reinterpret_cast<const vokra::NdArray<float, 3>*>(mesh.coordinates.data()),
                                                    mesh.coordinates.size() / 3),
        vokra::Span<const vokra::NdArray<int, 4>>(reinterpret_cast<const vokra::NdArray<int, 4>*>(mesh.connectivity.data()),
                                                  mesh.connectivity.size() / 4));
    // Five elements have 20 faces. Six pairs coincide, four with the flat element and one inside
    // each apex pair, which leaves 20 - 12 = 8 on the boundary.
    EXPECT_EQ(volume._numBoundaryFaces, 8u);  // four around each apex
}

TEST(ModelValidate, ShapesAndMeshes) {
    // The inverted tetrahedron swaps two nodes, which turns six times its signed volume from 1 to
    // -1, and is accepted: only zero volume counts as flat. Flat elements are rejected in three
    // rows but accepted in FlatInside, where no flat face is on the boundary. The flat box has a
    // half extent of 1e-8, which is above zero and still expected to fail, so the volume check is
    // stricter than a plain sign test.
    const Case cases[] = {
        {"tetrahedron", Tet, ""},
        {"mesh and sphere", [] { return With(Tet(), [](auto& m) { m.sphere = Sphere{{0, 0, 0}, 1}; }); }, kShape},
        {"no shape", [] { return ModelData{}; }, kShape},
        {"box and plane", [] { return With(ModelData{}, [](auto& m) { m.box = Box{}; m.plane = Plane{}; }); },
         kShape},
        {"five nodes per element", [] { return With(Tet(), [](auto& m) { m.mesh->nodesPerElement = 5; }); },
         "Mesh element size must be 2 for a polyline mesh, 3 for triangle mesh, or 4 for tetrahedral mesh."},
        {"coordinates not a multiple of 3", [] { return With(Tet(), [](auto& m) { m.mesh->coordinates.pop_back(); }); },
         "Mesh coordinates array must be a multiple of 3 (the spatial dimension)."},
        {"fewer nodes than one element",
         [] { return ModelWithMesh(Mesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {})); },
         "Mesh must have coordinates for at least one element."},
        {"NaN coordinate", [] { return With(Tet(), [](auto& m) { m.mesh->coordinates[7] = kNaN; }); },
         "Mesh coordinates array contains non-finite values."},
        {"connectivity not a multiple of 4", [] { return With(Tet(), [](auto& m) { m.mesh->connectivity.push_back(0); }); },
         "Mesh connectivity array length must be a multiple of the element size (example: 3 indices per triangle)."},
        {"connectivity index N", [] { return With(Tet(), [](auto& m) { m.mesh->connectivity[2] = 4; }); },
         "Mesh connectivity array contains one or more indices that are out-of-bounds. Must be greater than zero and "
         "less than the number of nodes."},
        {"connectivity index -1", [] { return With(Tet(), [](auto& m) { m.mesh->connectivity[0] = -1; }); },
         "Mesh connectivity array contains one or more indices that are out-of-bounds. Must be greater than zero and "
         "less than the number of nodes."},
        {"inverted tetrahedron", [] { return ModelWithMesh(Mesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 2, 3})); }, ""},
        {"flat tetrahedron",
         [] { return ModelWithMesh(Mesh(4, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 3})); }, kFlatTetrahedron},
        {"tetrahedron with a repeated node",
         [] { return With(Tet(), [](auto& m) { m.mesh->connectivity[3] = 2; }); }, kFlatTetrahedron},
        {"flat tetrahedron among proper ones",
         [] {
             return With(Tet(), [](auto& m) {
                 // Node 0 appears twice, so this second element has no volume, while the first
                 // stays proper. The row fails only if elements after the first are checked too.
                 for (int32_t node : {0, 1, 2, 0}) m.mesh->connectivity.push_back(node);
             });
         },
         kFlatTetrahedron},
        {"flat tetrahedron inside the mesh", FlatInside, ""},
        {"triangles without connectivity",
         [] { return With(ModelWithMesh(Square()), [](auto& m) { m.mesh->connectivity.clear(); }); }, ""},
        {"box", [] { return With(ModelData{}, [](auto& m) { m.box = Box{}; }); }, ""},
        {"box with NaN rotation",
         [] { return With(ModelData{}, [](auto& m) { m.box = Box{}; m.box->rotation.y = kNaN; }); },
         "Implicit box data contains non-finite values"},
        {"flat box",
         [] { return With(ModelData{}, [](auto& m) { m.box = Box{}; m.box->halfExtents[2] = 1e-8f; }); },
         "Implicit box must have positive volume"},
        {"box rotation of length 2",
         [] { return With(ModelData{}, [](auto& m) { m.box = Box{}; m.box->rotation.w = 2; }); },
         "Implicit box rotation should be a unit quaternion."},
        {"plane with infinite distance",
         [] { return With(ModelData{}, [](auto& m) { m.plane = Plane{{0, 1, 0}, kInf}; }); },
         "Implicit plane data contains non-finite values"},
        {"plane with a zero normal",
         [] { return With(ModelData{}, [](auto& m) { m.plane = Plane{{0, 0, 0}, 0}; }); },
         "Implicit plane normal must be unit length"},
        {"sphere of NaN radius",
         [] { return With(ModelData{}, [](auto& m) { m.sphere = Sphere{{0, 0, 0}, kNaN}; }); },
         "Implicit sphere data contains non-finite values."},
        {"sphere of radius 0",
         [] { return With(ModelData{}, [](auto& m) { m.sphere = Sphere{{0, 0, 0}, 0}; }); },
         "Implicit sphere radius must be greater than zero."},
    };
    ExpectMessages(std::begin(cases), std::end(cases));
}

TEST(ModelValidate, Skinning) {
    const auto tetSkinned = [](SkinningData skinning) {
        // The inner lambda may capture the parameter by reference because With calls it before
        // this function returns.
        return With(Tet(), [&](auto& m) { m.mesh->skinning = skinning; });
    };
    // The two sums bracket the tolerance: 0.5 + 0.500005 is off by about 5e-6 and passes, 0.5 +
    // 0.50002 is off by about 2e-5 and fails. The visual rows fix the index limit by kind of mesh.
    // Four tetrahedron nodes allow 0 to 3, an open polyline of four nodes has three segments and
    // allows 0 to 2, and the closed one has four segments and allows 0 to 3. A box gives no such
    // limit, so even 2^30 passes.
    const Case cases[] = {
        {"valid", [&] { return tetSkinned(Skinning(1, {0, 1, 2, 3}, {1, 1, 1, 1})); }, ""},
        {"no weights per node", [&] { return tetSkinned(Skinning(0, {}, {})); },
         "Mesh skinning must provide at least one weight and one index per node"},
        {"weights one short", [&] { return tetSkinned(Skinning(1, {0, 1, 2, 3}, {1, 1, 1})); }, kSkinningLength},
        {"indices one short", [&] { return tetSkinned(Skinning(1, {0, 1, 2}, {1, 1, 1, 1})); },
         "Mesh skinning indices array must be the same length as the weights array."},
        {"infinite weight", [&] { return tetSkinned(Skinning(1, {0, 1, 2, 3}, {1, kInf, 1, 1})); },
         "Mesh skinning weights contains one or more non-finite values."},
        {"negative index", [&] { return tetSkinned(Skinning(1, {0, -1, 2, 3}, {1, 1, 1, 1})); }, kSkinningBounds},
        {"sum 1.000005", [&] { return tetSkinned(Skinning(2, {0, 1, 0, 1, 0, 1, 0, 1},
                                                          {0.5f, 0.500005f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f})); },
         ""},
        {"sum 1.00002", [&] { return tetSkinned(Skinning(2, {0, 1, 0, 1, 0, 1, 0, 1},
                                                         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.50002f, 0.5f, 0.5f})); },
         "Mesh skinning weights should add to one."},
        // Four nodes times 2^30 weights is 2^32: in 32 bits that wraps to the empty arrays'
        // length, and the per-node sums would then read a billion weights that do not exist.
        {"nodes times weights per node wraps in 32 bits", [&] { return tetSkinned(Skinning(1 << 30, {}, {})); },
         kSkinningLength},
        {"visual index N-1 of a tetrahedral mesh",
         [] { return With(Tet(), [](auto& m) { m.visualMesh = VisualSkinnedTo(3); }); }, ""},
        {"visual index N of a tetrahedral mesh",
         [] { return With(Tet(), [](auto& m) { m.visualMesh = VisualSkinnedTo(4); }); }, kSkinningBounds},
        {"visual index N-2 of an open polyline",
         [] { return With(Polyline(), [](auto& m) { m.visualMesh = VisualSkinnedTo(2); }); }, ""},
        {"visual index N-1 of an open polyline",
         [] { return With(Polyline(), [](auto& m) { m.visualMesh = VisualSkinnedTo(3); }); }, kSkinningBounds},
        {"visual index N-1 of a closed polyline",
         [] { return With(Loop(), [](auto& m) { m.visualMesh = VisualSkinnedTo(3); }); }, ""},
        {"visual mesh beside a box takes any index",
         [] { return With(ModelData{}, [](auto& m) { m.box = Box{}; m.visualMesh = VisualSkinnedTo(1 << 30); }); },
         ""},
        {"visual polyline",
         [] { return With(Tet(), [](auto& m) { m.visualMesh = OpenPolyline(); }); },
         "Visual mesh must have 3 nodes per element (triangles)."},
        {"visual mesh of a polyline without skinning",
         [] { return With(Polyline(), [](auto& m) { m.visualMesh = Square(); }); },
         "Polyline mesh with visual mesh requires skinning data for embedding."},
    };
    ExpectMessages(std::begin(cases), std::end(cases));
}

TEST(ModelValidate, Polylines) {
    // Four nodes need 6 indices when open and 8 when closed. The out-of-order row has 6, so its
    // length passes and only the order fails; the two-node loop has 4 = 2 * 2, so it counts as
    // closed and fails on its node count. In the closing-segment row the last segment runs from
    // (3,0,0) to (0,0,0), along -x, and the first runs along +x, so the reversal is found only if
    // the last segment is compared with the first.
    const Case cases[] = {
        {"open", Polyline, ""},
        {"closed", Loop, ""},
        {"without connectivity", [] { return With(Polyline(), [](auto& m) { m.mesh->connectivity.clear(); }); }, ""},
        {"segments out of order",
         [] { return ModelWithMesh(Mesh(2, {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0}, {0, 1, 2, 3, 1, 2})); },
         kSequential},
        {"one segment for four nodes",
         [] { return ModelWithMesh(Mesh(2, {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0}, {0, 1})); },
         "Polyline connectivity size must be 2 * numNodes (closed loop) or 2 * (numNodes - 1) (open)."},
        {"closed loop of two nodes", [] { return ModelWithMesh(Mesh(2, {0, 0, 0, 1, 0, 0}, {0, 1, 1, 0})); },
         "Closed-loop polyline must have at least 3 nodes"},
        {"folds back", [] { return ModelWithMesh(Mesh(2, {0, 0, 0, 1, 0, 0, 0, 0, 0}, {0, 1, 1, 2})); }, kReversal},
        {"right angle", [] { return ModelWithMesh(Mesh(2, {0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 1, 1, 2})); }, ""},
        {"coincident nodes", [] { return ModelWithMesh(Mesh(2, {0, 0, 0, 1, 0, 0, 1, 0, 0}, {0, 1, 1, 2})); },
         "Polyline elements must have nonzero length (nodes cannot be coincident)"},
        {"closing segment reverses the first",
         [] { return ModelWithMesh(Mesh(2, {0, 0, 0, 2, 0, 0, 2, 1, 0, 3, 0, 0}, {0, 1, 1, 2, 2, 3, 3, 0})); },
         kReversal},
        {"one node", [] { return ModelWithMesh(Mesh(2, {0, 0, 0}, {})); },
         "Mesh must have coordinates for at least one element."},
    };
    ExpectMessages(std::begin(cases), std::end(cases));
}

// Calls the two polyline checks directly, to reach messages that whole-model validation does not
// give: there a single node is already reported as too few coordinates for one element.
TEST(ModelValidate, PolylineChecksOnTheirOwn) {
    using Vec3 = NdArray<float, 3>;
    const Vec3 one[] = {{0, 0, 0}};
    const Vec3 two[] = {{0, 0, 0}, {1, 0, 0}};
    const Vec3 axes[] = {{0, 1, 0}};
    // Hides the table row type of the outer scope inside this test. The spans refer to the arrays
    // declared above, which live until the loop ends.
    struct Case {
        Span<const Vec3> nodes;
        Span<const Vec3> axes;  // empty: the geometry check alone
        bool closed;
        const char* message;
    };
    // Two nodes make one segment when open, so one axis fits. Closed, they make two, so the same
    // axis is one too few, and the axes check reports that count rather than the minimum of 3
    // nodes.
    const Case cases[] = {
        {one, {}, false, "Polyline must have at least 2 nodes"},
        {two, {}, false, ""},
        {two, {}, true, "Closed-loop polyline must have at least 3 nodes"},
        {two, axes, false, ""},
        {two, axes, true, "Element frame axes array size is incorrect. Expected one axis per element."},
    };
    for (const Case& c : cases) {
        Error error;
        // Empty axes select the geometry check, so this table cannot express a row that passes no
        // axes to the axes check.
        if (c.axes.empty()) {
            model::ValidatePolylineGeometry(c.nodes, c.closed, error);
        } else {
            model::ValidatePolylineElementFrameAxes(c.axes, c.nodes, c.closed, error);
        }
        // Rows with and without axes print the same label, such as "2 closed"; the expected
        // message in the failure output tells them apart.
        EXPECT_STREQ(MessageOf(error), c.message) << c.nodes.size << (c.closed ? " closed" : " open");
    }
}

TEST(ModelValidate, PartsThatNeedAMesh) {
    // Takes the axes as one flat list, three floats for each segment, so lists that are not a
    // multiple of 3 can be written too.
    const auto withAxes = [](ModelData model, std::initializer_list<float> axes) {
        model.elementFrameAxes = Array(axes);
        return model;
    };
    // Presence of the optional data counts, not its contents: empty blending, constrained nodes or
    // material without a mesh is an error, while empty constrained nodes on a mesh are valid. The
    // open polyline has three segments, so valid axes take 9 floats; 4 floats fail the multiple of
    // 3, and 6 pass it but give two axes for three segments.
    const Case cases[] = {
        {"blending without a mesh", [] { return With(SphereModel(), [](auto& m) { m.blending.emplace(); }); },
         "Model has blending data but no simulation mesh."},
        {"valid blending", [] { return With(Tet(), [](auto& m) { m.blending.emplace().push_back(Blend(4)); }); },
         ""},
        {"blending without a name",
         [] { return With(Tet(), [](auto& m) { m.blending.emplace().emplace_back(Blend(4)).sourceShape.clear(); }); },
         "Mesh blending must provide a source shape name."},
        {"second blend shape one weight short",
         [] {
             // The first blend shape stays valid and only the second loses a weight, leaving 7 of
             // 8, so the row fails if checking stops after the first shape.
             return With(Tet(), [](auto& m) {
                 m.blending.emplace().push_back(Blend(4));
                 m.blending->push_back(Blend(4));
                 (*m.blending)[1].weights.pop_back();
             });
         },
         "Mesh blending weights array length is incorrect. Expected 2 values per node."},
        {"blending weight NaN",
         [] { return With(Tet(), [](auto& m) { m.blending.emplace().emplace_back(Blend(4)).weights[3] = kNaN; }); },
         "Mesh blending weights array contains non-finite values."},
        {"blending indices one short",
         [] { return With(Tet(), [](auto& m) { m.blending.emplace().emplace_back(Blend(4)).indices.pop_back(); }); },
         "Mesh blending indices array length is incorrect. Expected 2 values per node."},
        {"negative blending index",
         [] { return With(Tet(), [](auto& m) { m.blending.emplace().emplace_back(Blend(4)).indices[7] = -1; }); },
         "Mesh blending indices cannot be negative."},
        {"constrained nodes without a mesh",
         [] { return With(SphereModel(), [](auto& m) { m.constrainedNodes.emplace(); }); },
         "Model has constrained nodes but no simulation mesh."},
        {"empty constrained nodes", [] { return With(Tet(), [](auto& m) { m.constrainedNodes.emplace(); }); }, ""},
        {"constrained node N",
         [] { return With(Tet(), [](auto& m) { m.constrainedNodes = Array<int32_t>({0, 4}); }); },
         "Mesh constrained nodes array contains one or more out-of-bounds indices"},
        {"constrained node -1",
         [] { return With(Tet(), [](auto& m) { m.constrainedNodes = Array<int32_t>({-1}); }); },
         "Mesh constrained nodes array contains one or more out-of-bounds indices"},
        {"frame axes on a tetrahedral mesh", [&] { return withAxes(Tet(), {0, 0, 1}); },
         "Model should only have element frame axes if the mesh is a polyline mesh (2 nodes per element)."},
        {"valid frame axes", [&] { return withAxes(Polyline(), {0, 0, 1, 0, 0, 1, 0, 0, 1}); }, ""},
        {"frame axes not a multiple of 3", [&] { return withAxes(Polyline(), {0, 0, 1, 0}); },
         "Element frame axes array size must be a multiple of 3."},
        {"two axes for three segments", [&] { return withAxes(Polyline(), {0, 0, 1, 0, 0, 1}); },
         "Element frame axes array size is incorrect. Expected one axis per element."},
        {"NaN axis", [&] { return withAxes(Polyline(), {0, 0, 1, 0, kNaN, 1, 0, 0, 1}); },
         "Element frame axes must be finite."},
        {"axis of length 2", [&] { return withAxes(Polyline(), {0, 0, 1, 0, 0, 2, 0, 0, 1}); },
         "Element frame axes must be unit vectors"},
        {"axis along its segment", [&] { return withAxes(Polyline(), {0, 0, 1, 0, 0, 1, 0, 1, 0}); },
         "Element frame axes must be orthogonal to elements"},
        {"material without a mesh",
         [] { return With(SphereModel(), [](auto& m) { m.material.emplace(); }); },
         "Model has per-element material data, but no simulation mesh."},
        {"material on ten tetrahedra", [] { return TenTetsWithMaterial(10); }, ""},
        {"nine Young's moduli for ten tetrahedra", [] { return TenTetsWithMaterial(9); },
         "Invalid material: youngs modulus array size must match the number of elements. Each value must be finite "
         "and greater than zero."},
    };
    ExpectMessages(std::begin(cases), std::end(cases));
}

TEST(ModelValidate, SignedDistanceGrid) {
    using Vec3 = NdArray<float, 3>;
    // Some rows break two rules and so fix the order of checks. A dimension of 1 also makes the
    // product 4 against 8 values, yet the dimensions are reported, and an infinite scale is also
    // uneven, yet finiteness is reported. Other rows isolate one rule: a lower corner of -0.5
    // still leaves a positive extent, so only the fit inside the overall bounds fails, and a zero
    // scale is uniform, so only the zero check can catch it. The scale (2, -2, 2) passes because
    // absolute values are compared.
    const Case cases[] = {
        {"valid", [] { return SphereWithGrid([](auto&) {}); }, ""},
        {"beside a mesh", [] { return With(Tet(), [](auto& m) { m.sdf = Grid(); }); }, ""},
        {"a dimension of 1", [] { return SphereWithGrid([](auto& s) { s.dims[0] = 1; }); },
         "Model SDF has invalid dimensions. The minimum is 2x2x2."},
        {"seven values for eight samples", [] { return SphereWithGrid([](auto& s) { s.values.pop_back(); }); },
         kSdfProduct},
        // 65536·65536·2 is 2^33, whose low 32 bits match an empty array.
        {"product that wraps in 32 bits",
         [] { return SphereWithGrid([](auto& s) { s.dims = {65536, 65536, 2}; s.values.clear(); }); },
         kSdfProduct},
        // 2^21·2^21·2^22 is 2^64, which wraps to 0 even in 64 bits.
        {"product that wraps in 64 bits",
         [] { return SphereWithGrid([](auto& s) { s.dims = {1 << 21, 1 << 21, 1 << 22}; s.values.clear(); }); },
         kSdfProduct},
        {"bounds flat in y", [] { return SphereWithGrid([](auto& s) { s.bounds.max[1] = 0; }); },
         "Model SDF bounds must have finite volume with (max[i] > min[i]) for each axis."},
        {"bounds infinite", [] { return SphereWithGrid([](auto& s) { s.bounds.max[2] = kInf; }); },
         "Model SDF bounds must have finite volume with (max[i] > min[i]) for each axis."},
        {"negative-value bounds inverted",
         [] { return SphereWithGrid([](auto& s) { s.negativeValueBounds.min[0] = 2; }); },
         "Model SDF negative value bounds must have finite volume with (max[i] > min[i]) for each axis."},
        {"negative-value bounds outside",
         [] { return SphereWithGrid([](auto& s) { s.negativeValueBounds.min[2] = -0.5f; }); },
         "Model SDF negative value bounds must fit within the overall bounds."},
        {"negative-value bounds inside",
         [] { return SphereWithGrid([](auto& s) { s.negativeValueBounds.max = {0.5f, 0.5f, 0.5f}; }); }, ""},
        {"NaN value", [] { return SphereWithGrid([](auto& s) { s.values[5] = kNaN; }); },
         "Model SDF contains non-finite values."},
        {"mirroring scale", [] { return SphereWithGrid([](auto& s) { s.scale = Vec3{2, -2, 2}; }); }, ""},
        {"uneven scale", [] { return SphereWithGrid([](auto& s) { s.scale = Vec3{2, 2.1f, 2}; }); },
         "Model SDF scale must be uniform (by absolute value) on all axes."},
        {"zero scale", [] { return SphereWithGrid([](auto& s) { s.scale = Vec3{0, 0, 0}; }); },
         "Model SDF scale cannot be zero on any axis."},
        {"infinite scale", [] { return SphereWithGrid([](auto& s) { s.scale = Vec3{kInf, 1, 1}; }); },
         "Model SDF scale must be finite."},
        {"rotation of length 2", [] { return SphereWithGrid([](auto& s) { s.rotation = Quaternion{0, 0, 0, 2}; }); },
         "Model SDF rotation must be a unit quaternion."},
        {"NaN rotation", [] { return SphereWithGrid([](auto& s) { s.rotation = Quaternion{kNaN, 0, 0, 1}; }); },
         "Model SDF rotation must be finite."},
        {"NaN translation", [] { return SphereWithGrid([](auto& s) { s.translation = Vec3{0, kNaN, 0}; }); },
         "Model SDF translation must be finite."},
    };
    ExpectMessages(std::begin(cases), std::end(cases));
}

TEST(ModelValidate, FailureHeldBeforeIsKept) {
    Error error;
    // The empty model passed next has no shape and would give the shape message by itself, so
    // reading "earlier" afterwards shows that the first failure is not overwritten.
    error.SetFirstError("earlier", "file", 1);
    Validate(ModelDataView(ModelData{}), error);
    EXPECT_STREQ(MessageOf(error), "earlier");
}

TEST(ModelValidate, MeshCheckWithItsOwnIndexLimit) {
    MeshData mesh = Tetrahedron();
    // Index 9 lies far beyond the four nodes of this mesh, so the result depends on the limit
    // passed in and not on the mesh's own node count.
    mesh.skinning = Skinning(1, {0, 1, 2, 9}, {1, 1, 1, 1});
    struct Case {
        int32_t limit;
        const char* message;
    };
    // The limit is the highest index allowed, not a count: index 9 passes with limit 9 and fails
    // with limit 8. A caller that has a number of nodes must pass that number minus one.
    for (const Case& c : {Case{9, ""}, Case{8, kSkinningBounds}}) {
        Error error;
        model::detail::ValidateMeshData(MeshDataView(mesh), c.limit, error);
        EXPECT_STREQ(MessageOf(error), c.message) << c.limit;
    }
}

}  // namespace
}  // namespace vokra::test
