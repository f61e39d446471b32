// The BIOS text services in a graphics mode: characters of code page 437
// drawn into the picture on the 80x25 grid, in the font the mode (or the
// font call) chose. Both ways of writing behave as on the text screen
// (console.h): standard output ends a line with "\n", console text moves
// down with "\n" and back with "\r"; past the last row the grid scrolls up.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/vga_font.h"
#include "platform/vga_framebuffer.h"

class GraphicsTextScreen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    explicit GraphicsTextScreen(VgaFramebuffer& picture) : picture_(&picture) {}

    // A mode was set: this font, the cursor at the top-left corner.
    void reset(VgaFont font);
    void setFont(VgaFont font) { font_ = font; }
    VgaFont font() const { return font_; }
    int rowHeight() const { return fontRows(font_); }

    // Standard output in `colour`; console text in the low four bits of
    // `attribute` (bit 7 set: combined with the picture by exclusive or).
    void writeStandard(std::string_view text, std::uint8_t colour);
    void writeConsole(std::string_view text, std::uint8_t attribute);
    void moveCursor(int column, int row);  // 0-based, kept on the grid
    // The whole grid blanked in the attribute's background, cursor home.
    void clear(std::uint8_t attribute);
    int column() const { return column_; }
    int row() const { return row_; }

private:
    bool sharedControl(std::uint8_t byte);
    void putGlyph(std::uint8_t character, std::uint8_t attribute);
    void lineFeed();

    VgaFramebuffer* picture_;
    VgaFont font_ = VgaFont::Rows14;
    int column_ = 0;
    int row_ = 0;
};
