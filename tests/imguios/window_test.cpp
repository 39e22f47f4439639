// The shell's window under Xvfb (no window manager): creation and its flags, the thin
// operations, full screen, the close and key hooks, and the error handlers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "imguios/window.h"
#include "imguios/x11_test_support.h"
#include "support/wait_for.h"

namespace {

using ImGuios::Window;
using ImGuios::WindowFlags;

// Polls the window's events until done() holds, for at most five seconds.
bool PollUntil(const std::function<bool()>& done) {
    // GLFW runs its callbacks from within glfwPollEvents, so each try polls first and then asks.
    // Waiting without the poll would never see a hook called.
    return vokra::test::WaitFor([&] { glfwPollEvents(); return done(); }, 5000, 5);
}

TEST(Window, WithoutADisplayGlfwCannotStart) {
    // Copied into a string before unsetenv, as the pointer getenv returns need not stay valid once
    // the environment changes.
    const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    testing::internal::CaptureStderr();
    try {
        // The constructor has to throw. No Window exists then and no destructor runs, so the
        // constructor must itself undo whatever it had begun; the window made at the end of the
        // test checks that.
        Window window(320, 240, "no display", 0);
        ADD_FAILURE() << "a window was made without a display";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to initialize GLFW!");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 tests for a prefix only; the text after it is GLFW's own and may vary.
    EXPECT_EQ(err.rfind("GLFW Error 65544: ", 0), 0u) << err;
    // Put back before the next window, which needs a display, as do the tests that follow in the
    // same process.
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);

    // The failed start left nothing behind: the next window starts GLFW afresh.
    Window window(320, 240, "display again", 0);
    EXPECT_TRUE(window.HasGui());
}

TEST(Window, FlagsBecomeWindowAttributes) {
    // The last two members are the attribute's expected values with the flag set and without it.
    // NotResizable, Undecorated and Hidden switch an attribute off, whereas Floating switches one
    // on.
    struct Case { unsigned flag; int attribute; int withFlag; int without; };
    const Case cases[] = {{WindowFlags::NotResizable, GLFW_RESIZABLE, 0, 1},
                          {WindowFlags::Undecorated, GLFW_DECORATED, 0, 1},
                          {WindowFlags::Floating, GLFW_FLOATING, 1, 0},
                          {WindowFlags::Hidden, GLFW_VISIBLE, 0, 1}};
    unsigned all = 0;
    for (const Case& c : cases) all |= c.flag;
    // The window without flags comes second: hints of one window do not carry over to the next.
    for (const unsigned flags : {all, 0u}) {
        Window window(320, 240, "flags", flags);
        ASSERT_TRUE(window.HasGui());
        for (const Case& c : cases) {
            // The flags are either all set or all clear, so a test against 0 is enough to pick the
            // expected column.
            EXPECT_EQ(glfwGetWindowAttrib(window.GetNativeHandle(), c.attribute), flags != 0 ? c.withFlag : c.without)
                << c.flag << " in " << flags;
        }
    }
}

TEST(Window, ContextIsOpenGl3AndCurrent) {
    Window window(320, 240, "context", WindowFlags::Hidden);
    ASSERT_TRUE(window.HasGui());
    GLFWwindow* handle = window.GetNativeHandle();
    // The constructor leaves the new context current. ReadFramebufferFacts depends on this, since
    // GL calls act on the current context.
    EXPECT_EQ(glfwGetCurrentContext(), handle);
    // At least 3, not exactly 3: a driver may give a newer context than the one asked for.
    EXPECT_GE(glfwGetWindowAttrib(handle, GLFW_CONTEXT_VERSION_MAJOR), 3);
    EXPECT_EQ(glfwGetWindowAttrib(handle, GLFW_CLIENT_API), GLFW_OPENGL_API);
    EXPECT_TRUE(window.IsHidden());
}

// The samples of the window's default framebuffer and its renderer's name, through GLFW's lookup
// (the test loads no GL functions of its own).
struct FramebufferFacts {
    // -1 means not read, which stays distinct from 0, the true answer for a framebuffer without
    // multisampling.
    int samples = -1;
    std::string renderer;
};
FramebufferFacts ReadFramebufferFacts() {
    // GLFW_INCLUDE_NONE keeps the GL header out, so the two GL constants are written out by value.
    constexpr unsigned kSamples = 0x80A9, kRenderer = 0x1F01;
    // The lookup needs a current context, so the caller must have a live window. If either
    // function is missing, the facts go back with -1 and an empty name, and the caller's check of
    // the renderer fails.
    const auto getIntegerv = reinterpret_cast<void (*)(unsigned, int*)>(glfwGetProcAddress("glGetIntegerv"));
    const auto getString = reinterpret_cast<const unsigned char* (*)(unsigned)>(glfwGetProcAddress("glGetString"));
    FramebufferFacts facts;
    if (getIntegerv == nullptr || getString == nullptr) return facts;
    getIntegerv(kSamples, &facts.samples);
    if (const unsigned char* name = getString(kRenderer)) facts.renderer = reinterpret_cast<const char*>(name);
    return facts;
}

// On Mesa's software rasteriser (the test display's) each present of a multisampled window
// resolves all of its samples, whatever part changed: a window asked for with 4x multisampling
// goes without there.
TEST(Window, MultisamplingIsLeftOutWhereTheDisplayRendersInSoftware) {
    // Asked for or not, the result has to be the same: no samples. The flagless pass shows that 0
    // is also what a plain window gets.
    for (const unsigned flags : {static_cast<unsigned>(WindowFlags::Multisample4x), 0u}) {
        Window window(320, 240, "samples", flags | WindowFlags::Hidden);
        ASSERT_TRUE(window.HasGui());
        const FramebufferFacts facts = ReadFramebufferFacts();
        // Checked first and fatal, because the expectation of 0 samples holds for the software
        // renderer only.
        ASSERT_NE(facts.renderer.find("llvmpipe"), std::string::npos) << "not the software driver: " << facts.renderer;
        EXPECT_EQ(facts.samples, 0) << "flags " << flags;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// The files of Mesa's DRI drivers loaded into the process now.
std::vector<std::string> LoadedDriDrivers() {
    std::vector<std::string> paths;
    // The callback is a C function pointer, so the lambda can capture nothing and gets the vector
    // through the void pointer. Returning 0 continues to the next loaded object; any other value
    // would end the walk early.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (path.find("_dri.so") != std::string::npos) static_cast<std::vector<std::string>*>(found)->push_back(path);
            return 0;
        },
        &paths);
    return paths;
}
#endif

// Under LeakSanitizer the driver the window's context loaded stays loaded after GLFW has ended
// (the last window gone), so that the leak check at exit can still name what the driver keeps.
TEST(Window, UnderTheLeakCheckTheDriverOutlivesGlfw) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only sanitizer builds keep the driver";
#else
    std::vector<std::string> drivers;
    {
        Window window(320, 240, "driver", WindowFlags::Hidden);
        ASSERT_TRUE(window.HasGui());
        // Listed while the window lives, when its driver is sure to be loaded. Leaving this scope
        // destroys the last window and with it ends GLFW.
        drivers = LoadedDriDrivers();
    }
    // An empty list would let the loop below pass without having checked a single driver.
    ASSERT_FALSE(drivers.empty()) << "the context loaded no DRI driver";
    for (const std::string& path : drivers) {
        // RTLD_NOLOAD returns a handle only for a library that is already in the process and never
        // loads it, so a null result means it was unloaded. A handle counts as one more reference,
        // which dlclose gives back.
        void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_NE(library, nullptr) << path << " was unloaded with GLFW";
        if (library != nullptr) dlclose(library);
    }
#endif
}

TEST(Window, FullscreenFlagTakesThePrimaryMonitorsMode) {
    Window window(320, 240, "fullscreen", WindowFlags::Fullscreen);
    ASSERT_TRUE(window.HasGui());
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    // The flag gives the monitor's own full screen, where GLFW reports a monitor for the window;
    // after SetFullscreen it reports none. The 320x240 asked for gives way to the video mode's
    // size.
    EXPECT_EQ(glfwGetWindowMonitor(window.GetNativeHandle()), glfwGetPrimaryMonitor());
    EXPECT_EQ(window.GetSize().x, mode->width);
    EXPECT_EQ(window.GetSize().y, mode->height);
}

TEST(Window, PositionSizeTitleAndVisibility) {
    Window window(320, 240, "operations", 0);
    // Fractions are dropped, not rounded: 100.7 becomes 100 and 400.9 becomes 400, where rounding
    // would give 101 and 401.
    window.SetPosition(ImVec2(100.7f, 60.2f));
    window.SetSize(ImVec2(400.9f, 300.5f));
    EXPECT_EQ(window.GetPosition().x, 100.0f);
    EXPECT_EQ(window.GetPosition().y, 60.0f);
    EXPECT_EQ(window.GetSize().x, 400.0f);
    EXPECT_EQ(window.GetSize().y, 300.0f);

    window.SetTitle("renamed window");
    // Asks the X server instead of the Window, so the new title must really have arrived there.
    // The anchors keep out windows that merely contain the words.
    EXPECT_TRUE(imguios_test::RunCommand("xdotool search --name '^renamed window$' >/dev/null"));

    window.Hide();
    EXPECT_TRUE(window.IsHidden());
    window.Show();
    EXPECT_FALSE(window.IsHidden());

    window.SetDecorated(false);
    EXPECT_EQ(glfwGetWindowAttrib(window.GetNativeHandle(), GLFW_DECORATED), 0);
    window.SetResizable(false);
    EXPECT_EQ(glfwGetWindowAttrib(window.GetNativeHandle(), GLFW_RESIZABLE), 0);
    EXPECT_EQ(window.GetContentScale(), 1.0f);

    EXPECT_FALSE(window.ShouldClose());
    // Close only marks the window: the object remains and can still be asked.
    window.Close();
    EXPECT_TRUE(window.ShouldClose());
}

TEST(Window, CenterOnMonitorUsesTheWorkArea) {
    Window window(320, 240, "centre", 0);
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &x, &y, &w, &h);
    // Keeps the subtraction below positive, so that the division by 2 cannot round a negative
    // number.
    ASSERT_GT(w, 320);
    window.CenterOnMonitor();
    // The work area's origin is added because a panel may shift it. On an area of 1920x1080 at the
    // origin, the window lands at (800, 420).
    EXPECT_EQ(window.GetPosition().x, static_cast<float>(x + (w - 320) / 2));
    EXPECT_EQ(window.GetPosition().y, static_cast<float>(y + (h - 240) / 2));
}

// A window asked for larger than its monitor's work area opens at that area's size, one that fits
// at its own: on the default screen and on the smaller ones the cases below are given (their
// CMakeLists names each case's screen).
void ExpectOpensNoLargerThanTheWorkArea(int screenWidth, int screenHeight) {
    // GLFW answers about monitors while a window keeps it started.
    Window probe(32, 32, "probe", WindowFlags::Hidden);
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    // The test is about one particular screen size, so a display of another size has to stop it
    // instead of passing by chance.
    ASSERT_EQ(mode->width, screenWidth) << "the case's display is not of its screen's size";
    ASSERT_EQ(mode->height, screenHeight);
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &x, &y, &w, &h);
    struct Case { const char* what; int width, height; int expectedWidth, expectedHeight; };
    // The first case depends on the screen: an 800x600 work area gives 800x600, while one of
    // 1920x1080 or more gives the full size. The others are built from the work area itself, with
    // one pixel over as the smallest excess. "wider only" shows that each axis is limited by
    // itself: the height stays 200.
    const Case cases[] = {{"the program's size", 1920, 1080, std::min(1920, w), std::min(1080, h)},
                          {"a pixel wider and taller", w + 1, h + 1, w, h},
                          {"wider only", w + 500, 200, w, 200},
                          {"small", 320, 240, 320, 240}};
    for (const Case& c : cases) {
        Window window(c.width, c.height, "fitted", 0);
        ASSERT_TRUE(window.HasGui());
        // As the X server holds it.
        EXPECT_EQ(window.GetSize().x, static_cast<float>(c.expectedWidth)) << c.what;
        EXPECT_EQ(window.GetSize().y, static_cast<float>(c.expectedHeight)) << c.what;
    }
}

// This and the next two cases differ only in the display they need. One display has one size, so a
// run against a single display can satisfy at most one of them.
TEST(Window, OpensNoLargerThanTheWorkAreaOfA1920x1080Screen) { ExpectOpensNoLargerThanTheWorkArea(1920, 1080); }
TEST(Window, OpensNoLargerThanTheWorkAreaOfA1280x720Screen) { ExpectOpensNoLargerThanTheWorkArea(1280, 720); }
TEST(Window, OpensNoLargerThanTheWorkAreaOfAn800x600Screen) { ExpectOpensNoLargerThanTheWorkArea(800, 600); }

TEST(Window, FullscreenIsBorderlessOnTheMonitorAndRestores) {
    Window window(320, 240, "borderless", 0);
    // This place and size, not those the window was created with, are what leaving full screen has
    // to bring back.
    window.SetPosition(ImVec2(50, 70));
    window.SetSize(ImVec2(300, 200));
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);

    // The second pass enters full screen while already in it. That must not save the full-screen
    // rectangle over the earlier one, or the restore below would give (0, 0) and the monitor's
    // size.
    for (int repeat = 0; repeat < 2; ++repeat) {
        window.SetFullscreen(true);
        EXPECT_TRUE(window.IsFullscreen());
        EXPECT_EQ(glfwGetWindowAttrib(window.GetNativeHandle(), GLFW_DECORATED), 0);
        EXPECT_EQ(glfwGetWindowMonitor(window.GetNativeHandle()), nullptr) << "not an exclusive mode";
        EXPECT_EQ(window.GetPosition().x, 0.0f);
        EXPECT_EQ(window.GetPosition().y, 0.0f);
        EXPECT_EQ(window.GetSize().x, mode->width);
        EXPECT_EQ(window.GetSize().y, mode->height);
    }

    window.SetFullscreen(false);
    EXPECT_FALSE(window.IsFullscreen());
    EXPECT_EQ(glfwGetWindowAttrib(window.GetNativeHandle(), GLFW_DECORATED), 1);
    EXPECT_EQ(window.GetPosition().x, 50.0f);
    EXPECT_EQ(window.GetPosition().y, 70.0f);
    EXPECT_EQ(window.GetSize().x, 300.0f);
    EXPECT_EQ(window.GetSize().y, 200.0f);
    // A second leave changes nothing.
    window.SetPosition(ImVec2(10, 10));
    // The window is no longer full screen, so the saved rectangle must not be applied again;
    // otherwise it would jump from 10 back to 50.
    window.SetFullscreen(false);
    EXPECT_EQ(window.GetPosition().x, 10.0f);
}

TEST(Window, CloseRequestHookMayKeepTheWindowOpen) {
    struct Case { bool hasHook; bool allow; bool closes; };
    // Without a hook the request closes the window, and allow has no meaning there. With one, the
    // hook's answer decides.
    const Case cases[] = {{false, false, true}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        Window window(320, 240, "close request", 0);
        int asked = 0;
        if (c.hasHook) {
            window.SetOnCloseRequest([&] {
                ++asked;
                return c.allow;
            });
        }
        // The request travels as an X event, so nothing happens until the events are polled.
        imguios_test::SendCloseRequest(window.GetNativeHandle());
        if (c.hasHook) {
            // Waits for the hook and not for ShouldClose, which stays false when the hook refuses.
            // The poll that ran the hook has returned by then, so its answer has already taken
            // effect.
            ASSERT_TRUE(PollUntil([&] { return asked == 1; }));
        } else {
            ASSERT_TRUE(PollUntil([&] { return window.ShouldClose(); }));
        }
        EXPECT_EQ(window.ShouldClose(), c.closes) << c.hasHook << c.allow;
    }
}

TEST(Window, KeyHookReceivesTypedKeys) {
    Window window(320, 240, "keys", 0);
    int key = 0;
    int pressed = 0;
    int released = 0;
    Window* seen = nullptr;
    window.SetOnKey([&](Window& w, int k, int, int action, int) {
        // The hook is handed the Window itself, not GLFW's handle; the last check compares its
        // address with the window made here.
        seen = &w;
        key = k;
        pressed += action == GLFW_PRESS ? 1 : 0;
        released += action == GLFW_RELEASE ? 1 : 0;
    });
    // The key is sent to this window by its ID, so the test does not rely on keyboard focus, which
    // no window manager is there to assign.
    ASSERT_TRUE(imguios_test::RunCommand("xdotool key --window " +
                                         imguios_test::X11WindowId(window.GetNativeHandle()) + " q"));
    // The release comes last, so once it is counted the press must have been seen too.
    ASSERT_TRUE(PollUntil([&] { return released == 1; }));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(key, GLFW_KEY_Q);
    EXPECT_EQ(seen, &window);
}

TEST(Window, DropHookReceivesTheDroppedPaths) {
    Window window(320, 240, "drop", 0);
    std::vector<std::vector<std::string>> drops;
    window.SetOnDrop([&](std::vector<std::string> paths) { drops.push_back(std::move(paths)); });
    ASSERT_TRUE(imguios_test::DropUriList(window.GetNativeHandle(),
                                          "file:///tmp/first.obj\r\nfile:///tmp/with%20space.stl\r\n"));
    ASSERT_TRUE(PollUntil([&] { return !drops.empty(); }));
    // Two files dropped together are one drop: the hook is called once with both paths, in the
    // order of the list.
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], (std::vector<std::string>{"/tmp/first.obj", "/tmp/with space.stl"}));
}

TEST(Window, X11ErrorsArePrintedAndSurvived) {
    Window window(320, 240, "x11 error", WindowFlags::Hidden);
    testing::internal::CaptureStderr();
    // Xlib's default handler prints the error and ends the process, so merely reaching the next
    // line shows that another handler is in place.
    imguios_test::ProvokeX11Error();
    // Compared whole, so a second message or any added detail would fail as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ImGuiOS] X11 error (non-fatal, suppressed)\n");
}

TEST(Window, GlfwErrorsArePrinted) {
    testing::internal::CaptureStderr();
    // The handler is called directly, so neither a window nor a started GLFW is needed. The line
    // it prints has the same form as the one expected when there is no display.
    ImGuios::OnGlfwError(65543, "WGL: not here");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GLFW Error 65543: WGL: not here\n");
}

TEST(Window, GlfwLivesUntilTheLastWindowIsGone) {
    auto first = std::make_unique<Window>(320, 240, "first", WindowFlags::Hidden);
    auto second = std::make_unique<Window>(320, 240, "second", WindowFlags::Hidden);
    // One window of two is gone; GLFW must go on, which the monitor query and the resize of the
    // second window both need.
    first.reset();
    EXPECT_NE(glfwGetPrimaryMonitor(), nullptr);
    second->SetSize(ImVec2(200, 100));
    EXPECT_EQ(second->GetSize().x, 200.0f);
    second.reset();
    testing::internal::CaptureStderr();
    // A null monitor could also mean that none is connected, so the message decides that GLFW has
    // ended. It reaches stderr through the error callback, which therefore has to remain set after
    // the end of GLFW.
    EXPECT_EQ(glfwGetPrimaryMonitor(), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("The GLFW library is not initialized"), std::string::npos);
}

}  // namespace
