// The PC text screen on a terminal: an 80x25 grid with a cursor and a
// current attribute. Two ways write to it, as on the PC:
//  - standard output (DOS): "\n" ends the line (carriage return + line feed);
//  - console text (BIOS teletype): "\n" only moves down, "\r" only back to
//    column 1, and the text takes the current attribute.
// Everything written is held until the program waits for a key or ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Attribute bits the program uses: low nibble foreground, 08h the intensity.
constexpr std::uint8_t kAttributeIntensity = 0x08;
constexpr std::uint8_t kAttributeBlink = 0x80;

// Renders the PC screen operations as terminal control sequences and keeps
// the cursor model that decides where an 80-column line wraps.
class TerminalScreen {
public:
    using Sink = std::function<void(std::string_view)>;
    explicit TerminalScreen(Sink sink);

    void writeStandard(std::string_view text);
    void writeConsole(std::string_view text);
    void setAttribute(std::uint8_t attribute) { attribute_ = attribute; }
    std::uint8_t attribute() const { return attribute_; }
    void moveCursor(int column, int row);  // 0-based
    void clear();
    void setCursorVisible(bool visible);
    bool cursorVisible() const { return cursorVisible_; }
    int column() const { return column_; }
    int row() const { return row_; }
    // Leaves the terminal as it was found: default colours, cursor shown.
    void resetTerminal();
    // Text for a file or a pipe: no control sequences, "\n" line ends.
    void setPlain(bool plain) { plain_ = plain; }

private:
    bool sharedControl(std::uint8_t byte);
    void putGlyph(std::uint8_t character, std::uint8_t attribute);
    void lineFeed();
    void applyAttribute(std::uint8_t attribute);
    void control(std::string_view sequence);
    void lineEnd();

    Sink sink_;
    std::uint8_t attribute_ = 0x07;
    int renderedIntensity_ = -1;  // what the terminal shows now; -1 unknown
    int column_ = 0;
    int row_ = 0;
    bool cursorVisible_ = true;
    bool plain_ = false;
};

// The program's screen (standard output of the process).
void standardOutput(std::string_view text);
int standardPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleWrite(std::string_view text);
int consolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consolePutChar(std::uint8_t character);
void consoleSetAttribute(std::uint8_t attribute);
std::uint8_t consoleAttribute();
// The attribute found at the cursor when the program started.
std::uint8_t consoleStartAttribute();
void consoleMoveCursor(int column, int row);  // counted from 1, as the BIOS call
void consoleClearScreen();
// BIOS cursor shape: a start line above the end line (or bit 5 of the start
// line set) hides the cursor.
void consoleSetCursorShape(std::uint8_t startLine, std::uint8_t endLine);
void consoleFlush();
// Sends the screen's bytes somewhere other than standard output (tests).
void redirectScreen(TerminalScreen::Sink sink);
// Called once at exit and from fatal signals: flush and restore the terminal.
void consoleShutdown();
// When standard output is a file or a pipe, what is written from now on is
// plain text (for output meant to be read as text, such as the help).
void consolePlainWhenRedirected();
// On a terminal smaller than the screen: one line on standard error naming
// the size needed, then a wait until it is resized or Enter is pressed (no
// wait when the keys do not come from a terminal).
void noteTerminalSize();
