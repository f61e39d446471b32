// Text in the graphics modes: code page 437 drawn into the picture on the
// 80x25 grid by the BIOS text services, in the fonts compiled in.
#include "platform/graphics_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/vga_font.h"

namespace {

// The cell's pixels as the glyph's rows would set them in `colour`.
bool cellShows(const VgaFramebuffer& picture, int column, int row, int rowHeight, VgaFont font,
               std::uint8_t character, std::uint8_t colour) {
    // Bit 7 of each glyph row byte is the cell's leftmost pixel. Unset bits must be colour 0, so
    // the cell's background must be black.
    const std::uint8_t* glyph = vgaGlyph(font, character);
    for (int line = 0; line < rowHeight; ++line) {
        for (int x = 0; x < 8; ++x) {
            const bool set = (glyph[line] & (0x80 >> x)) != 0;
            if (picture.pixel(column * 8 + x, row * rowHeight + line) != (set ? colour : 0)) return false;
        }
    }
    return true;
}

int setPixels(const std::uint8_t* glyph, int rows) {
    int count = 0;
    // Adds up the set bits of each row byte with the GCC/Clang builtin.
    for (int line = 0; line < rows; ++line) count += __builtin_popcount(glyph[line]);
    return count;
}

TEST(VgaFont, EveryCharacterOfCodePage437HasAGlyphInBothHeights) {
    for (VgaFont font : {VgaFont::Rows14, VgaFont::Rows16}) {
        const int rows = fontRows(font);
        EXPECT_EQ(setPixels(vgaGlyph(font, ' '), rows), 0);
        // A full block sets all 8 pixels of every row: 112 in 14 rows, 128 in 16.
        EXPECT_EQ(setPixels(vgaGlyph(font, 0xDB), rows), 8 * rows) << "full block";
        // 0x7F and 0xFF fall outside this check.
        for (int c = 0x21; c <= 0xFE; ++c) {
            if (c == 0x7F) continue;
            EXPECT_GT(setPixels(vgaGlyph(font, static_cast<std::uint8_t>(c)), rows), 0)
                << std::hex << c << " in " << rows << " rows";
        }
        // The map's characters: shades and box drawing.
        EXPECT_LT(setPixels(vgaGlyph(font, 0xB0), rows), setPixels(vgaGlyph(font, 0xB2), rows));
        EXPECT_EQ(vgaGlyph(font, 0xC4)[7], 0xFF) << "a horizontal line through the middle";
    }
}

struct TextScreenTest : ::testing::Test {
    // 640 × 350 fits 25 rows of the 14-line font exactly, since 25 × 14 = 350.
    VgaFramebuffer picture{640, 350};
    GraphicsTextScreen text{picture};
    void SetUp() override { text.reset(VgaFont::Rows14); }
};

TEST_F(TextScreenTest, ConsoleTextTakesTheAttributesLowFourBitsAsItsColour) {
    text.moveCursor(4, 6);
    text.writeConsole("Hi", 0x0F);
    // Attribute 0x17 keeps only its low four bits, so the text is drawn in colour 7 and the
    // background bits are ignored.
    text.writeConsole("!", 0x17);
    EXPECT_TRUE(cellShows(picture, 4, 6, 14, VgaFont::Rows14, 'H', 15));
    EXPECT_TRUE(cellShows(picture, 5, 6, 14, VgaFont::Rows14, 'i', 15));
    EXPECT_TRUE(cellShows(picture, 6, 6, 14, VgaFont::Rows14, '!', 7));
    EXPECT_EQ(text.column(), 7);
}

TEST_F(TextScreenTest, ACharacterReplacesTheWholeCell) {
    picture.bar(0, 0, 7, 13, ColourRed);
    text.writeConsole(" ", 0x07);
    EXPECT_EQ(picture.pixel(3, 5), 0);
}

TEST_F(TextScreenTest, StandardOutputEndsLinesAndConsoleTextOnlyMovesDown) {
    text.moveCursor(10, 2);
    // Starting at column 10, the newline moves to column 0 of the next row, so "cd" ends at column
    // 2.
    text.writeStandard("ab\ncd", 7);
    EXPECT_EQ(text.row(), 3);
    EXPECT_EQ(text.column(), 2);
    EXPECT_TRUE(cellShows(picture, 0, 3, 14, VgaFont::Rows14, 'c', 7));
    // Console output keeps column 2 on a newline, so 'x' lands at column 2 of row 4.
    text.writeConsole("\nx", 0x07);
    EXPECT_EQ(text.row(), 4);
    EXPECT_TRUE(cellShows(picture, 2, 4, 14, VgaFont::Rows14, 'x', 7));
    text.writeConsole("\r", 0x07);
    EXPECT_EQ(text.column(), 0);
    text.writeStandard("\tz", 7);
    // The tab moves from column 0 to 8, and 'z' then advances the cursor to 9.
    EXPECT_EQ(text.column(), 9);
}

TEST_F(TextScreenTest, TheEightiethColumnWrapsAndTheLastRowScrollsTheGrid) {
    text.moveCursor(79, 3);
    text.writeConsole("AB", 0x07);
    EXPECT_TRUE(cellShows(picture, 79, 3, 14, VgaFont::Rows14, 'A', 7));
    EXPECT_TRUE(cellShows(picture, 0, 4, 14, VgaFont::Rows14, 'B', 7));

    text.moveCursor(0, 24);
    text.writeConsole("Q", 0x07);
    // A newline on row 24 scrolls the grid up one row and leaves the cursor on row 24.
    text.writeStandard("\n", 7);
    EXPECT_EQ(text.row(), 24);
    EXPECT_TRUE(cellShows(picture, 0, 23, 14, VgaFont::Rows14, 'Q', 7)) << "one row up";
    EXPECT_TRUE(cellShows(picture, 0, 3, 14, VgaFont::Rows14, 'B', 7)) << "everything moved up";
}

TEST_F(TextScreenTest, ClearingBlanksTheGridAndHomesTheCursor) {
    text.moveCursor(3, 3);
    text.writeConsole("text", 0x0F);
    text.clear(0x07);
    // Checks every seventh line and every third pixel rather than the whole picture.
    for (int y = 0; y < 350; y += 7) {
        for (int x = 0; x < 640; x += 3) ASSERT_EQ(picture.pixel(x, y), 0);
    }
    EXPECT_EQ(text.column(), 0);
    EXPECT_EQ(text.row(), 0);
}

TEST_F(TextScreenTest, TheSixteenLineFontPutsTheTwentyFifthRowBelow350Lines) {
    text.reset(VgaFont::Rows16);
    text.moveCursor(0, 24);
    text.writeStandard("#", 7);
    int sum = 0;
    for (int y = 336; y <= 348; ++y) {
        for (int x = 0; x <= 7; ++x) sum += picture.pixel(x, y);
    }
    EXPECT_EQ(sum, 0) << "row 25 starts at line 384, outside a 350-line picture";
}

}  // namespace
