/*
 * Checks how TerminalScreen turns the program's standard and console writes into terminal bytes
 * while it tracks its own cursor row and column from 0. Each test collects the emitted bytes in a
 * Recorder, then either reads the cursor back or renders the bytes with renderScreen and compares
 * rows or brightness. Standard output returns to the left edge on a line feed, console output
 * keeps the column, and 80 cells wrap a row. Plain mode emits only the text and line feeds.
 */
#include <gtest/gtest.h>

#include "platform/console.h"
#include "support/program_run.h"

namespace {

// bytes is declared before screen, so it is built first and already exists when the screen's sink
// lambda appends to it.
struct Recorder {
    std::string bytes;
    TerminalScreen screen{[this](std::string_view text) { bytes.append(text); }};
};

TEST(TerminalScreen, StandardOutputLineFeedReturnsToColumnOne) {
    Recorder r;
    r.screen.writeStandard("ab\ncd");
    // Column 2 after writing two cells on row 1 shows that the line feed also reset the column to
    // 0.
    EXPECT_EQ(r.screen.column(), 2);
    EXPECT_EQ(r.screen.row(), 1);
    EXPECT_EQ(renderScreen(r.bytes).row(1), "cd");
}

TEST(TerminalScreen, ConsoleLineFeedKeepsTheColumn) {
    Recorder r;
    // The bare line feed moves down but keeps column 2, so cd lands two spaces in; the carriage
    // return before the second line feed brings ef back to the edge.
    r.screen.writeConsole("ab\ncd\r\nef");
    const ScreenImage image = renderScreen(r.bytes);
    EXPECT_EQ(image.row(0), "ab");
    EXPECT_EQ(image.row(1), "  cd");
    EXPECT_EQ(image.row(2), "ef");
}

TEST(TerminalScreen, EightyCellsWrapToTheNextRow) {
    Recorder r;
    // 81 cells: the 80 x's fill row 0 exactly, so y wraps to row 1 and leaves the cursor at column
    // 1.
    r.screen.writeStandard(std::string(80, 'x').append(1, 'y'));
    EXPECT_EQ(r.screen.row(), 1);
    EXPECT_EQ(r.screen.column(), 1);
    const ScreenImage image = renderScreen(r.bytes);
    EXPECT_EQ(image.row(0), std::string(80, 'x'));
    EXPECT_EQ(image.row(1), "y");
}

TEST(TerminalScreen, CodePage437BecomesUtf8) {
    Recorder r;
    r.screen.writeConsole("\xC9\xCD\xBB\xB0\xDB");
    EXPECT_EQ(renderScreen(r.bytes).row(0), "╔═╗░█");
}

TEST(TerminalScreen, HighIntensityIsRenderedBright) {
    Recorder r;
    r.screen.writeConsole("a");
    // Setting 0x07 again before c is what leaves the third cell not bright.
    r.screen.setAttribute(0x0F);
    r.screen.writeConsole("b");
    r.screen.setAttribute(0x07);
    r.screen.writeStandard("c");
    const ScreenImage image = renderScreen(r.bytes);
    EXPECT_FALSE(image.bright[0][0]);
    EXPECT_TRUE(image.bright[0][1]);
    EXPECT_FALSE(image.bright[0][2]);
}

TEST(TerminalScreen, BackspaceStopsAtColumnOne) {
    Recorder r;
    // Both leading backspaces at column 0 leave it there; ab then moves to 2, and the last
    // backspace moves back to 1.
    r.screen.writeStandard("\b\bab\b");
    EXPECT_EQ(r.screen.column(), 1);
}

}  // namespace

namespace {

TEST(TerminalScreen, PlainTextCarriesNoControlSequences) {
    Recorder r;
    // In plain mode, clear, attributes, cursor hiding and moves add no bytes, and the console's
    // \n\r passes through unchanged; the one added byte is the line feed where the 81st c wraps.
    r.screen.setPlain(true);
    r.screen.clear();
    r.screen.setAttribute(0x0F);
    r.screen.writeConsole("Bright\n\rx");
    r.screen.setAttribute(0x07);
    r.screen.setCursorVisible(false);
    r.screen.moveCursor(10, 3);
    r.screen.writeStandard("ab\n" + std::string(81, 'c'));
    r.screen.resetTerminal();
    EXPECT_EQ(r.bytes, "Bright\n\rxab\n" + std::string(80, 'c') + "\nc");
}

}  // namespace
