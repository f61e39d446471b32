/*
 * Renders PC text-screen output on a terminal: TerminalScreen keeps a cursor model (column, row,
 * attribute, rendered intensity) and turns writes into UTF-8 glyphs and control sequences handed
 * to its sink. The process's screen appends those bytes to a pending buffer, which consoleFlush,
 * or a buffer reaching 8192 bytes, passes to the replaceable standard-output sink after presenting
 * any graphics. The public console and standard-output calls go to the screen in text mode and to
 * graphicsText while a graphics mode is on.
 */
#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include <cerrno>
#include <vector>

#include "platform/cp437.h"
#include "platform/graphics.h"

namespace {

constexpr std::string_view kCsi = "\x1b[";

std::string formatText(const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    // A first pass with no buffer measures the text; the copy is needed because that pass uses up
    // an argument list the second pass still reads. A negative result or empty text gives an empty
    // string.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

TerminalScreen::TerminalScreen(Sink sink) : sink_(std::move(sink)) {}

void TerminalScreen::applyAttribute(std::uint8_t attribute) {
    // Only the intensity bit reaches the terminal, and a sequence is sent only when it differs
    // from what is shown: 0Fh gives bold bright white, 07h a reset, and -1 forces one either way.
    const int intensity = (attribute & kAttributeIntensity) ? 1 : 0;
    if (intensity == renderedIntensity_) return;
    control(intensity ? "\x1b[0;1;97m" : "\x1b[0m");
    renderedIntensity_ = intensity;
}

void TerminalScreen::lineFeed() {
    if (row_ < kScreenRows - 1) ++row_;
}

void TerminalScreen::putGlyph(std::uint8_t character, std::uint8_t attribute) {
    applyAttribute(attribute);
    sink_(cp437ToUtf8(character));
    if (++column_ == kScreenColumns) {
        // The PC moves to the next line after the last cell of a row; wider
        // terminals would not, so the wrap is made explicit.
        lineEnd();
        column_ = 0;
        lineFeed();
    }
}

// Carriage return, backspace and bell mean the same to both ways of
// writing. True when the byte was one of them.
bool TerminalScreen::sharedControl(std::uint8_t byte) {
    switch (byte) {
        case '\r':
            sink_("\r");
            column_ = 0;
            return true;
        case '\b':
            // Backspace at column 0 does nothing, as the cursor cannot go left of the row.
            if (column_ > 0) {
                sink_("\b");
                --column_;
            }
            return true;
        case '\a':
            return true;
        default:
            return false;
    }
}

void TerminalScreen::writeStandard(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (sharedControl(byte)) continue;
        if (byte == '\n') {
            lineEnd();
            column_ = 0;
            lineFeed();
        } else if (byte == '\t') {
            // A tab pads to the next multiple of 8 and always writes at least one space: from
            // column 5 three spaces, from column 8 eight.
            do putGlyph(' ', 0x07);
            while (column_ % 8 != 0);
        } else {
            putGlyph(byte, 0x07);
        }
    }
}

void TerminalScreen::writeConsole(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (sharedControl(byte)) continue;
        if (byte == '\n') {
            // Down one row, same column: a line feed, then back to it.
            sink_("\n");
            lineFeed();
            // The column is restored as an absolute 1-based column, so column_ 10 sends ESC[11G;
            // in plain mode the sequence is dropped and the column is not restored.
            if (column_ > 0) control(std::string(kCsi) + std::to_string(column_ + 1) + "G");
        } else {
            putGlyph(byte, attribute_);
        }
    }
}

void TerminalScreen::moveCursor(int column, int row) {
    // Out-of-range positions are clamped, so (-3, 30) becomes (0, 24) and sends ESC[25;1H.
    column_ = column < 0 ? 0 : (column >= kScreenColumns ? kScreenColumns - 1 : column);
    row_ = row < 0 ? 0 : (row >= kScreenRows ? kScreenRows - 1 : row);
    control(std::string(kCsi) + std::to_string(row_ + 1) + ";" + std::to_string(column_ + 1) + "H");
}

void TerminalScreen::clear() {
    applyAttribute(attribute_);
    control("\x1b[2J\x1b[H");
    column_ = 0;
    row_ = 0;
}

void TerminalScreen::setCursorVisible(bool visible) {
    cursorVisible_ = visible;
    control(visible ? "\x1b[?25h" : "\x1b[?25l");
}

void TerminalScreen::control(std::string_view sequence) {
    if (!plain_) sink_(sequence);
}

void TerminalScreen::lineEnd() { sink_(plain_ ? "\n" : "\r\n"); }

void TerminalScreen::resetTerminal() {
    control("\x1b[0m");
    renderedIntensity_ = -1;
    if (!cursorVisible_) setCursorVisible(true);
}

// --- the process's screen -------------------------------------------------

namespace {

// The screen outlives everything else in the process: it is still written
// by the exit handlers that restore the terminal.
std::string& pendingOutput() {
    static std::string& buffer = *new std::string;
    return buffer;
}

TerminalScreen::Sink& screenSink();

void writeAll(int fd, std::string_view bytes) {
    // Partial writes continue with the rest and interrupted writes are retried.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nobody is reading the screen any more
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

TerminalScreen& screen() {
    // Bytes gather in pendingOutput; reaching 8192 sends them on early, so the buffer does not
    // grow without bound while nothing flushes.
    static TerminalScreen& instance = *new TerminalScreen([](std::string_view bytes) {
        std::string& buffer = pendingOutput();
        buffer.append(bytes);
        if (buffer.size() >= 8192) consoleFlush();
    });
    return instance;
}

}  // namespace

namespace {

TerminalScreen::Sink& screenSink() {
    // The sink is allocated once and never destroyed, so a replacement set by redirectScreen stays
    // usable by the exit handlers.
    static TerminalScreen::Sink& sink =
        *new TerminalScreen::Sink([](std::string_view bytes) { writeAll(STDOUT_FILENO, bytes); });
    return sink;
}

}  // namespace

void consoleFlush() {
    // Graphics are presented before the pending text goes out, and the buffer is cleared only
    // after the sink has taken it.
    graphicsPresent();
    std::string& buffer = pendingOutput();
    if (buffer.empty()) return;
    screenSink()(buffer);
    buffer.clear();
}

void redirectScreen(TerminalScreen::Sink sink) {
    // Flushing first sends what is already pending to the old sink, not the new one.
    consoleFlush();
    screenSink() = std::move(sink);
}

// While a graphics mode is on, the BIOS draws the text into the picture.
void standardOutput(std::string_view text) {
    if (!graphicsModeOn()) {
        screen().writeStandard(text);
        return;
    }
    // Standard output takes the low nibble of the start attribute, 07h, as its colour.
    graphicsText().writeStandard(text, consoleStartAttribute() & 0x0F);
    graphicsChanged();
}

int standardPrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = formatText(format, arguments);
    va_end(arguments);
    standardOutput(text);
    return static_cast<int>(text.size());
}

void consoleWrite(std::string_view text) {
    if (!graphicsModeOn()) {
        screen().writeConsole(text);
        return;
    }
    graphicsText().writeConsole(text, screen().attribute());
    graphicsChanged();
}

int consolePrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = formatText(format, arguments);
    va_end(arguments);
    consoleWrite(text);
    return static_cast<int>(text.size());
}

void consolePutChar(std::uint8_t character) {
    const char c = static_cast<char>(character);
    consoleWrite(std::string_view(&c, 1));
}

void consoleSetAttribute(std::uint8_t attribute) { screen().setAttribute(attribute); }

std::uint8_t consoleAttribute() { return screen().attribute(); }

// A terminal has no attribute to read back; light grey on black is what
// the PC shows after boot.
std::uint8_t consoleStartAttribute() { return 0x07; }

void consoleMoveCursor(int column, int row) {
    // Columns and rows come in 1-based and go to the screens 0-based: (1, 1) is the top left.
    if (graphicsModeOn()) graphicsText().moveCursor(column - 1, row - 1);
    else screen().moveCursor(column - 1, row - 1);
}

void consoleClearScreen() {
    if (!graphicsModeOn()) {
        screen().clear();
        return;
    }
    graphicsText().clear(screen().attribute());
    graphicsChanged();
}

void consoleSetCursorShape(std::uint8_t startLine, std::uint8_t endLine) {
    // Start 06h with end 07h shows the cursor; start 20h, or start 08h with end 07h, hides it.
    const bool hidden = (startLine & 0x20) != 0 || startLine > endLine;
    screen().setCursorVisible(!hidden);
}

void consoleShutdown() {
    screen().resetTerminal();
    consoleFlush();
}

void consolePlainWhenRedirected() {
    if (!::isatty(STDOUT_FILENO)) screen().setPlain(true);
}

namespace {

bool terminalTooSmall(winsize& size) {
    // A failed query or a zero width counts as large enough, so the wait never starts without a
    // real size.
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 &&
           (size.ws_col < kScreenColumns || size.ws_row < kScreenRows);
}

// Enter (a whole line in the terminal's normal mode) means "go on as it is".
bool enterPressed(int timeoutMilliseconds) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, timeoutMilliseconds) <= 0) return false;
    char line[256];
    // Drains up to 256 bytes of the typed line; end of input counts as no Enter.
    return ::read(STDIN_FILENO, line, sizeof line) != 0;
}

}  // namespace

void noteTerminalSize() {
    winsize size{};
    if (!::isatty(STDOUT_FILENO) || !terminalTooSmall(size)) return;
    const bool canWait = ::isatty(STDIN_FILENO) != 0;
    std::fprintf(stderr, "tolvane: the screens need a terminal of %dx%d, this one is %dx%d%s\n", kScreenColumns,
                 kScreenRows, size.ws_col, size.ws_row,
                 canWait ? ": enlarge it to go on, or press Enter to go on as it is" : "");
    if (!canWait) return;
    // The size is checked again every 200 milliseconds until the terminal is big enough or Enter
    // is pressed.
    while (terminalTooSmall(size) && !enterPressed(200)) {
    }
}
