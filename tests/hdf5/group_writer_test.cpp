/*
 * Exercises the HDF5 group writer from outside: each test writes small files into its own
 * temporary directory, then compares what separate programs report about them with literal text.
 * One Error travels by reference through a run of calls, and a failure already in it turns the
 * later calls into no-ops, so tests that go on after a failure pass a fresh one. The first tests
 * cover what ends up in the file: types, shapes, filters, attribute targets and link order. The
 * later ones cover failures and how a file is finished, where the target path changes only if the
 * writer ends without an error.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <H5Cpp.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hdf5/h5_tools.h"
#include "support/child_process.h"
#include "vokra_core/hdf5/group_rw_h5.h"
#include "vokra_core/hdf5/hdf5_utils.h"
#include "vokra_core/utils/file_utils.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using vokra::Error;
using vokra::test::Block;
using vokra::test::MessageOrOk;
using vokra::Span;

// The span points into the vector and owns nothing. A braced list such as View<float>({1, 2})
// makes a temporary vector that lives to the end of the full expression, so use the result as a
// call argument and don't store it. T must be spelled out for a braced list; a named vector lets
// it be deduced.
template <typename T>
Span<const T> View(const std::vector<T>& values) {
    return Span<const T>(values.data(), values.size());
}

// The length comes from size(), so the terminator is not part of the span and "" gives an empty
// one. The string must outlive the span.
Span<const char> Text(const std::string& text) { return Span<const char>(text.data(), text.size()); }

// GoogleTest builds a new fixture object for each test, so file names such as "model.h5" can
// repeat between tests without clashing.
class GroupWriterTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override {
        Error error;
        _dir = vokra::CreateTempDirectory("group_writer_test", error);
        ASSERT_TRUE(error.IsOK());
    }

    fs::path Path(const std::string& name) const { return _dir.GetPath() / name; }

    // Writes a file with the body and closes it, expecting no failure.
    fs::path Write(const std::string& name, const std::function<void(vokra::GroupWriter&, Error&)>& body) {
        const fs::path path = Path(name);
        Error error;
        std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
        EXPECT_TRUE(writer != nullptr);
        // ASSERT_TRUE can't be used in a function that returns a value, so the null case is
        // reported by the expectation above and left here before the dereference.
        if (writer == nullptr) return path;
        body(*writer, error);
        // Checked before Close as well as after it, so a failure in the body can be told from a
        // failure to finish the file.
        EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
        writer->Close(error);
        EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
        return path;
    }

    // A member outlives the locals of the test body, so writers declared in a test are destroyed
    // before this is.
    vokra::TempDirCleanup _dir;
};

TEST_F(GroupWriterTest, ElementTypesShapesAndFilters) {
    const fs::path path = Write("types.h5", [](vokra::GroupWriter& writer, Error& error) {
        // The product of the dims has to equal the number of values passed: 2 x 2 for the four
        // doubles, 2 x 3 for the six floats.
        const uint64_t d2x2[] = {2, 2}, d2x3[] = {2, 3}, d3[] = {3}, d4[] = {4}, d2[] = {2};
        writer.WriteDataSet("f64", View<double>({1.5, -2, 3.25, 4}), d2x2, error);
        writer.WriteDataSet("f32", View<float>({1, 2, 3, 4, 5, 6}), d2x3, error);
        writer.WriteDataSet("i32", View<int32_t>({-1, 0, 2147483647}), d3, error);
        writer.WriteDataSet("u8", View<uint8_t>({0, 1, 128, 255}), d4, error);
        // Strings are stored at one fixed size, the longest plus a terminator: "abc" has 3 bytes,
        // so each element takes 4, seen below as S4.
        writer.WriteDataSet("text", View<std::string>({"a", "abc"}), d2, error);
    });
    EXPECT_EQ(vokra::test::Describe(path),
              "/ group tracked indexed\n"
              "/f64 dataset <f8 2x2 [1.5, -2.0, 3.25, 4.0]\n"
              "/f32 dataset <f4 2x3 [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]\n"
              "/i32 dataset <i4 3 [-1, 0, 2147483647]\n"
              "/u8 dataset |u1 4 [0, 1, 128, 255]\n"
              "/text dataset |S4 2 [b'a', b'abc']\n");

    // Describe shows values but neither layout nor filters. With -H -p h5dump prints the headers
    // and storage properties and leaves the data out.
    const std::string dump = vokra::test::H5Dump("-H -p", path);
    struct Expected { const char* name; const char* type; const char* space; const char* chunk; };
    // The dataspace reads current / maximum dims; equal pairs mean the dataset can't grow.
    // Datasets this small are stored as a single chunk, so the chunk dims repeat the shape.
    const Expected expected[] = {
        {"f64", "H5T_IEEE_F64LE", "SIMPLE { ( 2, 2 ) / ( 2, 2 ) }", "CHUNKED ( 2, 2 )"},
        {"f32", "H5T_IEEE_F32LE", "SIMPLE { ( 2, 3 ) / ( 2, 3 ) }", "CHUNKED ( 2, 3 )"},
        {"i32", "H5T_STD_I32LE", "SIMPLE { ( 3 ) / ( 3 ) }", "CHUNKED ( 3 )"},
        {"u8", "H5T_STD_U8LE", "SIMPLE { ( 4 ) / ( 4 ) }", "CHUNKED ( 4 )"},
        {"text", "STRSIZE 4;", "SIMPLE { ( 2 ) / ( 2 ) }", "CHUNKED ( 2 )"},
    };
    for (const Expected& e : expected) {
        // The search is limited to one dataset's block; in the whole dump a match from a neighbour
        // would count too.
        const std::string block = Block(dump, "DATASET \""s + e.name + "\"");
        EXPECT_NE(block.find(e.type), std::string::npos) << block;
        EXPECT_NE(block.find(e.space), std::string::npos) << block;
        EXPECT_NE(block.find(e.chunk), std::string::npos) << block;
        // Shuffle runs before deflate.
        EXPECT_NE(block.find("PREPROCESSING SHUFFLE\n         COMPRESSION DEFLATE { LEVEL 6 }"), std::string::npos)
            << block;
    }
    const std::string text = Block(dump, "DATASET \"text\"");
    EXPECT_NE(text.find("STRPAD H5T_STR_NULLTERM;"), std::string::npos) << text;
    EXPECT_NE(text.find("CSET H5T_CSET_ASCII;"), std::string::npos) << text;

    // The stored bytes, read by the library with the stored type: zero padding after each string.
    H5::H5File file(path.string(), H5F_ACC_RDONLY);
    H5::DataSet dataSet = file.openDataSet("text");
    // Filled with ones so that the zeros checked below must come from the file and not from the
    // buffer's initial state. Two elements of 4 bytes make 8.
    char bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    dataSet.read(bytes, dataSet.getDataType());
    // The explicit length and the s suffix keep the embedded zero bytes; as plain C strings both
    // sides would end after "a".
    EXPECT_EQ(std::string(bytes, 8), "a\0\0\0abc\0"s);
}

TEST_F(GroupWriterTest, CompressionLevel) {
    struct Case { int32_t level; const char* layout; const char* filters; };
    // Levels above 9 are cut to 9, the highest deflate knows. Zero and negative levels turn
    // compression off, and the dataset is then contiguous with no filter at all, shuffle included.
    const Case cases[] = {
        {12, "CHUNKED ( 2, 3 )", "COMPRESSION DEFLATE { LEVEL 9 }"},
        {1, "CHUNKED ( 2, 3 )", "COMPRESSION DEFLATE { LEVEL 1 }"},
        {0, "CONTIGUOUS", "FILTERS {\n         NONE"},
        {-3, "CONTIGUOUS", "FILTERS {\n         NONE"},
    };
    for (const Case& c : cases) {
        const fs::path path = Write("level" + std::to_string(c.level) + ".h5", [&](vokra::GroupWriter& writer, Error& error) {
            // Set before the dataset is written, because HDF5 fixes a dataset's filters when it is
            // created.
            writer.SetCompressionLevel(c.level);
            const uint64_t dims[] = {2, 3};
            writer.WriteDataSet("d", View<float>({1, 2, 3, 4, 5, 6}), dims, error);
        });
        const std::string block = Block(vokra::test::H5Dump("-H -p", path), "DATASET \"d\"");
        EXPECT_NE(block.find(c.layout), std::string::npos) << c.level << "\n" << block;
        EXPECT_NE(block.find(c.filters), std::string::npos) << c.level << "\n" << block;
    }
}

// HDF5 refuses a chunk dimension of 0, so a dataset without elements can't be chunked and
// therefore can't have filters, whatever the compression level.
TEST_F(GroupWriterTest, EmptyDataSetIsContiguousEvenWhenCompressing) {
    const fs::path path = Write("empty.h5", [](vokra::GroupWriter& writer, Error& error) {
        // 0 x 3 is 0 elements, which matches the empty spans. The shape itself must survive as (
        // 0, 3 ).
        const uint64_t dims[] = {0, 3};
        writer.WriteDataSet("none", Span<const float>(), dims, error);
        writer.WriteDataSet("no_text", Span<const std::string>(), dims, error);
    });
    const std::string dump = vokra::test::H5Dump("-H -p", path);
    for (const char* name : {"none", "no_text"}) {
        const std::string block = Block(dump, "DATASET \""s + name + "\"");
        EXPECT_NE(block.find("SIMPLE { ( 0, 3 ) / ( 0, 3 ) }"), std::string::npos) << block;
        EXPECT_NE(block.find("CONTIGUOUS"), std::string::npos) << block;
    }
    // With no strings the longest length is 0, and the terminator alone gives size 1. HDF5 has no
    // string type of size 0.
    EXPECT_NE(Block(dump, "DATASET \"no_text\"").find("STRSIZE 1;"), std::string::npos);
}

// Attributes go to the last dataset of the current group, else to the group; after leaving a child
// group the parent's last dataset is the target again.
TEST_F(GroupWriterTest, AttributeTargets) {
    const fs::path path = Write("attributes.h5", [](vokra::GroupWriter& writer, Error& error) {
        // The root holds no dataset, so this and the next two go to the root group. The second
        // value is the largest uint64_t and would not survive a detour through a signed or
        // floating-point type.
        writer.WriteAttribute("root_u64", View<uint64_t>({5, 18446744073709551615ull}), error);
        // Empty text still takes one byte, a single zero, as the S1 entry below shows.
        writer.WriteAttribute("root_empty_text", Text(""), error);
        // The count picks the dataspace: no values give a one-dimensional space of size 0, one
        // value a scalar, and several a one-dimensional array, as with the three values of on_d.
        writer.WriteAttribute("root_no_numbers", Span<const float>(), error);
        vokra::GroupScopeGuard<vokra::GroupWriter> group = writer.EnterGroup("g", error);
        // Group g has no dataset yet, so the group itself is the target. From the next
        // WriteDataSet on, the target is d.
        writer.WriteAttribute("on_group", Text("NeoHookean"), error);
        const uint64_t dims[] = {1};
        writer.WriteDataSet("d", View<float>({7}), dims, error);
        writer.WriteAttribute("on_d", View<int32_t>({1, 2, 3}), error);
        {
            // The inner block ends the guard's life and so leaves the child group. Without it
            // after_child would land on the child, which has no dataset of its own.
            vokra::GroupScopeGuard<vokra::GroupWriter> child = writer.EnterGroup("child", error);
            writer.WriteAttribute("on_child", View<float>({1.5f}), error);
        }
        writer.WriteAttribute("after_child", View<double>({2.25}), error);
    });
    // Attributes are listed by name and not in the order of writing: after_child was written last
    // but stands before on_d.
    EXPECT_EQ(vokra::test::Describe(path),
              "/ group tracked indexed\n"
              "/@root_empty_text attribute |S1 scalar [b'\\x00']\n"
              "/@root_no_numbers attribute <f4 0 []\n"
              "/@root_u64 attribute <u8 2 [5, 18446744073709551615]\n"
              "/g group tracked indexed\n"
              "/g@on_group attribute |S10 scalar [b'NeoHookean']\n"
              "/g/d dataset <f4 1 [7.0]\n"
              "/g/d@after_child attribute <f8 scalar [2.25]\n"
              "/g/d@on_d attribute <i4 3 [1, 2, 3]\n"
              "/g/child group tracked indexed\n"
              "/g/child@on_child attribute <f4 scalar [1.5]\n");
    const std::string dump = vokra::test::H5Dump("-H", path);
    const std::string onGroup = Block(dump, "ATTRIBUTE \"on_group\"");
    // "NeoHookean" has 10 letters and the size is exactly 10. A text attribute reserves no
    // terminator, unlike the strings of a dataset.
    EXPECT_NE(onGroup.find("STRSIZE 10;"), std::string::npos) << onGroup;
    EXPECT_NE(onGroup.find("DATASPACE  SCALAR"), std::string::npos) << onGroup;
    EXPECT_NE(Block(dump, "ATTRIBUTE \"on_d\"").find("DATASPACE  SIMPLE { ( 3 ) / ( 3 ) }"), std::string::npos);
    EXPECT_NE(Block(dump, "ATTRIBUTE \"on_child\"").find("DATASPACE  SCALAR"), std::string::npos);
}

TEST_F(GroupWriterTest, LinksInCreationOrder) {
    const fs::path path = Write("order.h5", [](vokra::GroupWriter& writer, Error& error) {
        const uint64_t dims[] = {1};
        // The order b, c, a is neither ascending nor descending, so no sorting by name can produce
        // it by chance. In the same way z is written before y.
        for (const char* name : {"b", "c", "a"}) {
            // The guard dies at the end of each pass, which makes the three groups siblings
            // instead of nesting them.
            vokra::GroupScopeGuard<vokra::GroupWriter> group = writer.EnterGroup(name, error);
            writer.WriteDataSet("z", View<int32_t>({1}), dims, error);
            writer.WriteDataSet("y", View<int32_t>({2}), dims, error);
        }
    });
    const std::string dump = vokra::test::H5Dump("-H --sort_by=creation_order", path);
    const size_t b = dump.find("GROUP \"b\""), c = dump.find("GROUP \"c\""), a = dump.find("GROUP \"a\"");
    EXPECT_LT(b, c);
    EXPECT_LT(c, a);
    // npos is the largest size_t, so a missing name could still pass as the right-hand side of a
    // less-than. Once a is known to be found, b < c < a shows that all three are present.
    EXPECT_NE(a, std::string::npos);
    EXPECT_LT(dump.find("DATASET \"z\""), dump.find("DATASET \"y\""));
    // Checks the order again through Describe: z has to follow directly after its group's line.
    EXPECT_NE(vokra::test::Describe(path).find("/c group tracked indexed\n/c/z dataset"), std::string::npos);
}

// Each step makes one kind of mistake and must leave its message in the Error without breaking the
// writer for later calls.
TEST_F(GroupWriterTest, Failures) {
    using Step = std::function<void(vokra::GroupWriter&, Error&)>;
    const uint64_t d2[] = {2};
    struct Case { const char* what; Step step; const char* message; };
    // The "zero byte" case needs the s suffix: as a C string the name would end after "a" and be
    // valid. Names with a zero byte are refused because the HDF5 C interface would cut them short.
    const Case cases[] = {
        {"empty dims", [](auto& w, auto& e) { w.WriteDataSet("d", View<float>({1}), Span<const uint64_t>(), e); },
         "Invalid dims."},
        {"size mismatch", [&](auto& w, auto& e) { w.WriteDataSet("d", View<float>({1, 2, 3}), d2, e); },
         "Total data size does not match the given dimensions."},
        {"string count", [&](auto& w, auto& e) { w.WriteDataSet("d", View<std::string>({"x"}), d2, e); },
         "Total data size does not match the given dimensions."},
        {"path name", [&](auto& w, auto& e) { w.WriteDataSet("a/b", View<float>({1, 2}), d2, e); },
         "Invalid HDF5 link name."},
        {"dot name", [](auto& w, auto& e) { w.EnterGroup(".", e); }, "Invalid HDF5 link name."},
        {"empty name", [](auto& w, auto& e) { w.EnterGroup("", e); }, "Invalid HDF5 link name."},
        {"zero byte", [](auto& w, auto& e) { w.EnterGroup("a\0b"s, e); }, "Invalid HDF5 link name."},
        {"empty attribute name", [](auto& w, auto& e) { w.WriteAttribute("", View<float>({1}), e); },
         "Invalid HDF5 attribute name."},
        {"dataset twice", [&](auto& w, auto& e) {
             // The first write succeeds and takes the name; the second is refused by the library
             // itself, hence the general exception message instead of a specific one.
             w.WriteDataSet("d", View<float>({1, 2}), d2, e);
             w.WriteDataSet("d", View<float>({1, 2}), d2, e);
         }, "HDF5 EXCEPTION (see log for details)"},
        {"attribute twice", [](auto& w, auto& e) {
             // The name alone decides: the second attribute has another type and is still refused.
             w.WriteAttribute("a", View<float>({1}), e);
             w.WriteAttribute("a", Text("x"), e);
         }, "HDF5 EXCEPTION (see log for details)"},
        {"exit at the root", [](auto& w, auto& e) { w.ExitGroup(e); }, "ExitGroup called too many times."},
    };
    for (const Case& c : cases) {
        Error error;
        // The cases share one path. The writer of the previous pass is closed and destroyed by
        // then, and the new file replaces the old one.
        const fs::path path = Path("failure.h5");
        std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
        ASSERT_TRUE(writer != nullptr);
        c.step(*writer, error);
        EXPECT_STREQ(MessageOrOk(error).c_str(), c.message) << c.what;
        // The writer stays usable at the level it was on.
        Error after;
        // A fresh Error is needed, since one that holds the step's failure would make this write
        // do nothing and Close drop the file.
        writer->WriteDataSet("after", View<float>({1, 2}), d2, after);
        writer->Close(after);
        EXPECT_TRUE(after.IsOK()) << c.what << ": " << MessageOrOk(after);
        // The leading slash shows that the dataset is in the root, so no failed EnterGroup left
        // the writer a level down. The trailing blank ends the name.
        EXPECT_NE(vokra::test::H5LsRecursive(path).find("/after "), std::string::npos) << c.what;
    }
}

// Entering an existing group reports an error but still counts as entered, so the guard has to
// leave it again to keep enter and exit in balance.
TEST_F(GroupWriterTest, GroupThatExistsIsEnteredAndLeftOnFailure) {
    const fs::path path = Path("twice.h5");
    Error error;
    std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
    { vokra::GroupScopeGuard<vokra::GroupWriter> first = writer->EnterGroup("g", error); }
    {
        vokra::GroupScopeGuard<vokra::GroupWriter> second = writer->EnterGroup("g", error);
        EXPECT_TRUE(second.IsEntered());
        EXPECT_STREQ(MessageOrOk(error).c_str(), "Failed to create group");
    }
    // The guard popped its level: this lands in the root.
    Error after;
    const uint64_t dims[] = {1};
    // If the failed entry had not been undone, this would appear as /g/root_data in the listing
    // below.
    writer->WriteDataSet("root_data", View<float>({1}), dims, after);
    writer->Close(after);
    EXPECT_TRUE(after.IsOK()) << MessageOrOk(after);
    EXPECT_EQ(vokra::test::H5LsRecursive(path),
              "/                        Group\n"
              "/g                       Group\n"
              "/root_data               Dataset {1}\n");
}

TEST_F(GroupWriterTest, FailureOnEntryWritesNothing) {
    const fs::path path = Path("nothing.h5");
    Error ok;
    std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), ok);
    Error error;
    // Every call that gets this Error from here on must return without touching the file or
    // replacing the message.
    VOKRA_SET_ERROR(error, "earlier");
    const uint64_t dims[] = {1};
    // The guard reports that it did not enter, in contrast to a group that already exists, where
    // the entry takes place despite the error.
    EXPECT_FALSE(writer->EnterGroup("g", error).IsEntered());
    writer->WriteDataSet("d", View<float>({1}), dims, error);
    writer->WriteDataSet("s", View<std::string>({"x"}), dims, error);
    writer->WriteAttribute("a", Text("x"), error);
    writer->WriteAttribute("n", View<int32_t>({1}), error);
    // At the root this would otherwise fail with "ExitGroup called too many times."; the earlier
    // message has to win.
    writer->ExitGroup(error);
    EXPECT_STREQ(error.message, "earlier");
    // Closed with the clean Error so that the file really is written and its listing can show that
    // nothing got in. With the failed one no file would appear.
    writer->Close(ok);
    EXPECT_TRUE(ok.IsOK());
    EXPECT_EQ(vokra::test::H5LsRecursive(path), "/                        Group\n");

    EXPECT_EQ(vokra::CreateGroupWriterHDF5(Path("never.h5").string(), error), nullptr);
    EXPECT_FALSE(fs::exists(Path("never.h5")));
}

TEST_F(GroupWriterTest, FactoryFailures) {
    // The temporary stream is closed at the end of the statement, so the file exists in full
    // before it is used below as if it were a folder.
    std::ofstream(Path("plain")) << "x";
    struct Case { std::string path; const char* message; };
    const Case cases[] = {{"", "Invalid file path"},
                          {Path("plain/below/file.h5").string(), "Failed to create output directory"}};
    for (const Case& c : cases) {
        Error error;
        EXPECT_EQ(vokra::CreateGroupWriterHDF5(c.path, error), nullptr) << c.path;
        EXPECT_STREQ(MessageOrOk(error).c_str(), c.message) << c.path;
    }
}

// The file at the path changes only when the writer finishes, and then all at once.
TEST_F(GroupWriterTest, OldFileStaysUntilTheNewOneIsComplete) {
    const fs::path path = Path("model.h5");
    std::ofstream(path) << "previous";
    Error error;
    std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
    const uint64_t dims[] = {2};
    writer->WriteDataSet("d", View<float>({1, 2}), dims, error);
    Error readError;
    // Read in the middle of the save: the dataset has been handed to the writer, but the path
    // still has the old content.
    EXPECT_EQ(vokra::ReadFileString(path, readError), "previous");
    writer->Close(error);
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
    EXPECT_EQ(vokra::test::H5LsRecursive(path), "/                        Group\n/d                       Dataset {2}\n");
    // Counts the directory entries: model.h5 must be the only one, so no temporary file is left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(_dir.GetPath()), fs::directory_iterator()), 1);
}

TEST_F(GroupWriterTest, FailedSaveIsDroppedAndTheOldFileKept) {
    const fs::path path = Path("model.h5");
    std::ofstream(path) << "previous";
    Error error;
    std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
    const uint64_t dims[] = {2};
    // Three values for a dimension of 2.
    writer->WriteDataSet("d", View<float>({1, 2, 3}), dims, error);  // fails
    // Close receives the failure, so it discards the new content instead of putting it in place,
    // and it leaves the first message as it was.
    writer->Close(error);
    EXPECT_STREQ(MessageOrOk(error).c_str(), "Total data size does not match the given dimensions.");
    Error readError;
    EXPECT_EQ(vokra::ReadFileString(path, readError), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(_dir.GetPath()), fs::directory_iterator()), 1);
}

// A file that cannot be written out in full (here: the process may write no more than 4 KiB to a
// file) is a reported failure, and the old file stays.
TEST_F(GroupWriterTest, FailureToFinishTheFileIsReported) {
    const fs::path path = Path("model.h5");
    std::ofstream(path) << "previous";
    // The file size limit and the signal setting apply to the whole process, and an unprivileged
    // process can't raise a lowered hard limit again. A child process keeps both away from the
    // other tests.
    const vokra::test::ChildResult child = vokra::test::RunInChild([&] {
        // Going over the limit raises SIGXFSZ, which by default ends the process. When it is
        // ignored the write fails with an error code, and that is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // 65,536 floats are 262,144 bytes, far above the limit of 4,096. They must be random
        // because the writer compresses: a constant array of this size could shrink to less than 4
        // KiB and the save would succeed.
        std::vector<float> noise(64 * 1024);
        // The fixed seed gives the same values on every run.
        std::mt19937 random(7);
        for (float& value : noise) value = std::uniform_real_distribution<float>()(random);
        Error error;
        std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
        const uint64_t dims[] = {noise.size()};
        writer->WriteDataSet("noise", View(noise), dims, error);
        writer->Close(error);
        // The child has its own memory, so the message goes back to the parent as printed text.
        std::printf("%s", MessageOrOk(error).c_str());
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.out, "Failed to write data to file.");
    Error readError;
    EXPECT_EQ(vokra::ReadFileString(path, readError), "previous");
}

// No Close here: the destructor has to finish the file. Locals die in reverse order, so the guard
// leaves its group while the writer still exists, and the Error declared first outlives both.
TEST_F(GroupWriterTest, DestroyingTheWriterFinishesTheFile) {
    const fs::path path = Path("destroyed.h5");
    {
        Error error;
        std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
        vokra::GroupScopeGuard<vokra::GroupWriter> group = writer->EnterGroup("g", error);
        const uint64_t dims[] = {1};
        writer->WriteDataSet("d", View<int32_t>({3}), dims, error);
        ASSERT_TRUE(error.IsOK());
    }
    // Listed after the block, because the file appears only once the writer is gone.
    EXPECT_EQ(vokra::test::H5LsRecursive(path),
              "/                        Group\n"
              "/g                       Group\n"
              "/g/d                     Dataset {1}\n");
}

TEST_F(GroupWriterTest, NothingIsWrittenAfterClose) {
    const fs::path path = Path("closed.h5");
    Error error;
    std::unique_ptr<vokra::GroupWriter> writer = vokra::CreateGroupWriterHDF5(path.string(), error);
    // Closing a writer that wrote nothing still produces a valid file with just the root group.
    writer->Close(error);
    ASSERT_TRUE(error.IsOK());
    // The Error is clean at this point, so the message below comes from this call and not from an
    // earlier one.
    writer->WriteAttribute("late", Text("x"), error);
    EXPECT_STREQ(MessageOrOk(error).c_str(), "The HDF5 file is already closed.");
    writer->Close(error);  // a second close does nothing
    // Neither the late attribute nor the second Close has damaged the file that was already in
    // place.
    EXPECT_EQ(vokra::test::H5LsRecursive(path), "/                        Group\n");
}

}  // namespace
