// The parts of the debugger's frame step that decide on their own: the window title, the Scene
// panel's list, and when a dropped connection is tried again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "reconnect_pacer.h"
#include "scene_list.h"
#include "window_title.h"

namespace {

using vokra::SceneHandle;
using vokra::dbg::DebugClient;
using vokra::dbg::ReconnectPacer;
using vokra::net::SocketStatus;

TEST(WindowTitle, FollowsTheConnection) {
    struct Case {
        SocketStatus status;
        const char* address;
        uint16_t port;
        const char* title;
    };
    const Case cases[] = {
        {SocketStatus::None, "", 0, "Vokra Debugger - No Connection"},
        {SocketStatus::None, "10.0.0.5", 7000, "Vokra Debugger - No Connection"},
        {SocketStatus::Disconnected, "10.0.0.5", 7000, "Vokra Debugger - No Connection"},
        {SocketStatus::Connecting, "10.0.0.5", 7000, "Vokra Debugger - Waiting for 10.0.0.5:7000"},
        {SocketStatus::Connecting, "", 7000, "Vokra Debugger - Waiting for "},
        {SocketStatus::Connected, "10.0.0.5", 7000, "Vokra Debugger - Connected to 10.0.0.5:7000"},
        {SocketStatus::Connected, "127.0.0.1", 0, "Vokra Debugger - Connected to 127.0.0.1:0"},
        {SocketStatus::Connected, "", 0, "Vokra Debugger - Connected to "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vokra::dbg::BuildWindowTitle(c.status, c.address, c.port), c.title);
    }
}

std::vector<std::string> Describe(const vokra::DynamicArray<DebugClient::SceneInfo>& list) {
    std::vector<std::string> out;
    for (const DebugClient::SceneInfo& scene : list) out.push_back(scene.name + "#" + std::to_string(scene.handle.value));
    return out;
}

TEST(SceneList, NoneFirstThenByNameAndHandle) {
    struct Case {
        std::vector<std::pair<uint64_t, const char*>> scenes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"None#0"}},
        {{{9, "b"}, {7, ""}, {4, "b"}}, {"None#0", "b#4", "b#9", "unnamed_scene#7"}},
        // Byte-wise: upper case before lower case, a prefix before the longer name.
        {{{1, "ab"}, {2, "a"}, {3, "B"}, {4, "\xc3\xa9"}}, {"None#0", "B#3", "a#2", "ab#1", "\xc3\xa9#4"}},
        {{{5, "unnamed_scene"}, {6, ""}}, {"None#0", "unnamed_scene#5", "unnamed_scene#6"}},
    };
    for (const Case& c : cases) {
        vokra::DynamicArray<DebugClient::SceneInfo> scenes;
        for (const auto& [handle, name] : c.scenes) scenes.push_back({SceneHandle(handle), name});
        EXPECT_EQ(Describe(vokra::dbg::BuildSceneList(scenes)), c.expected);
    }
}

TEST(SceneList, SelectedIndexIsZeroForAnUnknownScene) {
    vokra::DynamicArray<DebugClient::SceneInfo> scenes;
    scenes.push_back({SceneHandle(9), "b"});
    scenes.push_back({SceneHandle(4), "b"});
    const auto list = vokra::dbg::BuildSceneList(scenes);
    struct Case {
        uint64_t selected;
        int32_t index;
    };
    const Case cases[] = {{0, 0}, {4, 1}, {9, 2}, {5, 0}};
    for (const Case& c : cases) EXPECT_EQ(vokra::dbg::FindSceneIndex(list, SceneHandle(c.selected)), c.index) << c.selected;
}

// One frame of the pacer: the time in milliseconds, the client's status, then whether the
// caller connects (and so tells the pacer so).
struct Step {
    int ms;
    SocketStatus status;
    bool reconnect;
};

void RunSteps(const std::vector<Step>& steps, bool enabled, bool hasAddress, const char* name) {
    ReconnectPacer pacer;
    const ReconnectPacer::Clock::time_point start{};
    pacer.OnConnect(start);
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto now = start + std::chrono::milliseconds(steps[i].ms);
        const bool reconnect = pacer.Update(now, steps[i].status, enabled, hasAddress);
        EXPECT_EQ(reconnect, steps[i].reconnect) << name << ", step " << i;
        if (reconnect) pacer.OnConnect(now);
    }
}

TEST(ReconnectPacer, RetriesOncePerDropAtTheSocketsSpacing) {
    using S = SocketStatus;
    // A connection that lived long: retried in the first frame that sees the drop.
    RunSteps({{0, S::Connecting, false}, {50, S::Connected, false}, {5000, S::Disconnected, true},
              {5001, S::Connecting, false}, {5002, S::Connecting, false}},
             true, true, "long-lived");
    // A server that accepts and drops at once: frames come every millisecond, yet the next
    // attempt waits for 100 ms after the previous one, and each drop gives one attempt.
    RunSteps({{1, S::Disconnected, false}, {2, S::Disconnected, false}, {99, S::Disconnected, false},
              {100, S::Disconnected, true}, {101, S::Disconnected, false}, {150, S::Disconnected, false},
              {200, S::Disconnected, true}, {201, S::Connecting, false}, {202, S::Disconnected, false},
              {300, S::Disconnected, true}},
             true, true, "drops at once");
    // A drop soon after the connect waits for the spacing, then gives one attempt, which keeps
    // connecting (the socket retries by itself) without further connect actions.
    RunSteps({{10, S::Connected, false}, {20, S::Disconnected, false}, {120, S::Disconnected, true},
              {130, S::Connecting, false}, {5000, S::Connecting, false}},
             true, true, "one attempt per drop");
}

TEST(ReconnectPacer, NothingWhenOffOrWithoutAddress) {
    using S = SocketStatus;
    const std::vector<Step> steps = {{10, S::Connected, false}, {500, S::Disconnected, false},
                                     {1000, S::Disconnected, false}};
    RunSteps(steps, false, true, "option off");
    RunSteps(steps, true, false, "no address");
}

TEST(ReconnectPacer, DropAfterAnyConnectActionCounts) {
    using S = SocketStatus;
    ReconnectPacer pacer;
    const ReconnectPacer::Clock::time_point start{};
    // Disconnected, not retried (the option was off), then the user connects again from the
    // dialog and the new connection drops before any frame saw it: that drop is retried.
    EXPECT_FALSE(pacer.Update(start, S::Disconnected, false, true));
    pacer.OnConnect(start + std::chrono::seconds(1));
    EXPECT_FALSE(pacer.Update(start + std::chrono::milliseconds(1001), S::Disconnected, true, true));
    EXPECT_TRUE(pacer.Update(start + std::chrono::milliseconds(1100), S::Disconnected, true, true));
}

}  // namespace
