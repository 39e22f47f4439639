/*
 * Tests how model data is described by its reflection info, written as JSON and read back. The
 * first group compares the descriptions with tables of names, types, units and enumeration items.
 * The writing group passes hand-built models through Save and checks the exact text, once with jq
 * as an independent judge. The reading group passes JSON text through Load, which returns the
 * model together with the issue count and whatever was printed, so a case can check both the
 * values and the complaints. Problems in the data show up as printed text and counts, not as
 * exceptions, which is why stdout is captured around those calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/model_fixtures.h"
#include "reflection/test_util.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "vazoreva/serialization.h"
#include "vokra_core/model/model_data.h"

namespace vokra::test {
namespace {

using VAzoreva::detail::LoadFromJsonString;
using VAzoreva::detail::SaveToJsonString;

// Type information is passed beside the pointer, so the serializer walks the fields by
// description. A failed save comes back as an empty string, with the reason printed to stdout.
std::string Save(const ModelData& model) { return SaveToJsonString(&model, ModelData::GetTypeInfo(), true); }

// Everything one load produces: the model as far as it could be filled, the number of issues, and
// the text printed meanwhile.
struct LoadResult {
    ModelData model;
    // Handed to the loader as an in-out argument, so it has to start at zero for the count to
    // belong to this load alone.
    int issues = 0;
    std::string report;
};

// Loads into a default-constructed model, so a field the text leaves out, or one that fails to
// read, still shows its default in the result.
LoadResult Load(const std::string& text) {
    LoadResult result;
    // Must exist before the load starts, or the loader's messages would go to the real stdout and
    // the report would stay empty.
    StdoutCapture capture;
    LoadFromJsonString(&result.model, ModelData::GetTypeInfo(), text, VAzoreva::DeserializeFlags::None,
                       result.issues);
    result.report = capture.Take();
    return result;
}

// ---- Descriptions ----

std::string UnitOf(const VAzoreva::TypeInfo& field) {
    // The lookup is by type id, so the id asked for and the type cast to must be the same
    // attribute. A field without a unit gives null, which the cast keeps and the next line
    // handles.
    const auto* units = static_cast<const VAzoreva::Attribute_Units*>(
        field.GetAttribute(VAzoreva::Attribute_Units::GetTypeId()));
    return units == nullptr ? "" : units->units;
}

// "name type [unit]" per field, in declaration order.
std::vector<std::string> Fields(const VAzoreva::StructTypeInfo& info) {
    std::vector<std::string> fields;
    for (const VAzoreva::FieldTypeInfo* field : info.fields) {
        // For the distance of a plane this builds "distance float", and the unit step below makes
        // it "distance float [m]".
        std::string text = std::string(field->name) + " " + field->innerType->nameWithNamespace;
        const std::string unit = UnitOf(*field);
        // Fields without a unit get no brackets at all, so adding or removing a unit in a record
        // changes the expected string.
        if (!unit.empty()) text += " [" + unit + "]";
        fields.push_back(text);
    }
    return fields;
}

// Pins the reflected shape of each model record. Renaming, reordering or retyping a field, or
// changing its unit, has to be matched in this table.
TEST(ModelReflection, RecordDescriptions) {
    struct Case {
        const VAzoreva::StructTypeInfo& info;
        const char* name;
        // True in the table just for the records built from fixed-size values (Box, Plane, Sphere,
        // Aabb). Those that hold a dynamic array, a dynamic string or an optional expect false.
        bool memcpySafe;
        // Compared as a whole vector, so order and count matter as well as the text of each entry.
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {ModelData::GetTypeInfo(), "vokra::ModelData", false,
         {"mesh std::optional<vokra::MeshData>", "visualMesh std::optional<vokra::MeshData>",
          "blending std::optional<vokra::DynamicArray<vokra::BlendingData>>",
          "constrainedNodes std::optional<vokra::DynamicArray<int32>>",
          "elementFrameAxes std::optional<vokra::DynamicArray<float>>", "box std::optional<vokra::Box>",
          "plane std::optional<vokra::Plane>", "sphere std::optional<vokra::Sphere>",
          "sdf std::optional<vokra::GridSdfData>", "material std::optional<vokra::PerElementSoftMaterialData>",
          "experimentalDataDetected bool"}},
        {MeshData::GetTypeInfo(), "vokra::MeshData", false,
         {"nodesPerElement int32", "coordinates vokra::DynamicArray<float> [m]",
          "connectivity vokra::DynamicArray<int32>", "skinning std::optional<vokra::SkinningData>"}},
        {SkinningData::GetTypeInfo(), "vokra::SkinningData", false,
         {"weightsPerNode int32", "indices vokra::DynamicArray<int32>", "weights vokra::DynamicArray<float>"}},
        {BlendingData::GetTypeInfo(), "vokra::BlendingData", false,
         {"sourceShape vokra::DynamicString", "indices vokra::DynamicArray<int32>",
          "weights vokra::DynamicArray<float>"}},
        {VAzoreva::GetTypeInfo<Box>(), "vokra::Box", true,
         {"center vokra::NdArray<float,3> [m]", "halfExtents vokra::NdArray<float,3> [m]",
          "rotation vokra::Quaternion"}},
        {VAzoreva::GetTypeInfo<Plane>(), "vokra::Plane", true,
         {"normal vokra::NdArray<float,3>", "distance float [m]"}},
        {VAzoreva::GetTypeInfo<Sphere>(), "vokra::Sphere", true,
         {"center vokra::NdArray<float,3> [m]", "radius float [m]"}},
        {VAzoreva::GetTypeInfo<Aabb>(), "vokra::Aabb", true,
         {"min vokra::NdArray<float,3>", "max vokra::NdArray<float,3>"}},
        {GridSdfData::GetTypeInfo(), "vokra::GridSdfData", false,
         {"dims vokra::NdArray<int32,3>", "values vokra::DynamicArray<float> [m]", "bounds vokra::Aabb",
          "negativeValueBounds vokra::Aabb", "scale std::optional<vokra::NdArray<float,3>>",
          "rotation std::optional<vokra::Quaternion>", "translation std::optional<vokra::NdArray<float,3>>"}},
        {PerElementSoftMaterialData::GetTypeInfo(), "vokra::PerElementSoftMaterialData", false,
         {"type vokra::SoftMaterialType", "psdStrategy vokra::MaterialPsdStrategy",
          "youngsModulus vokra::DynamicArray<float> [Pa]", "poissonRatio vokra::DynamicArray<float>",
          "anisoAlpha vokra::DynamicArray<float> [Pa]", "anisoLength vokra::DynamicArray<float>",
          "anisoTheta vokra::DynamicArray<float> [rad]", "anisoPhi vokra::DynamicArray<float> [rad]",
          "arapStiffness vokra::DynamicArray<float> [Pa]", "shapeTargetTensor vokra::DynamicArray<float>"}},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.info.nameWithNamespace, c.name);
        // The id is derived from the qualified name, so renaming a record or its namespace also
        // changes its id.
        EXPECT_EQ(c.info.typeId, VAzoreva::ComputeTypeId(c.name)) << c.name;
        EXPECT_EQ(c.info.memCopySafe, c.memcpySafe) << c.name;
        EXPECT_EQ(Fields(c.info), c.fields) << c.name;
    }
    // This flag is described like the other fields, but carries an attribute that keeps it out of
    // the JSON. The tests below check the effect: it is not written when true, and a true in the
    // text is not read.
    const VAzoreva::FieldTypeInfo* flag = ModelData::GetTypeInfo().FindField("experimentalDataDetected");
    // Stops the test here if the field is gone, because the next line dereferences the pointer.
    ASSERT_NE(flag, nullptr);
    EXPECT_NE(flag->GetAttribute(VAzoreva::Attribute_DoNotSerialize::GetTypeId()), nullptr);
}

// Pins names, numbers and former names of the enumeration items. JSON stores the names, so a
// renamed item needs its old name kept as a former one for existing text to load.
TEST(ModelReflection, EnumerationItems) {
    struct Case {
        const VAzoreva::EnumTypeInfo& info;
        std::vector<std::string> items;  // "name=value", former names after a '/'
    };
    const Case cases[] = {
        {VAzoreva::GetTypeInfo<SoftMaterialType>(),
         {"NeoHookean=0/StableNeoHookean", "StVenantKirchhoff=1", "LinearElastic=2",
          "ActiveNeoHookean=3/ActiveStableNeoHookean", "ActiveShapeTargetingArap=4", "Arap=5"}},
        {VAzoreva::GetTypeInfo<MaterialPsdStrategy>(),
         {"MaterialDefault=0", "None=1", "Projection=2", "Fast=3", "AbsEigenProjection=4", "PerTermProjection=5"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items;
        for (const VAzoreva::EnumItem& item : c.info.items) {
            std::string text = std::string(item.name) + "=" + std::to_string(item.value);
            // Null for an item that was never renamed; its text then ends after the number, as in
            // "Arap=5".
            const auto* former = static_cast<const VAzoreva::Attribute_PreviouslyKnownAs*>(
                item.GetAttribute(VAzoreva::Attribute_PreviouslyKnownAs::GetTypeId()));
            if (former != nullptr) {
                // An item with a former name becomes, for example,
                // "NeoHookean=0/StableNeoHookean"; further names would each follow their own
                // slash.
                for (const std::string& name : former->previousNames) text += "/" + name;
            }
            items.push_back(text);
        }
        EXPECT_EQ(items, c.items) << c.info.nameWithNamespace;
    }
    const VAzoreva::EnumTypeInfo& type = VAzoreva::GetTypeInfo<SoftMaterialType>();
    EXPECT_EQ(type.FindItemByName("activestableneohookean"), nullptr);  // former names match exactly only
    // Current names are found whatever their letter case, unlike the former name looked up just
    // above.
    ASSERT_NE(type.FindItemByName("aRaP"), nullptr);
    EXPECT_EQ(type.FindItemByName("aRaP")->value, 5u);
}

// ---- Writing ----

TEST(ModelJsonWriting, DefaultModelIsAnEmptyObject) { EXPECT_EQ(Save(ModelData{}), "{}\n"); }

TEST(ModelJsonWriting, SphereOnly) {
    ModelData model;
    // The values are exact in binary, so their decimal text is short. Whole numbers are expected
    // without a fraction: -2, not -2.0.
    model.sphere = Sphere{{1.5f, -2, 0}, 0.25f};
    model.experimentalDataDetected = true;  // never written
    EXPECT_EQ(Save(model),
              "{\n"
              "  \"sphere\": {\n"
              "    \"center\": [\n"
              "      1.5,\n"
              "      -2,\n"
              "      0\n"
              "    ],\n"
              "    \"radius\": 0.25\n"
              "  }\n"
              "}\n");
}

// A model of many parts, its text written out by hand: keys sorted within every object, absent
// optionals left out, present empty ones kept, enumerations by item name, w last in rotations.
TEST(ModelJsonWriting, HandWrittenLayout) {
    // A single segment: two nodes of three coordinates each, joined by one pair of indices.
    ModelData model = ModelWithMesh(Mesh(2, {0, 0, 0, 0.5f, 0, 0}, {0, 1}));
    model.mesh->skinning = Skinning(1, {0, 1}, {1, 1});
    // A default box is not all zeros: the expected text shows half extents of 1 and the identity
    // rotation 0, 0, 0, 1.
    model.box = Box{};
    // Makes the optional present but leaves its array empty, which must be written as [] and not
    // dropped like an absent one.
    model.constrainedNodes.emplace();
    model.material.emplace();
    model.material->type = SoftMaterialType::ActiveNeoHookean;
    model.material->psdStrategy = MaterialPsdStrategy::Projection;
    model.material->youngsModulus = Array<float>({1000});
    model.sdf.emplace();
    // The grid has 2 x 1 x 1 points, so two values follow.
    model.sdf->dims = {2, 1, 1};
    model.sdf->values = Array<float>({-0.5f, 0.5f});
    // Only the upper corner is set; the lower corner and the bounds of the negative values stay at
    // zero and are still written, since they are not optional.
    model.sdf->bounds.max = {1, 1, 1};
    // A half turn about z. The nonzero number sits third both here and in the text, so a writer
    // that put w first would be caught.
    model.sdf->rotation = Quaternion{0, 0, 1, 0};
    // The first emplace creates the array inside the optional; the second appends a default entry
    // and returns it, so its index and weight arrays stay empty.
    model.blending.emplace().emplace_back().sourceShape = "base";
    EXPECT_EQ(Save(model),
              R"({
  "blending": [
    {
      "indices": [],
      "sourceShape": "base",
      "weights": []
    }
  ],
  "box": {
    "center": [
      0,
      0,
      0
    ],
    "halfExtents": [
      1,
      1,
      1
    ],
    "rotation": [
      0,
      0,
      0,
      1
    ]
  },
  "constrainedNodes": [],
  "material": {
    "anisoAlpha": [],
    "anisoLength": [],
    "anisoPhi": [],
    "anisoTheta": [],
    "arapStiffness": [],
    "poissonRatio": [],
    "psdStrategy": "Projection",
    "shapeTargetTensor": [],
    "type": "ActiveNeoHookean",
    "youngsModulus": [
      1000
    ]
  },
  "mesh": {
    "connectivity": [
      0,
      1
    ],
    "coordinates": [
      0,
      0,
      0,
      0.5,
      0,
      0
    ],
    "nodesPerElement": 2,
    "skinning": {
      "indices": [
        0,
        1
      ],
      "weights": [
        1,
        1
      ],
      "weightsPerNode": 1
    }
  },
  "sdf": {
    "bounds": {
      "max": [
        1,
        1,
        1
      ],
      "min": [
        0,
        0,
        0
      ]
    },
    "dims": [
      2,
      1,
      1
    ],
    "negativeValueBounds": {
      "max": [
        0,
        0,
        0
      ],
      "min": [
        0,
        0,
        0
      ]
    },
    "rotation": [
      0,
      0,
      1,
      0
    ],
    "values": [
      -0.5,
      0.5
    ]
  }
}
)");
}

// Every part present, with floats that need all seventeen digits: jq, sorting keys itself, must
// print the same text. (jq writes the shortest digits that read back, so values that need fewer
// than seventeen, or an exponent, would be spelled differently by it.)
TEST(ModelJsonWriting, MatchesJqSortedOutput) {
    ModelData model = ModelWithMesh(Tetrahedron());
    // As a double, 0.1f is 0.10000000149011612, which takes all seventeen digits.
    model.mesh->coordinates[1] = 0.1f;
    model.mesh->coordinates[5] = -0.5f;
    model.mesh->skinning = Skinning(1, {0, 1, 2, 3}, {1, 1, 1, 1});
    model.visualMesh = Square();
    // Two weights for each of the four nodes, hence eight indices and eight weights; each pair
    // sums to 1, starting with 0.25 + 0.75.
    model.visualMesh->skinning = Skinning(2, {0, 1, 1, 2, 2, 3, 3, 0}, {0.25f, 0.75f, 1, 0, 1, 0, 1, 0});
    model.blending.emplace().emplace_back().sourceShape = "Smile Left";
    model.constrainedNodes = Array<int32_t>({0, 3});
    model.elementFrameAxes = Array<float>({0, 0, 1});
    model.box = Box{};
    model.plane = Plane{{0, 0, 1}, 2.5f};
    model.sphere = Sphere{{1, 2, 3}, 1e-3f};
    model.sdf.emplace();
    model.sdf->dims = {2, 2, 2};
    // Eight values for a grid of 2 x 2 x 2, among them 0.3f, which again needs the full seventeen
    // digits.
    model.sdf->values = Array<float>({-1, 1, 0.3f, 3, 4, 5, 6, 7});
    model.sdf->scale = NdArray<float, 3>{2, 2, 2};
    model.sdf->translation = NdArray<float, 3>{-12345.678f, 0, 0};
    model.material.emplace();
    model.material->shapeTargetTensor = Array<float>({1, 0, 0, 1, 0, 1});
    const std::string text = Save(model);

    const vokra::test::TempFolder folder("model_jq");
    const std::filesystem::path path = folder.Path("model.json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before jq opens it. A named stream could still hold text in its buffer.
    std::ofstream(path) << text;
    // The -S option sorts the keys of every object and the filter "." passes the document through.
    // The quotes keep a path with spaces in one piece. The test needs jq to be installed.
    const ChildResult jq = RunShellCommand("jq -S . '" + path.string() + "'");
    // Checked apart from the text so that jq's own error output appears when it rejects the
    // document or cannot be run.
    EXPECT_EQ(jq.exitCode, 0) << jq.err;
    EXPECT_EQ(jq.out, text);
}

// A value JSON cannot hold fails the save with its message; nothing is thrown.
TEST(ModelJsonWriting, NonFiniteFloatFailsTheSave) {
    ModelData model;
    model.sphere = Sphere{{0, 0, 0}, std::numeric_limits<float>::quiet_NaN()};
    // Placed before the save so that the printed error is caught here and can be compared below.
    StdoutCapture capture;
    // Starts out non-empty, so the empty string expected below can only have come from Save.
    std::string text = "x";
    EXPECT_NO_THROW(text = Save(model));
    EXPECT_EQ(text, "");
    EXPECT_EQ(capture.Take(), ReportLine("Failed to write JSON.\n  error: json: !finite\n"));
}

// ---- Reading ----

std::string Report(const std::string& text) { return ReportLine(text); }

// picojson's text for a value of the wrong kind.
std::string Mismatch(const std::string& expected) {
    // The expected kind is the C++ type named in picojson's check, such as int64_t, double or
    // object, not a JSON term.
    return "\"type mismatch! call is<type>() before get<type>()\" && is<" + expected + ">()";
}

// A field whose value has the wrong JSON kind is reported by its name and read no further.
std::string FieldReport(const std::string& field, const std::string& expected) {
    // The message of the failed check is embedded between quotes after the field name, so both
    // parts must match to the letter.
    return Report("Failure while getting json field '" + field + "': '" + Mismatch(expected) +
                  "'. Is the field type correct? Is there an extra comma in the json?");
}

// Runs a table of documents through Load. Each row gives the text, the expected issue count, the
// exact report and a check of the resulting model; rows with issues show how much of the model is
// still filled.
TEST(ModelJsonReading, Documents) {
    struct Case {
        const char* name;
        std::string json;
        int issues;
        std::string report;
        // An ASSERT inside such a function leaves only that function, so the rows after it still
        // run.
        std::function<void(const ModelData&)> check;
    };
    const Case cases[] = {
        {"empty object", "{}", 0, "",
         [](const ModelData& m) { EXPECT_FALSE(m.mesh || m.box || m.sdf || m.material || m.constrainedNodes); }},
        {"present empty array", R"({"constrainedNodes": []})", 0, "",
         [](const ModelData& m) {
             ASSERT_TRUE(m.constrainedNodes);
             EXPECT_TRUE(m.constrainedNodes->empty());
         }},
        {"null optionals", R"({"mesh": null, "sdf": {"rotation": null, "scale": [2, 2, 2]}})", 0, "",
         [](const ModelData& m) {
             EXPECT_FALSE(m.mesh);
             ASSERT_TRUE(m.sdf);
             // One is null in the text and the other is missing; both must end up absent.
             EXPECT_FALSE(m.sdf->rotation || m.sdf->translation);
             EXPECT_EQ(m.sdf->scale, (NdArray<float, 3>{2, 2, 2}));
         }},
        {"missing inner keys keep defaults", R"({"box": {"center": [1, 2, 3]}})", 0, "",
         [](const ModelData& m) {
             ASSERT_TRUE(m.box);
             EXPECT_EQ(m.box->center, (NdArray<float, 3>{1, 2, 3}));
             // The record is created with its defaults first and then overwritten key by key, so
             // the missing extents remain 1.
             EXPECT_EQ(m.box->halfExtents, (NdArray<float, 3>{1, 1, 1}));
             EXPECT_EQ(m.box->rotation, Quaternion::Identity());
         }},
        {"unknown keys and the never-written flag are ignored",
         R"({"experimentalDataDetected": true, "comment": "x", "plane": {"distance": 2}})", 0, "",
         [](const ModelData& m) {
             // The text says true, but the field is marked as not serialized, so the default false
             // survives.
             EXPECT_FALSE(m.experimentalDataDetected);
             ASSERT_TRUE(m.plane);
             EXPECT_EQ(m.plane->distance, 2.0f);
             EXPECT_EQ(m.plane->normal, (NdArray<float, 3>{0, 1, 0}));
         }},
        {"former enumeration names and letter case",
         R"({"material": {"type": "ActiveStableNeoHookean", "psdStrategy": "absEIGENprojection"}})", 0, "",
         [](const ModelData& m) {
             ASSERT_TRUE(m.material);
             // Here a former name maps to the current item, while the strategy beside it is a
             // current name in odd letter case. A former name in the wrong case would not be
             // found.
             EXPECT_EQ(m.material->type, SoftMaterialType::ActiveNeoHookean);
             EXPECT_EQ(m.material->psdStrategy, MaterialPsdStrategy::AbsEigenProjection);
         }},
        {"old default name", R"({"material": {"type": "StableNeoHookean", "psdStrategy": "Fast"}})", 0, "",
         [](const ModelData& m) {
             EXPECT_EQ(m.material->type, SoftMaterialType::NeoHookean);
             EXPECT_EQ(m.material->psdStrategy, MaterialPsdStrategy::Fast);
         }},
        {"unknown item", R"({"material": {"type": "Rubber", "psdStrategy": "None"}})", 1,
         Report("Enum value 'Rubber' not found, using default"),
         [](const ModelData& m) {
             // An unknown name costs one issue and leaves the default; the strategy next to it is
             // still read.
             EXPECT_EQ(m.material->type, SoftMaterialType::NeoHookean);
             EXPECT_EQ(m.material->psdStrategy, MaterialPsdStrategy::None);
         }},
        {"wrong-size fixed array", R"({"sphere": {"center": [1, 2], "radius": 3}})", 1,
         Report("Array is the wrong size (got:2, expected:3)"),
         [](const ModelData& m) {
             ASSERT_TRUE(m.sphere);
             // Two numbers for three places: the array is rejected as a whole, so 1 and 2 are not
             // copied in, yet the radius after it is read.
             EXPECT_EQ(m.sphere->center, (NdArray<float, 3>{0, 0, 0}));
             EXPECT_EQ(m.sphere->radius, 3.0f);
         }},
        {"3.0 for an int", R"({"mesh": {"nodesPerElement": 3.0, "coordinates": [0, 1, 2], "connectivity": [0]}})",
         1, FieldReport("nodesPerElement", "int64_t"),
         [](const ModelData& m) {
             ASSERT_TRUE(m.mesh);
             // The decimal point makes 3.0 a floating-point value to the parser, so reading it as
             // an integer fails and the default 0 stays. The two arrays beside it load normally.
             EXPECT_EQ(m.mesh->nodesPerElement, 0);
             EXPECT_EQ(m.mesh->coordinates.size(), 3u);
             EXPECT_EQ(m.mesh->connectivity.size(), 1u);
         }},
        {"an integer for a float", R"({"sphere": {"radius": 2}})", 0, "",
         [](const ModelData& m) { EXPECT_EQ(m.sphere->radius, 2.0f); }},
        {"string inside a number array", R"({"elementFrameAxes": [1, "x", 3], "sphere": {}})", 1,
         FieldReport("elementFrameAxes", "double"),
         [](const ModelData& m) {
             ASSERT_TRUE(m.elementFrameAxes);
             ASSERT_EQ(m.elementFrameAxes->size(), 3u);  // the new length, read up to the bad element
             // The element before the bad one has already been stored. Nothing is checked about
             // the elements from the bad one on.
             EXPECT_EQ((*m.elementFrameAxes)[0], 1.0f);
             EXPECT_TRUE(m.sphere);  // the next field is still read
         }},
        {"document that is not an object", "[1, 2]", 1,
         Report("Failure while deserializing type 'vokra::ModelData': " + Mismatch("object")),
         [](const ModelData& m) { EXPECT_FALSE(m.mesh || m.sphere); }},
        {"trailing text", R"({"sphere": {"radius": 2}} and then some)", 0, "",
         [](const ModelData& m) { EXPECT_EQ(m.sphere->radius, 2.0f); }},
        {"cut-off text", R"({"sphere": {"radius": 2)", 1,
         Report("Attempting to parse malformed JSON.\n  error: syntax error at line 1 near: \n"),
         [](const ModelData& m) { EXPECT_FALSE(m.sphere); }},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure below, including those raised inside its check
        // function.
        SCOPED_TRACE(c.name);
        const LoadResult result = Load(c.json);
        EXPECT_EQ(result.issues, c.issues);
        EXPECT_EQ(result.report, c.report);
        // Runs even when the count or report was wrong, since those are non-fatal expectations.
        c.check(result.model);
    }
}

// Compares texts instead of models, so no equality between records is needed. A field missing from
// both directions would go unnoticed here; the written-out layouts above guard against that.
TEST(ModelJsonReading, SavedTextReadsBackToTheSameText) {
    ModelData model = ModelWithMesh(Tetrahedron());
    model.mesh->skinning = Skinning(1, {3, 2, 1, 0}, {1, 1, 1, 1});
    model.visualMesh = Square();
    model.blending.emplace().emplace_back().sourceShape = "a";
    model.constrainedNodes = Array<int32_t>({1});
    // None of these three is exact in binary, so the text must carry enough digits to give back
    // the same floats.
    model.sdf.emplace().translation = NdArray<float, 3>{0.1f, 0.2f, 0.3f};
    model.material.emplace().type = SoftMaterialType::Arap;
    const std::string text = Save(model);
    const LoadResult result = Load(text);
    // A field that failed to load would be counted here, which explains a text difference below
    // more directly.
    EXPECT_EQ(result.issues, 0);
    EXPECT_EQ(Save(result.model), text);
}

}  // namespace
}  // namespace vokra::test
