// An X server of a test's own (Xvfb), and what a test does with a window on
// it: find it by title, take a screenshot, press its close button. Xlib
// stays inside the .cpp (its macros clash with everything).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class VirtualScreen {
public:
    // Starts Xvfb with one screen of that size; running() tells whether it did.
    VirtualScreen(int width, int height);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    bool running() const { return connection_ != nullptr; }
    // ":N", for $DISPLAY.
    const std::string& name() const { return name_; }

    // The top-level window with that title; 0 when there is none (yet).
    unsigned long findWindow(const std::string& title) const;
    // Empty when the window is not shown.
    Screenshot capture(unsigned long window) const;
    // What a window manager sends for the close button (WM_DELETE_WINDOW).
    void pressCloseButton(unsigned long window) const;

private:
    pid_t server_ = -1;
    std::string name_;
    void* connection_ = nullptr;
};

// True when Xvfb and xdotool are installed.
bool virtualScreenToolsInstalled();
