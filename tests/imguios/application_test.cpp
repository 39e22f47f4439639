// A small application derived from the shell, run under Xvfb as a person would see and use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "imguios/application.h"
#include "imguios/widgets.h"
#include "imguios/x11_test_support.h"
#include "support/wait_for.h"

namespace {

using ImGuios::Window;

std::unique_ptr<Window> MakeWindow(const char* title) { return std::make_unique<Window>(480, 320, title, 0); }

// Records every hook; stops itself after a number of frames, or runs until told to stop.
class RecordingApp : public ImGuios::Application {
public:
    explicit RecordingApp(std::unique_ptr<Window> window, int closeAfterFrames = -1)
        : Application(std::move(window)), _closeAfterFrames(closeAfterFrames) {}

    std::vector<std::string> hooks;
    std::atomic<int> frames{0};
    bool runningInHooks = true;

protected:
    void OnInit() override {
        ImGui::GetIO().IniFilename = nullptr;
        Record("OnInit");
    }
    // A line that changes every frame, so that every frame is drawn.
    void OnUpdate() override {
        Record("OnUpdate");
        ImGui::Text("%d", static_cast<int>(hooks.size()));
    }
    void OnClear() override {
        Record("OnClear");
        Application::OnClear();
    }
    void OnPostFrame() override {
        Record("OnPostFrame");
        if (++frames == _closeAfterFrames) GetWindow().Close();
    }
    void OnShutdown() override { Record("OnShutdown"); }

private:
    void Record(const char* hook) {
        hooks.push_back(hook);
        runningInHooks = runningInHooks && IsRunning();
    }
    int _closeAfterFrames;
};

TEST(Application, NeedsAWindow) {
    try {
        ImGuios::Application app(nullptr);
        ADD_FAILURE() << "an application was made without a window";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Main window cannot be null!");
    }
}

TEST(Application, HooksRunInOrderOncePerFrame) {
    RecordingApp app(MakeWindow("hooks"), 3);
    EXPECT_FALSE(app.IsRunning());
    app.Run();
    EXPECT_FALSE(app.IsRunning());
    EXPECT_TRUE(app.runningInHooks);
    const std::vector<std::string> expected = {"OnInit",   "OnUpdate",    "OnClear",  "OnPostFrame",
                                               "OnUpdate", "OnClear",     "OnPostFrame", "OnUpdate",
                                               "OnClear",  "OnPostFrame", "OnShutdown"};
    EXPECT_EQ(app.hooks, expected);
}

TEST(Application, ClosedBeforeTheFirstFrameRunsOnlyInitAndShutdown) {
    RecordingApp app(MakeWindow("closed"));
    app.GetWindow().Close();
    app.Run();
    const std::vector<std::string> expected = {"OnInit", "OnShutdown"};
    EXPECT_EQ(app.hooks, expected);
}

TEST(Application, StopRequestedFromAnotherThreadEndsTheLoop) {
    RecordingApp app(MakeWindow("stop"));
    std::thread stopper([&] {
        while (app.frames < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        app.RequestStop();
    });
    app.Run();
    stopper.join();
    EXPECT_FALSE(app.IsRunning());
    EXPECT_GE(app.frames.load(), 3);
    ASSERT_GE(app.hooks.size(), 2u);
    EXPECT_EQ(app.hooks.front(), "OnInit");
    EXPECT_EQ(app.hooks.back(), "OnShutdown");
    EXPECT_EQ(app.hooks[app.hooks.size() - 2], "OnPostFrame");
}

TEST(Application, SixFontsAtSixteenPixelsFoundByName) {
    RecordingApp app(MakeWindow("fonts"));
    ASSERT_EQ(app.GetWindow().GetContentScale(), 1.0f) << "Xvfb reports no content scale";
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    ASSERT_EQ(atlas.Fonts.Size, 6) << "the library's default font is not kept";
    const char* const names[] = {"Roboto Regular",      "Roboto Bold",      "Roboto Italic",
                                 "Roboto Mono Regular", "Roboto Mono Bold", "Roboto Mono Italic"};
    for (int i = 0; i < 6; ++i) {
        // Text font, then the icons merged into it.
        const ImFontConfig& text = atlas.ConfigData[2 * i];
        const ImFontConfig& icons = atlas.ConfigData[2 * i + 1];
        EXPECT_STREQ(text.Name, names[i]);
        EXPECT_EQ(text.SizePixels, 16.0f);
        EXPECT_EQ(text.DstFont, atlas.Fonts[i]);
        EXPECT_TRUE(icons.MergeMode);
        EXPECT_EQ(icons.SizePixels, 16.0f);
        EXPECT_EQ(icons.DstFont, atlas.Fonts[i]);
        EXPECT_EQ(app.GetFont(names[i]), atlas.Fonts[i]);
    }
    EXPECT_EQ(app.GetFont("roboto mono regular"), atlas.Fonts[3]);
    EXPECT_EQ(app.GetFont("Roboto Light"), nullptr);
    EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 6.0f) << "no scaling at a content scale of 1";
    EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);

    ImFont* added = app.AddFont("Roboto Mono Regular", ImGuios::GetTextFonts()[1].data,
                                ImGuios::GetTextFonts()[1].size, 20.0f);
    EXPECT_EQ(app.GetFont("robotomonoregular"), added);
    EXPECT_EQ(atlas.ConfigData[atlas.ConfigData.Size - 2].SizePixels, 20.0f);
    EXPECT_EQ(atlas.ConfigData[atlas.ConfigData.Size - 2].DstFont, added);
}

TEST(Application, WindowWithoutGuiRunsNoHook) {
    // GLFW refuses a window of no size, so this one has no GUI.
    testing::internal::CaptureStderr();
    auto window = std::make_unique<Window>(0, 0, "no gui", 0);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(window->HasGui());
    EXPECT_NE(err.find("GLFW Error 65540: "), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to initialize GLFW window! Running without a GUI.\n"), std::string::npos) << err;
    RecordingApp app(std::move(window));
    app.Run();
    EXPECT_TRUE(app.hooks.empty());
    EXPECT_FALSE(app.IsRunning());
}

// What the user sees and clicks: a window drawn over the cleared colour, with a switch in it.
class SwitchApp : public ImGuios::Application {
public:
    explicit SwitchApp(std::unique_ptr<Window> window) : Application(std::move(window)) {}

    std::atomic<bool> on{false};
    std::atomic<int> frames{0};

protected:
    void OnInit() override { ImGui::GetIO().IniFilename = nullptr; }
    void OnUpdate() override {
        ImGui::SetNextWindowPos(ImVec2(200, 100));
        ImGui::SetNextWindowSize(ImVec2(240, 160));
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoCollapse);
        ImGui::SetCursorScreenPos(ImVec2(220, 160));
        bool value = on;
        ImGuios::ToggleSwitch("switch", &value);
        on = value;
        ImGui::End();
    }
    void OnClear() override {
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void OnPostFrame() override { ++frames; }

private:
    // The shell's loader is internal; the test takes the two calls it needs from GLFW.
    using ClearColorFn = void (*)(float, float, float, float);
    using ClearFn = void (*)(unsigned);
    static constexpr unsigned GL_COLOR_BUFFER_BIT = 0x4000;
    static void glClearColor(float r, float g, float b, float a) {
        reinterpret_cast<ClearColorFn>(glfwGetProcAddress("glClearColor"))(r, g, b, a);
    }
    static void glClear(unsigned mask) { reinterpret_cast<ClearFn>(glfwGetProcAddress("glClear"))(mask); }
};

bool Near(const uint8_t* pixel, int r, int g, int b) {
    return std::abs(pixel[0] - r) <= 3 && std::abs(pixel[1] - g) <= 3 && std::abs(pixel[2] - b) <= 3;
}

std::string PixelText(const uint8_t* p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// Long enough for the first frames, which come after the font atlas is built: in a sanitizer
// build on a loaded machine, beside other tests' windows, that alone can take over ten seconds.
bool WaitFor(const std::function<bool()>& done) { return vokra::test::WaitFor(done, 60000, 5); }

TEST(Application, ScreenShowsTheClearColourAndTheGuiAndTakesClicks) {
    SwitchApp app(MakeWindow("Shell Screenshot"));
    GLFWwindow* handle = app.GetWindow().GetNativeHandle();
    const std::string windowId = imguios_test::X11WindowId(handle);
    const std::string before = std::string(IMGUIOS_TEST_OUTPUT_DIR) + "/shell_switch_off.png";
    const std::string after = std::string(IMGUIOS_TEST_OUTPUT_DIR) + "/shell_switch_on.png";
    imguios_test::Image off;
    imguios_test::Image on;
    bool clicked = false;

    // A person's side: look, click the switch, look again; then the loop is stopped.
    std::thread person([&] {
        if (WaitFor([&] { return app.frames >= 5; })) {
            off = imguios_test::CaptureWindow(handle, before);
            clicked = imguios_test::RunCommand("xdotool mousemove --window " + windowId + " 230 172 click 1") &&
                      WaitFor([&] { return app.on.load(); });
            const int seen = app.frames;
            WaitFor([&] { return app.frames >= seen + 5; });
            on = imguios_test::CaptureWindow(handle, after);
        }
        app.RequestStop();
    });
    app.Run();
    person.join();

    ASSERT_TRUE(off.Valid());
    ASSERT_TRUE(on.Valid());
    EXPECT_EQ(off.width, 480);
    EXPECT_EQ(off.height, 320);
    EXPECT_TRUE(clicked);
    bool ok = true;
    const auto expectPixel = [&](const imguios_test::Image& image, int x, int y, int r, int g, int b, const char* what) {
        const bool near = Near(image.At(x, y), r, g, b);
        EXPECT_TRUE(near) << what << " at " << x << "," << y << " is " << PixelText(image.At(x, y));
        ok = ok && near;
    };
    // Cleared colour (0.25, 0.5, 0.75) outside the GUI window.
    expectPixel(off, 20, 20, 64, 128, 191, "clear colour");
    expectPixel(off, 470, 310, 64, 128, 191, "clear colour");
    // The window's background (0.19, 0.18, 0.20) and its title bar (0.097, 0.092, 0.102).
    expectPixel(off, 400, 230, 48, 46, 51, "window background");
    expectPixel(off, 400, 108, 25, 23, 26, "title bar");
    // The switch (x 220 to 263, y 160 to 188, knob radius 12.5): light grey while off and not
    // hovered; once clicked the pointer still rests on it, so it is filled with ButtonActive, the
    // accent colour. The white knob moves from the left end to the right end.
    expectPixel(off, 255, 174, 217, 217, 217, "switch off");
    expectPixel(on, 226, 174, 0, 116, 229, "switch on, hovered");
    expectPixel(off, 234, 174, 255, 255, 255, "knob on the left");
    expectPixel(on, 249, 174, 255, 255, 255, "knob on the right");
    if (ok) {
        std::remove(before.c_str());
        std::remove(after.c_str());
    }
}

}  // namespace

// Counts the frames in which the GUI saw Return pressed or held; while `slow` is set each frame
// takes half a second, so a quick key tap falls between two frames.
class KeyApp : public ImGuios::Application {
public:
    explicit KeyApp(std::unique_ptr<Window> window) : Application(std::move(window)) {}

    std::atomic<bool> slow{false};
    std::atomic<int> frames{0};
    std::atomic<int> pressedFrames{0};
    std::atomic<int> downFrames{0};
    std::vector<int> windowActions;  // what the window's own key listener got for Return

protected:
    void OnInit() override {
        ImGui::GetIO().IniFilename = nullptr;
        // Away from the corner where the screenshot test's window stands when both run at once.
        GetWindow().SetPosition(ImVec2(1200, 600));
        GetWindow().SetOnKey([this](Window&, int key, int, int action, int) {
            if (key == GLFW_KEY_ENTER) windowActions.push_back(action);
        });
    }
    void OnUpdate() override {
        const int enter = ImGui::GetKeyIndex(ImGuiKey_Enter);
        if (ImGui::IsKeyPressed(enter, false)) ++pressedFrames;
        if (ImGui::IsKeyDown(enter)) ++downFrames;
    }
    void OnPostFrame() override {
        ++frames;
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};

TEST(Application, KeyTappedBetweenTwoFramesIsSeenForOneFrame) {
    KeyApp app(MakeWindow("Shell Keys"));
    const std::string windowId = imguios_test::X11WindowId(app.GetWindow().GetNativeHandle());
    bool sent = false;
    int downAfterRelease = -1;
    std::thread person([&] {
        if (WaitFor([&] { return app.frames >= 3; })) {
            app.slow = true;
            // Inside a slow frame: press and release reach the next poll together.
            const int seen = app.frames;
            WaitFor([&] { return app.frames > seen; });
            sent = imguios_test::RunCommand("xdotool key --window " + windowId + " Return");
            const int after = app.frames;
            WaitFor([&] { return app.frames >= after + 3; });
            app.slow = false;
            downAfterRelease = app.downFrames;
            const int later = app.frames;
            WaitFor([&] { return app.frames >= later + 5; });
        }
        app.RequestStop();
    });
    app.Run();
    person.join();

    ASSERT_TRUE(sent);
    EXPECT_EQ(app.pressedFrames, 1) << "the tap was lost or seen twice";
    EXPECT_EQ(app.downFrames, 1) << "down for exactly the one frame";
    EXPECT_EQ(app.downFrames, downAfterRelease) << "the key stays up after its release";
    const std::vector<int> expected = {GLFW_PRESS, GLFW_RELEASE};
    EXPECT_EQ(app.windowActions, expected);
}

namespace {

// A line of text that holds the keyboard, with three earlier lines behind its Up and Down keys,
// shown back to the test after every frame; while `slow` is set each frame takes a third of a
// second, so that a burst of keys falls between two frames.
class LineApp : public ImGuios::Application {
public:
    explicit LineApp(std::unique_ptr<Window> window) : Application(std::move(window)) {}

    std::atomic<bool> slow{false};
    std::atomic<bool> clear{false};
    std::atomic<bool> active{false};
    std::atomic<int> frames{0};

    std::string Shown() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _shown;
    }

protected:
    void OnInit() override {
        ImGui::GetIO().IniFilename = nullptr;
        GetWindow().SetPosition(ImVec2(1200, 700));
    }
    void OnUpdate() override {
        if (clear.exchange(false)) {
            // An active line keeps its own copy of the text: it lets go, and takes the keyboard
            // again below with the text emptied.
            ImGui::ClearActiveID();
            _line[0] = '\0';
            _historyPos = static_cast<int>(std::size(kHistory));
        }
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("Line", nullptr, ImGuiWindowFlags_NoCollapse);
        if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##line", _line, sizeof(_line), ImGuiInputTextFlags_CallbackHistory, &LineApp::OnHistory, this);
        active = ImGui::IsItemActive();
        ImGui::End();
        std::lock_guard<std::mutex> lock(_mutex);
        _shown = _line;
    }
    void OnPostFrame() override {
        ++frames;
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(330));
    }

private:
    static constexpr const char* kHistory[] = {"first", "second", "third"};

    static int OnHistory(ImGuiInputTextCallbackData* data) {
        auto& self = *static_cast<LineApp*>(data->UserData);
        const int count = static_cast<int>(std::size(kHistory));
        if (data->EventKey == ImGuiKey_UpArrow && self._historyPos > 0) --self._historyPos;
        if (data->EventKey == ImGuiKey_DownArrow && self._historyPos < count) ++self._historyPos;
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, self._historyPos < count ? kHistory[self._historyPos] : "");
        return 0;
    }

    char _line[64] = {};
    int _historyPos = static_cast<int>(std::size(kHistory));
    std::mutex _mutex;
    std::string _shown;
};

}  // namespace

// Every key of a burst that falls into one slow frame reaches the line, in order, as a person
// typing faster than the frames come expects (xdotool leaves 12 ms between keys).
TEST(Application, EveryKeyOfABurstWithinOneSlowFrameReachesTheLine) {
    struct Case {
        const char* name;
        const char* typedFirst;  // at full speed, before the slow frame
        const char* burst;       // xdotool commands inside it
        const char* expected;
    };
    const Case cases[] = {
        {"three Backspaces remove three characters", "abcdef", "key BackSpace BackSpace BackSpace", "abc"},
        {"two Lefts move two places", "abcdef", "key Left Left type X", "abcdXef"},
        {"Ctrl+A selects the line", "abcdef", "key ctrl+a type z", "z"},
        {"Up Up recalls the line before the last", "", "key Up Up", "second"},
        {"a letter after Backspace lands after the removal", "abc", "key BackSpace type d", "abd"},
        // Pressed before the one before it is released, as fast typists do.
        {"Backspace rolled over Left removes the letter before the caret", "abcdef",
         "keydown Left keydown BackSpace keyup Left keyup BackSpace", "abcdf"},
    };
    LineApp app(MakeWindow("Shell Line"));
    const std::string id = imguios_test::X11WindowId(app.GetWindow().GetNativeHandle());
    std::vector<std::string> shown;
    std::thread person([&] {
        const auto framesPass = [&](int count) {
            const int seen = app.frames;
            return WaitFor([&] { return app.frames >= seen + count; });
        };
        for (const Case& c : cases) {
            app.clear = true;
            framesPass(2);
            // The line holds the keyboard again before anything is typed.
            WaitFor([&] { return app.active.load(); });
            const std::string first = c.typedFirst;
            if (!first.empty()) imguios_test::RunCommand("xdotool type --window " + id + " " + first);
            WaitFor([&] { return app.Shown() == first; });
            app.slow = true;
            framesPass(1);
            std::string command = "xdotool";
            // Every command of the burst goes to the window.
            for (std::string rest = c.burst; !rest.empty();) {
                const size_t blank = rest.find(' ');
                const std::string word = rest.substr(0, blank);
                rest = blank == std::string::npos ? "" : rest.substr(blank + 1);
                command += " " + word;
                if (word == "key" || word == "keydown" || word == "keyup" || word == "type") command += " --window " + id;
            }
            imguios_test::RunCommand(command);
            app.slow = false;
            framesPass(12);
            shown.push_back(app.Shown());
        }
        app.RequestStop();
    });
    app.Run();
    person.join();
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].expected) << cases[i].name;
}

namespace {

// A fixed window whose text changes only while `changing` is set; redraws are asked for on
// request. Counts the frames it runs.
class StillApp : public ImGuios::Application {
public:
    explicit StillApp(std::unique_ptr<Window> window) : Application(std::move(window)) {}

    std::atomic<bool> changing{false};
    std::atomic<bool> redraw{false};
    std::atomic<int> frames{0};

protected:
    void OnInit() override {
        ImGui::GetIO().IniFilename = nullptr;
        GetWindow().SetPosition(ImVec2(700, 0));
    }
    void OnUpdate() override {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("Still", nullptr, ImGuiWindowFlags_NoCollapse);
        ImGui::Text("%d", changing ? frames.load() : 0);
        ImGui::End();
        if (redraw.exchange(false)) RequestRedraw();
    }
    void OnPostFrame() override { ++frames; }
};

// Frames that the loop runs in the given time, counted from a thread of the test's own.
int FramesIn(StillApp& app, std::chrono::milliseconds time) {
    const int before = app.frames;
    std::this_thread::sleep_for(time);
    return app.frames - before;
}

double DisplayRate() {
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    return mode != nullptr && mode->refreshRate > 0 ? mode->refreshRate : 60.0;
}

TEST(Application, FramesKeepToTheDisplayRateAndAStillGuiIsDrawnOnceThenWaits) {
    StillApp app(MakeWindow("Shell Pace"));
    const double rate = DisplayRate();
    int changingFrames = 0, stillFrames = 0;
    long drawnWhileStill = 0, drawnAfterRequest = 0;
    std::thread person([&] {
        if (WaitFor([&] { return app.frames >= 3; })) {
            // The software driver's swap returns at once; the loop keeps to the display all the same.
            app.changing = true;
            changingFrames = FramesIn(app, std::chrono::milliseconds(1000));
            app.changing = false;
            // Half a second with nothing new to draw, then the loop waits up to a tenth of a
            // second a frame.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            const long drawn = app.GetDrawnFrames();
            stillFrames = FramesIn(app, std::chrono::milliseconds(1000));
            drawnWhileStill = app.GetDrawnFrames() - drawn;
            app.redraw = true;
            WaitFor([&] { return !app.redraw; });
            const int seen = app.frames;
            WaitFor([&] { return app.frames >= seen + 2; });
            drawnAfterRequest = app.GetDrawnFrames() - drawn;
        }
        app.RequestStop();
    });
    app.Run();
    person.join();
    EXPECT_LE(changingFrames, static_cast<int>(rate * 1.1) + 2) << "at " << rate << " Hz";
    EXPECT_GE(changingFrames, static_cast<int>(rate * 0.25)) << "at " << rate << " Hz";
    EXPECT_EQ(drawnWhileStill, 0) << "a GUI that stands still was drawn again";
    EXPECT_LE(stillFrames, 12) << "an idle loop polls at the display's rate";
    EXPECT_GE(stillFrames, 5);
    EXPECT_EQ(drawnAfterRequest, 1) << "a requested redraw was not drawn, or more than once";
}

// Wakes itself from inside the frame that a wake of another thread ended, as a network thread
// does when its next message lands after the frame looked at the data; records how long the loop
// then took to begin its next frame.
class SelfWakingApp : public StillApp {
public:
    using StillApp::StillApp;
    using Clock = std::chrono::steady_clock;

    std::atomic<bool> armed{false};
    std::atomic<bool> measured{false};
    std::atomic<long> gapUs{0};

protected:
    void OnUpdate() override {
        StillApp::OnUpdate();
        const Clock::time_point now = Clock::now();
        if (_woke) {
            gapUs = std::chrono::duration_cast<std::chrono::microseconds>(now - _wokeAt).count();
            _woke = false;
            measured = true;
        }
        if (armed.exchange(false)) {
            Wake();
            _woke = true;
            _wokeAt = now;
        }
    }

private:
    bool _woke = false;
    Clock::time_point _wokeAt;
};

TEST(Application, AWakeThatCameAfterTheFrameLookedIsNotLostToTheIdleWait) {
    SelfWakingApp app(MakeWindow("Shell Wake"));
    std::vector<long> gaps;
    std::thread network([&] {
        if (WaitFor([&] { return app.frames >= 3; })) {
            for (int trial = 0; trial < 5; ++trial) {
                // Idle: the loop waits up to a tenth of a second a frame.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                app.measured = false;
                app.armed = true;
                app.Wake();
                if (!WaitFor([&] { return app.measured.load(); })) break;
                gaps.push_back(app.gapUs);
            }
        }
        app.RequestStop();
    });
    app.Run();
    network.join();
    ASSERT_EQ(gaps.size(), 5u);
    // A lost wake leaves the next frame to the end of the idle wait (a tenth of a second); one
    // frame of a small window takes far less, even on a busy machine in most of five tries.
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[2], 50000) << "the second wake waited for the idle timeout";
}

}  // namespace

// Counts the GUI's clicks and double clicks of the left button and keeps where the last click
// was; while `slow` is set the next frame takes half a second, so clicks fall between two frames.
class MouseApp : public ImGuios::Application {
public:
    explicit MouseApp(std::unique_ptr<Window> window) : Application(std::move(window)) {}

    std::atomic<bool> slow{false};
    std::atomic<int> frames{0};
    std::atomic<int> clicks{0};
    std::atomic<int> doubleClicks{0};
    std::atomic<float> clickX{0}, clickY{0};

protected:
    void OnInit() override {
        ImGui::GetIO().IniFilename = nullptr;
        GetWindow().SetPosition(ImVec2(1200, 100));
    }
    void OnUpdate() override {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            ++clicks;
            clickX = ImGui::GetIO().MouseClickedPos[0].x;
            clickY = ImGui::GetIO().MouseClickedPos[0].y;
        }
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ++doubleClicks;
        ImGui::Text("%d", frames.load());
    }
    void OnPostFrame() override {
        ++frames;
        if (slow.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};

// While one slow frame runs, the xdotool command; then the frames that follow run fast again.
void DuringASlowFrame(MouseApp& app, const std::string& command, bool& sent) {
    if (!WaitFor([&] { return app.frames >= 3; })) return;
    app.slow = true;
    WaitFor([&] { return !app.slow; });
    sent = imguios_test::RunCommand(command);
    const int seen = app.frames;
    WaitFor([&] { return app.frames >= seen + 8; });
}

TEST(Application, DoubleClickWithinOneSlowFrameIsSeenAsTwoClicksAndADoubleClick) {
    MouseApp app(MakeWindow("Shell Double"));
    const std::string id = imguios_test::X11WindowId(app.GetWindow().GetNativeHandle());
    bool sent = false;
    std::thread person([&] {
        DuringASlowFrame(app, "xdotool mousemove --window " + id + " 100 100 click --repeat 2 --delay 40 1", sent);
        app.RequestStop();
    });
    app.Run();
    person.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(app.clicks, 2);
    EXPECT_EQ(app.doubleClicks, 1);
}

TEST(Application, ClickLandsWhereItWasMadeThoughThePointerMovedOnInTheSameFrame) {
    MouseApp app(MakeWindow("Shell Click Point"));
    const std::string id = imguios_test::X11WindowId(app.GetWindow().GetNativeHandle());
    bool sent = false;
    std::thread person([&] {
        // Into the window first, so that the click's frame is not the pointer's first.
        imguios_test::RunCommand("xdotool mousemove --window " + id + " 300 250");
        DuringASlowFrame(app, "xdotool mousemove --window " + id + " 60 40 click 1 mousemove --window " + id + " 400 280",
                         sent);
        app.RequestStop();
    });
    app.Run();
    person.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(app.clicks, 1);
    EXPECT_EQ(app.clickX.load(), 60.0f);
    EXPECT_EQ(app.clickY.load(), 40.0f);
}

// Counts every press the GUI reports for Return, repeats included.
class RepeatApp : public ImGuios::Application {
public:
    explicit RepeatApp(std::unique_ptr<Window> window) : Application(std::move(window)) {}
    std::atomic<int> frames{0};
    std::atomic<int> presses{0};

protected:
    void OnInit() override {
        ImGui::GetIO().IniFilename = nullptr;
        GetWindow().SetPosition(ImVec2(1200, 400));
    }
    void OnUpdate() override {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), true)) ++presses;
        ImGui::Text("%d", frames.load());
    }
    void OnPostFrame() override { ++frames; }
};

// The X server repeats a held key after 660 ms unless told otherwise; the GUI library's own
// quarter of a second made a key held a little long give a second Enter.
TEST(Application, KeyHeldShorterThanTheDesktopsRepeatDelayIsPressedOnce) {
    RepeatApp app(MakeWindow("Shell Repeat"));
    const std::string id = imguios_test::X11WindowId(app.GetWindow().GetNativeHandle());
    bool sent = false;
    std::thread person([&] {
        if (WaitFor([&] { return app.frames >= 3; })) {
            sent = imguios_test::RunCommand("xdotool keydown --window " + id + " Return sleep 0.45 keyup --window " + id +
                                            " Return");
            const int seen = app.frames;
            WaitFor([&] { return app.frames >= seen + 5; });
        }
        app.RequestStop();
    });
    app.Run();
    person.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(app.presses, 1);
}

namespace {

// Two lines of text, A above B, each run by Return; neither takes the keyboard by itself. After
// every frame the test gets their texts, the lines run so far ("A:text") and where each line
// stands; while `slow` is set the next frame takes half a second, so that a click and the keys
// typed after it fall between two frames.
class TwoLineApp : public ImGuios::Application {
public:
    explicit TwoLineApp(std::unique_ptr<Window> window) : Application(std::move(window)) {}

    struct Seen {
        std::string a, b;
        std::vector<std::string> entered;
        ImVec2 centreA, centreB;
        bool aActive = false;
    };
    std::atomic<bool> slow{false};
    std::atomic<int> frames{0};

    Seen Look() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _seen;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(_mutex);
        _reset = true;
    }

protected:
    void OnInit() override {
        ImGui::GetIO().IniFilename = nullptr;
        GetWindow().SetPosition(ImVec2(1200, 800));
    }
    void OnUpdate() override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (std::exchange(_reset, false)) {
            ImGui::ClearActiveID();
            _a[0] = _b[0] = '\0';
            _seen.entered.clear();
        }
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(400, 120));
        ImGui::Begin("Lines", nullptr, ImGuiWindowFlags_NoCollapse);
        DrawLine("A", _a, sizeof(_a), _seen.centreA);
        _seen.aActive = ImGui::IsItemActive();
        DrawLine("B", _b, sizeof(_b), _seen.centreB);
        ImGui::End();
        _seen.a = _a;
        _seen.b = _b;
    }
    void OnPostFrame() override {
        ++frames;
        if (slow.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

private:
    void DrawLine(const char* name, char* text, size_t size, ImVec2& centre) {
        if (ImGui::InputText((std::string("##") + name).c_str(), text, size, ImGuiInputTextFlags_EnterReturnsTrue)) {
            _seen.entered.push_back(std::string(name) + ":" + text);
        }
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        centre = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    }

    std::mutex _mutex;
    Seen _seen;
    bool _reset = false;
    char _a[64] = {};
    char _b[64] = {};
};

}  // namespace

// A person clicks a line and types into it at once: the click, the keys and the Return that
// fall into one slow frame reach the GUI in their order, each line getting what was typed after
// the click that gave it the keyboard. The GUI ignores every key (not the characters) in the
// frame in which a click gives a line the keyboard; a Return typed with the click in one frame
// was lost, and the line ran with the next one.
TEST(Application, AClickAndTheKeysTypedAfterItWithinOneSlowFrameReachTheGuiInTheirOrder) {
    struct Case {
        const char* name;
        bool aFirst;  // line A holds the keyboard before the burst
        const char* burst;  // xdotool commands in one call (a key command ends at the next command); click@B clicks line B
        const char* a;
        const char* b;
        std::vector<std::string> entered;
    };
    const Case cases[] = {
        {"a click, a line and Return", false, "click@B key a b c Return", "", "abc", {"B:abc"}},
        {"a line run, a click and another line run", true, "key a b c Return click@B key d e f Return", "abc", "def",
         {"A:abc", "B:def"}},
        {"typed into one line, then a click on the other", true, "key a b c click@B key d e f Return", "abc", "def",
         {"B:def"}},
    };
    TwoLineApp app(MakeWindow("Shell Two Lines"));
    const std::string id = imguios_test::X11WindowId(app.GetWindow().GetNativeHandle());
    std::vector<TwoLineApp::Seen> seen;
    std::thread person([&] {
        const auto framesPass = [&](int count) {
            const int start = app.frames;
            return WaitFor([&] { return app.frames >= start + count; });
        };
        const auto at = [&](ImVec2 p) { return std::to_string(static_cast<int>(p.x)) + " " + std::to_string(static_cast<int>(p.y)); };
        for (const Case& c : cases) {
            app.Reset();
            framesPass(2);
            const TwoLineApp::Seen before = app.Look();
            if (c.aFirst) {
                imguios_test::RunCommand("xdotool mousemove --window " + id + " " + at(before.centreA) + " click --window " + id + " 1");
                WaitFor([&] { return app.Look().aActive; });
            }
            std::string command = "xdotool";
            for (std::string rest = c.burst; !rest.empty();) {
                const size_t blank = rest.find(' ');
                const std::string word = rest.substr(0, blank);
                rest = blank == std::string::npos ? "" : rest.substr(blank + 1);
                if (word == "click@B") {
                    command += " mousemove --window " + id + " " + at(before.centreB) + " click --window " + id + " 1";
                } else {
                    command += " " + word;
                    if (word == "key") command += " --window " + id;
                }
            }
            app.slow = true;
            WaitFor([&] { return !app.slow; });
            imguios_test::RunCommand(command);
            framesPass(12);
            seen.push_back(app.Look());
        }
        app.RequestStop();
    });
    app.Run();
    person.join();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].a, cases[i].a) << cases[i].name;
        EXPECT_EQ(seen[i].b, cases[i].b) << cases[i].name;
        EXPECT_EQ(seen[i].entered, cases[i].entered) << cases[i].name;
    }
}
