// The picture of a 16-colour VGA graphics mode: one colour index (0-15) a
// pixel, and the drawing a PC graphics library does on it. Coordinates are
// pixels from the top-left corner; everything drawn outside the picture is
// clipped away, and reads outside it give 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr int kVgaWidth = 640;
constexpr int kVgaColours = 16;

// The standard palette, colour index -> 0xRRGGBB.
extern const std::array<std::uint32_t, kVgaColours> kVgaPalette;

enum VgaColour : std::uint8_t {
    ColourBlack = 0,
    ColourBlue = 1,
    ColourGreen = 2,
    ColourCyan = 3,
    ColourRed = 4,
    ColourMagenta = 5,
    ColourBrown = 6,
    ColourLightGrey = 7,
    ColourDarkGrey = 8,
    ColourLightBlue = 9,
    ColourLightGreen = 10,
    ColourLightCyan = 11,
    ColourLightRed = 12,
    ColourLightMagenta = 13,
    ColourYellow = 14,
    ColourWhite = 15,
};

// Line styles as a PC graphics library names them; each is a 16-pixel
// pattern repeated along the line, its bit 15 first.
enum LineStyle : std::uint8_t {
    LineSolid = 0,
    LineDotted = 1,
    LineCenter = 2,
    LineDashed = 3,
    LineUserBits = 4,  // the pattern given with the style
};

enum LineThickness : std::uint8_t {
    ThicknessNormal = 1,
    ThicknessThick = 3,
};

// Fill styles: the background colour (0), or the fill colour.
enum FillStyle : std::uint8_t {
    FillEmpty = 0,
    FillSolid = 1,
};

// How a saved image block is combined with the picture it is put on.
enum PutMode : std::uint8_t {
    PutCopy = 0,
    PutXor = 1,
    PutOr = 2,
    PutAnd = 3,
    PutNot = 4,
};

struct LinePen {
    std::uint16_t pattern = 0xFFFF;
    LineThickness thickness = ThicknessNormal;
    std::uint8_t colour = ColourWhite;
};

// The pattern of a predefined style (the user pattern for LineUserBits).
std::uint16_t linePattern(LineStyle style, std::uint16_t userPattern);

class VgaFramebuffer {
public:
    VgaFramebuffer(int width = kVgaWidth, int height = 350);

    // A new size, every pixel 0.
    void resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    std::span<const std::uint8_t> pixels() const { return pixels_; }

    void clear(std::uint8_t colour = 0);
    std::uint8_t pixel(int x, int y) const;
    void putPixel(int x, int y, std::uint8_t colour);
    // Bresenham's line from (x1, y1) to (x2, y2), both ends included; the
    // pattern's bits are taken one a pixel from the first end; a thick line
    // adds the pixels beside it across its major direction.
    void line(int x1, int y1, int x2, int y2, const LinePen& pen);
    // The outline of the rectangle, its corners included.
    void rectangle(int left, int top, int right, int bottom, const LinePen& pen);
    // Fills the rectangle, edges included, with no outline.
    void bar(int left, int top, int right, int bottom, std::uint8_t colour);

    // An image block: a 4-byte header (width - 1 and height - 1, 16 bits
    // little-endian each), then every row as four bit planes (plane 0 first,
    // the leftmost pixel in bit 7, padded to whole bytes), as the PC's
    // graphics libraries keep them.
    static std::size_t imageSize(int left, int top, int right, int bottom);
    void getImage(int left, int top, int right, int bottom, std::uint8_t* buffer) const;
    void putImage(int x, int y, const std::uint8_t* buffer, PutMode mode);

    // Moves the rows [top, bottom] up by `lines` and fills the freed rows.
    void scrollUp(int top, int bottom, int lines, std::uint8_t fill);
    // One character cell: `rows` bytes of 8 pixels, set bits in `colour`,
    // clear bits in `background`; with `xorForeground` the set bits are
    // combined with the picture by exclusive or and the clear ones kept.
    void drawGlyph(int x, int y, const std::uint8_t* glyph, int rows, std::uint8_t colour, std::uint8_t background,
                   bool xorForeground = false);

private:
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
};
