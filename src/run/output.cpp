/*
 * Holds where text goes (outputMode, logFile) and how the screen is shown (graphicsActive,
 * textRowHeight), with the functions that act on that state. logPrintf formats once for each
 * destination: for the screen into a stack buffer, or a heap string when longer, and straight into
 * the log with vfprintf. initDisplay enters graphics and measures the text row height to choose
 * the mode; clearScreen and closeGraphics follow graphicsActive. The key helpers read away an
 * extended key's second code, so it never counts as the next key.
 */
#include "run/output.h"

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/graphics.h"
#include "platform/keyboard.h"

OutputMode outputMode = ScreenOnly;
std::FILE* logFile = nullptr;

std::uint16_t graphicsActive = 0;
// The 14-pixel default holds in text mode; probeTextRowHeight may set it to 16 once graphics is
// entered.
std::uint16_t textRowHeight = 14;

const char* const kBanner = "Tolvane " TOLVANE_VERSION " - FAT partition mover and resizer";

namespace {

// The attribute the console started with, minus its blink bit, which would otherwise carry into
// every attribute set here.
std::uint8_t normalAttribute() { return consoleStartAttribute() & static_cast<std::uint8_t>(~kAttributeBlink); }

}  // namespace

void logPrintf(const char* format, ...) {
    if (outputMode == ScreenOnly || outputMode == ScreenAndLog) {
        va_list arguments;
        va_start(arguments, format);
        char stackBuffer[512];
        va_list copy;
        // The measuring call formats from a copy, so that the original list is still unused if the
        // text turns out longer than the buffer.
        va_copy(copy, arguments);
        const int length = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
        va_end(copy);
        // vsnprintf returns the full length even when it truncates: 600 characters give length
        // 600, so a 601-byte string is formatted and its terminator dropped before output. A
        // negative result (a format error) or 0 writes nothing.
        if (length >= static_cast<int>(sizeof stackBuffer)) {
            std::string text(static_cast<std::size_t>(length) + 1, '\0');
            std::vsnprintf(text.data(), text.size(), format, arguments);
            text.pop_back();
            standardOutput(text);
        } else if (length > 0) {
            standardOutput(std::string_view(stackBuffer, static_cast<std::size_t>(length)));
        }
        va_end(arguments);
    }
    // Log output is skipped without a word when the log is not open.
    if ((outputMode == LogOnly || outputMode == ScreenAndLog) && logFile != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(logFile, format, arguments);
        va_end(arguments);
    }
}

void logLine(const char* text) {
    if (logFile != nullptr) std::fputs(text, logFile);
}

bool openLog(bool startAfresh) {
    logFile = dosOpenTextFile("kestravo.log", startAfresh ? TextFileMode::Create : TextFileMode::Append);
    return logFile != nullptr;
}

void closeLog() {
    if (logFile == nullptr) return;
    // The log is what a user reads when something went wrong; a full
    // program directory must not cost it unnoticed.
    const bool failed = std::ferror(logFile) != 0;
    if (std::fclose(logFile) != 0 || failed) {
        std::fputs("\ntolvane: the log kestravo.log could not be written completely; the program directory may "
                   "be full.\n",
                   stderr);
    }
    logFile = nullptr;
}

bool initDisplay(bool textOnly) {
    graphicsActive = 0;
    if (textOnly) return true;
    if (!graphicsRegisterDriver()) return false;
    graphicsEnterMode(GraphicsMode640x350);
    // Failing here returns false with graphicsActive still 0.
    if (graphicsLastError() != 0) return false;
    graphicsSelectRomFont8x14();
    // The probe needs the graphics mode and the 8x14 ROM font set first.
    textRowHeight = probeTextRowHeight();
    // Rows 16 pixels high call for the taller 640x480 mode.
    if (textRowHeight == 16) {
        graphicsSwitchMode(GraphicsMode640x480);
        if (graphicsLastError() != 0) {
            // Leave no half-set picture behind: the run goes on in text.
            graphicsLeave();
            return false;
        }
    }
    graphicsSetBackground(0);
    graphicsActive = 1;
    return true;
}

std::uint16_t probeTextRowHeight() {
    // A "#" is written in row 25. With 14-pixel rows, that row starts at y = 24 × 14 = 336, so any
    // lit pixel in x 0–7, y 336–348 means 14. With 16-pixel rows it starts at 384 and the area
    // stays dark, which gives 16.
    consoleMoveCursor(1, 25);
    standardOutput("#");
    std::uint32_t sum = 0;
    for (int y = 336; y <= 348; ++y) {
        for (int x = 0; x <= 7; ++x) sum += graphicsGetPixel(x, y);
    }
    // Clearing the screen removes the probe's "#" before anything else is shown.
    consoleClearScreen();
    return sum != 0 ? 14 : 16;
}

void clearScreen() {
    if (graphicsActive) {
        graphicsClear();
        consoleMoveCursor(1, 1);
    } else {
        consoleClearScreen();
    }
}

bool closeGraphics() {
    if (graphicsActive) {
        graphicsLeave();
        graphicsActive = 0;
    }
    // Always returns true, whether or not graphics was on.
    return true;
}

void setHighIntensity() { consoleSetAttribute(normalAttribute() | kAttributeIntensity); }

void setNormalAttribute() { consoleSetAttribute(normalAttribute()); }

void showBanner() {
    setHighIntensity();
    consolePrintf("%s\n\r\n\r", kBanner);
    setNormalAttribute();
}

void logBanner() {
    if (logFile != nullptr) std::fprintf(logFile, "%s\n\n", kBanner);
}

// A first code of 0 marks an extended key; the second read takes its scan code away, and 0 is what
// the caller gets.
int waitForKey() {
    const int key = readKey();
    if (key == 0) readKey();
    return key;
}

int waitForKeyEcho() {
    const int key = readKeyEcho();
    // The scan code is read without echo, whatever the first read echoed.
    if (key == 0) readKey();
    return key;
}

namespace {

bool isNo(int key) { return key == 'n' || key == 'N'; }

}  // namespace

bool isYes(int key) { return key == 'y' || key == 'Y'; }

int waitForYesOrNo() {
    // An extended key's scan code is taken with it, so that a function key
    // whose code happens to be a letter is no answer.
    for (;;) {
        const int key = waitForKey();
        if (isYes(key) || isNo(key)) return key;
    }
}

bool askYesNo() {
    for (;;) {
        const int key = waitForKeyEcho();
        if (isYes(key)) return true;
        if (isNo(key)) return false;
        standardOutput("\n\nPlease enter 'y' or 'n':");
    }
}
