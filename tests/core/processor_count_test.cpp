/*
 * These tests build a fake cpuinfo file and a fake sysfs CPU tree in a temporary folder, pass both
 * paths to CountPhysicalProcessors and check the count together with whether the fallback warning
 * appeared. The cases pin the order of the sources: distinct package and core pairs from cpuinfo
 * come first, then those from the sysfs tree, and last the logical count with a warning. Files may
 * be added or rewritten between two counts in one test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "vokra_core/utils/debug_inl.h"
#include "vokra_core/utils/task_scheduler.h"

namespace {

namespace fs = std::filesystem;

// Differs from the real counts expected below (2, 3 and 4), so a result of 7 can only be the
// fallback.
constexpr int kLogical = 7;

// A fake /proc/cpuinfo and /sys/devices/system/cpu in a directory of its own.
class ProcessorFiles : public ::testing::Test {
protected:
    // Creates only the empty CPU directory. The cpuinfo file stays absent until a test writes it,
    // which is how the missing-file case is set up.
    void SetUp() override { fs::create_directories(_root / "cpu"); }

    void WriteCpuinfo(const std::string& text) { Write(_root / "cpuinfo", text); }
    // May be called again for the same cpu: the directories are kept and both files are replaced.
    void AddSysfsCpu(int cpu, const std::string& package, const std::string& core) {
        const fs::path topology = _root / "cpu" / ("cpu" + std::to_string(cpu)) / "topology";
        fs::create_directories(topology);
        Write(topology / "physical_package_id", package);
        Write(topology / "core_id", core);
    }

    // The count, and whether the fallback warning was logged.
    std::pair<int, bool> Count() {
        const vokra::test::LogCapture log;
        const int count = vokra::details::CountPhysicalProcessors((_root / "cpuinfo").c_str(),
                                                                  (_root / "cpu").c_str(), kLogical);
        // The whole message is compared, newline included, so a change of its wording turns the
        // flag false.
        const std::string expected = vokra::Format(
            "Failed to determine number of physical vs logical processors. The same value (%d processors) will "
            "be returned for both.\n",
            kLogical);
        const std::vector<std::string> warnings = log.Messages(vokra::LogChannel::Warning);
        return {count, std::find(warnings.begin(), warnings.end(), expected) != warnings.end()};
    }

private:
    // The temporary stream closes at the end of the statement, so the text is on disk before Count
    // reads it.
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    const vokra::test::TempFolder _folder{"cpu"};
    // Initialized from _folder, which therefore has to be declared first.
    const fs::path _root = _folder.Root();
};

// Two packages of two cores with two threads each, the way x86 kernels list them.
std::string X86Cpuinfo() {
    std::string text;
    int processor = 0;
    for (int package = 0; package < 2; ++package) {
        // The thread loop lies outside the core loop, so threads of one core are not neighbours:
        // each package lists cores 0, 1, 0, 1. Eight entries hold four distinct pairs.
        for (int thread = 0; thread < 2; ++thread) {
            for (int core = 0; core < 2; ++core) {
                text += "processor\t: " + std::to_string(processor++) + "\n";
                text += "model name\t: Some CPU @ 3.00GHz\n";
                text += "physical id\t: " + std::to_string(package) + "\n";
                text += "siblings\t: 4\n";
                text += "core id\t\t: " + std::to_string(core) + "\n";
                text += "cpu cores\t: 2\n\n";
            }
        }
    }
    return text;
}

TEST_F(ProcessorFiles, CpuinfoPairsOfPackageAndCore) {
    WriteCpuinfo(X86Cpuinfo());
    AddSysfsCpu(0, "0", "0");  // present but not asked
    EXPECT_EQ(Count(), std::make_pair(4, false));
}

TEST_F(ProcessorFiles, CpuinfoLinesAreTrimmedAndCoreIdsRepeatAcrossPackages) {
    // The pairs are (0,3), (1,3) and (1,3) again, hence two. Core ids alone would give one, and
    // counting lines three.
    WriteCpuinfo("  physical id : 0 \n core id : 3\r\nphysical id: 1\ncore id: 3\nphysical id: 1\ncore id:3\n");
    EXPECT_EQ(Count(), std::make_pair(2, false));
}

TEST_F(ProcessorFiles, CpuinfoWithoutPhysicalIdFallsBackToSysfs) {
    // Guests and ARM hosts: no "physical id" lines at all.
    WriteCpuinfo("processor\t: 0\nBogoMIPS\t: 50.00\ncore id\t: 0\n\nprocessor\t: 1\ncore id\t: 1\n");
    AddSysfsCpu(0, "0", "0");
    AddSysfsCpu(1, "0", "0");
    AddSysfsCpu(2, "0", "1");
    EXPECT_EQ(Count(), std::make_pair(2, false));
}

TEST_F(ProcessorFiles, MissingOrEmptyCpuinfoFallsBackToSysfs) {
    AddSysfsCpu(0, "0", "0");
    AddSysfsCpu(1, "1", "0");
    EXPECT_EQ(Count(), std::make_pair(2, false));
    WriteCpuinfo("");
    EXPECT_EQ(Count(), std::make_pair(2, false));
}

TEST_F(ProcessorFiles, SysfsStopsAtTheFirstGapOrEmptyEntry) {
    AddSysfsCpu(0, "0", "0");
    AddSysfsCpu(1, "0", "1");
    AddSysfsCpu(3, "0", "2");  // cpu2 is missing
    EXPECT_EQ(Count(), std::make_pair(2, false));
    // A core id of nothing but whitespace counts as empty, so the scan ends here and never reaches
    // cpu3.
    AddSysfsCpu(2, "0", " \n");
    EXPECT_EQ(Count(), std::make_pair(2, false));
    // With the gap closed, cpu3 is reached but repeats the pair (0,2). The trailing newlines must
    // not make the two differ, or the count would be 4.
    AddSysfsCpu(2, "0\n", "2\n");
    EXPECT_EQ(Count(), std::make_pair(3, false));
}

TEST_F(ProcessorFiles, NothingUsableGivesTheLogicalCountWithAWarning) {
    EXPECT_EQ(Count(), std::make_pair(kLogical, true));
    WriteCpuinfo("processor\t: 0\n");
    EXPECT_EQ(Count(), std::make_pair(kLogical, true));
    // An empty package id in the very first entry leaves no pair at all.
    AddSysfsCpu(0, "", "0");
    EXPECT_EQ(Count(), std::make_pair(kLogical, true));
}

}  // namespace
