/*
 * Pins down in a compile-time table what reading each listed model file should give, so that a
 * test can walk kRows and hold the readers, the renderer and model import to it. A Row ties one
 * path to three Counts, a loading outcome and a verdict on how those Counts compare. Markers sit
 * in the same columns as measured counts, so a consumer has to sort out kRefused and kNoEntry
 * before it compares or subtracts. The rows do not depend on one another, and the constants are
 * inline, so several test sources can include them without clashing definitions.
 */
#pragma once

// assimp's own test files in the formats we read (Debian's assimp-testmodels 5.2.5, under
// /usr/share/assimp/models), and what each gives here. A row a file:
// - validator: for glTF, whether the Khronos glTF validator finds an error, its buffers and
//   images read from beside the file (the test asks the validator again).
// - assimp: the triangles and vertices that `assimp info FILE` (assimp 5.2.5, with its default
//   post-processing: triangulated, identical vertices joined, and triangles with two corners at
//   one place made lines) lists for its triangle meshes, each counted once for every node that
//   draws it; 0 when it finds none or imports nothing.
// - sections: triangles and vertices of the mesh-file reader's sections (ReadGlbFromFile,
//   ReadObjFromFile, ReadColladaFromFile, ReadStlFromFile). The OBJ and COLLADA readers give every
//   corner a vertex of its own; glTF keeps the file's vertices, each node drawing a mesh a copy.
// - renderer: what ResourceManager::LoadResource makes of the file.
// - model: triangles and nodes of model import, by path, from bytes, and through LoadFromFile,
//   which also repairs and checks; OBJ and OFF keep the file's nodes, STL and PLY are welded.
// - agreement: how our triangles stand to assimp's, checked by the test where it says Same or
//   Degenerate; the note says why they differ otherwise.
// kRefused: the entry point gives nothing and says why; kNoEntry: the format has no such entry.

namespace vokra::test::corpus {

// A measured size, or one of the two negative markers below. A real count is zero or more, and {0,
// 0} is a result in its own right: under sections, Collada/cameras.dae has {0, 0} because the
// reader succeeds and finds no triangles, while Collada/cube_UTF16LE.dae has kRefused because it
// gives nothing at all. Members are filled by position, triangles first. The type declares no
// comparison operator, so Counts are compared member by member.
struct Count {
    // Signed, since the markers need values that no count can have; an unsigned member would not
    // accept -1 in braces. The Agreement verdicts speak of this member: Same wants it equal, as in
    // Collada/duck.dae with 4212 in both columns, and Degenerate lets ours be higher, as in
    // OBJ/spider.obj, where 1368 less 56 collapsed triangles leaves assimp's 1312.
    long triangles;
    // Differs between columns even where the triangles agree, because each reader shares vertices
    // in its own way. Collada/duck.dae has 3 x 4212 = 12636 in sections against assimp's 2745,
    // while STL/3DSMaxExport.STL goes the other way, with 1042 against 5633. It can also exceed
    // what the triangles use: model import keeps 4 nodes for the one triangle of
    // OBJ/multiple_spaces.obj. Equal vertex counts are therefore no part of Same.
    long vertices;
};

// The expected failure of an entry point that the format does have. Entry points fail separately:
// STL/triangle_with_empty_solid.stl is refused under sections but gives {1, 3} in model import,
// and OBJ/box_UTF16BE.obj reads as {0, 0} under sections but is refused by model import. Test for
// the marker before any arithmetic, as 12 - (-1) = 13 would pass for a count. The assimp column
// does not use it; a failed import is {0, 0} there.
inline constexpr Count kRefused{-1, -1};
// Tells a consumer to skip the column, where kRefused tells it to call the reader and expect a
// failure. The PLY and OFF rows hold it under sections, together with Render::NoEntry, and the
// COLLADA and glTF rows hold it under model; OBJ and STL rows have both entries. When a format
// gains an entry point, this marker has to give way in each of its rows to a measured count or to
// kRefused.
inline constexpr Count kNoEntry{-2, -2};

// A verdict on the file, apart from how the readers cope with it. Invalid does not foretell a
// refusal: glTF2/BoxBadNormals-glTF-Binary/BoxBadNormals.glb is Invalid and still gives 12
// triangles in both columns. Valid does not promise a result either: the techniqueWebGL
// BoxTextured.gltf is Valid and refused. Agreement has an Invalid of its own, which also covers
// formats other than glTF; as scoped enums the two do not convert into each other.
enum class Validator { NotGltf, Valid, Invalid };

// Loads: a render model with at least one primitive; LoadsEmpty: one with none.
enum class Render { Loads, LoadsEmpty, Refused, NoEntry };

// Says how a row's triangle columns are to be read against each other. For Degenerate,
// OBJ/box_longline.obj has 944 of ours against 478, so 466 must have two corners at one place; in
// STL/Spider_ascii.stl the 1368 of sections need the subtraction, but model import's 1312 already
// match. The last three values excuse a difference. A row with two causes takes the excuse:
// Collada/teapot_instancenodes.DAE is LeftOut although some of its triangles also collapse to
// lines.
enum class Agreement {
    // Every entry point that gives triangles gives assimp's.
    Same,
    // assimp makes lines of the triangles with two corners at one place: ours less those are
    // assimp's (model import's welding drops them itself).
    Degenerate,
    // A feature the formats' readers leave out, or one assimp has and we do not read.
    LeftOut,
    // The file is not valid in its format.
    Invalid,
    // assimp imports nothing of a file that we read.
    AssimpFails,
};

// The table fills this struct by position, so the order of the members is the order of the
// columns. Swapping two enum columns fails to compile, as their types differ, but assimp, sections
// and model are all Count: exchanging two of them compiles and quietly changes what is expected. A
// member added at the end would be zero or null in rows that do not set it, while one added in the
// middle needs a value put into every row.
struct Row {
    // Path below the models directory, and the row's identity. The whole path is needed, since
    // BoxTextured.gltf occurs under several directories of both glTF/ and glTF2/. The format
    // follows from the extension and not from the first directory: invalid/ holds OBJ, PLY and OFF
    // files side by side. Extensions come in both cases, such as .dae and .DAE or .stl and .STL,
    // so a choice made by extension has to ignore case, while the path itself must be spelled
    // exactly on Linux.
    const char* file;
    // Carries a real answer in the glTF/ and glTF2/ rows and NotGltf in the rest. Because buffers
    // and images are read from beside the file, the answer depends on its neighbours too:
    // glTF2/MissingBin/BoxTextured.gltf is Invalid for want of its buffer file, so a .gltf has to
    // be judged in its own directory. The glTF 1.0 rows are Invalid and refused by our readers
    // even where assimp reads them, as with the 3624 triangles of CesiumMilkTruck.gltf.
    Validator validator;
    // The yardstick for the other two Counts. A failed import and a file without triangles both
    // read {0, 0}, so zero alone does not tell them apart; agreement and note do. Drawing a mesh
    // many times multiplies it: the cube of 12 triangles and 24 vertices that 64 nodes draw gives
    // 768 and 1536. The vertex numbers depend on which vertices the post-processing joins, so a
    // change of assimp or of its flags means measuring this column again.
    Count assimp;
    // Totals over all sections of the file, with instances counted: 64 nodes drawing a cube of 12
    // triangles and 36 corners give 768 and 2304. Collapsed triangles stay in, which is why
    // STL/Spider_binary.stl has 1368 here and 1312 under model. Primitives that give no section
    // leave {0, 0} and not a refusal, as with the triangle strip of Mesh_PrimitiveMode_04.gltf.
    // Without indices, Mesh_PrimitiveMode_06.gltf keeps 6 vertices where assimp joins them to 4.
    Count sections;
    // Not to be derived from sections, as the two part ways in both directions.
    // glTF2/wrongTypes/badExtension.gltf gives 12 triangles in sections and is Refused here, while
    // Mesh_PrimitiveMode_00.gltf gives none and Loads, since points are primitives too. An empty
    // result also depends on the format: the COLLADA and OBJ rows with {0, 0} sections are
    // Refused, but glTF2/TestNoRootNode/SceneWithoutNodes.gltf is LoadsEmpty.
    Render renderer;
    // One Count serves every way into model import, so a row can hold only where they all give the
    // same mesh. Nodes that no triangle uses are counted when the file's nodes are kept:
    // OBJ/number_formats.obj has 15 for one triangle. Keeping them also leaves duplicates, so
    // OFF/Wuson.off has 3205 against assimp's 2117, while welding can go below assimp, as with the
    // 8 nodes of PLY/cube_uv.ply against 24.
    Count model;
    // One verdict for the whole row, so a single column that differs decides it:
    // STL/triangle_with_two_solids.stl is LeftOut because sections are refused, although model
    // import gives assimp's {2, 6}. The renderer column does not weigh in:
    // glTF2/IncorrectVertexArrays/Cube.gltf is Same, with 46 triangles on both sides, and still
    // Refused by the renderer. When a reader gains a feature, its counts and this verdict have to
    // change together, or the row contradicts itself.
    Agreement agreement;
    // The reason behind the verdict, written for people. Each row marked LeftOut, Invalid or
    // AssimpFails gives one, and a new row of these kinds needs one too, since nothing else in the
    // row explains the difference. Some Same rows use it for a surprise, such as a missing
    // material library. Left out of a row it would be a null pointer, not an empty text. Long
    // notes are split into adjacent literals, which the compiler joins without adding a blank, so
    // the first piece has to end with one.
    const char* note;
};

using A = Agreement;
using R = Render;
using V = Validator;

// clang-format off
inline constexpr Row kRows[] = {
    // file                                                    validator    assimp          sections        renderer       model         agreement
    // ---- COLLADA ----
    {"Collada/COLLADA.dae",                                    V::NotGltf, {6722, 4126},  {6722, 20166}, R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/COLLADA_triangulate.dae",                        V::NotGltf, {6722, 4126},  {6722, 20166}, R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/Cinema4D.dae",                                   V::NotGltf, {1296, 723},   {1296, 3888},  R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/ConcavePolygon.dae",                             V::NotGltf, {64, 64},      {64, 192},     R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/anims_with_full_rotations_between_keys.DAE",     V::NotGltf, {768, 1536},   {768, 2304},   R::Loads,      kNoEntry,     A::Same,
     "one cube drawn by 64 nodes"},
    {"Collada/box_nested_animation.dae",                       V::NotGltf, {12, 24},      {12, 36},      R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/cameras.dae",                                    V::NotGltf, {36, 108},     {0, 0},        R::Refused,    kNoEntry,     A::LeftOut,
     "cameras only, which are not read; assimp draws the nodes' skeleton as a mesh"},
    {"Collada/cube_UTF16LE.dae",                               V::NotGltf, {0, 0},        kRefused,      R::Refused,    kNoEntry,     A::LeftOut,
     "UTF-16 text: tinyxml2 reads UTF-8 only, and assimp reads nothing either"},
    {"Collada/cube_UTF8BOM.dae",                               V::NotGltf, {12, 24},      {12, 36},      R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/cube_emptyTags.dae",                             V::NotGltf, {12, 24},      {12, 36},      R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/cube_triangulate.dae",                           V::NotGltf, {12, 24},      {12, 36},      R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/cube_tristrips.dae",                             V::NotGltf, {12, 24},      {0, 0},        R::Refused,    kNoEntry,     A::LeftOut,
     "<tristrips> are not read"},
    {"Collada/cube_with_2UVs.DAE",                             V::NotGltf, {12, 24},      {12, 36},      R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/cube_xmlspecialchars.dae",                       V::NotGltf, {12, 24},      {12, 36},      R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/duck.dae",                                       V::NotGltf, {4212, 2745},  {4212, 12636}, R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/duck_triangulate.dae",                           V::NotGltf, {4212, 2777},  {4212, 12636}, R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/earthCylindrical.DAE",                           V::NotGltf, {1920, 1116},  {1920, 5760},  R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/kwxport_test_vcolors.dae",                       V::NotGltf, {12, 24},      {12, 36},      R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/library_animation_clips.dae",                    V::NotGltf, {0, 0},        {52, 156},     R::Loads,      kNoEntry,     A::AssimpFails,
     "assimp refuses a matrix written with blanks around its numbers"},
    {"Collada/lights.dae",                                     V::NotGltf, {60, 180},     {0, 0},        R::Refused,    kNoEntry,     A::LeftOut,
     "lights only, which are not read; assimp draws the nodes' skeleton as a mesh"},
    {"Collada/regr01.dae",                                     V::NotGltf, {172, 236},    {172, 516},    R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/sphere.dae",                                     V::NotGltf, {760, 444},    {760, 2280},   R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/sphere_triangulate.dae",                         V::NotGltf, {760, 445},    {760, 2280},   R::Loads,      kNoEntry,     A::Same, ""},
    {"Collada/teapot_instancenodes.DAE",                       V::NotGltf, {1984, 1776},  {1024, 3072},  R::Loads,      kNoEntry,     A::LeftOut,
     "the second teapot is placed through <instance_node>, which is not read; of the first one's "
     "1024 triangles assimp makes 32 lines (2 x 992)"},
    {"Collada/teapots.DAE",                                    V::NotGltf, {2976, 1969},  {2976, 8928},  R::Loads,      kNoEntry,     A::Same, ""},
    // ---- OBJ ----
    {"OBJ/WusonOBJ.obj",                                       V::NotGltf, {3732, 2117},  {3732, 11196}, R::Loads,      {3732, 2117}, A::Same, ""},
    {"OBJ/box.obj",                                            V::NotGltf, {12, 8},       {12, 36},      R::Loads,      {12, 8},      A::Same, ""},
    {"OBJ/box_UTF16BE.obj",                                    V::NotGltf, {0, 0},        {0, 0},        R::Refused,    kRefused,     A::LeftOut,
     "UTF-16 text reads as no line of OBJ, and assimp reads nothing either"},
    {"OBJ/box_longline.obj",                                   V::NotGltf, {478, 8},      {944, 2832},   R::Loads,      {944, 8},     A::Degenerate, ""},
    {"OBJ/box_mat_with_spaces.obj",                            V::NotGltf, {12, 8},       {12, 36},      R::Loads,      {12, 8},      A::Same, ""},
    {"OBJ/box_without_lineending.obj",                         V::NotGltf, {12, 8},       {12, 36},      R::Loads,      {12, 8},      A::Same, ""},
    {"OBJ/concave_polygon.obj",                                V::NotGltf, {64, 64},      {64, 192},     R::Loads,      {64, 64},     A::Same, ""},
    {"OBJ/cube_mtllib_after_g.obj",                            V::NotGltf, {12, 24},      {12, 36},      R::Loads,      {12, 8},      A::Same,
     "its material library is missing from the corpus: default colours, after a warning"},
    {"OBJ/cube_usemtl.obj",                                    V::NotGltf, {12, 28},      {12, 36},      R::Loads,      {12, 8},      A::Same, ""},
    {"OBJ/cube_with_vertexcolors.obj",                         V::NotGltf, {12, 24},      {12, 36},      R::Loads,      {12, 8},      A::Same, ""},
    {"OBJ/cube_with_vertexcolors_uni.obj",                     V::NotGltf, {12, 24},      {12, 36},      R::Loads,      {12, 8},      A::Same, ""},
    {"OBJ/empty_mat.obj",                                      V::NotGltf, {256, 450},    {256, 768},    R::Loads,      {256, 130},   A::Same, ""},
    {"OBJ/multiple_spaces.obj",                                V::NotGltf, {1, 3},        {1, 3},        R::Loads,      {1, 4},       A::Same, ""},
    {"OBJ/number_formats.obj",                                 V::NotGltf, {1, 3},        {1, 3},        R::Loads,      {1, 15},      A::Same, ""},
    {"OBJ/point_cloud.obj",                                    V::NotGltf, {0, 0},        {0, 0},        R::Refused,    kRefused,     A::LeftOut,
     "points only"},
    {"OBJ/regr01.obj",                                         V::NotGltf, {2710, 1873},  {2710, 8130},  R::Loads,      {2710, 2108}, A::Same, ""},
    {"OBJ/regr_3429812.obj",                                   V::NotGltf, {4, 10},       {4, 12},       R::Loads,      {4, 4},       A::Same, ""},
    {"OBJ/space_in_material_name.obj",                         V::NotGltf, {64, 64},      {64, 192},     R::Loads,      {64, 64},     A::Same, ""},
    {"OBJ/spider.obj",                                         V::NotGltf, {1312, 1535},  {1368, 4104},  R::Loads,      {1368, 762},  A::Degenerate, ""},
    {"OBJ/testline.obj",                                       V::NotGltf, {0, 0},        {0, 0},        R::Refused,    kRefused,     A::LeftOut,
     "lines only"},
    {"OBJ/testmixed.obj",                                      V::NotGltf, {12, 8},       {12, 36},      R::Loads,      {12, 8},      A::Same,
     "its points and lines are not read"},
    {"OBJ/testpoints.obj",                                     V::NotGltf, {0, 0},        {0, 0},        R::Refused,    kRefused,     A::LeftOut,
     "points only"},
    {"invalid/empty.obj",                                      V::NotGltf, {0, 0},        {0, 0},        R::Refused,    kRefused,     A::Invalid,
     "empty"},
    {"invalid/malformed.obj",                                  V::NotGltf, {0, 0},        kRefused,      R::Refused,    kRefused,     A::Invalid,
     "a face names vertex 12 of 8"},
    {"invalid/malformed2.obj",                                 V::NotGltf, {10, 8},       {10, 30},      R::Loads,      {10, 8},      A::Same, ""},
    // ---- STL ----
    {"STL/3DSMaxExport.STL",                                   V::NotGltf, {2000, 5633},  {2000, 1042},  R::Loads,      {2000, 1042}, A::Same, ""},
    {"STL/Spider_ascii.stl",                                   V::NotGltf, {1312, 3791},  {1368, 722},   R::Loads,      {1312, 722},  A::Degenerate, ""},
    {"STL/Spider_binary.stl",                                  V::NotGltf, {1312, 3786},  {1368, 722},   R::Loads,      {1312, 722},  A::Degenerate, ""},
    {"STL/Wuson.stl",                                          V::NotGltf, {3732, 2117},  {3732, 2117},  R::Loads,      {3732, 2117}, A::Same, ""},
    {"STL/sphereWithHole.stl",                                 V::NotGltf, {285, 855},    {285, 146},    R::Loads,      {285, 146},   A::Same, ""},
    {"STL/triangle.stl",                                       V::NotGltf, {1, 3},        {1, 3},        R::Loads,      {1, 3},       A::Same, ""},
    {"STL/triangle_with_empty_solid.stl",                      V::NotGltf, {0, 0},        kRefused,      R::Refused,    {1, 3},       A::AssimpFails,
     "two solids, which the renderer's reader refuses; model import takes every vertex line, and "
     "assimp refuses the empty solid"},
    {"STL/triangle_with_two_solids.stl",                       V::NotGltf, {2, 6},        kRefused,      R::Refused,    {2, 6},       A::LeftOut,
     "two solids, which the renderer's reader refuses; model import takes every vertex line"},
    // ---- PLY ----
    {"PLY/Wuson.ply",                                          V::NotGltf, {3732, 11154}, kNoEntry,      R::NoEntry,    kRefused,     A::Invalid,
     "a header line without its keyword (\"Created by Blender3D ...\"), which assimp passes over"},
    {"PLY/cube.ply",                                           V::NotGltf, {12, 8},       kNoEntry,      R::NoEntry,    {12, 8},      A::Same, ""},
    {"PLY/cube_binary.ply",                                    V::NotGltf, {12, 8},       kNoEntry,      R::NoEntry,    {12, 8},      A::Same, ""},
    {"PLY/cube_uv.ply",                                        V::NotGltf, {12, 24},      kNoEntry,      R::NoEntry,    {12, 8},      A::Same, ""},
    {"PLY/float-color.ply",                                    V::NotGltf, {1, 3},        kNoEntry,      R::NoEntry,    {1, 3},       A::Same, ""},
    {"PLY/issue623.ply",                                       V::NotGltf, {0, 0},        kNoEntry,      R::NoEntry,    kRefused,     A::Invalid,
     "its faces' list is declared on the vertex element, and there is no face element"},
    {"PLY/points.ply",                                         V::NotGltf, {0, 0},        kNoEntry,      R::NoEntry,    kRefused,     A::LeftOut,
     "points only"},
    {"PLY/pond.0.ply",                                         V::NotGltf, {0, 0},        kNoEntry,      R::NoEntry,    kRefused,     A::LeftOut,
     "points only"},
    {"invalid/empty.ply",                                      V::NotGltf, {0, 0},        kNoEntry,      R::NoEntry,    kRefused,     A::Invalid,
     "empty"},
    // ---- OFF ----
    {"OFF/Cube.off",                                           V::NotGltf, {12, 8},       kNoEntry,      R::NoEntry,    {12, 8},      A::Same, ""},
    {"OFF/Wuson.off",                                          V::NotGltf, {3732, 2117},  kNoEntry,      R::NoEntry,    {3732, 3205}, A::Same, ""},
    {"OFF/invalid.off",                                        V::NotGltf, {0, 0},        kNoEntry,      R::NoEntry,    kRefused,     A::Invalid,
     "two counts in its header, where OFF has three"},
    {"invalid/OutOfMemory.off",                                V::NotGltf, {0, 0},        kNoEntry,      R::NoEntry,    kRefused,     A::Invalid,
     "it names 353,535,235,358 vertices and holds 8: its faces would be read as vertices"},
    {"invalid/empty.off",                                      V::NotGltf, {0, 0},        kNoEntry,      R::NoEntry,    kRefused,     A::Invalid,
     "empty"},
    // ---- glTF ----
    {"glTF/BoxTextured-glTF-Binary/BoxTextured.glb",           V::Invalid, {0, 0},        kRefused,      R::Refused,    kNoEntry,     A::Invalid, "glTF 1.0"},
    {"glTF/BoxTextured-glTF-Embedded/BoxTextured.gltf",        V::Invalid, {12, 24},      kRefused,      R::Refused,    kNoEntry,     A::Invalid, "glTF 1.0"},
    {"glTF/BoxTextured-glTF-MaterialsCommon/BoxTextured.gltf", V::Invalid, {12, 24},      kRefused,      R::Refused,    kNoEntry,     A::Invalid, "glTF 1.0"},
    {"glTF/BoxTextured-glTF/BoxTextured.gltf",                 V::Invalid, {12, 24},      kRefused,      R::Refused,    kNoEntry,     A::Invalid, "glTF 1.0"},
    {"glTF/CesiumMilkTruck/CesiumMilkTruck.gltf",              V::Invalid, {3624, 3564},  kRefused,      R::Refused,    kNoEntry,     A::Invalid, "glTF 1.0"},
    {"glTF/IncorrectVertexArrays/Cube_v1.gltf",                V::Invalid, {46, 32},      kRefused,      R::Refused,    kNoEntry,     A::Invalid, "glTF 1.0"},
    {"glTF/TwoBoxes/TwoBoxes.gltf",                            V::Invalid, {24, 48},      kRefused,      R::Refused,    kNoEntry,     A::Invalid, "glTF 1.0"},
    {"glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",  V::Valid,   {110336, 84657}, {121496, 84657}, R::Loads, kNoEntry,    A::Degenerate, ""},
    {"glTF2/BoxBadNormals-glTF-Binary/BoxBadNormals.glb",      V::Invalid, {12, 8},       {12, 24},      R::Loads,      kNoEntry,     A::Same,
     "invalid in its normals' lengths and its bounds only"},
    {"glTF2/BoxTexcoords-glTF/boxTexcoords.gltf",              V::Valid,   {12, 24},      {12, 24},      R::Loads,      kNoEntry,     A::Same, ""},
    {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",          V::Valid,   {12, 24},      {12, 24},      R::Loads,      kNoEntry,     A::Same, ""},
    {"glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf",       V::Valid,   {12, 24},      {12, 24},      R::Loads,      kNoEntry,     A::Same, ""},
    {"glTF2/BoxTextured-glTF-pbrSpecularGlossiness/BoxTextured.gltf", V::Valid, {12, 24}, {12, 24},      R::Loads,      kNoEntry,     A::Same, ""},
    {"glTF2/BoxTextured-glTF-techniqueWebGL/BoxTextured.gltf", V::Valid,   {12, 24},      kRefused,      R::Refused,    kNoEntry,     A::LeftOut,
     "requires KHR_technique_webgl, which neither reader reads; assimp passes it by"},
    {"glTF2/BoxTextured-glTF/BoxTextured.gltf",                V::Valid,   {12, 24},      {12, 24},      R::Loads,      kNoEntry,     A::Same, ""},
    {"glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb", V::Invalid, {0, 0},       kRefused,      R::Refused,    kNoEntry,     A::Invalid,
     "72 infinite coordinates"},
    {"glTF2/ClearCoat-glTF/ClearCoatTest.gltf",                V::Invalid, {37116, 20106}, {37116, 20106}, R::Loads,    kNoEntry,     A::Same,
     "invalid only in a tangent space that normal textures would need"},
    {"glTF2/IncorrectVertexArrays/Cube.gltf",                  V::Invalid, {46, 32},      {46, 142},     R::Refused,    kNoEntry,     A::Same,
     "an index count that is no multiple of 3 (its last index is no triangle's), and a buffer view "
     "past its buffer, which the renderer refuses"},
    {"glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf",        V::Invalid, {0, 0},        kRefused,      R::Refused,    kNoEntry,     A::Invalid,
     "indices past the vertices"},
    {"glTF2/IndexOutOfRange/IndexOutOfRange.gltf",             V::Invalid, {11, 23},      kRefused,      R::Refused,    kNoEntry,     A::Invalid,
     "an index past the vertices, whose triangle assimp drops"},
    {"glTF2/MissingBin/BoxTextured.gltf",                      V::Invalid, {0, 0},        kRefused,      R::Refused,    kNoEntry,     A::Invalid,
     "its buffer file is missing"},
    {"glTF2/RecursiveNodes/RecursiveNodes.gltf",               V::Invalid, {0, 0},        kRefused,      R::Refused,    kNoEntry,     A::Invalid,
     "a node loop"},
    {"glTF2/SchemaFailures/sceneWrongType.gltf",               V::Invalid, {0, 0},        kRefused,      R::Refused,    kNoEntry,     A::Invalid,
     "a scene of the wrong type and a missing buffer"},
    {"glTF2/TestNoRootNode/NoScene.gltf",                      V::Invalid, {0, 0},        {0, 0},        R::LoadsEmpty, kNoEntry,     A::Invalid,
     "it names a scene it does not have, and nothing else"},
    {"glTF2/TestNoRootNode/SceneWithoutNodes.gltf",            V::Valid,   {0, 0},        {0, 0},        R::LoadsEmpty, kNoEntry,     A::AssimpFails,
     "one empty scene"},
    {"glTF2/cameras/Cameras.gltf",                             V::Valid,   {2, 4},        {2, 4},        R::Loads,      kNoEntry,     A::Same, ""},
    {"glTF2/draco/2CylinderEngine.gltf",                       V::Valid,   {110326, 84278}, {110336, 84716}, R::Loads, kNoEntry,    A::Degenerate, ""},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_00.gltf", V::Valid, {0, 0}, {0, 0}, R::Loads, kNoEntry,    A::Same, "points"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_01.gltf", V::Valid, {0, 0}, {0, 0}, R::Loads, kNoEntry,    A::Same, "lines"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_02.gltf", V::Valid, {0, 0}, {0, 0}, R::Loads, kNoEntry,    A::Same, "a line loop"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_03.gltf", V::Valid, {0, 0}, {0, 0}, R::Loads, kNoEntry,    A::Same, "a line strip"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_04.gltf", V::Valid, {2, 4}, {0, 0}, R::Loads, kNoEntry,    A::LeftOut,
     "a triangle strip gives no section"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_05.gltf", V::Valid, {2, 4}, {0, 0}, R::Loads, kNoEntry,    A::LeftOut,
     "a triangle fan gives no section"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_06.gltf", V::Valid, {2, 4}, {2, 6}, R::Loads, kNoEntry,    A::Same,
     "without indices: every corner a vertex"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_07.gltf", V::Valid, {0, 0}, {0, 0}, R::Loads, kNoEntry,    A::Same, "points"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_08.gltf", V::Valid, {0, 0}, {0, 0}, R::Loads, kNoEntry,    A::Same, "lines"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_09.gltf", V::Valid, {0, 0}, {0, 0}, R::Loads, kNoEntry,    A::Same, "a line loop"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_10.gltf", V::Valid, {0, 0}, {0, 0}, R::Loads, kNoEntry,    A::Same, "a line strip"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_11.gltf", V::Valid, {2, 4}, {0, 0}, R::Loads, kNoEntry,    A::LeftOut,
     "a triangle strip gives no section"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_12.gltf", V::Valid, {2, 4}, {0, 0}, R::Loads, kNoEntry,    A::LeftOut,
     "a triangle fan gives no section"},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_13.gltf", V::Valid, {2, 4}, {2, 4}, R::Loads, kNoEntry,    A::Same, ""},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_14.gltf", V::Valid, {2, 4}, {2, 4}, R::Loads, kNoEntry,    A::Same, ""},
    {"glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_15.gltf", V::Valid, {2, 4}, {2, 4}, R::Loads, kNoEntry,    A::Same, ""},
    {"glTF2/glTF-Sample-Models/AnimatedMorphCube-glTF/AnimatedMorphCube.gltf", V::Valid, {12, 24}, {12, 24}, R::Loads,   kNoEntry,     A::Same, ""},
    {"glTF2/issue_3269/texcoord_crash.gltf",                   V::Invalid, {0, 0},        {10, 20},      R::Loads,      kNoEntry,     A::Invalid,
     "TEXCOORD_1 without TEXCOORD_0, which assimp refuses; texture coordinates are not read"},
    {"glTF2/simple_skin/simple_skin.gltf",                     V::Valid,   {8, 10},       {8, 10},       R::Loads,      kNoEntry,     A::Same, ""},
    {"glTF2/textureTransform/TextureTransformTest.gltf",       V::Valid,   {24, 48},      {24, 48},      R::Loads,      kNoEntry,     A::Same, ""},
    {"glTF2/wrongTypes/badArray.gltf",                         V::Invalid, {0, 0},        kRefused,      R::Refused,    kNoEntry,     A::Invalid,
     "primitives that are no array"},
    {"glTF2/wrongTypes/badExtension.gltf",                     V::Invalid, {0, 0},        {12, 24},      R::Refused,    kNoEntry,     A::Invalid,
     "a texture transform that is no object: sections read no textures, gltfio refuses it"},
    {"glTF2/wrongTypes/badNumber.gltf",                        V::Invalid, {0, 0},        {12, 24},      R::Loads,      kNoEntry,     A::Invalid,
     "a texture scale that is no number: sections read no textures, gltfio passes over it"},
    {"glTF2/wrongTypes/badObject.gltf",                        V::Invalid, {0, 0},        {12, 24},      R::Refused,    kNoEntry,     A::Invalid,
     "a metallic-roughness block that is no object, which gltfio refuses"},
    {"glTF2/wrongTypes/badString.gltf",                        V::Invalid, {0, 0},        {12, 24},      R::Refused,    kNoEntry,     A::Invalid,
     "a scene name that is no string, which gltfio refuses"},
    {"glTF2/wrongTypes/badUint.gltf",                          V::Invalid, {0, 0},        {12, 24},      R::Loads,      kNoEntry,     A::Invalid,
     "a texture index that is no integer: sections read no textures, gltfio passes over it"},
};
// clang-format on

}  // namespace vokra::test::corpus
