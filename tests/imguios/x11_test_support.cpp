#include "x11_test_support.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <cstdio>
#include <cstdlib>

namespace imguios_test {

std::string X11WindowId(GLFWwindow* window) { return std::to_string(glfwGetX11Window(window)); }

void SendCloseRequest(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, glfwGetX11Window(window), False, NoEventMask, &event);
    XFlush(display);
}

void ProvokeX11Error() {
    Display* display = glfwGetX11Display();
    XMapWindow(display, static_cast<Window>(0x7ffffff0));
    XSync(display, False);
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

Image CaptureWindow(GLFWwindow* window, const std::string& path) {
    Image image;
    if (!RunCommand("import -window " + X11WindowId(window) + " '" + path + "'")) return image;
    FILE* pipe = popen(("convert '" + path + "' -depth 8 ppm:-").c_str(), "r");
    if (pipe == nullptr) return image;
    int maxValue = 0;
    if (std::fscanf(pipe, "P6 %d %d %d", &image.width, &image.height, &maxValue) == 3 && maxValue == 255 &&
        std::fgetc(pipe) != EOF) {
        image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
        if (std::fread(image.rgb.data(), 1, image.rgb.size(), pipe) != image.rgb.size()) image = Image();
    } else {
        image = Image();
    }
    pclose(pipe);
    return image;
}

}  // namespace imguios_test
