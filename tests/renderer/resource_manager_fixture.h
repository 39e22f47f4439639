#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "renderer/noop_engine_fixture.h"
#include "support/log_capture.h"
#include "vokra_core/utils/file_utils.h"
#include "vokra_renderer/resource_manager.h"

namespace vokra::test {

// A resource manager on a no-op engine and a temporary directory for the files it loads.
class ResourceManagerFixture : public NoopEngineTest {
protected:
    void SetUp() override {
        NoopEngineTest::SetUp();
        vokra::Error error;
        dir = vokra::CreateTempDirectory("resources", error);
        ASSERT_TRUE(error.IsOK());
        manager = vokra_renderer::ResourceManager::Create(engine.get(), nullptr);
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        manager.reset();
        NoopEngineTest::TearDown();
    }
    std::string File(const std::string& name) const { return (dir.GetPath() / name).generic_string(); }

    // A record of the channel whose message is the line, or starts with the text.
    static bool Logged(const LogCapture& sink, LogChannel channel, const std::string& line) {
        const std::vector<std::string> messages = sink.Messages(channel);
        return std::find(messages.begin(), messages.end(), line + "\n") != messages.end();
    }
    static bool LoggedStart(const LogCapture& sink, LogChannel channel, const std::string& start) {
        const std::vector<std::string> messages = sink.Messages(channel);
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(start, 0) == 0; });
    }

    // The Error records' messages without their line ends.
    static std::vector<std::string> ErrorsOf(const LogCapture& sink) {
        std::vector<std::string> errors;
        for (const std::string& m : sink.Messages(LogChannel::Error)) errors.push_back(m.substr(0, m.size() - 1));
        return errors;
    }

    vokra::TempDirCleanup dir;
    std::unique_ptr<vokra_renderer::ResourceManager> manager;
};

}  // namespace vokra::test
