/*
 * Tests the HDF5 group reader against a file written on the spot by the matching writer, the bytes
 * of that file, and prepared fixture files. The fixture class writes its file once, and the tests
 * of that class open it afresh, so they depend on the order of writes but not on each other. Two
 * pieces of reader state matter throughout: the current group, entered with EnterGroup and left
 * when the scope guard ends, and the attribute target, which is the group until a dataset in it is
 * read and that dataset afterwards. A call given an already failed Error leaves its outputs alone,
 * so a chain of successful calls can share one Error checked at the end, while expected failures
 * get their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/counting_allocator.h"
#include "hdf5/h5_tools.h"
#include "vokra_core/hdf5/group_rw_h5.h"
#include "vokra_core/utils/file_utils.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using vokra::Error;
using vokra::test::MessageOrOk;
using vokra::Span;

// Copies into a std::vector so that results can be compared with plain vector literals, whichever
// allocator the array came from.
template <typename T>
std::vector<T> ToVector(const vokra::DynamicArray<T>& array) {
    return std::vector<T>(array.begin(), array.end());
}

using Names = std::vector<std::string>;

// A failed open is recorded as a non-fatal failure and the factory's result is still returned, so
// the calling test goes on. The path in the message tells which file was meant when a test opens
// several.
std::unique_ptr<vokra::GroupReader> Open(const fs::path& path, vokra::Allocator* allocator = nullptr) {
    Error error;
    std::unique_ptr<vokra::GroupReader> reader = vokra::CreateGroupReaderHDF5(path.string(), error, allocator);
    EXPECT_TRUE(error.IsOK()) << path << ": " << MessageOrOk(error);
    return reader;
}

// A file of our writer's with a little of everything, shared by the reader tests.
class GroupReaderTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The order of the writes is part of the test
    // data: an attribute goes to the dataset written last in the current group, or to the group
    // itself if there is none yet. So "kind" lands on "mesh", "scale" on "coordinates" and "count"
    // on "connectivity".
    static void SetUpTestSuite() {
        Error error;
        // Must be set before the first call of WrittenPath(), which dereferences it.
        s_dir = new vokra::TempDirCleanup(vokra::CreateTempDirectory("group_reader_test", error));
        std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(WrittenPath().string(), error);
        const uint64_t d2x3[] = {2, 3}, d3[] = {3}, d2[] = {2}, d1[] = {1};
        // An empty string is a special case: the reader test expects it back as one zero byte,
        // with length 1 rather than 0.
        writer->WriteAttribute("empty", Span<const char>(), error);
        {
            // The braces matter: the guard leaves "mesh" at the closing one, which puts "names"
            // and "byte" below in the root group.
            vokra::GroupScopeGuard<vokra::GroupWriter> mesh = writer->EnterGroup("mesh", error);
            writer->WriteAttribute("kind", Span<const char>("tetra", 5), error);
            const float coordinates[] = {0, 1, 2, 3, 4, 5};
            writer->WriteDataSet("coordinates", Span<const float>(coordinates, 6), d2x3, error);
            const float scale[] = {1, 2, 3};
            writer->WriteAttribute("scale", Span<const float>(scale, 3), error);
            const int32_t connectivity[] = {0, 1, 1};
            writer->WriteDataSet("connectivity", Span<const int32_t>(connectivity, 3), d3, error);
            const int32_t count = 9;
            writer->WriteAttribute("count", Span<const int32_t>(&count, 1), error);
            { vokra::GroupScopeGuard<vokra::GroupWriter> z = writer->EnterGroup("z_child", error); }
            { vokra::GroupScopeGuard<vokra::GroupWriter> a = writer->EnterGroup("a_child", error); }
            // Two child groups were entered and left since "connectivity" was written, yet this
            // attribute must still land on that dataset. It is also written after "count" but
            // sorts before it, and the reader test expects it first.
            const double after = 0.5;
            writer->WriteAttribute("after_children", Span<const double>(&after, 1), error);
        }
        // Unequal lengths on purpose: the shorter string must come back as "a", without padding up
        // to the length of "abc".
        const std::string names[] = {"a", "abc"};
        writer->WriteDataSet("names", Span<const std::string>(names, 2), d2, error);
        const uint8_t bytes[] = {200};
        writer->WriteDataSet("byte", Span<const uint8_t>(bytes, 1), d1, error);
        // Closing comes before the check so that an error reported while finishing the file also
        // stops the suite here, instead of showing up as puzzling read failures later.
        writer->Close(error);
        ASSERT_TRUE(error.IsOK()) << MessageOrOk(error);
    }
    static void TearDownTestSuite() { delete s_dir; }

    static fs::path WrittenPath() { return s_dir->GetPath() / "written.h5"; }

    // Static because googletest builds a new fixture object for each test, while the suite's
    // set-up and tear-down are static functions that share this one directory.
    static vokra::TempDirCleanup* s_dir;
};

vokra::TempDirCleanup* GroupReaderTest::s_dir = nullptr;

// Follows the written file from the root into "mesh" and back, checking at each stop which names
// are listed and where attributes are looked up. The sequence cannot be shuffled freely, since
// reading a dataset moves the attribute target.
TEST_F(GroupReaderTest, ReadsWhatTheWriterWrote) {
    std::unique_ptr<vokra::GroupReader> reader = Open(WrittenPath());
    Error error;
    EXPECT_EQ(ToVector(reader->GetGroupNames(error)), Names({"mesh"}));
    // The order is that of writing; sorted by name, "byte" would come first.
    EXPECT_EQ(ToVector(reader->GetDataSetNames(error)), Names({"names", "byte"}));
    EXPECT_EQ(ToVector(reader->GetAttributeNames(error)), Names({"empty"}));
    EXPECT_EQ(reader->GetStringAttributeLength("empty", error), 1u);
    // Starts as 'x' so that the zero found afterwards must have been stored by the read.
    char zero = 'x';
    reader->ReadAttribute("empty", Span<char>(&zero, 1), error);
    EXPECT_EQ(zero, '\0');

    std::string names[2];
    reader->ReadDataSet("names", Span<std::string>(names, 2), error);
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(names[1], "abc");
    // 200 does not fit a signed byte, so a mix-up of signedness would give -56 here.
    float byte = 0;
    reader->ReadDataSet("byte", Span<float>(&byte, 1), error);  // the library converts uint8
    EXPECT_EQ(byte, 200.0f);
    {
        vokra::GroupScopeGuard<vokra::GroupReader> mesh = reader->EnterGroup("mesh", error);
        // Fatal, because without entry the checks below would run against the root group.
        ASSERT_TRUE(mesh.IsEntered());
        EXPECT_EQ(ToVector(reader->GetGroupNames(error)), Names({"z_child", "a_child"}));
        EXPECT_EQ(ToVector(reader->GetDataSetNames(error)), Names({"coordinates", "connectivity"}));
        // No dataset of "mesh" has been read yet, so the group itself is the target and the
        // attributes of its datasets do not show.
        EXPECT_EQ(ToVector(reader->GetAttributeNames(error)), Names({"kind"}));
        // The string is sized from the stored length first, because the span has to match that
        // length exactly.
        std::string kind(reader->GetStringAttributeLength("kind", error), '?');
        reader->ReadAttribute("kind", Span<char>(kind.data(), kind.size()), error);
        EXPECT_EQ(kind, "tetra");

        vokra::DynamicArray<float> coordinates;
        uint64_t dims[2] = {};
        // This overload sizes the array itself and fills in the dims. The length of the dims array
        // states the expected rank, here 2, and a dataset of another rank is refused.
        reader->ReadDataSet("coordinates", coordinates, dims, error);
        EXPECT_EQ(ToVector(coordinates), std::vector<float>({0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(dims[0], 2u);
        EXPECT_EQ(dims[1], 3u);
        // Reading "coordinates" made it the attribute target, so "kind" has given way to "scale".
        EXPECT_EQ(ToVector(reader->GetAttributeNames(error)), Names({"scale"}));
        ASSERT_EQ(reader->GetAttributeElementCount("scale", error), 3u);
        // Stored as float and read as double, so attributes are converted just as datasets are.
        double scale[3] = {};
        reader->ReadAttribute("scale", Span<double>(scale, 3), error);
        EXPECT_EQ(scale[2], 3.0);

        // Dims of another dataset leave the attribute target where it was.
        EXPECT_EQ(ToVector(reader->GetDataSetDims("connectivity", error)), std::vector<uint64_t>({3}));
        EXPECT_TRUE(reader->HasAttribute("scale"));
        vokra::DynamicArray<int32_t> connectivity;
        uint64_t one[1] = {};
        reader->ReadDataSet("connectivity", connectivity, one, error);
        EXPECT_EQ(ToVector(connectivity), std::vector<int32_t>({0, 1, 1}));
        // Unlike the dims query above, this read did move the target, from "coordinates" to
        // "connectivity".
        EXPECT_FALSE(reader->HasAttribute("scale"));
        EXPECT_TRUE(reader->HasAttribute("count"));
        {
            // A newly entered group starts as its own target, so the parent's "count" is out of
            // reach until the guard ends.
            vokra::GroupScopeGuard<vokra::GroupReader> child = reader->EnterGroup("a_child", error);
            EXPECT_FALSE(reader->HasAttribute("count"));
        }
        // Back in "mesh": its last dataset is the target again.
        EXPECT_EQ(ToVector(reader->GetAttributeNames(error)), Names({"after_children", "count"}));
        int32_t count = 0;
        reader->ReadScalarAttribute("count", count, error);
        EXPECT_EQ(count, 9);
    }
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
    // The two queries tell the kinds of object apart: an existing name of the other kind gives
    // false, just like a missing one.
    EXPECT_TRUE(reader->HasDataSet("names"));
    EXPECT_FALSE(reader->HasGroup("names"));
    EXPECT_TRUE(reader->HasGroup("mesh"));
    EXPECT_FALSE(reader->HasDataSet("mesh"));
}

// A reader made from memory must give the same results as one made from the path, and bytes that
// are not HDF5 must be refused with a null reader and a message.
TEST_F(GroupReaderTest, FromBytesEqualsFromFile) {
    Error error;
    // Declared before the reader, and therefore destroyed after it, so the bytes stay valid for as
    // long as fromBytes is in use.
    const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(WrittenPath(), error);
    std::unique_ptr<vokra::GroupReader> fromBytes =
        vokra::CreateGroupReaderFromBytesHDF5(Span<const char>(bytes.data(), bytes.size()), error, nullptr);
    std::unique_ptr<vokra::GroupReader> fromFile = Open(WrittenPath());
    ASSERT_TRUE(error.IsOK()) << MessageOrOk(error);
    for (vokra::GroupReader* reader : {fromBytes.get(), fromFile.get()}) {
        vokra::GroupScopeGuard<vokra::GroupReader> mesh = reader->EnterGroup("mesh", error);
        vokra::DynamicArray<float> coordinates;
        uint64_t dims[2] = {};
        reader->ReadDataSet("coordinates", coordinates, dims, error);
        EXPECT_EQ(ToVector(coordinates), std::vector<float>({0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(ToVector(reader->GetGroupNames(error)), Names({"z_child", "a_child"}));
    }
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);

    const std::string json = "{\"nodes\": []}";
    EXPECT_EQ(vokra::CreateGroupReaderFromBytesHDF5(Span<const char>(json.data(), json.size()), error, nullptr),
              nullptr);
    EXPECT_STREQ(MessageOrOk(error).c_str(), "Not a valid HDF5 file");
}

// What the reader checked is what it reads: a file rewritten in place after the reader was made
// (here with other values in the same layout) does not reach it.
TEST(GroupReaderFile, ReadsTheBytesItChecked) {
    Error error;
    const vokra::TempDirCleanup dir = vokra::CreateTempDirectory("group_reader_file", error);
    const auto write = [&](const fs::path& path, float first) {
        std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
        // Compressed data could differ in length between the two files, and the swap below needs
        // both to have the same size.
        writer->SetCompressionLevel(0);
        const float values[] = {first, first + 1, first + 2};
        const uint64_t dims[] = {3};
        writer->WriteDataSet("values", Span<const float>(values, 3), dims, error);
        writer->Close(error);
    };
    const fs::path path = dir.GetPath() / "file.h5";
    const fs::path other = dir.GetPath() / "other.h5";
    write(path, 1);
    write(other, 7);
    ASSERT_TRUE(error.IsOK()) << MessageOrOk(error);
    const vokra::DynamicArray<char> replacement = vokra::ReadFileBytes(other, error);
    // With equal sizes the overwrite replaces the old contents exactly, leaving no tail of the
    // first file and adding nothing past its end.
    ASSERT_EQ(replacement.size(), fs::file_size(path));

    std::unique_ptr<vokra::GroupReader> reader = Open(path);
    ASSERT_NE(reader, nullptr);
    {
        // Opening with both in and out keeps the existing file and overwrites it in place; out
        // alone would truncate it first. The scope closes the stream, so the new bytes are flushed
        // before the reader is asked for data.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(replacement.data(), static_cast<std::streamsize>(replacement.size()));
        ASSERT_TRUE(file.good());
    }
    vokra::DynamicArray<float> values;
    uint64_t dims[1] = {};
    reader->ReadDataSet("values", values, dims, error);
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
    // These are the values from before the swap. A result of 7, 8, 9 would mean that the reader
    // had gone back to the disk.
    EXPECT_EQ(ToVector(values), std::vector<float>({1, 2, 3}));
}

// The allocator given at creation must be the one behind the arrays the reader returns, not just
// the one it reports. It is declared before the reader so that it outlives both the reader and
// those arrays.
TEST_F(GroupReaderTest, ReturnedArraysComeFromTheReadersAllocator) {
    vokra::test::CountingAllocator allocator;
    std::unique_ptr<vokra::GroupReader> reader = Open(WrittenPath(), &allocator);
    EXPECT_EQ(reader->GetAllocator(), &allocator);
    Error error;
    const vokra::DynamicArray<std::string> names = reader->GetDataSetNames(error);
    EXPECT_EQ(names.GetAllocator(), &allocator);
    EXPECT_EQ(reader->GetDataSetDims("names", error).GetAllocator(), &allocator);
    // A lower bound for the two arrays returned above; the reader may use the allocator for more
    // than that.
    EXPECT_GE(allocator.allocations.size(), 2u);

    Error missing;
    EXPECT_EQ(vokra::CreateGroupReaderHDF5((s_dir->GetPath() / "missing.h5").string(), missing, &allocator), nullptr);
    EXPECT_STREQ(MessageOrOk(missing).c_str(), "File not found");
}

TEST(GroupReaderOrder, NamesWithoutCreationOrderComeInNameOrder) {
    struct Case { const char* file; Names groups; Names dataSets; Names attributes; };
    // The second file lists "b", "c", "a" and "zeta" before "alpha", neither of them sorted, so a
    // reader that sorted every listing would fail on it.
    const Case cases[] = {
        {"name_order.h5", {"a", "b", "c"}, {"x", "y", "z"}, {}},
        {"creation_order.h5", {"b", "c", "a"}, {}, {"zeta", "alpha"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture(c.file));
        Error error;
        EXPECT_EQ(ToVector(reader->GetGroupNames(error)), c.groups) << c.file;
        EXPECT_EQ(ToVector(reader->GetDataSetNames(error)), c.dataSets) << c.file;
        EXPECT_EQ(ToVector(reader->GetAttributeNames(error)), c.attributes) << c.file;
        EXPECT_TRUE(error.IsOK()) << c.file << ": " << MessageOrOk(error);
    }
}

TEST(GroupReaderNumbers, LibraryConvertsStoredTypes) {
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("numbers.h5"));
    // The root's attributes first: once a dataset is read, its attributes are the target.
    Error attributeError;
    // The expected value is 2^63 + 1. It is too large for a signed 64-bit integer, and a double
    // would round it to 2^63, so it survives only if it is handled as unsigned 64-bit throughout.
    uint64_t large = 0;
    reader->ReadAttribute("u64", Span<uint64_t>(&large, 1), attributeError);
    EXPECT_EQ(large, 9223372036854775809ull);
    // An attribute without elements is not an error: its count is simply 0.
    EXPECT_EQ(reader->GetAttributeElementCount("empty", attributeError), 0u);
    EXPECT_TRUE(attributeError.IsOK()) << MessageOrOk(attributeError);

    Error error;
    float u8[3] = {};
    reader->ReadDataSet("u8", Span<float>(u8, 3), error);
    // Read as signed bytes, 128 and 255 would come out as -128 and -1.
    EXPECT_EQ(std::vector<float>(u8, u8 + 3), std::vector<float>({0, 128, 255}));
    float f64[4] = {};
    reader->ReadDataSet("f64", Span<float>(f64, 4), error);
    EXPECT_EQ(std::vector<float>(f64, f64 + 4), std::vector<float>({1.5f, -2, 3.25f, 4}));
    // With the byte order left unswapped on a little-endian machine, the first value would be
    // 16777216 instead of 1.
    int32_t bigEndian[3] = {};
    reader->ReadDataSet("i32_be", Span<int32_t>(bigEndian, 3), error);
    EXPECT_EQ(std::vector<int32_t>(bigEndian, bigEndian + 3), std::vector<int32_t>({1, -2, 300000}));
    // A scalar has no dims but still holds one element, so the read below takes a span of one.
    EXPECT_TRUE(reader->GetDataSetDims("scalar", error).empty());
    double scalar = 0;
    reader->ReadDataSet("scalar", Span<double>(&scalar, 1), error);
    EXPECT_EQ(scalar, 2.5);
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
    // Kept last because it leaves the shared error set. The empty span does not match the three
    // stored elements, and that is reported rather than taken as nothing to do.
    reader->ReadDataSet("i32_be", Span<uint8_t>(), error);
    EXPECT_STREQ(MessageOrOk(error).c_str(), "Span size does not match dataset size.");
}

// Both ways of storing a single value are accepted, a scalar and an array of one element. Three
// elements or none are refused, and so is a missing attribute.
TEST(GroupReaderNumbers, ScalarAttributes) {
    struct Case { const char* name; float expected; const char* message; };
    const Case cases[] = {
        {"scalar", 2.5f, "OK"},                                 // scalar dataspace
        {"one", 4, "OK"},                                       // one-dimensional of one element
        {"three", -1, "Attribute is not a single value"},       // left as it was
        {"empty", -1, "Attribute is not a single value"},
        {"missing", -1, "HDF5 EXCEPTION (see log for details)"},
    };
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("numbers.h5"));
    for (const Case& c : cases) {
        Error error;
        // The -1 differs from both stored values, so finding it afterwards proves that a failed
        // read did not touch the output.
        float value = -1;
        reader->ReadScalarAttribute(c.name, value, error);
        EXPECT_EQ(value, c.expected) << c.name;
        EXPECT_STREQ(MessageOrOk(error).c_str(), c.message) << c.name;
    }
}

TEST(GroupReaderStrings, FixedAndVariableLength) {
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("strings.h5"));
    Error error;
    // "NeoHookean" has ten characters, so the length here counts no terminating zero.
    EXPECT_EQ(reader->GetStringAttributeLength("fixed_attr", error), 10u);
    std::string type(10, '?');
    reader->ReadAttribute("fixed_attr", Span<char>(type.data(), type.size()), error);
    EXPECT_EQ(type, "NeoHookean");
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);

    using Read = std::function<void(vokra::GroupReader&, Error&)>;
    struct Case { const char* what; Read read; const char* message; };
    // The two "vlen" dataset cases also fix the order of the checks: with a wrong count the size
    // mismatch is reported, and the unsupported type only once the count is right.
    const Case cases[] = {
        {"vlen dataset", [](auto& r, auto& e) { std::string s[2]; r.ReadDataSet("vlen", Span<std::string>(s, 2), e); },
         "Variable-length string datasets are not supported."},
        {"vlen dataset, wrong count",
         [](auto& r, auto& e) { std::string s[1]; r.ReadDataSet("vlen", Span<std::string>(s, 1), e); },
         "Span size does not match dataset size."},
        {"vlen attribute", [](auto& r, auto& e) { char c[8]; r.ReadAttribute("vlen_attr", Span<char>(c, 8), e); },
         "Variable-length string attributes are not supported."},
        {"short span", [](auto& r, auto& e) { char c[9]; r.ReadAttribute("fixed_attr", Span<char>(c, 9), e); },
         "Span size does not match string attribute size."},
        {"number as string", [](auto& r, auto& e) { char c[4]; r.ReadAttribute("int_attr", Span<char>(c, 4), e); },
         "Attribute is not a string type."},
        {"length of a number", [](auto& r, auto& e) { r.GetStringAttributeLength("int_attr", e); },
         "Attribute is not a string type."},
        {"string as number", [](auto& r, auto& e) { int32_t i; r.ReadAttribute("fixed_attr", Span<int32_t>(&i, 1), e); },
         "HDF5 EXCEPTION (see log for details)"},
        // Two strings of two bytes would overrun a span of one string.
        {"array of strings", [](auto& r, auto& e) { char c[2]; r.ReadAttribute("fixed_pair", Span<char>(c, 2), e); },
         "Span size does not match string attribute size."},
    };
    for (const Case& c : cases) {
        // A fresh Error for each case, since a failed one carried over would turn the next call
        // into a no-op and keep the old message.
        Error failed;
        c.read(*reader, failed);
        EXPECT_STREQ(MessageOrOk(failed).c_str(), c.message) << c.what;
    }
    // Uses the same reader after the refused calls above, which shows that they left it usable.
    std::string fixed[2];
    reader->ReadDataSet("fixed", Span<std::string>(fixed, 2), error);
    EXPECT_EQ(fixed[0], "ab");
    EXPECT_EQ(fixed[1], "xyz");  // up to the first zero byte
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
}

// Soft and external links are not followed, and data stored outside the file is refused: reading
// a file never opens another.
TEST(GroupReaderLinks, OnlyHardLinksAndLocalStorage) {
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("links.h5"));
    Error error;
    EXPECT_TRUE(reader->HasGroup("hard"));
    // These queries take no Error, so a link that is not followed looks just like a name that does
    // not exist.
    for (const char* name : {"soft", "external", "soft_data", "external_data", "missing"}) {
        EXPECT_FALSE(reader->HasGroup(name)) << name;
        EXPECT_FALSE(reader->HasDataSet(name)) << name;
    }
    EXPECT_EQ(ToVector(reader->GetGroupNames(error)), Names({"hard"}));
    // Both are listed because the links to them are hard ones; it is their storage that is
    // refused, once their data or dims are asked for.
    EXPECT_EQ(ToVector(reader->GetDataSetNames(error)), Names({"external_storage", "virtual"}));
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);

    using Read = std::function<void(vokra::GroupReader&, Error&)>;
    struct Case { const char* what; Read read; const char* message; };
    // Refusal depends on the link for the first four cases and on the dataset's storage for the
    // next three. The last shows that a name stands for a single link: a path such as "hard/.." is
    // rejected even though "hard" exists.
    const Case cases[] = {
        {"enter soft", [](auto& r, auto& e) { EXPECT_FALSE(r.EnterGroup("soft", e).IsEntered()); },
         "Only hard links are followed."},
        {"enter external", [](auto& r, auto& e) { EXPECT_FALSE(r.EnterGroup("external", e).IsEntered()); },
         "Only hard links are followed."},
        {"read external link", [](auto& r, auto& e) { float f[4]; r.ReadDataSet("external_data", Span<float>(f, 4), e); },
         "Only hard links are followed."},
        {"dims of soft link", [](auto& r, auto& e) { r.GetDataSetDims("soft_data", e); },
         "Only hard links are followed."},
        {"external storage", [](auto& r, auto& e) { float f[4]; r.ReadDataSet("external_storage", Span<float>(f, 4), e); },
         "Datasets with external or virtual storage are not supported."},
        {"virtual", [](auto& r, auto& e) { float f[4]; r.ReadDataSet("virtual", Span<float>(f, 4), e); },
         "Datasets with external or virtual storage are not supported."},
        {"dims of virtual", [](auto& r, auto& e) { r.GetDataSetDims("virtual", e); },
         "Datasets with external or virtual storage are not supported."},
        {"path name", [](auto& r, auto& e) { r.EnterGroup("hard/..", e); }, "Invalid HDF5 link name."},
    };
    for (const Case& c : cases) {
        Error failed;
        c.read(*reader, failed);
        EXPECT_STREQ(MessageOrOk(failed).c_str(), c.message) << c.what;
    }
    float data[4] = {};
    // Finding "hard" from here also shows that the refused entries above left the reader at the
    // root.
    vokra::GroupScopeGuard<vokra::GroupReader> hard = reader->EnterGroup("hard", error);
    reader->ReadDataSet("d", Span<float>(data, 4), error);
    EXPECT_EQ(data[3], 3.0f);
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
}

// Chunks are undone and checked by the reader, which places those that need no conversion itself
// and leaves the rest to the library: both must give what h5py wrote (arange in each shape, the
// fill value -1 where no chunk was written).
TEST(GroupReaderChunks, ReadAsWritten) {
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("chunked.h5"));
    // count is the total number of elements and written is how many of them, from the start, hold
    // data. For "sparse" that means 0 to 9 followed by twenty times -1; in the other cases the two
    // are equal.
    struct Case { const char* name; size_t rank; size_t count; size_t written; };
    const Case cases[] = {
        {"edges", 2, 35, 35},      {"rows", 2, 120, 120},    {"whole", 2, 30, 30},
        {"cube", 3, 210, 210},     {"unfiltered", 1, 12, 12}, {"big_endian", 1, 30, 30},
        {"checksum", 1, 30, 30},   {"bytes", 1, 20, 20},      {"sparse", 1, 30, 10},
    };
    for (const Case& c : cases) {
        std::vector<float> expected(c.count, -1.0f);
        for (size_t i = 0; i < c.written; ++i) expected[i] = static_cast<float>(i);
        Error error;
        vokra::DynamicArray<float> values;
        std::vector<uint64_t> dims(c.rank);
        reader->ReadDataSet(c.name, values, Span<uint64_t>(dims.data(), dims.size()), error);
        EXPECT_TRUE(error.IsOK()) << c.name << ": " << MessageOrOk(error);
        EXPECT_EQ(ToVector(values), expected) << c.name;
        // The stored type cannot be both float and int32, so at least one of the two reads has to
        // convert, and both must agree on the values.
        vokra::DynamicArray<int32_t> integers;
        reader->ReadDataSet(c.name, integers, Span<uint64_t>(dims.data(), dims.size()), error);
        EXPECT_EQ(std::vector<float>(integers.begin(), integers.end()), expected) << c.name;
    }
}

// Two ways for a read to run out of room: an element count beyond what can be held, and an
// allocation that fails. Both must end in an error message.
TEST(GroupReaderSizes, CheckedBeforeAllocating) {
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("hostile.h5"));
    {
        Error error;
        vokra::DynamicArray<float> out;
        uint64_t dims[3] = {};
        reader->ReadDataSet("huge", out, dims, error);  // 2^93 elements
        // A 64-bit product of the dims would wrap, since 2^93 modulo 2^64 is 0, and the dataset
        // would then look empty instead of too large.
        EXPECT_STREQ(MessageOrOk(error).c_str(), "Dataset is too large");
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(dims[0], 0u);
    }
    {
        std::unique_ptr<vokra::GroupReader> written = Open(vokra::test::Fixture("numbers.h5"));
        vokra::test::CountingAllocator allocator;
        allocator.failNext = true;
        // The failing allocator belongs to the output array and not to the reader, so it is the
        // growth of the output that fails.
        vokra::DynamicArray<float> out(&allocator);
        uint64_t dims[1] = {};
        Error error;
        written->ReadDataSet("u8", out, dims, error);
        EXPECT_STREQ(MessageOrOk(error).c_str(), "Not enough memory to read dataset");
    }
}

// The size of the dims array is the rank the caller expects. A mismatch must be noticed before
// anything is written, which the preset 5 and 7 make visible.
TEST(GroupReaderTemplates, WrongRankLeavesTheOutputAlone) {
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("numbers.h5"));
    Error error;
    vokra::DynamicArray<int32_t> out = {5};
    uint64_t dims[2] = {7, 7};
    reader->ReadDataSet("u8", out, dims, error);
    EXPECT_STREQ(MessageOrOk(error).c_str(), "Dataset has the wrong number of dimensions");
    EXPECT_EQ(ToVector(out), std::vector<int32_t>({5}));
    EXPECT_EQ(dims[0], 7u);
}

TEST(GroupReaderLevels, MissingGroupAndTooManyExits) {
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("name_order.h5"));
    Error error;
    // The guard returned here was not entered, so its destruction must not leave a group either;
    // the check for "x" below would notice a changed level.
    EXPECT_FALSE(reader->EnterGroup("missing", error).IsEntered());
    EXPECT_STREQ(MessageOrOk(error).c_str(), "HDF5 EXCEPTION (see log for details)");
    EXPECT_TRUE(reader->HasDataSet("x"));  // still at the root
    // A separate Error, because the first one is already set and would hide the message of the
    // surplus exit.
    Error exit;
    reader->ExitGroup(exit);
    EXPECT_STREQ(MessageOrOk(exit).c_str(), "ExitGroup called too many times.");
    // The refused exit did no harm: the root group is still current.
    EXPECT_TRUE(reader->HasGroup("a"));
}

// Passes an already failed Error to the calls in turn. They must return empty or zero results,
// leave the outputs alone and keep the first message, which is what lets other code chain calls
// and check once.
TEST(GroupReaderLevels, FailureOnEntryDoesNothing) {
    std::unique_ptr<vokra::GroupReader> reader = Open(vokra::test::Fixture("numbers.h5"));
    Error error;
    VOKRA_SET_ERROR(error, "earlier");
    // "scalar" can be read both as a dataset and as an attribute in this file and holds 2.5, so a
    // call that went ahead would show up as a changed f.
    float f = -1;
    char c = 'x';
    EXPECT_FALSE(reader->EnterGroup("g", error).IsEntered());
    EXPECT_TRUE(reader->GetGroupNames(error).empty());
    EXPECT_TRUE(reader->GetDataSetNames(error).empty());
    EXPECT_TRUE(reader->GetAttributeNames(error).empty());
    EXPECT_TRUE(reader->GetDataSetDims("u8", error).empty());
    reader->ReadDataSet("scalar", Span<float>(&f, 1), error);
    reader->ReadAttribute("scalar", Span<float>(&f, 1), error);
    reader->ReadAttribute("scalar", Span<char>(&c, 1), error);
    reader->ReadScalarAttribute("scalar", f, error);
    EXPECT_EQ(reader->GetAttributeElementCount("scalar", error), 0u);
    EXPECT_EQ(reader->GetStringAttributeLength("scalar", error), 0u);
    EXPECT_EQ(f, -1.0f);
    EXPECT_EQ(c, 'x');
    EXPECT_STREQ(error.message, "earlier");
    // The file exists and opens without trouble in other tests, so the null result is due to the
    // earlier error alone.
    EXPECT_EQ(vokra::CreateGroupReaderHDF5(vokra::test::Fixture("numbers.h5").string(), error, nullptr), nullptr);
}

}  // namespace
