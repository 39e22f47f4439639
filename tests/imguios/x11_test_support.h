#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

// What a person or the window system does to a window under Xvfb, kept apart from the tests
// because the X11 headers define macros that clash with ordinary names.
namespace imguios_test {

// The X11 window id of a GLFW window, as xdotool and import take it.
std::string X11WindowId(GLFWwindow* window);

// Sends the window system's close request (WM_DELETE_WINDOW), as a window manager does when the
// user clicks the close button.
void SendCloseRequest(GLFWwindow* window);

// Drops a text/uri-list on the window the way a file manager does (XDND version 5): enter,
// position and drop from a source window of another connection, which then hands over the list
// when the window asks for it. Polls GLFW's events meanwhile; true once the list was handed over.
bool DropUriList(GLFWwindow* window, const std::string& uriList);

// Makes the X server answer with an error: a request for a window that does not exist.
void ProvokeX11Error();

// An RGB image read back from a PNG file through ImageMagick.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    bool Valid() const { return width > 0 && height > 0; }
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Reads a PNG as 8-bit RGB; an invalid image on failure.
Image ReadImage(const std::string& path);

// Captures the window from the X server (import -window) into path and reads it back; the
// window is a GLFW window of this process, or any window by its X11 id ("root" for the screen).
Image CaptureWindow(GLFWwindow* window, const std::string& path);
Image CaptureX11Window(const std::string& windowId, const std::string& path);

// Runs a shell command; true when it exits with 0.
bool RunCommand(const std::string& command);

}  // namespace imguios_test
