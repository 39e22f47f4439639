// This program links its own copy of the core before libvokra_renderer, as the debugger does;
// each check calls a function that exists only inside the library.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "vokra_core/utils/allocator.h"
#include "vokra_renderer/smoke_render.h"

namespace {

using vokra::LogChannel;

// Fails on its size check, before any GL, and logs from inside the library.
vokra::DynamicArray<uint8_t> CallLibraryWithInvalidSize(vokra::Error& error) {
    return vokra_renderer::RenderSmokeTriangle(nullptr, 0, 64, {{0.0f, 0.0f, 0.0f}}, {{1.0f, 1.0f, 1.0f}}, error);
}

TEST(SharedProcessState, SinkInstalledByProgramReceivesLibraryMessages) {
    vokra::test::LogCapture sink;
    vokra::Error error;
    CallLibraryWithInvalidSize(error);
    EXPECT_FALSE(error.IsOK());
    ASSERT_EQ(sink.Records().size(), 1u);
    EXPECT_EQ(sink.Records()[0].channel, LogChannel::Error);
    EXPECT_EQ(sink.Records()[0].file, "vokra_renderer/src/smoke_render.cpp");
    EXPECT_EQ(sink.Records()[0].message, "Cannot render a 0x64 image: each side must be 1 to 4096 pixels\n");
}

// Through the default sink, so a library that kept switches of its own would still print.
TEST(SharedProcessState, ChannelSwitchSetByProgramGovernsLibrary) {
    struct Case { bool enabled; bool printed; };
    const Case cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        const vokra::test::ChildResult result = vokra::test::RunInChild([&] {
            vokra::SetLogChannelEnabled(LogChannel::Error, c.enabled);
            vokra::Error error;
            CallLibraryWithInvalidSize(error);
        });
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.out.find("[Vokra] [ERROR] Cannot render a 0x64 image") != std::string::npos, c.printed)
            << result.out;
    }
}

TEST(SharedProcessState, LibraryUsesTheProgramsDefaultAllocator) {
    vokra::Error error;
    const vokra::DynamicArray<uint8_t> made = CallLibraryWithInvalidSize(error);
    // Equality of allocators is identity, so an array from the library that the program moves
    // would otherwise be copied instead of handed over.
    EXPECT_EQ(made.GetAllocator(), vokra::GetDefaultAllocator());
}

}  // namespace
