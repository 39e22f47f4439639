// This program links its own copy of the core before libvokra_renderer, as the debugger does;
// each check calls a function that exists only inside the library.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "vokra_core/geometry/simplicial_mesh.h"
#include "vokra_core/utils/allocator.h"
#include "vokra_renderer/path.h"

namespace {

using vokra::LogChannel;

// Refuses an absolute sub-path with one Error record, logged from inside the library.
void CallLibraryThatLogsAnError() { static_cast<void>(vokra::Path("/a") / "/b"); }

TEST(SharedProcessState, SinkInstalledByProgramReceivesLibraryMessages) {
    vokra::test::LogCapture sink;
    CallLibraryThatLogsAnError();
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].channel, LogChannel::Error);
    EXPECT_EQ(sink.Records()[0].file, "vokra_renderer/assets/src/path.cpp");
    EXPECT_EQ(sink.Records()[0].message, "vokra::Path: cannot append absolute subpath '/b' to path '/a'.\n");
}

// Through the default sink, so a library that kept switches of its own would still print.
TEST(SharedProcessState, ChannelSwitchSetByProgramGovernsLibrary) {
    struct Case { bool enabled; bool printed; };
    const Case cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        const vokra::test::ChildResult result = vokra::test::RunInChild([&] {
            vokra::SetLogChannelEnabled(LogChannel::Error, c.enabled);
            CallLibraryThatLogsAnError();
        });
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.out.find("[Vokra] [ERROR] vokra::Path: cannot append") != std::string::npos, c.printed)
            << result.out;
    }
}

TEST(SharedProcessState, LibraryUsesTheProgramsDefaultAllocator) {
    // Made inside the library: the program links the core alone, not the geometry.
    const vokra::DynamicArray<int32_t> made = vokra::SimplicialMesh::FindBoundaryNodes(0, {});
    // Equality of allocators is identity, so an array from the library that the program moves
    // would otherwise be copied instead of handed over.
    EXPECT_EQ(made.GetAllocator(), vokra::GetDefaultAllocator());
}

}  // namespace
