/*
 * Acts as the window manager, the file manager and the screenshot tool towards a GLFW window by
 * talking to the X server. Close requests and the provoked error use GLFW's own display
 * connection. A drop opens a second connection, so both ends of the transfer are separate X
 * clients within one process and one thread. That is why the drop has to alternate between polling
 * GLFW and reading its own connection. Captures let a shell command write an image file, which is
 * then decoded into RGB bytes.
 */
#include "x11_test_support.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <cstdlib>

#include <unistd.h>

#include <stb/stb_image.h>

namespace imguios_test {

std::string X11WindowId(GLFWwindow* window) { return std::to_string(glfwGetX11Window(window)); }

void SendCloseRequest(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 means the payload is passed as longs, so the atom and the time go into data.l even
    // where a long has 64 bits.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected.
    XSendEvent(display, glfwGetX11Window(window), False, NoEventMask, &event);
    XFlush(display);
}

namespace {

void SendClientMessage(Display* display, ::Window target, Atom type, const long (&data)[5]) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// Answers the window's request for the dropped data; true when it was a request for the list.
bool AnswerSelectionRequest(Display* display, const XSelectionRequestEvent& request, Atom uriListType,
                            const std::string& uriList) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // The answer starts as a refusal: None tells the requestor that nothing was converted.
    reply.xselection.property = None;
    const bool wanted = request.target == uriListType;
    if (wanted) {
        // The data must be on the property before the notification goes out, because the requestor
        // reads it on that event.
        XChangeProperty(display, request.requestor, request.property, uriListType, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uriList.data()), static_cast<int>(uriList.size()));
        reply.xselection.property = request.property;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
    return wanted;
}

}  // namespace

bool DropUriList(GLFWwindow* window, const std::string& uriList) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const ::Window target = glfwGetX11Window(window);
    const ::Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display, "XdndSelection", False);
    const Atom uriListType = XInternAtom(display, "text/uri-list", False);
    // Ownership is taken before the first message, since the target asks the selection's owner for
    // the data.
    XSetSelectionOwner(display, selection, source, CurrentTime);

    const long src = static_cast<long>(source);
    // The top byte carries version 5, and a clear lowest bit says that at most three types follow
    // in the message itself.
    SendClientMessage(display, target, XInternAtom(display, "XdndEnter", False),
                      {src, 5L << 24, static_cast<long>(uriListType), 0, 0});
    // The position packs x into the high and y into the low 16 bits: 10 and 10 give 655370.
    SendClientMessage(display, target, XInternAtom(display, "XdndPosition", False),
                      {src, 0, (10L << 16) | 10L, CurrentTime,
                       static_cast<long>(XInternAtom(display, "XdndActionCopy", False))});
    SendClientMessage(display, target, XInternAtom(display, "XdndDrop", False), {src, 0, CurrentTime, 0, 0});

    bool handedOver = false;
    // Waits about five seconds at most, 1000 rounds of 5 ms.
    for (int round = 0; round < 1000 && !handedOver; ++round) {
        glfwPollEvents();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                handedOver = AnswerSelectionRequest(display, event.xselectionrequest, uriListType, uriList);
            }
        }
        usleep(5000);
    }
    // The window reads the list when it sees the answer.
    for (int round = 0; round < 20; ++round) {
        glfwPollEvents();
        usleep(5000);
    }
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return handedOver;
}

void ProvokeX11Error() {
    Display* display = glfwGetX11Display();
    XMapWindow(display, static_cast<Window>(0x7ffffff0));
    // Waits until the server has handled the request, so the error handler has run before this
    // returns.
    XSync(display, False);
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

Image ReadImage(const std::string& path) {
    Image image;
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (pixels == nullptr) return Image();
    // The cast comes first so that the product is computed in size_t, not int.
    image.rgb.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height * 3);
    stbi_image_free(pixels);
    return image;
}

Image CaptureX11Window(const std::string& windowId, const std::string& path) {
    // zlib level 1 with the "sub" filter: ImageMagick's default (level 7, adaptive filters) spends
    // over a second on a rendered screen, and window tests take dozens of shots while polling.
    if (!RunCommand("import -window " + windowId + " -quality 11 '" + path + "'")) return Image();
    return ReadImage(path);
}

Image CaptureWindow(GLFWwindow* window, const std::string& path) { return CaptureX11Window(X11WindowId(window), path); }

}  // namespace imguios_test
