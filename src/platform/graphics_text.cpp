/*
 * Draws teletype-style text into the graphics picture on an 80-column, 25-row grid, with a cursor
 * and font that persist between calls. Both write methods first pass each byte through
 * sharedControl, then send printable bytes to putGlyph. putGlyph draws at the cursor and wraps to
 * lineFeed at the last column, and lineFeed moves down one row or scrolls the picture. reset and
 * clear put the cursor back at the top-left corner.
 */
#include "platform/graphics_text.h"

void GraphicsTextScreen::reset(VgaFont font) {
    font_ = font;
    column_ = 0;
    row_ = 0;
}

void GraphicsTextScreen::lineFeed() {
    if (row_ < kRows - 1) {
        ++row_;
        return;
    }
    // The BIOS scrolls the text rows of the picture, and only those.
    picture_->scrollUp(0, kRows * rowHeight() - 1, rowHeight(), 0);
}

void GraphicsTextScreen::putGlyph(std::uint8_t character, std::uint8_t attribute) {
    // A cell is one font width across and rowHeight() tall: with the 14-row font, row 2 starts at
    // y 28. The foreground is the attribute's low nibble and the background is 0.
    picture_->drawGlyph(column_ * kVgaFontWidth, row_ * rowHeight(), vgaGlyph(font_, character), rowHeight(),
                        attribute & 0x0F, 0, (attribute & 0x80) != 0);
    // Wrapping takes the cursor to column 0 of the next row, so writing at column 79 continues at
    // column 0 of the row below or scrolls.
    if (++column_ == kColumns) {
        column_ = 0;
        lineFeed();
    }
}

bool GraphicsTextScreen::sharedControl(std::uint8_t byte) {
    switch (byte) {
        case '\r':
            column_ = 0;
            return true;
        case '\b':
            if (column_ > 0) --column_;
            return true;
        // The bell is swallowed without drawing anything.
        case '\a':
            return true;
        default:
            return false;
    }
}

void GraphicsTextScreen::writeStandard(std::string_view text, std::uint8_t colour) {
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (sharedControl(byte)) continue;
        if (byte == '\n') {
            column_ = 0;
            lineFeed();
        } else if (byte == '\t') {
            // At least one space is always drawn, so a tab at column 8 pads to 16, and a tab at
            // column 5 pads to 8.
            do putGlyph(' ', colour);
            while (column_ % 8 != 0);
        } else {
            putGlyph(byte, colour);
        }
    }
}

void GraphicsTextScreen::writeConsole(std::string_view text, std::uint8_t attribute) {
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (sharedControl(byte)) continue;
        // In console text a newline keeps the column; only a carriage return goes back to column
        // 0.
        if (byte == '\n') lineFeed();
        else putGlyph(byte, attribute);
    }
}

void GraphicsTextScreen::moveCursor(int column, int row) {
    // Out-of-range values are clamped, not refused: (-3, 40) becomes (0, 24).
    column_ = column < 0 ? 0 : (column >= kColumns ? kColumns - 1 : column);
    row_ = row < 0 ? 0 : (row >= kRows ? kRows - 1 : row);
}

void GraphicsTextScreen::clear(std::uint8_t attribute) {
    // The fill colour comes from attribute bits 4-6 only; bit 7 does not reach it.
    picture_->bar(0, 0, kColumns * kVgaFontWidth - 1, kRows * rowHeight() - 1, (attribute >> 4) & 0x07);
    column_ = 0;
    row_ = 0;
}
