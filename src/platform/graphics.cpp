/*
 * Keeps one process-wide graphics state: the picture, its text screen, pen and fill settings, the
 * open display and the last error. Drawing calls change the picture and then call graphicsChanged,
 * which marks it changed but shows it only once 40 ms have passed since the last showing.
 * graphicsPresent, called at mode switches, key waits and on leaving, shows whatever is still
 * pending. A mode entry closes any old display, resets the picture for the mode and opens a new
 * display from the configured factory. Errors stay recorded until graphicsLastError reads and
 * clears them.
 */
#include "platform/graphics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/console.h"
#include "platform/png_writer.h"
#include "platform/sdl_window.h"

namespace {

// How often a picture that keeps changing is shown (a redraw at every key
// shows the rest).
constexpr auto kRedrawInterval = std::chrono::milliseconds(40);

struct GraphicsState {
    VgaSettings settings;
    VgaFramebuffer picture{kVgaWidth, 350};
    // Declared after picture, so the picture is already built when the text screen is constructed
    // on it.
    GraphicsTextScreen text{picture};
    std::unique_ptr<GraphicsDisplay> display;
    bool modeOn = false;
    // A later successful call does not clear it; only graphicsLastError and configureVga do.
    int lastError = GraphicsOk;
    // Pixels keep value 0; this colour only replaces palette entry 0 when a picture is taken.
    std::uint8_t background = ColourBlack;
    LinePen pen;
    std::uint8_t fillColour = ColourWhite;
    FillStyle fillStyle = FillSolid;
    bool changed = false;
    std::chrono::steady_clock::time_point lastShown{};
    // Numbers the PNG files written; only configureVga sets it back to 0.
    int screenshots = 0;
};

// Lives as long as the process: the exit handler closes its display.
GraphicsState& state() {
    // Allocated and never deleted, so no static destructor runs on it before the exit handler
    // does.
    static GraphicsState& instance = *new GraphicsState;
    return instance;
}

// Every mode but 640x480 gets 350 lines; callers pass only the two modes they have checked.
int heightOf(GraphicsMode mode) { return mode == GraphicsMode640x480 ? 480 : 350; }

// The font a mode set loads: 8x14 for 350 lines, 8x16 for 480, unless the
// emulated BIOS knows only its 8x16 font.
VgaFont modeFont(GraphicsMode mode) {
    if (state().settings.textFont == GraphicsTextFont::Only8x16) return VgaFont::Rows16;
    return mode == GraphicsMode640x480 ? VgaFont::Rows16 : VgaFont::Rows14;
}

// Leaves the background colour and the display alone; the pen and fill go back to their defaults.
void setMode(GraphicsMode mode) {
    GraphicsState& s = state();
    s.picture.resize(kVgaWidth, heightOf(mode));
    s.text.reset(modeFont(mode));
    s.pen = LinePen{};
    s.fillColour = ColourWhite;
    s.fillStyle = FillSolid;
    s.changed = true;
}

// The count goes up before the name is formatted, so the first file is screen-0001.png. With no
// directory set, nothing is written and the count stays.
void writeScreenshot() {
    GraphicsState& s = state();
    if (s.settings.screenshotDirectory.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "/screen-%04d.png", ++s.screenshots);
    const Picture picture = currentPicture();
    writeIndexedPng(s.settings.screenshotDirectory + name, picture.width, picture.height, picture.pixels,
                    picture.palette);
}

void closeDisplay() {
    GraphicsState& s = state();
    if (s.display) s.display->close();
    s.display.reset();
}

void closeDisplayAtExit() { closeDisplay(); }

}  // namespace

// The driver is linked in, so there is nothing to load and this always succeeds.
bool graphicsRegisterDriver() { return true; }

void graphicsEnterMode(GraphicsMode mode) {
    GraphicsState& s = state();
    // An invalid mode leaves the current mode and display as they were.
    if (mode != GraphicsMode640x350 && mode != GraphicsMode640x480) {
        s.lastError = GraphicsInvalidMode;
        return;
    }
    // The old display is closed and modeOn cleared first, so a failed entry leaves no mode on.
    closeDisplay();
    s.modeOn = false;
    setMode(mode);
    s.background = ColourBlack;
    s.display = s.settings.display ? s.settings.display() : nullptr;
    std::string reason;
    if (!s.display || !s.display->open(currentPicture(), reason)) {
        s.display.reset();
        s.lastError = GraphicsNotDetected;
        return;
    }
    // A function-local static initializes once, so the exit handler is registered only on the
    // first successful entry.
    static const bool registered = [] { return std::atexit(closeDisplayAtExit) == 0; }();
    (void)registered;
    s.modeOn = true;
    // open has already shown the current picture, so nothing is pending; the 40 ms interval starts
    // now.
    s.changed = false;
    s.lastShown = std::chrono::steady_clock::now();
}

void graphicsSwitchMode(GraphicsMode mode) {
    GraphicsState& s = state();
    // The mode-on check comes first: an invalid mode with no mode on reports
    // GraphicsNotInitialized.
    if (!s.modeOn) {
        s.lastError = GraphicsNotInitialized;
        return;
    }
    if (mode != GraphicsMode640x350 && mode != GraphicsMode640x480) {
        s.lastError = GraphicsInvalidMode;
        return;
    }
    // setMode marks the picture changed, so the present below shows the new size at once.
    setMode(mode);
    graphicsPresent();
}

int graphicsLastError() {
    const int error = state().lastError;
    state().lastError = GraphicsOk;
    return error;
}

void graphicsSetBackground(std::uint8_t colour) {
    // Only the low four bits count; for example 0x1E becomes 0x0E.
    state().background = colour & 0x0F;
    graphicsChanged();
}

void graphicsClear() {
    state().picture.clear(0);
    graphicsChanged();
}

std::uint8_t graphicsGetPixel(int x, int y) { return state().picture.pixel(x, y); }

void graphicsLeave() {
    GraphicsState& s = state();
    if (!s.modeOn) return;
    // The last drawing is shown and written as one more PNG before the display closes.
    graphicsPresent();
    writeScreenshot();
    closeDisplay();
    s.modeOn = false;
    // The text mode is back, with its screen cleared.
    consoleClearScreen();
}

void graphicsSelectRomFont8x14() {
    GraphicsState& s = state();
    // Under Only8x16 the call changes nothing.
    if (s.settings.textFont == GraphicsTextFont::Rom8x14) s.text.setFont(VgaFont::Rows14);
}

void graphicsSetLineStyle(LineStyle style, std::uint16_t pattern, LineThickness thickness) {
    state().pen.pattern = linePattern(style, pattern);
    // Any thickness but thick becomes normal.
    state().pen.thickness = thickness == ThicknessThick ? ThicknessThick : ThicknessNormal;
}

void graphicsSetColor(std::uint8_t colour) { state().pen.colour = colour & 0x0F; }

void graphicsLine(int x1, int y1, int x2, int y2) {
    state().picture.line(x1, y1, x2, y2, state().pen);
    graphicsChanged();
}

void graphicsPutPixel(int x, int y, std::uint8_t colour) {
    state().picture.putPixel(x, y, colour);
    graphicsChanged();
}

void graphicsRectangle(int left, int top, int right, int bottom) {
    state().picture.rectangle(left, top, right, bottom, state().pen);
    graphicsChanged();
}

void graphicsSetFillStyle(FillStyle style, std::uint8_t colour) {
    // Any style but FillEmpty is treated as solid.
    state().fillStyle = style == FillEmpty ? FillEmpty : FillSolid;
    state().fillColour = colour & 0x0F;
}

void graphicsBar(int left, int top, int right, int bottom) {
    const GraphicsState& s = state();
    state().picture.bar(left, top, right, bottom, s.fillStyle == FillEmpty ? std::uint8_t{ColourBlack} : s.fillColour);
    graphicsChanged();
}

std::size_t graphicsImageSize(int left, int top, int right, int bottom) {
    return VgaFramebuffer::imageSize(left, top, right, bottom);
}

void graphicsGetImage(int left, int top, int right, int bottom, void* buffer) {
    state().picture.getImage(left, top, right, bottom, static_cast<std::uint8_t*>(buffer));
}

void graphicsPutImage(int x, int y, const void* buffer, PutMode mode) {
    state().picture.putImage(x, y, static_cast<const std::uint8_t*>(buffer), mode);
    graphicsChanged();
}

// Closes any open display and turns the mode off, so the new settings apply at the next mode
// entry.
void configureVga(VgaSettings settings) {
    GraphicsState& s = state();
    closeDisplay();
    s.modeOn = false;
    s.lastError = GraphicsOk;
    s.screenshots = 0;
    s.settings = std::move(settings);
    setMode(GraphicsMode640x350);
}

bool desktopReachable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset.
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The desktop check runs once, here. The returned factory builds a new display at each mode entry,
// and scale is captured by value.
DisplayFactory hostDisplay(bool headless, int scale) {
    if (headless) return [] { return std::make_unique<MemoryDisplay>(); };
    if (!desktopReachable()) {
        return [] { return std::make_unique<UnavailableDisplay>("no desktop display (DISPLAY is not set)"); };
    }
    return [scale] { return makeWindowDisplay(scale); };
}

bool graphicsModeOn() { return state().modeOn; }

VgaFramebuffer& graphicsPicture() { return state().picture; }

GraphicsTextScreen& graphicsText() { return state().text; }

Picture currentPicture() {
    const GraphicsState& s = state();
    Picture picture;
    picture.width = s.picture.width();
    picture.height = s.picture.height();
    picture.pixels.assign(s.picture.pixels().begin(), s.picture.pixels().end());
    picture.palette = kVgaPalette;
    // For example, with background 1, pixels of value 0 are shown in kVgaPalette[1].
    picture.palette[0] = kVgaPalette[s.background];
    return picture;
}

void graphicsChanged() {
    GraphicsState& s = state();
    // It is marked even with no mode on. Draws that come less than 40 ms after the last showing
    // wait, either for a later draw past the interval or for graphicsPresent.
    s.changed = true;
    if (!s.modeOn) return;
    if (std::chrono::steady_clock::now() - s.lastShown >= kRedrawInterval) graphicsPresent();
}

void graphicsPresent() {
    GraphicsState& s = state();
    // Does nothing when nothing changed, so repeated key waits do not redraw.
    if (!s.modeOn || !s.changed || !s.display) return;
    s.display->show(currentPicture());
    s.changed = false;
    s.lastShown = std::chrono::steady_clock::now();
}

void graphicsKeyWait() {
    if (!graphicsModeOn()) return;
    graphicsPresent();
    writeScreenshot();
}

int graphicsScreenshotCount() { return state().screenshots; }
