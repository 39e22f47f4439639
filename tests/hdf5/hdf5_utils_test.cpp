/*
 * Tests the HDF5 helper functions directly. The pure ones (signature check, link names, chunk
 * sizes) run through tables of cases, while those that return HDF5 objects run in a fixture with
 * the global mutex held. A failing helper returns an object with a negative id and sets the Error,
 * so the tests check both. Saving goes in two stages: a file is built in memory, and WriteFileHDF5
 * then puts it at its path or, after a failure, only closes it.
 */
#include "vokra_core/hdf5/hdf5_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "hdf5/h5_tools.h"
#include "support/log_capture.h"
#include "vokra_core/utils/file_utils.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using vokra::Error;
using vokra::test::MessageOrOk;

// The handles the utilities return are HDF5 objects: they live and die under the library mutex.
using Lock = std::lock_guard<std::recursive_mutex>;

// Gives each test its own temporary directory. The mutex is not taken here but in the tests, since
// some of them need to release it or build other objects first.
class Hdf5Utils : public ::testing::Test {
protected:
    void SetUp() override {
        Error error;
        _dir = vokra::CreateTempDirectory("hdf5_utils_test", error);
        ASSERT_TRUE(error.IsOK());
    }
    fs::path Path(const std::string& name) const { return _dir.GetPath() / name; }

    vokra::TempDirCleanup _dir;
};

TEST(LooksLikeHDF5, Signature) {
    struct Case { std::string bytes; bool expected; };
    // Five bytes are the minimum, but only the first four are compared. In these literals the hex
    // escape ends before "H" because that is not a hex digit.
    const Case cases[] = {
        {"\x89HDF", false},             // the four signature bytes alone are too short
        {"\x89HDF\r", true},            // the usual fifth byte
        {"\x89HDFx", true},             // any fifth byte
        {"\x89HDF\r\n\x1a\n", true},    // the whole signature
        {"\x89hdf\r", false},
        {"{\"a\":1}", false},           // JSON
        {"", false},
        {"HDF\x89\r", false},
    };
    for (const Case& c : cases) {
        // PrintToString escapes unprintable bytes, which keeps the failure message readable.
        EXPECT_EQ(vokra::hdf5::LooksLikeHDF5(vokra::Span<const char>(c.bytes.data(), c.bytes.size())), c.expected)
            << testing::PrintToString(c.bytes);
    }
}

TEST(IsPlainLinkName, Cases) {
    struct Case { std::string name; bool expected; };
    // A slash would make the name a path and "." means the current group, so both are refused.
    // ".." is an ordinary name because HDF5 has no notation for the parent group. The s suffix
    // keeps the zero byte in the last name.
    const Case cases[] = {{"mesh", true}, {"a b", true}, {"..", true},   {"", false},
                          {".", false},   {"a/b", false}, {"/", false}, {"a\0b"s, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(vokra::hdf5::IsPlainLinkName(c.name), c.expected) << testing::PrintToString(c.name);
    }
}

TEST(ChunkDimsFor, StaysBelowTheLibraryLimit) {
    // 2^30, used as the cap in bytes. With 4-byte elements a chunk can hold kG / 4 = 2^28 of them.
    constexpr uint64_t kG = uint64_t{1} << 30;
    struct Case { std::vector<uint64_t> dims; uint64_t elementSize; std::vector<hsize_t> expected; };
    // Dims are reduced from the front. For 1100^3 one leading step is 1100 x 1100 x 4 = 4,840,000
    // bytes, and 2^30 divided by that gives 221 whole steps. For {3, 2^31} a single step is
    // already 8 GiB, so the first dim becomes 1 and the second is cut to 2^28. In the last case
    // 2^31 x 2^31 x 4 is 2^64, which would wrap to 0 in 64 bits and look small.
    const Case cases[] = {
        {{2, 3}, 4, {2, 3}},                               // small: one chunk of the whole
        {{256, 256, 256}, 4, {256, 256, 256}},             // 64 MiB
        {{kG / 4}, 4, {kG / 4}},                           // exactly the cap
        {{kG / 4 + 1}, 4, {kG / 4}},                       // one element over
        {{1024, 1024, 1024}, 4, {256, 1024, 1024}},        // 4 GiB: the leading dim shrinks
        {{1100, 1100, 1100}, 4, {221, 1100, 1100}},
        {{3, uint64_t{1} << 31}, 4, {1, uint64_t{1} << 28}},
        {{uint64_t{1} << 31, uint64_t{1} << 31, uint64_t{1} << 31}, 4, {1, 1, uint64_t{1} << 28}},  // no wrap
    };
    for (const Case& c : cases) {
        const vokra::DynamicArray<hsize_t> chunk =
            vokra::hdf5::ChunkDimsFor(vokra::Span<const uint64_t>(c.dims.data(), c.dims.size()), c.elementSize);
        // Copied into a std::vector so that it can be compared with the expected one and both are
        // printed on failure.
        EXPECT_EQ(std::vector<hsize_t>(chunk.begin(), chunk.end()), c.expected) << c.dims[0];
    }
}

// HDF5 itself is the judge: a single chunk of a 1100^3 float grid is refused, ours is accepted.
TEST_F(Hdf5Utils, ChunkOfALargeGridIsAcceptedByTheLibrary) {
    // Declared before the file, so it is released after the file's destructor has run. The other
    // tests keep the same order.
    Lock lock(vokra::hdf5::GetGlobalMutex());
    Error error;
    H5::H5File file = vokra::hdf5::CreateMemoryFileHDF5(Path("unused.h5").string(), error);
    ASSERT_TRUE(error.IsOK());
    // As one chunk this would be 1100^3 x 4 = 5,324,000,000 bytes, above HDF5's limit of 4 GiB per
    // chunk. With 221 in front it is 1,069,640,000.
    const std::vector<uint64_t> dims = {1100, 1100, 1100};
    const std::vector<hsize_t> extent(dims.begin(), dims.end());
    const vokra::DynamicArray<hsize_t> chunk =
        vokra::hdf5::ChunkDimsFor(vokra::Span<const uint64_t>(dims.data(), dims.size()), 4);
    // Tells whether the library accepts the chunk. Creating the dataset is enough, so no data of
    // this size is needed. The property list knows no element size, so the limit in bytes can only
    // be checked at H5Dcreate2.
    auto createChunked = [&](const hsize_t* chunkDims, const char* name) {
        const hid_t space = H5Screate_simple(3, extent.data(), nullptr);
        const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
        H5Pset_chunk(properties, 3, chunkDims);
        H5Pset_deflate(properties, 6);
        // One of the two calls is meant to fail, so HDF5's automatic error printing is off during
        // the creation and goes back to stderr right after it.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        const hid_t dataSet = H5Dcreate2(file.getId(), name, H5T_NATIVE_FLOAT, space, H5P_DEFAULT, properties,
                                         H5P_DEFAULT);
        H5Eset_auto2(H5E_DEFAULT, reinterpret_cast<H5E_auto2_t>(H5Eprint2), stderr);
        // A negative id stands for a failed creation, and there is nothing to close then. The
        // property list and the dataspace exist in both cases.
        if (dataSet >= 0) H5Dclose(dataSet);
        H5Pclose(properties);
        H5Sclose(space);
        return dataSet >= 0;
    };
    EXPECT_FALSE(createChunked(extent.data(), "whole"));
    EXPECT_TRUE(createChunked(chunk.data(), "capped"));
}

TEST_F(Hdf5Utils, CreateFileMakesMissingFoldersAndTracksCreationOrder) {
    const fs::path path = Path("a/b/c/file.h5");
    {
        // The block closes the file and its groups before Describe opens it from another process.
        // The lock comes first so that it is released last.
        Lock lock(vokra::hdf5::GetGlobalMutex());
        Error error;
        H5::H5File file = vokra::hdf5::CreateFileHDF5(path.string(), error);
        ASSERT_TRUE(error.IsOK()) << MessageOrOk(error);
        // Not in alphabetical order, so the listing below can only match if creation order was
        // tracked.
        for (const char* name : {"b", "c", "a"}) {
            H5::Group group = vokra::hdf5::CreateGroupHDF5(file, name, error);
        }
        // The parent may be a group as well as a file; the nested group must get the same
        // creation-order settings.
        H5::Group nested = file.openGroup("b");
        vokra::hdf5::CreateGroupHDF5(nested, "inner", error);
        EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
    }
    EXPECT_EQ(vokra::test::Describe(path),
              "/ group tracked indexed\n"
              "/b group tracked indexed\n"
              "/b/inner group tracked indexed\n"
              "/c group tracked indexed\n"
              "/a group tracked indexed\n");
}

TEST_F(Hdf5Utils, CreateFileReplacesAnExistingFile) {
    const fs::path path = Path("old.h5");
    // Content that HDF5 could not open, which shows that the file is replaced and not opened for
    // changes.
    std::ofstream(path) << "not HDF5 at all";
    Lock lock(vokra::hdf5::GetGlobalMutex());
    Error error;
    H5::H5File file = vokra::hdf5::CreateFileHDF5(path.string(), error);
    EXPECT_TRUE(error.IsOK()) << MessageOrOk(error);
    // Closed by hand because h5ls reads the file from another process while this object is still
    // in scope.
    file.close();
    EXPECT_EQ(vokra::test::H5LsRecursive(path), "/                        Group\n");
}

TEST_F(Hdf5Utils, CreateFileFailures) {
    std::ofstream(Path("plain")) << "x";
    struct Case { std::string path; const char* message; };
    // The second path treats a regular file as a folder. In the third the folder exists, so making
    // directories succeeds and the failure comes from creating a file where a directory is.
    const Case cases[] = {
        {"", "Invalid file path"},
        {Path("plain/below/file.h5").string(), "Failed to create output directory"},  // a file is in the way
        {Path("").string(), "Failed to create HDF5 file"},                            // the folder itself
    };
    Lock lock(vokra::hdf5::GetGlobalMutex());
    for (const Case& c : cases) {
        Error error;
        H5::H5File file = vokra::hdf5::CreateFileHDF5(c.path, error);
        EXPECT_STREQ(MessageOrOk(error).c_str(), c.message) << c.path;
        EXPECT_LT(file.getId(), 0) << c.path;
    }
    // The failed attempt must not leave any part of the path behind.
    EXPECT_FALSE(fs::exists(Path("plain/below")));
}

TEST_F(Hdf5Utils, OpenFileFailures) {
    std::ofstream(Path("text.h5")) << "{\"json\": true}";
    struct Case { std::string path; const char* message; };
    // A missing file gets its own message, while a file that exists but is not HDF5 gets the
    // general one for library exceptions.
    const Case cases[] = {
        {"", "Invalid file path"},
        {Path("missing.h5").string(), "File not found"},
        {Path("text.h5").string(), "HDF5 EXCEPTION (see log for details)"},
    };
    Lock lock(vokra::hdf5::GetGlobalMutex());
    for (const Case& c : cases) {
        Error error;
        H5::H5File file = vokra::hdf5::OpenFileHDF5(c.path, error);
        EXPECT_STREQ(MessageOrOk(error).c_str(), c.message) << c.path;
        EXPECT_LT(file.getId(), 0) << c.path;
    }
}

TEST_F(Hdf5Utils, OpenFileIsReadOnly) {
    Lock lock(vokra::hdf5::GetGlobalMutex());
    Error error;
    H5::H5File file = vokra::hdf5::OpenFileHDF5(vokra::test::Fixture("name_order.h5").string(), error);
    ASSERT_TRUE(error.IsOK()) << MessageOrOk(error);
    unsigned intent = 0;
    ASSERT_GE(H5Fget_intent(file.getId(), &intent), 0);
    // H5F_ACC_RDONLY has the value 0 and can't be tested as a bit, so read-only shows as the
    // absence of the write bit.
    EXPECT_EQ(intent & H5F_ACC_RDWR, 0u);
}

TEST_F(Hdf5Utils, FileImageIsReadInPlace) {
    Error error;
    // The file reads straight from this buffer, so the buffer must live longer. Being declared
    // before the file, it is destroyed after it.
    const vokra::DynamicArray<char> bytes = vokra::ReadFileBytes(vokra::test::Fixture("name_order.h5"), error);
    ASSERT_TRUE(error.IsOK());
    Lock lock(vokra::hdf5::GetGlobalMutex());
    H5::H5File file = vokra::hdf5::OpenFileImageHDF5(vokra::Span<const char>(bytes.data(), bytes.size()), error);
    ASSERT_TRUE(error.IsOK()) << MessageOrOk(error);
    EXPECT_EQ(file.getNumObjs(), 6u);

    // The first text has the full signature and passes a quick look at the leading bytes, but
    // nothing usable follows. The second has no signature at all. Both end in the same message.
    const std::string garbage = "\x89HDF\r\n\x1a\n but nothing after the signature";
    for (const std::string& text : {garbage, std::string("{}")}) {
        Error failed;
        H5::H5File image = vokra::hdf5::OpenFileImageHDF5(vokra::Span<const char>(text.data(), text.size()), failed);
        EXPECT_STREQ(MessageOrOk(failed).c_str(), "Not a valid HDF5 file");
        EXPECT_LT(image.getId(), 0);
    }
}

TEST_F(Hdf5Utils, CreateGroupTwiceFails) {
    Lock lock(vokra::hdf5::GetGlobalMutex());
    Error error;
    H5::H5File file = vokra::hdf5::CreateMemoryFileHDF5(Path("x.h5").string(), error);
    H5::Group first = vokra::hdf5::CreateGroupHDF5(file, "g", error);
    ASSERT_TRUE(error.IsOK());
    // Unlike the group writer, which still enters an existing group, the helper returns an invalid
    // object here.
    H5::Group second = vokra::hdf5::CreateGroupHDF5(file, "g", error);
    EXPECT_STREQ(MessageOrOk(error).c_str(), "Failed to create group");
    EXPECT_LT(second.getId(), 0);
}

// A failure held on entry: nothing happens, nothing is created, every object is invalid.
TEST_F(Hdf5Utils, FailureOnEntryDoesNothing) {
    Lock lock(vokra::hdf5::GetGlobalMutex());
    Error ok;
    // Created with its own clean Error, so that the refused CreateGroupHDF5 below has a valid
    // parent and can only fail because of the failure held on entry.
    H5::H5File parent = vokra::hdf5::CreateMemoryFileHDF5(Path("parent.h5").string(), ok);
    ASSERT_TRUE(ok.IsOK());
    const std::string image = "\x89HDF\r\n\x1a\n";
    const fs::path created = Path("new/file.h5");
    Error error;
    VOKRA_SET_ERROR(error, "earlier");
    EXPECT_LT(vokra::hdf5::CreateFileHDF5(created.string(), error).getId(), 0);
    EXPECT_LT(vokra::hdf5::CreateMemoryFileHDF5(created.string(), error).getId(), 0);
    // OpenFileIsReadOnly opens this same fixture successfully, so the negative id here is due to
    // the held failure alone.
    EXPECT_LT(vokra::hdf5::OpenFileHDF5(vokra::test::Fixture("name_order.h5").string(), error).getId(), 0);
    EXPECT_LT(vokra::hdf5::OpenFileImageHDF5(vokra::Span<const char>(image.data(), image.size()), error).getId(), 0);
    EXPECT_LT(vokra::hdf5::CreateGroupHDF5(parent, "g", error).getId(), 0);
    EXPECT_STREQ(error.message, "earlier");
    // Creating a file also makes its folders, so a missing "new" shows that the creating calls
    // stopped before that step.
    EXPECT_FALSE(fs::exists(Path("new")));
    EXPECT_EQ(parent.getNumObjs(), 0u);
}

TEST_F(Hdf5Utils, ExceptionIsLoggedAndRecorded) {
    const vokra::test::LogCapture log;
    Error error;
    // The exception is built by hand, so no real library failure is needed.
    vokra::hdf5::ErrorFromException(H5::GroupIException("H5Gopen2", "H5Gopen2 failed"), error);
    // With the channel off the Error must still be set and only the log record is missing. The
    // setting is not tied to this test, so it is switched on again below.
    vokra::SetLogChannelEnabled(vokra::LogChannel::Error, false);
    Error quiet;
    vokra::hdf5::ErrorFromException(H5::GroupIException("H5Gopen2", "quiet"), quiet);
    vokra::SetLogChannelEnabled(vokra::LogChannel::Error, true);
    const std::vector<vokra::test::LogRecord> records = log.Records();

    EXPECT_STREQ(MessageOrOk(error).c_str(), "HDF5 EXCEPTION (see log for details)");
    EXPECT_STREQ(MessageOrOk(quiet).c_str(), "HDF5 EXCEPTION (see log for details)");
    // Two exceptions but one record: the second fell in the time when the channel was off.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].channel, vokra::LogChannel::Error);
    // The library's own text goes to the log, while the Error carries a fixed message that points
    // there.
    EXPECT_EQ(records[0].message, "HDF5 EXCEPTION: H5Gopen2 failed\n");
}

TEST_F(Hdf5Utils, MemoryFileIsWrittenBesideThenRenamed) {
    const fs::path path = Path("out/model.h5");
    Lock lock(vokra::hdf5::GetGlobalMutex());
    Error error;
    H5::H5File file = vokra::hdf5::CreateMemoryFileHDF5(path.string(), error);
    ASSERT_TRUE(error.IsOK());
    EXPECT_TRUE(fs::is_directory(Path("out")));  // folders are made when the file is created
    EXPECT_FALSE(fs::exists(path));               // the file only when it is complete
    vokra::hdf5::CreateGroupHDF5(file, "g", error);
    // Writing also closes the file, so the negative id below is expected after success too and the
    // object can't be used again.
    vokra::hdf5::WriteFileHDF5(file, path.string(), error);
    ASSERT_TRUE(error.IsOK()) << MessageOrOk(error);
    EXPECT_LT(file.getId(), 0);
    EXPECT_EQ(vokra::test::H5LsRecursive(path), "/                        Group\n/g                       Group\n");
}

TEST_F(Hdf5Utils, MemoryFileWithAFailureIsOnlyClosed) {
    const fs::path path = Path("kept.h5");
    std::ofstream(path) << "previous";
    Lock lock(vokra::hdf5::GetGlobalMutex());
    Error error;
    H5::H5File file = vokra::hdf5::CreateMemoryFileHDF5(path.string(), error);
    // Stands for a failure somewhere between creating the file and writing it out.
    VOKRA_SET_ERROR(error, "the save went wrong");
    vokra::hdf5::WriteFileHDF5(file, path.string(), error);
    // The file is closed even though nothing was written, so the caller has no cleanup of its own
    // to do after a failed save.
    EXPECT_LT(file.getId(), 0);
    Error readError;
    EXPECT_EQ(vokra::ReadFileString(path, readError), "previous");
}

}  // namespace
