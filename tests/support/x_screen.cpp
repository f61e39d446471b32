/*
 * Runs a private Xvfb and talks to it through Xlib. The constructor forks the server, learns its
 * display number over a pipe and opens a connection, and every query returns an empty result when
 * that connection is missing. findWindow walks the window tree by title, capture copies a viewable
 * window's pixels into a Screenshot, and pressCloseButton sends the delete request a window
 * manager would. The destructor closes the connection before stopping and reaping the server.
 */
#include "support/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Xlib keeps a few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11\nleak:libxcb\n"; }

namespace {

Display* display(void* connection) { return static_cast<Display*>(connection); }

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Depth-first search below parent that returns the first window whose name equals title, or 0; the
// loop stops as soon as one is found.
Window findIn(Display* connection, Window parent, const std::string& title) {
    Window root, parentOut;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(connection, parent, &root, &parentOut, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(connection, children[i], &name) && name != nullptr) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (found == 0) found = findIn(connection, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

bool virtualScreenToolsInstalled() { return ::access("/usr/bin/Xvfb", X_OK) == 0 && ::access("/usr/bin/xdotool", X_OK) == 0; }

VirtualScreen::VirtualScreen(int width, int height) {
    int numberPipe[2];
    // Without a pipe, server_ stays -1 and connection_ null, so running() is false and the
    // destructor does nothing.
    if (::pipe(numberPipe) != 0) return;
    const std::string fd = std::to_string(numberPipe[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = ::fork();
    if (server_ == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The child keeps only the pipe's write end, whose number Xvfb gets through -displayfd and
        // to which it writes the display number and a newline.
        for (int other = 3; other < 256; ++other) {
            if (other != numberPipe[1]) ::close(other);
        }
        const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        ::execve(argv[0], const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    ::close(numberPipe[1]);
    // The parent's write end is already closed, so a server that exits without writing, or a
    // failed fork, ends the read at once; each byte waits at most 20 seconds.
    std::string number;
    pollfd ready{numberPipe[0], POLLIN, 0};
    char c;
    while (::poll(&ready, 1, 20000) > 0 && ::read(numberPipe[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(numberPipe[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    // The default Xlib error handler ends the process, and windows may vanish during a tree walk,
    // so errors are ignored.
    XSetErrorHandler(ignoreErrors);
    connection_ = XOpenDisplay(name_.c_str());
}

VirtualScreen::~VirtualScreen() {
    if (connection_ != nullptr) XCloseDisplay(display(connection_));
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        ::waitpid(server_, nullptr, 0);
    }
}

unsigned long VirtualScreen::findWindow(const std::string& title) const {
    if (connection_ == nullptr) return 0;
    return findIn(display(connection_), DefaultRootWindow(display(connection_)), title);
}

Screenshot VirtualScreen::capture(unsigned long window) const {
    Screenshot shot;
    if (connection_ == nullptr || window == 0) return shot;
    Display* connection = display(connection_);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection, window, &attributes) || attributes.map_state != IsViewable) return shot;
    XImage* image = XGetImage(connection, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            // The mask keeps the low 24 bits, which on the 24-bit screen started above are
            // 0xRRGGBB; pixel (3, 2) of a 640-wide shot lands at index 1283.
            shot.pixels[static_cast<std::size_t>(y) * shot.width + x] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return shot;
}

void VirtualScreen::pressCloseButton(unsigned long window) const {
    if (connection_ == nullptr) return;
    Display* connection = display(connection_);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With no event mask the event goes to the client that created the window; XFlush sends it at
    // once, since nothing here waits for events.
    XSendEvent(connection, window, False, NoEventMask, &close);
    XFlush(connection);
}
