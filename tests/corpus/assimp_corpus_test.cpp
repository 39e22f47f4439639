// assimp's own test files through every entry point of their formats: each file gives what the
// table beside this test says (assimp_corpus.h), and where the table says that our triangles and
// assimp's agree, this test checks them against assimp's too; a file that gives nothing says why.
#include <filament/Engine.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corpus/assimp_corpus.h"
#include "renderer/resource_manager_fixture.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "vokra_core/model/model_utils.h"
#include "vokra_core/model/model_utils_meshio.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/collada_reader.h"
#include "vokra_renderer/glb_reader.h"
#include "vokra_renderer/obj_io.h"
#include "vokra_renderer/render_model.h"
#include "vokra_renderer/stl_reader.h"

namespace vokra::test {
namespace {

using corpus::Agreement;
using corpus::Count;
using corpus::Render;
using corpus::Row;
using corpus::Validator;
using vokra_renderer::MeshSection;

enum class Format { Gltf, Obj, Collada, Stl, Ply, Off };

std::string Lowercase(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 127 can become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::filesystem::path CorpusPath(const std::string& file) { return std::filesystem::path(VOKRA_ASSIMP_MODELS) / file; }

bool FormatOf(const std::string& file, Format& format) {
    static const std::map<std::string, Format> kExtensions = {
        {".gltf", Format::Gltf}, {".glb", Format::Gltf}, {".obj", Format::Obj}, {".dae", Format::Collada},
        {".stl", Format::Stl},   {".ply", Format::Ply},  {".off", Format::Off}};
    const auto found = kExtensions.find(Lowercase(std::filesystem::path(file).extension().string()));
    if (found == kExtensions.end()) return false;
    format = found->second;
    return true;
}

// Triangles, vertices, and triangles with two corners at one place (which assimp makes lines of).
struct Counted {
    long triangles = 0;
    // Counts stored positions, not corners: a vertex shared by several triangles through its index
    // counts once.
    long vertices = 0;
    long degenerate = 0;
};

// Exact comparison without a tolerance, so corners that are merely close still make a proper
// triangle.
bool SamePlace(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Adds to counted instead of resetting it, so that the sections of one file sum up. Each index
// must name a vertex within positions. One or two indices left over at the end are ignored: with 7
// indices, triangles start at 0 and 3, and the loop stops at 6 because 9 exceeds 7.
void CountTriangles(const float* positions, const int* indices, size_t indexCount, Counted& counted) {
    for (size_t i = 0; i + 3 <= indexCount; i += 3) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = positions + 3 * static_cast<size_t>(indices[i + static_cast<size_t>(k)]);
        ++counted.triangles;
        if (SamePlace(p[0], p[1]) || SamePlace(p[1], p[2]) || SamePlace(p[0], p[2])) ++counted.degenerate;
    }
}

Counted CountsOf(const std::vector<MeshSection>& sections) {
    Counted counted;
    for (const MeshSection& s : sections) {
        counted.vertices += static_cast<long>(s.positions.size() / 3);
        // Indices count from the start of their own section's positions, so each section is walked
        // with its own arrays.
        CountTriangles(s.positions.data(), s.indices.data(), s.indices.size(), counted);
    }
    return counted;
}

Counted CountsOf(const ModelData& model) {
    Counted counted;
    // A model without a mesh counts as all zeros and is then held against the row like any other
    // result.
    if (!model.mesh) return counted;
    counted.vertices = static_cast<long>(model.mesh->coordinates.size() / 3);
    CountTriangles(model.mesh->coordinates.data(), model.mesh->connectivity.data(), model.mesh->connectivity.size(),
                   counted);
    return counted;
}

bool LoggedProblem(const LogCapture& sink) {
    const std::vector<LogRecord> records = sink.Records();
    // Relies on the order of LogChannel: Warning and whatever ranks above it count as a problem.
    return std::any_of(records.begin(), records.end(), [](const LogRecord& r) { return r.channel >= LogChannel::Warning; });
}

// Ours against the row, and, where the row says they agree, against assimp's triangles.
void ExpectCounts(const Row& row, const char* entry, const Count& expected, const Counted& got) {
    EXPECT_EQ(got.triangles, expected.triangles) << row.file << ": " << entry << " triangles";
    EXPECT_EQ(got.vertices, expected.vertices) << row.file << ": " << entry << " vertices";
    if (row.agreement == Agreement::Same) {
        EXPECT_EQ(got.triangles, row.assimp.triangles) << row.file << ": " << entry << " against assimp";
    } else if (row.agreement == Agreement::Degenerate) {
        EXPECT_EQ(got.triangles - got.degenerate, row.assimp.triangles) << row.file << ": " << entry << " against assimp";
    }
}

std::vector<MeshSection> ReadSections(Format format, const char* path) {
    switch (format) {
        case Format::Gltf: return vokra_renderer::ReadGlbFromFile(path);
        case Format::Obj: return vokra_renderer::ReadObjFromFile(path);
        case Format::Collada: return vokra_renderer::ReadColladaFromFile(path);
        case Format::Stl: return vokra_renderer::ReadStlFromFile(path);
        case Format::Ply:
        case Format::Off: break;
    }
    // Ply and Off have no section reader and give an empty list without logging anything, so a
    // kRefused row for them would fail on the missing message.
    return {};
}

void CheckSections(const Row& row, Format format, const std::string& path) {
    // kNoEntry and kRefused are Count values recognised by their triangles alone, so those two
    // numbers must stay distinct from each other and from real counts.
    if (row.sections.triangles == corpus::kNoEntry.triangles) return;
    // Created before the read, so that the messages of a refusal are there when LoggedProblem asks
    // for them.
    LogCapture sink;
    const std::vector<MeshSection> sections = ReadSections(format, path.c_str());
    if (row.sections.triangles == corpus::kRefused.triangles) {
        EXPECT_TRUE(sections.empty()) << row.file << ": sections";
        EXPECT_TRUE(LoggedProblem(sink)) << row.file << ": sections refused without a message";
        return;
    }
    ExpectCounts(row, "sections", row.sections, CountsOf(sections));
}

void CheckRenderer(const Row& row, vokra_renderer::ResourceManager& manager, filament::Engine& engine,
                   const std::string& path) {
    if (row.renderer == Render::NoEntry) return;
    LogCapture sink;
    vokra_renderer::Resource* resource = manager.LoadResource(path);
    if (row.renderer == Render::Refused) {
        EXPECT_EQ(resource, nullptr) << row.file << ": renderer";
        EXPECT_TRUE(LoggedProblem(sink)) << row.file << ": renderer refused without a message";
        return;
    }
    // A failed ASSERT leaves only this helper: CheckFormat still goes on to CheckModel and to the
    // next row.
    ASSERT_NE(resource, nullptr) << row.file << ": renderer";
    const auto* model = static_cast<vokra_renderer::RenderModel*>(resource);
    const size_t primitives = PrimitiveCount(engine, *model->GetAsset());
    // Holds in both directions: Render::Loads needs at least one primitive, and another verdict
    // that reaches this line needs a resource with none.
    EXPECT_EQ(primitives != 0, row.renderer == Render::Loads) << row.file << ": renderer primitives " << primitives;
    // Done after the primitives are counted, because the asset belongs to the loaded resource. The
    // flush then blocks until Filament has worked through its queued commands, so one file's
    // teardown is over before the next file loads.
    manager.UnloadAllResources();
    engine.flushAndWait();
}

using FileImport = void (*)(ModelData&, std::string_view, Error&);
using BytesImport = void (*)(ModelData&, Span<const char>, Error&);

// Model import by path and from bytes, and the model loader, which also repairs and checks.
void CheckModel(const Row& row, Format format, const std::string& path) {
    if (row.model.triangles == corpus::kNoEntry.triangles) return;
    // Gltf and Collada have no importer here and at() throws for a missing key, so their rows must
    // carry kNoEntry for the model and leave by the return above.
    const std::map<Format, std::pair<FileImport, BytesImport>> kImports = {
        {Format::Obj, {model::LoadObjFromFile, model::LoadObjFromBytes}},
        {Format::Stl, {model::LoadStlFromFile, model::LoadStlFromBytes}},
        {Format::Ply, {model::LoadPlyFromFile, model::LoadPlyFromBytes}},
        {Format::Off, {model::LoadOffFromFile, model::LoadOffFromBytes}}};
    const auto [fromFile, fromBytes] = kImports.at(format);
    Error readError;
    const DynamicArray<char> bytes = ReadFileBytes(path, readError);
    ASSERT_TRUE(readError.IsOK()) << row.file;
    struct Entry {
        const char* name;
        ModelData model;
        Error error;
    };
    // Each entry has its own model and error, so a failure in one cannot colour the result of
    // another.
    Entry entries[3] = {{"model by path", {}, {}}, {"model from bytes", {}, {}}, {"model loader", {}, {}}};
    {
        // Lives only for the three imports, and its records are not read: a refusal is judged here
        // by the Error, not by the log.
        const LogCapture quiet;
        fromFile(entries[0].model, path, entries[0].error);
        fromBytes(entries[1].model, Span<const char>(bytes.data(), bytes.size()), entries[1].error);
        entries[2].model = model::LoadFromFile(path, entries[2].error);
    }
    for (const Entry& e : entries) {
        if (row.model.triangles == corpus::kRefused.triangles) {
            EXPECT_FALSE(e.error.IsOK()) << row.file << ": " << e.name;
            // The message is read only when there is an error; an OK error turns into "" and fails
            // this check too.
            EXPECT_NE(std::string(e.error.IsOK() ? "" : e.error.message), "") << row.file << ": " << e.name;
            continue;
        }
        // Ends the loop at the first entry that fails unexpectedly, while refused rows go on
        // through all three entries.
        ASSERT_TRUE(e.error.IsOK()) << row.file << ": " << e.name << ": " << e.error.message;
        ExpectCounts(row, e.name, row.model, CountsOf(e.model));
    }
}

class AssimpCorpus : public ResourceManagerFixture {
protected:
    void CheckFormat(Format wanted) {
        size_t rows = 0;
        for (const Row& row : corpus::kRows) {
            Format format{};
            // Each format's test walks the whole table, so one row with an unknown extension fails
            // all six of them.
            ASSERT_TRUE(FormatOf(row.file, format)) << row.file;
            if (format != wanted) continue;
            ++rows;
            const std::string path = CorpusPath(row.file).string();
            CheckSections(row, format, path);
            CheckRenderer(row, *manager, *engine, path);
            CheckModel(row, format, path);
        }
        // Without this, a format with no rows would pass with nothing checked.
        EXPECT_NE(rows, 0u);
    }
};

TEST_F(AssimpCorpus, Gltf) { CheckFormat(Format::Gltf); }
TEST_F(AssimpCorpus, Obj) { CheckFormat(Format::Obj); }
TEST_F(AssimpCorpus, Collada) { CheckFormat(Format::Collada); }
TEST_F(AssimpCorpus, Stl) { CheckFormat(Format::Stl); }
TEST_F(AssimpCorpus, Ply) { CheckFormat(Format::Ply); }
TEST_F(AssimpCorpus, Off) { CheckFormat(Format::Off); }

// The table holds every file of the corpus in a format we read, and nothing else.
TEST(AssimpCorpusTable, ListsEveryFileOfOurFormats) {
    std::set<std::string> inCorpus;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VOKRA_ASSIMP_MODELS)) {
        Format format{};
        // The path relative to the corpus root, with forward slashes on every platform, is the
        // form the table's names must have: <root>/OBJ/box.obj becomes "OBJ/box.obj".
        const std::string file = entry.path().lexically_relative(VOKRA_ASSIMP_MODELS).generic_string();
        if (entry.is_regular_file() && FormatOf(file, format)) inCorpus.insert(file);
    }
    std::set<std::string> inTable;
    // The set would swallow a repeated row, so the result of insert is what reveals it.
    for (const Row& row : corpus::kRows) EXPECT_TRUE(inTable.insert(row.file).second) << "twice: " << row.file;
    EXPECT_EQ(inTable, inCorpus);
}

// The table's verdict for each glTF file is the Khronos validator's, its buffers and images read
// from beside the file.
TEST(AssimpCorpusTable, GltfVerdictsAreTheValidators) {
    // All glTF files go into one command, so node starts once for the whole table.
    std::string command = std::string("node ") + VOKRA_VALIDATE_GLTF_JS + " --resources-beside " + VOKRA_GLTF_VALIDATOR_DIR;
    std::map<std::string, Validator> expected;
    for (const Row& row : corpus::kRows) {
        if (row.validator == Validator::NotGltf) continue;
        const std::string path = CorpusPath(row.file).string();
        // Keyed by the very path passed on the command line, which must come back unchanged at the
        // start of the validator's line.
        expected[path] = row.validator;
        command += " '" + path + "'";
    }
    const vokra::test::ChildResult validator = vokra::test::RunShellCommand(command + " 2>&1");
    ASSERT_TRUE(validator.exited) << command;
    const std::string& output = validator.out;
    std::map<std::string, Validator> found;
    // The whole line must match, so other output is passed over. Only errors decide: "a.gltf: 0
    // errors, 3 warnings" is Valid, "a.gltf: 2 errors, 0 warnings" is Invalid.
    const std::regex line("^(.*): (\\d+) errors, \\d+ warnings$");
    std::smatch match;
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        if (std::regex_match(text, match, line)) {
            // match points into text, so it has to be used before the next getline overwrites that
            // string.
            found[match[1]] = match[2] == "0" ? Validator::Valid : Validator::Invalid;
        }
    }
    // Comparing whole maps also catches a file for which no verdict line was printed.
    EXPECT_EQ(found, expected) << output;
}

}  // namespace
}  // namespace vokra::test
