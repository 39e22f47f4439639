#pragma once

// The independent tools the HDF5 tests check our files with, and the fixtures h5py wrote.

#include <filesystem>
#include <string>

#include "vokra_core/utils/debug_inl.h"

namespace vokra::test {

// The error's message, or "OK".
inline std::string MessageOrOk(const Error& error) { return error.IsOK() ? "OK" : error.message; }

// Standard output of a command run by the shell; a failing command fails the test.
std::string RunTool(const std::string& command);

// h5dump with the arguments (options first, the file last).
std::string H5Dump(const std::string& options, const std::filesystem::path& file);
// h5ls -r of the file.
std::string H5LsRecursive(const std::filesystem::path& file);
// The file's tree as h5py sees it (tests/hdf5/describe.py).
std::string Describe(const std::filesystem::path& file);

// The block of one object in h5dump's output (header as h5dump prints it, e.g. DATASET "grid"),
// from its opening line to its closing brace.
std::string Block(const std::string& dump, const std::string& header);

// A fixture written by tests/hdf5/make_fixtures.py.
std::filesystem::path Fixture(const std::string& name);

}  // namespace vokra::test
