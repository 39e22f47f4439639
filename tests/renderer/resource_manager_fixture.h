#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "renderer/noop_engine_fixture.h"
#include "support/recording_sink.h"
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
    static bool Logged(const RecordingSink& sink, LogChannel channel, const std::string& line) {
        return std::any_of(sink.records.begin(), sink.records.end(),
                           [&](const LogRecord& r) { return r.channel == channel && r.message == line + "\n"; });
    }
    static bool LoggedStart(const RecordingSink& sink, LogChannel channel, const std::string& start) {
        return std::any_of(sink.records.begin(), sink.records.end(),
                           [&](const LogRecord& r) { return r.channel == channel && r.message.rfind(start, 0) == 0; });
    }

    // The Error records' messages without their line ends.
    static std::vector<std::string> ErrorsOf(const RecordingSink& sink) {
        std::vector<std::string> errors;
        for (const LogRecord& r : sink.records) {
            if (r.channel == LogChannel::Error) errors.push_back(r.message.substr(0, r.message.size() - 1));
        }
        return errors;
    }

    vokra::TempDirCleanup dir;
    std::unique_ptr<vokra_renderer::ResourceManager> manager;
};

}  // namespace vokra::test
