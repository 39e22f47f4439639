/*
 * Tests reading and writing model files, from JSON text up to whole files on disk. Input is parsed
 * and turned into a ModelData by the reader that its type or suffix selects; the checked loaders
 * then repair and validate what the Unchecked ones return as read. Failures travel in an Error
 * passed by reference: parsing and loading do nothing once it holds one, so cases start from a
 * fresh Error. Its message is general, and the detailed cause is looked for in the captured
 * Warning log or standard output.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/mesh_fixtures.h"
#include "model/model_fixtures.h"
#include "reflection/test_util.h"
#include "support/log_capture.h"
#include "vokra_core/model/json_utils.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/utils/file_utils.h"

namespace vokra::test {
namespace {

using model::LoadFromBytes;
using model::LoadFromBytesUnchecked;
using model::LoadFromFile;
using model::LoadFromFileUnchecked;

// The span only borrows the characters. A temporary string passed in lives until the end of the
// full expression, long enough for a call that takes the span as an argument, but the span must
// not be kept beyond that.
Span<const char> Bytes(const std::string& text) { return Span<const char>(text.data(), text.size()); }

// Uses the unchecked loader, so a test sees what the reader produced before repair or validation
// could change or reject it. Result and failure come back separately, so both can be checked.
ModelData FromJson(const std::string& text, Error& error) {
    StdoutCapture quiet;
    return LoadFromBytesUnchecked(Bytes(text), MeshFileType::Native, error);
}

TEST(ParseJson, Cases) {
    struct Case {
        const char* text;
        bool ok;
    };
    // A document is the whole text, as strict JSON readers take it: only whitespace may follow.
    const Case cases[] = {{"{\"a\": 1} trailing text", false}, {"{\"a\": 1}\n\t \r\n", true},
                          {"{\"a\": 1}}", false},              {"[1] [2]", false},
                          {"[1, 2]", true},                     {"", false},
                          {"{\"a\": [1, 2", false},              {"[1e999]", false}};
    for (const Case& c : cases) {
        const LogCapture log;
        Error error;
        const picojson::value value = ParseJsonFromString(Bytes(c.text), error);
        EXPECT_EQ(error.IsOK(), c.ok) << c.text;
        if (c.ok) continue;
        EXPECT_STREQ(MessageOf(error), "Failed to parse JSON stream.") << c.text;
        EXPECT_TRUE(value.is<picojson::null>()) << c.text;
        const std::vector<std::string> warnings = log.Messages(LogChannel::Warning);
        ASSERT_EQ(warnings.size(), 1u) << c.text;
        // rfind with position 0 can only match at the start, so this tests the prefix and leaves
        // the parser's wording after it open.
        EXPECT_EQ(warnings[0].rfind("JSON parsing error: ", 0), 0u) << warnings[0];
    }
    // A model file so followed fails to load.
    {
        const LogCapture log;
        Error error;
        FromJson(R"({"sphere": {"radius": 1}} {"box": {}})", error);
        EXPECT_STREQ(MessageOf(error), "Failed to parse JSON stream.");
    }
    // The stream form reads from the start, wherever the stream stood.
    std::istringstream stream("{\"b\": true}");
    // Takes the opening brace off the stream. Parsing from here would meet "b": true} and fail, so
    // success shows that the reader goes back to the start.
    stream.get();
    Error error;
    EXPECT_TRUE(ParseJsonFromStream(stream, error).get("b").get<bool>());
    ParseJsonFromFile("/nonexistent/x.json", error);
    EXPECT_STREQ(MessageOf(error), "Unable to open file.");
    // An earlier failure stays and nothing is parsed.
    EXPECT_TRUE(ParseJsonFromString(Bytes("[1]"), error).is<picojson::null>());
    EXPECT_STREQ(MessageOf(error), "Unable to open file.");
}

// A repeated key keeps its last value, with a Warning that names it, once however often it repeats.
TEST(ParseJson, RepeatedKeysKeepTheLastValue) {
    {
        const LogCapture log;
        Error error;
        const picojson::value value =
            ParseJsonFromString(Bytes(R"({"r": 1, "a": [{"k": 1, "k": 2}], "r": 3, "r": 4})"), error);
        ASSERT_TRUE(error.IsOK()) << MessageOf(error);
        EXPECT_EQ(value.get("r").get<int64_t>(), 4);
        EXPECT_EQ(value.get("a").get<picojson::array>()[0].get("k").get<int64_t>(), 2);
        // k comes first because its second occurrence is read before that of r. The key r occurs
        // three times, with 1, 3 and 4, yet gives a single line.
        EXPECT_EQ(log.Messages(LogChannel::Warning),
                  (std::vector<std::string>{"JSON object repeats the key \"k\"; its last value is kept.\n",
                                            "JSON object repeats the key \"r\"; its last value is kept.\n"}));
    }
    {
        const LogCapture log;
        Error error;
        const ModelData model = FromJson(R"({"sphere": {"radius": 1, "center": [0, 0, 0], "radius": 2}})", error);
        ASSERT_TRUE(error.IsOK()) << MessageOf(error);
        EXPECT_EQ(model.sphere->radius, 2.0f);
        EXPECT_EQ(log.Messages(LogChannel::Warning),
                  (std::vector<std::string>{"JSON object repeats the key \"radius\"; its last value is kept.\n"}));
    }
}

// A refusal says why in the Warning log: the parser's reason for nesting past its bound, and the
// number and place of a value no float holds (the reflection reader counts it as one issue
// among any). A byte-order mark, which editors put before UTF-8 text, is passed over.
TEST(ParseJson, RefusalsNameTheirCause) {
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    struct Case {
        const char* label;
        std::string text;
        const char* message;  // null: loads
        const char* warning;  // null: none
    };
    // The largest float is about 3.4028235e38, so 3.4028234e38 loads and -3.5e38 is refused,
    // though a double could hold it. The place is a path of keys and zero-based indices: 1e39 as
    // the fourth coordinate is reported at index 3, and the ninth value of the deprecated layout
    // at index 8.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"sphere\": {\"radius\": 2}}", nullptr, nullptr},
        {"byte-order mark, deprecated layout",
         "\xEF\xBB\xBF{\"element_size\": 3, \"coordinates\": [0,0,0, 1,0,0, 0,1,0], \"connectivity\": [0,1,2]}",
         nullptr, nullptr},
        {"byte-order mark alone", "\xEF\xBB\xBF", "Failed to parse JSON stream.",
         "JSON parsing error: syntax error at line 1 near: \n"},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "Failed to parse JSON stream.", nullptr},
        {"arrays 1000 deep", "{\"mesh\":\n" + deep + "}", "Failed to parse JSON stream.",
         "JSON parsing error: arrays and objects nest deeper than 100 levels at line 2\n"},
        {"coordinate past a float", R"({"mesh": {"nodesPerElement": 3, "coordinates": [0, 0, 0, 1e39, 0, 0]}})",
         "Failed to load model file.", "JSON model number 1e+39 at \"/mesh/coordinates/3\" lies outside the range of a float.\n"},
        {"radius past a float in a key with a slash", R"({"a/b~": 1, "sphere": {"radius": -3.5e38}})",
         "Failed to load model file.", "JSON model number -3.5e+38 at \"/sphere/radius\" lies outside the range of a float.\n"},
        {"deprecated layout", R"({"element_size": 3, "coordinates": [0,0,0, 1,0,0, 0,1,-1e39], "connectivity": [0,1,2]})",
         "Failed to parse JSON model file", "JSON model number -1e+39 at \"/coordinates/8\" lies outside the range of a float.\n"},
        {"largest float", R"({"sphere": {"radius": 3.4028234e38}})", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const LogCapture log;
        Error error;
        const ModelData model = FromJson(c.text, error);
        const std::vector<std::string> warnings = log.Messages(LogChannel::Warning);
        if (c.message == nullptr) {
            EXPECT_TRUE(error.IsOK()) << c.label << ": " << MessageOf(error);
            EXPECT_TRUE(model.sphere.has_value() || model.mesh.has_value()) << c.label;
        } else {
            EXPECT_STREQ(MessageOf(error), c.message) << c.label;
        }
        if (c.warning == nullptr) {
            // Without an expected text only the number of warnings is checked: none for a case
            // that loads, one for a case that fails, as with the two byte-order marks.
            EXPECT_EQ(warnings.size(), c.message == nullptr ? 0u : 1u) << c.label;
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.label;
        }
    }
    // The file reader passes the mark over as the byte reader does.
    const TempDirCleanup folder = CreateTempDirectory("json_bom", ErrorAssert());
    const std::string path = (folder.GetPath() / "sphere.vokra.json").string();
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF{\"sphere\": {\"radius\": 2}}";
    Error error;
    const ModelData model = LoadFromFileUnchecked(path, error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    EXPECT_EQ(model.sphere->radius, 2.0f);
}

TEST(DeprecatedJson, Conversions) {
    Error error;
    // The arrays at the top level decide the layout here, so the nested mesh with its 3 nodes per
    // element is passed over, and without element_size the size is 4. The num_ entries are not
    // used as counts: 77 and -5 lead to neither skinning nor constrained nodes.
    ModelData model = FromJson(R"({"coordinates": [0,0,0, 1,0,0, 0,1,0, 0,0,1], "connectivity": [0,1,2,3],
        "mesh": {"nodesPerElement": 3}, "num_skin_nodes": 77, "num_constrained_nodes": -5})", error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    ASSERT_TRUE(model.mesh.has_value());
    EXPECT_EQ(model.mesh->nodesPerElement, 4);
    EXPECT_EQ(model.mesh->connectivity.size(), 4u);
    EXPECT_FALSE(model.mesh->skinning || model.visualMesh || model.blending || model.constrainedNodes);

    // The second blending entry has neither weights nor indices and is still kept, so entries hold
    // their positions. The visual element size of 4 has no effect: the visual mesh comes out with
    // 3 nodes per element.
    model = FromJson(R"({"element_size": 3, "coordinates": [0,0,0, 1,0,0, 0,1,0], "connectivity": [0,1,2],
        "weights": [1,0,0,0, 1,0,0,0], "indices": [0,1,2,3, 0,1,2,3],
        "constrained_nodes": [2, 0, 2],
        "blending_data": [{"bone_subset": "Smile", "weights": [0.5], "indices": [1]}, {"bone_subset": "b"}],
        "visual_element_size": 4, "visual_coordinates": [0,0,0], "visual_connectivity": [0,0,0]})", error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    ASSERT_TRUE(model.mesh->skinning.has_value());
    EXPECT_EQ(model.mesh->skinning->weightsPerNode, 2);  // 8 indices over 3 nodes, truncated
    EXPECT_EQ(model.mesh->skinning->weights.size(), 8u);
    ASSERT_TRUE(model.constrainedNodes.has_value());
    // The order and the repeated 2 survive because this is the unchecked loader; sorting and
    // removing repeats belongs to the checked load.
    EXPECT_EQ(std::vector<int32_t>(model.constrainedNodes->begin(), model.constrainedNodes->end()),
              (std::vector<int32_t>{2, 0, 2}));
    ASSERT_TRUE(model.blending.has_value());
    ASSERT_EQ(model.blending->size(), 2u);
    EXPECT_EQ((*model.blending)[0].sourceShape, "Smile");
    EXPECT_EQ((*model.blending)[0].indices[0], 1);
    EXPECT_EQ((*model.blending)[1].sourceShape, "b");
    ASSERT_TRUE(model.visualMesh.has_value());
    EXPECT_EQ(model.visualMesh->nodesPerElement, 3);
    // The visual mesh gets a skinning part although the text gives it no skinning arrays. It
    // reports 4 weights per node with an empty weights array, so engaged skinning does not mean
    // that there are weights to read.
    ASSERT_TRUE(model.visualMesh->skinning.has_value());
    EXPECT_EQ(model.visualMesh->skinning->weightsPerNode, 4);
    EXPECT_TRUE(model.visualMesh->skinning->weights.empty());

    model = FromJson(R"({"coordinates": [0,0,0, 1,0,0], "connectivity": [0,1,0,1], "indices": [0,1]})", error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_FALSE(model.mesh->skinning.has_value());
}

TEST(DeprecatedJson, Failures) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Seven coordinates leave one over after two nodes of 3, and ten connectivity entries leave
    // two over after two elements of the default size 4.
    const Case cases[] = {
        {R"({"element_size": 2, "coordinates": [0,0,0], "connectivity": [0,0]})", "Invalid element size."},
        {R"({"coordinates": [0,0,0], "connectivity": []})", "Connectivity and coordinates arrays must not be empty."},
        {R"({"coordinates": [0,0,0,0,0,0,0], "connectivity": [0,0,0,0]})", "Coordinates array must have 3 values per node."},
        {R"({"coordinates": [0,0,0], "connectivity": [0,0,0,0,0,0,0,0,0,0]})",
         "Connectivity array length must be a multiple of the element size."},
        {R"({"coordinates": [0,0,0], "connectivity": [0,0,0,0], "blending_data": [7]})", "Failed to parse JSON model file"},
        {R"({"coordinates": "no"})", "Failed to parse JSON model file"},
    };
    for (const Case& c : cases) {
        Error error;
        const ModelData model = FromJson(c.text, error);
        EXPECT_STREQ(MessageOf(error), c.message) << c.text;
        // No partial model is returned. In the blending_data case the coordinates and connectivity
        // are valid by themselves, yet the mesh is dropped with the rest.
        EXPECT_FALSE(model.mesh.has_value()) << c.text;
    }
}

TEST(LoadFromBytes, Dispatch) {
    const std::string cube = CubeStlBinary();
    struct Case {
        // A std::string rather than a C string, because binary STL data contains zero bytes that
        // would cut a C string short.
        std::string bytes;
        int type;
        const char* message;  // null: one triangle mesh
    };
    // Type 0 reads JSON, 1 PLY, 2 OFF, 3 STL and 4 OBJ. The index 4294967298 is 2^32 + 2; cut to
    // 32 bits it would name node 2, which exists in this triangle, so the mistake would go
    // unnoticed.
    const Case cases[] = {
        {"", 0, "Zero byte file data"},
        {"{}", 5, "Invalid MeshFileType"},
        {"{}", -1, "Invalid MeshFileType"},
        {kCubePlyAscii, 1, nullptr},
        {kCubeOff, 2, nullptr},
        {cube, 3, nullptr},
        {kCubeObj, 4, nullptr},
        {R"({"mesh": {"nodesPerElement": 3, "coordinates": [0,0,0,1,0,0,0,1,0], "connectivity": [0,1,2]}} )", 0,
         nullptr},
        {R"({"mesh": {"nodesPerElement": 3, "coordinates": [0,0,0,1,0,0,0,1,0], "connectivity": [0,1,2]}} junk)", 0,
         "Failed to parse JSON stream."},
        {R"({"mesh": {"nodesPerElement": "three"}})", 0, "Failed to load model file."},
        // A node index past int32 is refused, not cut to its low bytes (2).
        {R"({"mesh": {"nodesPerElement": 3, "coordinates": [0,0,0,1,0,0,0,1,0], "connectivity": [0,1,4294967298]}})",
         0, "Failed to load model file."},
        {R"([1])", 0, "Failed to load model file."},
        {"{", 0, "Failed to parse JSON stream."},
    };
    for (const Case& c : cases) {
        Error error;
        StdoutCapture quiet;
        const ModelData model = LoadFromBytesUnchecked(Bytes(c.bytes), static_cast<MeshFileType>(c.type), error);
        if (c.message != nullptr) {
            EXPECT_STREQ(MessageOf(error), c.message) << c.bytes.substr(0, 20) << " type " << c.type;
            continue;
        }
        ASSERT_TRUE(error.IsOK()) << c.type << ": " << MessageOf(error);
        ASSERT_TRUE(model.mesh.has_value());
        EXPECT_EQ(model.mesh->nodesPerElement, 3);
    }
    // An empty object reads without failure; the checks then find no shape.
    Error error;
    const ModelData empty = LoadFromBytesUnchecked(Bytes("{}"), MeshFileType::Native, error);
    EXPECT_TRUE(error.IsOK());
    EXPECT_FALSE(empty.mesh.has_value());
    LoadFromBytes(Bytes("{}"), MeshFileType::Native, error);
    EXPECT_STREQ(MessageOf(error), "Model file must contain exactly one type of shape.");
}

// Gives each test a folder of its own: GoogleTest builds a new fixture object for every test, so
// names such as model.json can be used again without meeting another test's file.
class ModelFiles : public ::testing::Test {
protected:
    // Creates any folders that name contains and returns the full path. The stream is a temporary,
    // destroyed at the end of its statement, so the file is closed before a caller opens it.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = _folder.GetPath() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string Path(const std::string& name) const { return (_folder.GetPath() / name).string(); }

    TempDirCleanup _folder = CreateTempDirectory("model_files_test", ErrorAssert());
};

TEST_F(ModelFiles, SuffixesChooseTheReader) {
    const std::string json = R"({"sphere": {"center": [0, 0, 0], "radius": 2}})";
    struct Case {
        std::string name;
        std::string bytes;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"a.OBJ", kCubeObj, true}, {"a.Stl", CubeStlBinary(), true}, {"a.PLY", kCubePlyAscii, true},
        {"a.Off", kCubeOff, true}, {"model.json", json, true},       {"model", json, true},
        // ".H5" names HDF5 as ".h5" does: a bare signature fails as HDF5, not as JSON.
        {"binary.H5", "\x89HDF\r\n\x1a\n", false},
    };
    for (const Case& c : cases) {
        Error error;
        const ModelData model = LoadFromFileUnchecked(Write(c.name, c.bytes), error);
        EXPECT_EQ(error.IsOK(), c.ok) << c.name << ": " << MessageOf(error);
        if (!c.ok) {
            EXPECT_STRNE(MessageOf(error), "Failed to parse JSON stream.") << c.name;
            continue;
        }
        EXPECT_TRUE(model.mesh.has_value() || model.sphere.has_value()) << c.name;
    }
}

TEST_F(ModelFiles, CheckedLoadRepairsAndValidates) {
    // Deprecated layout with repeated constrained nodes: the repair sorts and dedups them.
    Error error;
    const ModelData model = LoadFromFile(
        Write("old.json", R"({"coordinates": [0,0,0, 1,0,0, 0,1,0, 0,0,1], "connectivity": [0,1,2,3],
                              "constrained_nodes": [3, 1, 3]})"),
        error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    EXPECT_EQ(std::vector<int32_t>(model.constrainedNodes->begin(), model.constrainedNodes->end()),
              (std::vector<int32_t>{1, 3}));
    // A validation failure still returns the loaded model.
    Error invalid;
    // The text has one node, so index 9 refers to nothing and validation fails. The caller gets
    // both the error and the mesh, and must look at the error rather than at whether a mesh is
    // present.
    const ModelData bad = LoadFromFile(Write("bad.json", R"({"coordinates": [0,0,0], "connectivity": [0,0,0,9]})"),
                                       invalid);
    EXPECT_FALSE(invalid.IsOK());
    EXPECT_TRUE(bad.mesh.has_value());
    Error earlier;
    VOKRA_SET_ERROR(earlier, "earlier");
    // old.json exists and loaded without failure above, so the missing mesh can only come from the
    // earlier error.
    EXPECT_FALSE(LoadFromFile(Path("old.json"), earlier).mesh.has_value());
    EXPECT_STREQ(MessageOf(earlier), "earlier");
}

TEST_F(ModelFiles, SaveCreatesParentsAndRoundTrips) {
    const ModelData model = ModelWithMesh(Tetrahedron());
    const std::string path = Path("a/b/c/model.json");
    Error error;
    model::SaveToFile(model, path, FileFormat::Json, error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    const ModelData loaded = LoadFromFile(path, error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    EXPECT_EQ(loaded.mesh->connectivity.size(), 4u);
    EXPECT_EQ(ReadFileString(path, error), std::string(model::SaveToJsonString(model, error)));

    model::SaveToFile(ModelDataView(model), Path("view/model.json"), FileFormat::Json, error);
    EXPECT_TRUE(std::filesystem::exists(Path("view/model.json")));

    Error unknown;
    // The folder d appears although the format is refused, so a failed save can leave new folders
    // behind.
    model::SaveToFile(model, Path("d/model.bin"), static_cast<FileFormat>(2), unknown);
    EXPECT_STREQ(MessageOf(unknown), "Unknown file format");
    EXPECT_TRUE(std::filesystem::is_directory(Path("d")));

    Error blocked;
    Write("file", "x");
    model::SaveToFile(model, Path("file/sub/model.json"), FileFormat::Json, blocked);
    EXPECT_STREQ(MessageOf(blocked), "Failed to create directory path for model file.");
}

TEST_F(ModelFiles, Hdf5BySuffixInAnyCaseAndBySignature) {
    const ModelData model = ModelWithMesh(Tetrahedron());
    Error error;
    model::SaveToFile(model, Path("model.h5"), FileFormat::Hdf5, error);
    model::SaveToFile(ModelDataView(model), Path("view/model.h5"), FileFormat::Hdf5, error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    for (const char* name : {"model.h5", "view/model.h5"}) {
        const ModelData loaded = LoadFromFile(Path(name), error);
        ASSERT_TRUE(error.IsOK()) << name << ": " << MessageOf(error);
        ASSERT_TRUE(loaded.mesh.has_value()) << name;
        EXPECT_EQ(loaded.mesh->nodesPerElement, 4) << name;
        EXPECT_EQ(loaded.mesh->coordinates.size(), 12u) << name;
    }
    const DynamicArray<char> bytes = ReadFileBytes(Path("model.h5"), error);
    // Bytes carry no suffix, so under the Native type the HDF5 content has to be recognised by its
    // signature.
    const ModelData fromBytes = LoadFromBytes(Span<const char>(bytes.data(), bytes.size()), MeshFileType::Native, error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    EXPECT_EQ(fromBytes.mesh->connectivity.size(), 4u);
    // The same file under an upper-case suffix reads alike, as the renderer's loaders name it.
    std::filesystem::copy_file(Path("model.h5"), Path("model.H5"));
    const ModelData upper = LoadFromFile(Path("model.H5"), error);
    ASSERT_TRUE(error.IsOK()) << MessageOf(error);
    ASSERT_TRUE(upper.mesh.has_value());
    EXPECT_EQ(upper.mesh->coordinates.size(), 12u);
}

// The file is replaced only once the whole text exists: a save that fails on a non-finite value
// or cannot write leaves the previous file.
TEST_F(ModelFiles, FailedSaveKeepsThePreviousFile) {
    const std::string path = Write("model.json", "previous");
    ModelData model = ModelWithMesh(Tetrahedron());
    // JSON has no number for infinity, so the failure arises while the text is being produced. The
    // old file must still be untouched at that point.
    model.mesh->coordinates[0] = std::numeric_limits<float>::infinity();
    Error error;
    {
        StdoutCapture report;
        EXPECT_NO_THROW(model::SaveToFile(model, path, FileFormat::Json, error));
        EXPECT_NE(report.Take().find("Failed to write JSON."), std::string::npos);
    }
    EXPECT_STREQ(MessageOf(error), "Failed to save model file.");
    Error read;
    EXPECT_EQ(ReadFileString(path, read), "previous");

    std::filesystem::create_directories(Path("dir.json"));
    Error failed;
    StdoutCapture report;
    model::SaveToFile(ModelWithMesh(Tetrahedron()), Path("dir.json"), FileFormat::Json, failed);
    EXPECT_STREQ(MessageOf(failed), "Failed to save model file.");
    EXPECT_NE(report.Take().find("Failed to open JSON file for writing: "), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(Path("dir.json")));
}

// Lets go, after a while, a reader that blocked opening the FIFO (by opening its other end for a
// moment), so that a reader that waits for a peer fails the test instead of hanging it.
class FifoRelease {
public:
    // The initialiser of _thread starts the watch at once, so the object has to be created before
    // the call that may block. The path moves into the thread's function, which needs it after the
    // constructor has returned.
    explicit FifoRelease(std::filesystem::path path)
        : _thread([this, path = std::move(path)] {
              std::unique_lock<std::mutex> lock(_mutex);
              // In the usual case Finish is called within 5 seconds and the thread ends here
              // without touching the FIFO. Testing _done in the wait covers a Finish that came
              // before the wait began, as well as spurious wakeups.
              if (_changed.wait_for(lock, std::chrono::seconds(5), [this] { return _done; })) return;
              while (!_done) {
                  // Opening a FIFO for writing with O_NONBLOCK fails while no one has it open for
                  // reading. Success therefore means that a reader is there, and closing the
                  // descriptor leaves it with an end of file instead of a wait.
                  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd >= 0) {
                      ::close(fd);
                      _released = true;
                      return;
                  }
                  // Waiting gives up the mutex, so Finish can set _done between two attempts,
                  // which are about 10 milliseconds apart.
                  _changed.wait_for(lock, std::chrono::milliseconds(10), [this] { return _done; });
              }
          }) {}

    // Whether the reader had to be let go; the watch ends here.
    bool Finish() {
        {
            // The lock ends with this block. Joining while holding it could block forever, because
            // the thread must take the mutex again to leave its wait.
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _changed.notify_all();
        // Finish must run exactly once: a second join would throw, and destroying a std::thread
        // that is still joinable ends the program. After the join _released can be read without
        // the lock, as the thread that writes it is gone.
        _thread.join();
        return _released;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _done = false;
    bool _released = false;
    // Must stay the last member. Members are initialised in the order of declaration, and the
    // thread uses the mutex, the condition variable and both flags as soon as it starts.
    std::thread _thread;
};

// A FIFO has no content to read by: every reader of model files refuses one at once, and saving
// over one (HDF5 probes what it would overwrite) fails without waiting for a peer.
TEST_F(ModelFiles, AFifoWithoutAPeerIsRefusedAtOnce) {
    StdoutCapture quiet;
    for (const char* name : {"fifo.json", "fifo", "fifo.h5", "fifo.obj", "fifo.stl", "fifo.ply", "fifo.off"}) {
        ASSERT_EQ(::mkfifo(Path(name).c_str(), 0644), 0) << name;
        // Started before the load, since a load that blocks would never reach a later line.
        FifoRelease release(Path(name));
        Error error;
        LoadFromFile(Path(name), error);
        // A load that blocked is let go after about 5 seconds and returns, so the loop goes on and
        // the failure is tied to this name.
        EXPECT_FALSE(release.Finish()) << name << " waited for a peer";
        EXPECT_FALSE(error.IsOK()) << name;
    }
    for (FileFormat format : {FileFormat::Hdf5, FileFormat::Json}) {
        const std::string path = Path(format == FileFormat::Hdf5 ? "out_fifo.h5" : "out_fifo.json");
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
        FifoRelease release(path);
        Error error;
        model::SaveToFile(ModelWithMesh(Tetrahedron()), path, format, error);
        EXPECT_FALSE(release.Finish()) << path << " waited for a peer";
        EXPECT_FALSE(error.IsOK()) << path;
    }
}

}  // namespace
}  // namespace vokra::test
