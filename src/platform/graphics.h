// The 16-colour VGA graphics layer: the operations of a PC graphics library
// with its VGA driver linked in, over an in-memory picture (VgaFramebuffer)
// that a display shows: a window on the desktop, or memory alone. While a
// graphics mode is on, the console's text (console.h) is drawn into the
// picture by the BIOS text services (graphics_text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/graphics_display.h"
#include "platform/graphics_text.h"
#include "platform/vga_framebuffer.h"

enum GraphicsMode : std::uint8_t {
    GraphicsMode640x350 = 0x10,
    GraphicsMode640x480 = 0x12,
};

// What the last operation reported (as a PC graphics library numbers it).
enum GraphicsError : int {
    GraphicsOk = 0,
    GraphicsNotInitialized = -1,
    GraphicsNotDetected = -2,
    GraphicsInvalidMode = -10,
};

// Starting and leaving the display.
// Makes the linked-in driver available (nothing is loaded from disk).
bool graphicsRegisterDriver();
// Enters a mode: the picture cleared, the text cursor home, the display
// opened. Without a display the mode is not entered and the error is
// GraphicsNotDetected.
void graphicsEnterMode(GraphicsMode mode);
// Another mode of the same driver: the picture cleared at its new size.
void graphicsSwitchMode(GraphicsMode mode);
// The error of the last operation that failed, GraphicsOk when none did;
// reading it clears it.
int graphicsLastError();
// The colour pixels of value 0 are shown in.
void graphicsSetBackground(std::uint8_t colour);
// Every pixel 0.
void graphicsClear();
std::uint8_t graphicsGetPixel(int x, int y);
// Back to the text display (the terminal, cleared as a mode set clears the
// PC's screen); the display is closed.
void graphicsLeave();
// INT 10h AX=1122h BL=02h: text in graphics modes uses the ROM's 8x14 font
// on 25 rows.
void graphicsSelectRomFont8x14();

// Drawing: what the disk map uses.
void graphicsSetLineStyle(LineStyle style, std::uint16_t pattern, LineThickness thickness);
void graphicsSetColor(std::uint8_t colour);
void graphicsLine(int x1, int y1, int x2, int y2);
void graphicsPutPixel(int x, int y, std::uint8_t colour);
void graphicsRectangle(int left, int top, int right, int bottom);
void graphicsSetFillStyle(FillStyle style, std::uint8_t colour);
void graphicsBar(int left, int top, int right, int bottom);
std::size_t graphicsImageSize(int left, int top, int right, int bottom);
void graphicsGetImage(int left, int top, int right, int bottom, void* buffer);
void graphicsPutImage(int x, int y, const void* buffer, PutMode mode);

// --- the emulated VGA and its display (the machine, the console, tests) ---

// How the emulated VGA BIOS draws text in graphics modes.
enum class GraphicsTextFont : std::uint8_t {
    Rom8x14,  // 8x14 in the 350-line mode, as the font call asks (a VGA)
    Only8x16, // 8x16 always; the font call changes nothing (some BIOSes)
};

struct VgaSettings {
    DisplayFactory display;                  // what a mode entry opens
    GraphicsTextFont textFont = GraphicsTextFont::Rom8x14;
    std::string screenshotDirectory;         // empty: no pictures kept
};
// Takes effect at the next mode entry; also clears the state of a mode.
void configureVga(VgaSettings settings);
// True when $DISPLAY or $WAYLAND_DISPLAY names a desktop.
bool desktopReachable();
// The display a run uses: a window when a desktop is reachable ($DISPLAY or
// $WAYLAND_DISPLAY), scaled by `scale` (0: the largest that fits), else
// none; memory only when `headless`.
DisplayFactory hostDisplay(bool headless, int scale);

// True while a graphics mode is on: the console then draws into the picture.
bool graphicsModeOn();
VgaFramebuffer& graphicsPicture();
GraphicsTextScreen& graphicsText();
// The picture as the display shows it (palette with the background colour).
Picture currentPicture();
// Something was drawn: shown at once, or soon when drawing goes on.
void graphicsChanged();
// Shows the picture when it changed since it was last shown.
void graphicsPresent();
// Called whenever the program waits for a key: the display is brought up to
// date and, when pictures are kept, the next PNG is written.
void graphicsKeyWait();
// The number of the last picture written (0: none yet).
int graphicsScreenshotCount();
