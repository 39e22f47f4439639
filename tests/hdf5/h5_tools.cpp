/*
 * Runs external tools on a file through the shell and hands back their output as text for the
 * tests to compare. A nonzero exit code is recorded as a test failure, but the output is still
 * returned. Block then cuts a single object out of a long dump.
 */
#include "hdf5/h5_tools.h"

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace vokra::test {

namespace {

// Paths in the tests come from our temporary directories and the build tree; quoting keeps any
// blank in them one argument.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string RunTool(const std::string& command) {
    const ChildResult run = RunShellCommand(command);
    EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.out << run.err;
    return run.out;
}

std::string H5Dump(const std::string& options, const std::filesystem::path& file) {
    return RunTool(std::string(VOKRA_H5DUMP) + " " + options + " " + Quoted(file));
}

std::string H5LsRecursive(const std::filesystem::path& file) {
    return RunTool(std::string(VOKRA_H5LS) + " -r " + Quoted(file));
}

std::string Describe(const std::filesystem::path& file) {
    return RunTool(std::string(VOKRA_SYSTEM_PYTHON3) + " " + VOKRA_HDF5_DESCRIBE + " " + Quoted(file));
}

std::string Block(const std::string& dump, const std::string& header) {
    const size_t start = dump.find(header + " {");
    // The placeholder contains none of the expected text, so later searches in it fail and print
    // which header was missing.
    if (start == std::string::npos) return "(no " + header + ")";
    // The header's column. h5dump puts an object's closing brace in the same column, and nested
    // braces lie deeper, so with indent 3 the first line of three blanks and "}" ends the block.
    const size_t indent = start - dump.rfind('\n', start) - 1;
    const size_t end = dump.find("\n" + std::string(indent, ' ') + "}", start);
    return dump.substr(start, end - start);
}

std::filesystem::path Fixture(const std::string& name) { return std::filesystem::path(VOKRA_HDF5_FIXTURES) / name; }

}  // namespace vokra::test
