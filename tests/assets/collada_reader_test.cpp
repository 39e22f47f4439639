/*
 * Checks the COLLADA reader on small documents put together from strings. Most tests parse the
 * text with tinyxml2 and hand the document to ReadSections or to a single parsing function,
 * comparing positions, normals, materials or the reason of a refusal. The ReadColladaFromFile
 * tests go through a file on disk instead and also check what is logged. Expected sections hold
 * one vertex per triangle corner, so a case lists nine floats for each triangle. The last test
 * needs the assimp program to be installed.
 */
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "collada_reader_details.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/whole_file.h"
#include "vokra_renderer/collada_reader.h"
#include "vokra_renderer/obj_io.h"

namespace {

using vokra_renderer::MeshSection;

// Without an up axis the whole asset element is left out, which the reader takes as Y up:
// positions come back unturned.
std::string Dae(const std::string& body, const std::string& up = "") {
    std::string asset = up.empty() ? "" : "<asset><up_axis>" + up + "</up_axis></asset>";
    return "<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\">" + asset + body + "</COLLADA>";
}

// The array carries no count, so the number of values comes from the text alone. The stride says
// how many of them make one element: nine values at stride 3 are three elements.
std::string Source(const std::string& id, const std::string& values, int stride = 3) {
    return "<source id=\"" + id + "\"><float_array>" + values + "</float_array><technique_common><accessor stride=\"" +
           std::to_string(stride) + "\"/></technique_common></source>";
}

// One geometry "g" with positions "pos" (reached through vertices "vtx") and the given primitives.
std::string Geometry(const std::string& positions, const std::string& primitives, const std::string& extra = "") {
    return "<library_geometries><geometry id=\"g\"><mesh>" + Source("pos", positions) + extra +
           "<vertices id=\"vtx\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>" + primitives +
           "</mesh></geometry></library_geometries>";
}

// Three points in the plane z = 0. The corner on the y axis is the one that shows a change of up
// axis: Z up turns (0, 1, 0) into (0, 0, -1).
const std::string kTriangle = "0 0 0 1 0 0 0 1 0";
// The offset is the input's place within each corner's group of indices in <p>. With this input
// alone a group is one index; a NORMAL input at offset 1 makes it two.
const std::string kVertexInput = "<input semantic=\"VERTEX\" source=\"#vtx\" offset=\"0\"/>";

// No count attribute is written either, so the length of p decides how many triangles there are.
// An empty material leaves the attribute out rather than writing an empty one.
std::string Triangles(const std::string& p, const std::string& inputs = kVertexInput, const std::string& material = "") {
    return "<triangles" + (material.empty() ? "" : " material=\"" + material + "\"") + ">" + inputs + "<p>" + p +
           "</p></triangles>";
}

// With a scene, each instance_geometry in its nodes gives its own placed copy of the geometry.
// Documents built without one have the geometry read once, untransformed.
std::string Scene(const std::string& nodes) {
    return "<library_visual_scenes><visual_scene id=\"s\">" + nodes + "</visual_scene></library_visual_scenes>";
}

// Whitespace is preserved so that the blank in " Z_UP" reaches the reader. The parse is checked
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<MeshSection> Read(const std::string& text) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
    return collada_reader::ReadSections(document);
}

// The outer size of positions is the number of sections expected, so an empty list means that the
// document gives none. hasNormals, when it is not empty, needs an entry for each section, as the
// test indexes it by section.
struct GeometryCase {
    const char* name;
    std::string document;
    std::vector<std::vector<float>> positions;  // per section
    std::vector<bool> hasNormals;               // per section, empty for all false
};

std::vector<GeometryCase> GeometryCases() {
    // Point i lies at x = i, so the x values of an expected section read as the indices that were
    // picked.
    const std::string seven = "0 0 0 1 0 0 2 0 0 3 0 0 4 0 0 5 0 0 6 0 0";
    const std::string node = "<instance_geometry url=\"#g\"/>";
    // Polygons are cut into fans around their first corner: 2 3 4 5 6 becomes 2 3 4, 2 4 5 and 2 5
    // 6. Node transforms apply from the inside out: (1, 1, 1) is scaled by the inner node to (2,
    // 2, 2), then moved by the outer one to (3, 2, 2). The scale counts although it stands after
    // the instance. In the huge vcount case the four corners present, 0 1 2 0, still make the fan
    // 0 1 2 and 0 2 0.
    return {
        {"Z up", Dae(Geometry(kTriangle, Triangles("0 1 2")), "Z_UP"), {{0, 0, 0, 1, 0, 0, 0, 0, -1}}, {}},
        {"X up", Dae(Geometry(kTriangle, Triangles("0 1 2")), "X_UP"), {{-0.f, 0, 0, -0.f, 1, 0, -1, 0, 0}}, {}},
        {"up axis with blanks is Y", Dae(Geometry(kTriangle, Triangles("0 1 2")), " Z_UP"), {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {}},
        {"two instances",
         Dae(Geometry(kTriangle, Triangles("0 1 2")) +
             Scene("<node><translate>0 0 5</translate>" + node + "</node><node><scale>2 2 2</scale>" + node + "</node>")),
         {{0, 0, 5, 1, 0, 5, 0, 1, 5}, {0, 0, 0, 2, 0, 0, 0, 2, 0}}, {}},
        {"nested nodes compose, transforms after the instance count too",
         Dae(Geometry("1 1 1", Triangles("0 0 0")) +
             Scene("<node><translate>1 0 0</translate><node>" + node + "<scale>2 2 2</scale></node></node>")),
         {{3, 2, 2, 3, 2, 2, 3, 2, 2}}, {}},
        {"rotate about an unnormalised axis",
         Dae(Geometry("1 0 0", Triangles("0 0 0")) + Scene("<node><rotate>0 0 2 90</rotate>" + node + "</node>")),
         {{0, 1, 0, 0, 1, 0, 0, 1, 0}}, {}},
        {"matrix row by row",
         Dae(Geometry("1 2 3", Triangles("0 0 0")) +
             Scene("<node><matrix>1 0 0 10 0 1 0 20 0 0 1 30 0 0 0 1</matrix>" + node + "</node>")),
         {{11, 22, 33, 11, 22, 33, 11, 22, 33}}, {}},
        {"polylist 4 and 3",
         Dae(Geometry(seven, "<polylist>" + kVertexInput + "<vcount>4 3</vcount><p>0 1 2 3 4 5 6</p></polylist>")),
         {{0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6, 0, 0}}, {}},
        {"polygons of 4 and 5",
         Dae(Geometry(seven, "<polygons>" + kVertexInput + "<p>0 1 2 3</p><p>2 3 4 5 6</p></polygons>")),
         {{0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0, 0,
           2, 0, 0, 3, 0, 0, 4, 0, 0, 2, 0, 0, 4, 0, 0, 5, 0, 0, 2, 0, 0, 5, 0, 0, 6, 0, 0}}, {}},
        {"vertex, normal and skipped texture coordinates",
         Dae(Geometry(kTriangle,
                      Triangles("0 0 9 1 0 9 2 0 9",
                                kVertexInput + "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>"
                                               "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/>"),
                      Source("nrm", "0 0 1"))),
         {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {true}},
        {"normals only inside vertices are not read",
         Dae("<library_geometries><geometry id=\"g\"><mesh>" + Source("pos", kTriangle) + Source("nrm", "0 0 1") +
             "<vertices id=\"vtx\"><input semantic=\"POSITION\" source=\"#pos\"/>"
             "<input semantic=\"NORMAL\" source=\"#nrm\"/></vertices>" + Triangles("0 1 2") +
             "</mesh></geometry></library_geometries>"),
         {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {false}},
        {"positions source named directly", Dae(Geometry(kTriangle, Triangles("2 1 0", "<input semantic=\"VERTEX\" source=\"#pos\"/>"))),
         {{0, 1, 0, 1, 0, 0, 0, 0, 0}}, {}},
        {"triangles without p", Dae(Geometry(kTriangle, "<triangles>" + kVertexInput + "</triangles>")), {}, {}},
        {"missing positions source", Dae(Geometry(kTriangle, Triangles("0 1 2", "<input semantic=\"VERTEX\" source=\"#none\"/>"))), {}, {}},
        // A section holds whole triangles: corners past the last whole one are not read.
        {"a fourth index is no triangle", Dae(Geometry(kTriangle, Triangles("0 1 2 0"))), {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {}},
        {"truncated polylist", Dae(Geometry(kTriangle, "<polylist>" + kVertexInput + "<vcount>3 3</vcount><p>0 1 2 2 1</p></polylist>")),
         {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {}},
        // A vertex count from the file that asks for two billion corners stops at the end of the list.
        {"huge vcount", Dae(Geometry(kTriangle, "<polylist>" + kVertexInput + "<vcount>2147483647</vcount><p>0 1 2 0</p></polylist>")),
         {{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}}, {}},
        // The list ends before the last corner's normal: a section keeps normals only for every corner.
        {"polylist cut short before a normal",
         Dae(Geometry(kTriangle,
                      "<polylist>" + kVertexInput + "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>"
                      "<vcount>3</vcount><p>0 0 1 0 2</p></polylist>",
                      Source("nrm", "0 0 1"))),
         {{0, 0, 0, 1, 0, 0, 0, 1, 0}}, {false}},
        {"no root element", "<?xml version=\"1.0\"?>", {}, {}},
    };
}

TEST(ColladaReader, GeometryCases) {
    for (const GeometryCase& c : GeometryCases()) {
        const std::vector<MeshSection> sections = Read(c.document);
        // The two size checks are ASSERTs because the loops below index the expected lists by the
        // sizes that were read.
        ASSERT_EQ(sections.size(), c.positions.size()) << c.name;
        for (size_t i = 0; i < sections.size(); ++i) {
            const MeshSection& s = sections[i];
            ASSERT_EQ(s.positions.size(), c.positions[i].size()) << c.name;
            // The tolerance covers the rotation, whose sine and cosine are rounded, and it lets -0
            // equal 0 in the X up case.
            for (size_t k = 0; k < s.positions.size(); ++k) EXPECT_NEAR(s.positions[k], c.positions[i][k], 1e-6f) << c.name << " " << k;
            // Corners are not shared between triangles, so the indices simply count 0, 1, 2 and
            // on: a quad has six of them, not four vertices used twice.
            std::vector<int> counting(s.positions.size() / 3);
            for (size_t k = 0; k < counting.size(); ++k) counting[k] = static_cast<int>(k);
            EXPECT_EQ(s.indices, counting) << c.name;
            const bool normals = c.hasNormals.empty() ? false : c.hasNormals[i];
            EXPECT_EQ(s.hasNormals, normals) << c.name;
            // Normals are all or nothing: one for each position, or an empty array with the flag
            // off.
            EXPECT_EQ(s.normals.size(), normals ? s.positions.size() : 0u) << c.name;
        }
    }
}

// What is out of range or not finite refuses the whole document, with the reason, before any
// section is made: never a corner at the origin, a section of two indices, or an infinity.
TEST(ColladaReader, ValuesOutOfRangeRefuseTheDocument) {
    const std::string node = "<instance_geometry url=\"#g\"/>";
    // Each corner is now a pair in <p>, position index first. "0 0 1 1 2 0" is the corners (0, 0),
    // (1, 1) and (2, 0), and the middle one asks for normal 1 where the source holds only normal
    // 0.
    const std::string normals = kVertexInput + "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>";
    const auto withNormals = [&](const std::string& p, const std::string& values) {
        return Dae(Geometry(kTriangle, Triangles(p, normals), Source("nrm", values)));
    };
    // Writes the mesh out by hand because Geometry always gives its positions a stride of 3.
    const auto withStride = [](int stride) {
        return Dae("<library_geometries><geometry id=\"g\"><mesh>" + Source("pos", kTriangle, stride) +
                   "<vertices id=\"vtx\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>" +
                   Triangles("0 1 2") + "</mesh></geometry></library_geometries>");
    };
    struct Case {
        const char* name;
        std::string document;
        const char* reason;
    };
    // Several values are chosen to look valid if a check were left out. 4294967298 is 2^32 + 2,
    // which cut to 32 bits would be the valid index 2. A position of 1e30 and a scale of 1e30 each
    // fit a float, whose largest value is about 3.4e38, but their product 1e60 does not, so only
    // the placed position can be refused. A stride of 10 over 9 values leaves no whole element.
    const Case cases[] = {
        {"index past the positions", Dae(Geometry(kTriangle, Triangles("0 1 3"))),
         "a <p> index of 3 is past the 3 elements of source 'pos'"},
        {"negative index", Dae(Geometry(kTriangle, Triangles("0 -1 2"))),
         "a <p> index of -1 is past the 3 elements of source 'pos'"},
        {"index past int32", Dae(Geometry(kTriangle, Triangles("0 1 4294967298"))), "a <p> value does not fit 32 bits"},
        {"normal index past the normals", withNormals("0 0 1 1 2 0", "0 0 1"),
         "a <p> index of 1 is past the 1 elements of source 'nrm'"},
        {"stride 0", withStride(0), "source 'pos' has an accessor stride of 0 for its 9 values"},
        {"negative stride", withStride(-3), "source 'pos' has an accessor stride of -3 for its 9 values"},
        {"stride past the data", withStride(10), "source 'pos' has an accessor stride of 10 for its 9 values"},
        {"NaN position", Dae(Geometry("0 0 0 nan 0 0 0 1 0", Triangles("0 1 2"))),
         "source 'pos' holds a number that is not finite"},
        {"infinite position", Dae(Geometry("0 0 0 1 0 0 0 -inf 0", Triangles("0 1 2"))),
         "source 'pos' holds a number that is not finite"},
        {"position past the range of a float", Dae(Geometry("0 0 0 1e39 0 0 0 1 0", Triangles("0 1 2"))),
         "source 'pos' holds a number past the range of a float"},
        {"NaN normal", withNormals("0 0 1 0 2 0", "0 nan 1"), "source 'nrm' holds a number that is not finite"},
        {"NaN matrix",
         Dae(Geometry(kTriangle, Triangles("0 1 2")) +
             Scene("<node><matrix>1 0 0 nan 0 1 0 0 0 0 1 0 0 0 0 1</matrix>" + node + "</node>")),
         "a node transform is not finite"},
        {"scale past the range of a float",
         Dae(Geometry(kTriangle, Triangles("0 1 2")) + Scene("<node><scale>1e39 1 1</scale>" + node + "</node>")),
         "a node transform is not finite"},
        {"placed past the range of a float",
         Dae(Geometry("0 0 0 1e30 0 0 0 1 0", Triangles("0 1 2")) + Scene("<node><scale>1e30 1 1</scale>" + node + "</node>")),
         "a node transform carries a position past the range of a float"},
        // With the vertices one value ahead of the list, every triangle would take its first
        // corner from the triangle before, and the first would have two.
        {"negative offset",
         Dae(Geometry(kTriangle, Triangles("0 1 2", "<input semantic=\"VERTEX\" source=\"#vtx\" offset=\"-1\"/>"))),
         "an <input> has the offset -1"},
    };
    for (const Case& c : cases) {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(document.Parse(c.document.c_str()), tinyxml2::XML_SUCCESS) << c.name;
        // A new Refusal for each case, so that a reason left by the case before cannot satisfy the
        // check.
        collada_reader::Refusal refusal;
        // The budget is far above what these small documents need, so a refusal has to come from
        // the values; overBudget staying false confirms it.
        EXPECT_TRUE(collada_reader::ReadSections(document, size_t{1} << 30, refusal).empty()) << c.name;
        EXPECT_EQ(refusal.reason, c.reason) << c.name;
        EXPECT_FALSE(refusal.overBudget) << c.name;
    }
    // Texture coordinates are not read, whatever they hold.
    EXPECT_EQ(Read(Dae(Geometry(kTriangle,
                                Triangles("0 0 1 0 2 0", kVertexInput + "<input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"1\"/>"),
                                Source("uv", "nan 0", 0))))
                  .size(),
              1u);
}

TEST(ColladaReader, NormalsFollowTheInstanceAndTheUpAxis) {
    // Both inputs share offset 0, so a single index picks the position and the normal of a corner,
    // and <p> needs only one number for each.
    const std::string normals = kVertexInput + "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"0\"/>";
    const std::vector<MeshSection> sections = Read(
        Dae(Geometry(kTriangle, Triangles("0 1 2", normals), Source("nrm", "0 0 3 0 0 3 0 0 3")) +
                Scene("<node><scale>1 1 -2</scale><instance_geometry url=\"#g\"/></node>"),
            "Z_UP"));
    ASSERT_EQ(sections.size(), 1u);
    // (0, 0, 3) scaled to (0, 0, -6), made unit, then Z up to Y up: (0, -1, 0).
    EXPECT_EQ(sections[0].normals, (std::vector<float>{0, -1, -0.f, 0, -1, -0.f, 0, -1, -0.f}));
    // Without an instance a normal is taken as it stands.
    const std::vector<MeshSection> plain =
        Read(Dae(Geometry(kTriangle, Triangles("0 1 2", normals), Source("nrm", "0 0 3 0 3 0 3 0 0"))));
    ASSERT_EQ(plain.size(), 1u);
    // The length of 3 is kept: only normals carried through an instance are made unit. The three
    // normals differ, so a mixed-up index would show.
    EXPECT_EQ(plain[0].normals, (std::vector<float>{0, 0, 3, 0, 3, 0, 3, 0, 0}));
}

// One effect, material and binding combination, with the look the single section should end up
// with. color needs four entries, as the test reads four whatever the effect gave.
struct MaterialCase {
    const char* name;
    std::string effects;     // inside library_effects
    std::string materials;   // inside library_materials
    std::string binding;     // inside the node's instance_geometry
    std::string symbol;      // the primitive's material attribute
    std::vector<float> color;
    float roughness;
};

// shading is the name of the element around the parameters, such as phong or lambert, which
// decides whether the reader looks inside.
std::string Effect(const std::string& id, const std::string& shading, const std::string& inner) {
    return "<effect id=\"" + id + "\"><profile_COMMON><technique><" + shading + ">" + inner + "</" + shading +
           "></technique></profile_COMMON></effect>";
}

std::vector<MaterialCase> MaterialCases() {
    // Only three values, so the alpha of 1 expected in the cases is the reader's own.
    const std::string rgb = "<diffuse><color>0.2 0.4 0.6</color></diffuse>";
    const std::string material = "<material id=\"mat\"><instance_effect url=\"#fx\"/></material>";
    // The middle link of the lookup: the primitive names "sym", this binding leads from it to the
    // material "mat", and that material's instance_effect leads to the effect "fx".
    const std::string bind = "<bind_material><technique_common><instance_material symbol=\"sym\" target=\"#mat\"/>"
                             "</technique_common></bind_material>";
    // Expected wherever the effect gives no shininess.
    const float defaultRoughness = 0.30151135f;
    // The roughness values follow sqrt(2 / (shininess + 2)): 0 gives 1, and 98 gives sqrt(2 /
    // 100). At -5 the quotient is negative and its root would be NaN, hence the case that expects
    // 0. A symbol without a binding is tried as a material id and as an effect id. When nothing
    // matches, the colour is a grey of 0.6. Of two effects with the same id the later one counts.
    return {
        {"three colour values", Effect("fx", "phong", rgb), material, bind, "sym", {0.2f, 0.4f, 0.6f, 1}, defaultRoughness},
        {"lambert", Effect("fx", "lambert", rgb), material, bind, "sym", {0.2f, 0.4f, 0.6f, 1}, defaultRoughness},
        {"phong before blinn", Effect("fx", "blinn", rgb) , material, bind, "sym", {0.2f, 0.4f, 0.6f, 1}, defaultRoughness},
        {"no recognised shading", Effect("fx", "constant", rgb), material, bind, "sym", {0.6f, 0.6f, 0.6f, 1}, defaultRoughness},
        {"shininess 0", Effect("fx", "phong", "<shininess><float>0</float></shininess>"), material, bind, "sym",
         {0.6f, 0.6f, 0.6f, 1}, 1.0f},
        {"shininess 98", Effect("fx", "phong", "<shininess><float>98</float></shininess>"), material, bind, "sym",
         {0.6f, 0.6f, 0.6f, 1}, std::sqrt(0.02f)},
        {"shininess below -2 gives 0, not NaN", Effect("fx", "phong", "<shininess><float>-5</float></shininess>"), material,
         bind, "sym", {0.6f, 0.6f, 0.6f, 1}, 0.0f},
        {"symbol is a material id", Effect("fx", "phong", rgb), material, "", "mat", {0.2f, 0.4f, 0.6f, 1}, defaultRoughness},
        {"symbol is an effect id", Effect("fx", "phong", rgb), "", "", "fx", {0.2f, 0.4f, 0.6f, 1}, defaultRoughness},
        {"no material attribute", Effect("fx", "phong", rgb), material, bind, "", {0.6f, 0.6f, 0.6f, 1}, defaultRoughness},
        {"four values and a later effect of the same id",
         Effect("fx", "phong", rgb) + Effect("fx", "phong", "<diffuse><color>1 0 0 0.5</color></diffuse>"), material, bind,
         "sym", {1, 0, 0, 0.5f}, defaultRoughness},
    };
}

TEST(ColladaReader, MaterialCases) {
    for (const MaterialCase& c : MaterialCases()) {
        // The geometry is placed through a node because the binding sits inside instance_geometry;
        // a document without a scene would have nowhere to put it.
        const std::string document =
            Dae("<library_effects>" + c.effects + "</library_effects><library_materials>" + c.materials +
                "</library_materials>" + Geometry(kTriangle, Triangles("0 1 2", kVertexInput, c.symbol)) +
                Scene("<node><instance_geometry url=\"#g\">" + c.binding + "</instance_geometry></node>"));
        const std::vector<MeshSection> sections = Read(document);
        ASSERT_EQ(sections.size(), 1u) << c.name;
        for (size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(sections[0].baseColor[k], c.color[k]) << c.name;
        EXPECT_FLOAT_EQ(sections[0].roughness, c.roughness) << c.name;
        EXPECT_EQ(sections[0].metallic, 0.0f) << c.name;
    }
}

TEST(ColladaReader, ParseNumbers) {
    using collada_reader::details::ParseFloats;
    using collada_reader::details::ParseInts;
    // tinyxml2 returns null as the text of an element that has none, so null has to read as an
    // empty list.
    EXPECT_TRUE(ParseFloats(nullptr).empty());
    EXPECT_TRUE(ParseFloats("").empty());
    // Whatever cannot be part of a number separates: the comma and the x both end one value and
    // let the next begin.
    EXPECT_EQ(ParseFloats(" 1.5\n-2e1,x+3 .25"), (std::vector<float>{1.5f, -20, 3, 0.25f}));
    // For integers the point separates too, so 5.6 gives 5 and 6. A value too large is held at the
    // largest int here, while the same kind of value in a <p> refuses the document.
    EXPECT_EQ(ParseInts("1 -2\t3x4 5.6 99999999999"), (std::vector<int>{1, -2, 3, 4, 5, 6, 2147483647}));
    EXPECT_TRUE(ParseInts(nullptr).empty());

    vokra::test::AssetTempDir dir;
    // Declared after the directory, so it is destroyed first and the locale is reset before its
    // files are removed.
    vokra::test::DecimalCommaLocale locale(dir.Root());
    // Without the locale in force the next check would pass for a parser that follows the locale
    // as well, and prove nothing.
    ASSERT_TRUE(locale.Active());
    // A parser that follows the locale would stop at the point in 0.5 and read 1,5 as one number.
    // The point has to stay decimal and the comma a separator.
    EXPECT_EQ(ParseFloats("0.5 1,5"), (std::vector<float>{0.5f, 1, 5}));
}

TEST(ColladaReader, TransformElements) {
    struct Case {
        const char* xml;
        // Sixteen values row by row, so a translation stands at places 3, 7 and 11, the ends of
        // the first three rows.
        collada_reader::details::Matrix4 expected;
    };
    // Elements with too few numbers, and kinds the reader does not handle such as skew, count as
    // the identity. A rotation about a zero axis gives zeros in its upper three rows.
    const Case cases[] = {
        {"<translate>1 2 3</translate>", {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}},
        {"<scale>2 3 4</scale>", {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        {"<translate>1 2</translate>", collada_reader::details::kIdentity},
        {"<matrix>1 2 3</matrix>", collada_reader::details::kIdentity},
        {"<skew>45 0 1 0 1 0 0</skew>", collada_reader::details::kIdentity},
        {"<rotate>0 0 0 90</rotate>", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        const collada_reader::details::Matrix4 m = collada_reader::details::ParseTransformElement(document.RootElement());
        for (size_t k = 0; k < 16; ++k) EXPECT_NEAR(m[k], c.expected[k], 1e-6f) << c.xml << " " << k;
    }
}

TEST(ReadColladaFromFile, Failures) {
    EXPECT_TRUE(vokra_renderer::ReadColladaFromFile(nullptr).empty());
    vokra::test::AssetTempDir dir;
    const std::string refused = dir.Path("refused.dae").string();
    // Well-formed XML whose index is out of range, so the file parses and it is the reader that
    // refuses it; the message then carries the reason.
    vokra::test::WriteText(refused, Dae(Geometry(kTriangle, Triangles("0 1 7"))));
    {
        // Kept in a scope of its own, so that this capture has ended before the loop below starts
        // new ones.
        vokra::test::LogCapture sink;
        EXPECT_TRUE(vokra_renderer::ReadColladaFromFile(refused.c_str()).empty());
        ASSERT_EQ(sink.Records().size(), 1u);
        EXPECT_EQ(sink.Records()[0].message, "ReadColladaFromFile: failed to read '" + refused +
                                                 "': a <p> index of 7 is past the 3 elements of source 'pos'.\n");
    }
    // The asset element is closed by the wrong tag, so the XML itself fails to parse. This file
    // and the missing one give the same message, which ends after the path with no reason.
    vokra::test::WriteText(dir.Path("broken.dae"), "<COLLADA><asset></COLLADA>");
    for (const std::string& path : {dir.Path("missing.dae").string(), dir.Path("broken.dae").string()}) {
        vokra::test::LogCapture sink;
        EXPECT_TRUE(vokra_renderer::ReadColladaFromFile(path.c_str()).empty());
        ASSERT_EQ(sink.Records().size(), 1u);
        EXPECT_EQ(sink.Records()[0].channel, vokra::LogChannel::Warning);
        EXPECT_EQ(sink.Records()[0].message, "ReadColladaFromFile: failed to read '" + path + "'.\n");
    }
}

// Instances copy their geometry, up to what the file's size can describe: 200 copies of 30,000
// corners (96 MB of sections) from 66 KB are refused, a thousand copies of a triangle are not.
TEST(ReadColladaFromFile, InstancesAreBoundedByWhatTheFileDescribes) {
    // Puts n instances of the one geometry into a single node. Each adds about 30 bytes to the
    // file but a full copy of the corners to the result.
    const auto instances = [](int n) {
        std::string nodes = "<node>";
        for (int i = 0; i < n; ++i) nodes += "<instance_geometry url=\"#g\"/>";
        return Scene(nodes + "</node>");
    };
    // Every corner is index 0. The shape does not matter, only that 30,000 corners take 60,000
    // characters of text.
    std::string zeros;
    for (int i = 0; i < 30000; ++i) zeros += "0 ";
    struct Case {
        const char* name;
        std::string document;
        size_t sections;  // 0: refused
    };
    // At 12 bytes of position and 4 of index, a corner takes 16 bytes: 200 x 30,000 corners make
    // 96 MB, while 1000 x 3 make 48 KB, close to the size of their file.
    const Case cases[] = {
        {"200 copies of 30,000 corners", Dae(Geometry(kTriangle, Triangles(zeros)) + instances(200)), 0},
        {"1000 copies of a triangle", Dae(Geometry(kTriangle, Triangles("0 1 2")) + instances(1000)), 1000},
    };
    vokra::test::AssetTempDir dir;
    for (const Case& c : cases) {
        // Both cases use the same path; WriteText truncates, so nothing of the first document is
        // left in the second.
        const std::string path = dir.Path("instances.dae").string();
        vokra::test::WriteText(path, c.document);
        vokra::test::LogCapture sink;
        EXPECT_EQ(vokra_renderer::ReadColladaFromFile(path.c_str()).size(), c.sections) << c.name;
        if (c.sections != 0) {
            EXPECT_TRUE(sink.Records().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(sink.Records().size(), 1u) << c.name;
        // Finding the text at position 0 makes this a prefix check, so the limit that follows in
        // the message is not tied to a number.
        EXPECT_EQ(sink.Records()[0].message.rfind("ReadColladaFromFile: '" + path + "' asks for more than ", 0), 0u)
            << sink.Records()[0].message;
    }
}

// A COLLADA file written by an independent exporter, assimp, from an OBJ of ours.
TEST(ReadColladaFromFile, AssimpExport) {
    vokra::test::AssetTempDir dir;
    const MeshSection box = vokra::test::BoxSection(1);
    ASSERT_TRUE(vokra_renderer::WriteObjToFile(dir.Path("in.obj").c_str(), {box}));
    // Error output is joined to the normal output, so a failed export shows its reason in run.out.
    const vokra::test::ChildResult run = vokra::test::RunShellCommand(
        "assimp export '" + dir.Path("in.obj").string() + "' '" + dir.Path("out.dae").string() + "' 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string exported = vokra::test::ReadWholeFile(dir.Path("out.dae"));
    // The turned copy below relies on this text: if it were absent, find would return npos and
    // replace would throw.
    ASSERT_NE(exported.find("<up_axis>Y_UP</up_axis>"), std::string::npos);

    // Lists the nine coordinates of each triangle. The box shares its vertices and the section
    // read back does not, so their positions and indices cannot be compared directly. The order of
    // the triangles and the first corner of each still have to agree.
    const auto corners = [](const MeshSection& s) {
        std::vector<std::vector<float>> triangles;
        for (size_t t = 0; t + 2 < s.indices.size(); t += 3) {
            std::vector<float> corner;
            for (size_t c = 0; c < 3; ++c) {
                for (size_t k = 0; k < 3; ++k) corner.push_back(s.positions[3 * static_cast<size_t>(s.indices[t + c]) + k]);
            }
            triangles.push_back(corner);
        }
        return triangles;
    };
    const std::vector<MeshSection> sections = vokra_renderer::ReadColladaFromFile(dir.Path("out.dae").c_str());
    ASSERT_EQ(sections.size(), 1u);
    // Six faces of two triangles each, three corners to a triangle.
    EXPECT_EQ(sections[0].indices.size(), 36u);
    // Exact equality works because the coordinates of a box with half extent 1 are whole numbers,
    // which pass through both text formats unchanged.
    EXPECT_EQ(corners(sections[0]), corners(box));

    // The same file declared Z up comes back turned: (x, y, z) -> (x, z, -y).
    std::string zUp = exported;
    zUp.replace(zUp.find("Y_UP"), 4, "Z_UP");
    vokra::test::WriteText(dir.Path("z.dae"), zUp);
    const std::vector<MeshSection> turned = vokra_renderer::ReadColladaFromFile(dir.Path("z.dae").c_str());
    ASSERT_EQ(turned.size(), 1u);
    // Guards the loop, which indexes both arrays by the size of one.
    ASSERT_EQ(turned[0].positions.size(), sections[0].positions.size());
    // Steps through whole vertices, as each new coordinate comes from a different place in the old
    // one: y takes the old z, and z the old y negated.
    for (size_t v = 0; v < turned[0].positions.size(); v += 3) {
        EXPECT_EQ(turned[0].positions[v], sections[0].positions[v]);
        EXPECT_EQ(turned[0].positions[v + 1], sections[0].positions[v + 2]);
        EXPECT_EQ(turned[0].positions[v + 2], -sections[0].positions[v + 1]);
    }
}

}  // namespace
