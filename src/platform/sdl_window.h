// The graphics picture in a window on the desktop (SDL2). The window has a
// thread of its own, so that it is redrawn, and its keys and close button
// are taken, while the program works; the keys go to windowKeys().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/graphics_display.h"
#include "platform/key_decoder.h"

// A window scaled by `scale` (0: the largest whole factor that fits the
// desktop, at least 1).
std::unique_ptr<GraphicsDisplay> makeWindowDisplay(int scale);

// The whole factor by which a picture of `width` x `height` fits in the
// usable area of a desktop; at least 1.
int fittingScale(int width, int height, int usableWidth, int usableHeight);

// What a key pressed in the window is to the BIOS. `modifiers` are the
// window system's Ctrl, Shift and Num Lock states.
struct WindowKeyModifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool numLock = false;
};
// A key that produces no text (Enter, arrows, Ctrl-letters...), named by
// its SDL key code; nothing for keys that only type text or do nothing.
std::optional<Key> biosKeyForWindowKey(std::int32_t sdlKeyCode, WindowKeyModifiers modifiers);
// The code page 437 character of one typed Unicode code point; nothing when
// the PC has no such character.
std::optional<std::uint8_t> cp437ForCodePoint(std::uint32_t codePoint);
