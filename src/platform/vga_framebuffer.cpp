/*
 * Keeps a 16-colour picture as one byte a pixel, row after row, and draws on it as a PC graphics
 * library does: pixels, patterned and thick lines, rectangles, filled bars, saved image blocks,
 * scrolling and text glyphs. Most writes go through putPixel, which clips to the picture and keeps
 * the colour's low four bits. Reads go through pixel, which gives 0 outside. clear and scrollUp
 * write whole rows directly but mask their colour the same way. Image blocks leave through
 * getImage in the planar layout that imageSize counts and come back through putImage, combined
 * according to PutMode.
 */
#include "platform/vga_framebuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

const std::array<std::uint32_t, kVgaColours> kVgaPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Gives the 16-bit pattern that line() reads from bit 15 onward; an unknown style falls to solid,
// and userPattern is used only for LineUserBits.
std::uint16_t linePattern(LineStyle style, std::uint16_t userPattern) {
    switch (style) {
        case LineDotted: return 0xCCCC;
        case LineCenter: return 0xF878;  // long dash, short dash
        case LineDashed: return 0xF8F8;
        case LineUserBits: return userPattern;
        case LineSolid:
        default: return 0xFFFF;
    }
}

// Construction is a resize, so a negative size gives an empty picture just as resize does.
VgaFramebuffer::VgaFramebuffer(int width, int height) : width_(0), height_(0) { resize(width, height); }

void VgaFramebuffer::resize(int width, int height) {
    // Negative sizes become 0, giving an empty picture in which every read is 0 and every write is
    // dropped; all pixels restart at colour 0.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
}

// The mask keeps every stored index within 0-15, as putPixel does.
void VgaFramebuffer::clear(std::uint8_t colour) { std::fill(pixels_.begin(), pixels_.end(), colour & 0x0F); }

std::uint8_t VgaFramebuffer::pixel(int x, int y) const {
    // Row-major layout: with width 640, the pixel (3, 2) is element 2 * 640 + 3 = 1283.
    return inside(x, y) ? pixels_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)] : 0;
}

void VgaFramebuffer::putPixel(int x, int y, std::uint8_t colour) {
    // Writes outside the picture are dropped, and the colour keeps only its low four bits, so 0x1C
    // is stored as 12.
    if (inside(x, y)) pixels_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)] = colour & 0x0F;
}

// Uses integers only: error tracks the distance from the ideal line, dy is kept negative, and one
// step may move x, y or both for a diagonal.
void VgaFramebuffer::line(int x1, int y1, int x2, int y2, const LinePen& pen) {
    const int dx = std::abs(x2 - x1);
    const int dy = -std::abs(y2 - y1);
    const int stepX = x1 < x2 ? 1 : -1;
    const int stepY = y1 < y2 ? 1 : -1;
    const bool mostlyHorizontal = dx >= -dy;
    int error = dx + dy;
    int x = x1;
    int y = y1;
    // index counts every pixel of the line, drawn or not, so a pattern such as 0xF0F0 gives runs
    // of four pixels on and four off along the whole line, repeating every 16 pixels.
    for (unsigned index = 0;; ++index) {
        if (pen.pattern & (0x8000u >> (index % 16))) {
            putPixel(x, y, pen.colour);
            // A thick line is three pixels across: spread over y for a mostly horizontal line,
            // over x otherwise; a 45-degree line counts as horizontal since dx >= -dy.
            if (pen.thickness == ThicknessThick) {
                if (mostlyHorizontal) {
                    putPixel(x, y - 1, pen.colour);
                    putPixel(x, y + 1, pen.colour);
                } else {
                    putPixel(x - 1, y, pen.colour);
                    putPixel(x + 1, y, pen.colour);
                }
            }
        }
        // The test comes after plotting, so the last end is drawn, and a zero-length line draws
        // one pixel.
        if (x == x2 && y == y2) break;
        const int doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x += stepX;
        }
        if (doubled <= dx) {
            error += dx;
            y += stepY;
        }
    }
}

// Each side starts its pattern afresh at its first corner; the corners are plotted twice in the
// same colour, which changes nothing.
void VgaFramebuffer::rectangle(int left, int top, int right, int bottom, const LinePen& pen) {
    line(left, top, right, top, pen);
    line(right, top, right, bottom, pen);
    line(right, bottom, left, bottom, pen);
    line(left, bottom, left, top, pen);
}

void VgaFramebuffer::bar(int left, int top, int right, int bottom, std::uint8_t colour) {
    // Either corner order works; the edges are then clipped to the picture, and a rectangle wholly
    // outside leaves the loops empty.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width_ - 1);
    bottom = std::min(bottom, height_ - 1);
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) putPixel(x, y, colour);
    }
}

namespace {

constexpr std::size_t kImageHeader = 4;
constexpr int kPlanes = 4;

// One plane row holds one bit a pixel, rounded up to whole bytes: 10 pixels need 2.
std::size_t planeBytes(int width) { return static_cast<std::size_t>(width + 7) / 8; }

}  // namespace

// Example: a 10 x 3 block takes 4 + 3 * 4 * 2 = 28 bytes; the corners may come in either order.
std::size_t VgaFramebuffer::imageSize(int left, int top, int right, int bottom) {
    const int width = std::abs(right - left) + 1;
    const int height = std::abs(bottom - top) + 1;
    return kImageHeader + static_cast<std::size_t>(height) * kPlanes * planeBytes(width);
}

// buffer must hold imageSize() bytes for these corners; pixels outside the picture are saved as 0.
void VgaFramebuffer::getImage(int left, int top, int right, int bottom, std::uint8_t* buffer) const {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    buffer[0] = static_cast<std::uint8_t>((width - 1) & 0xFF);
    buffer[1] = static_cast<std::uint8_t>((width - 1) >> 8);
    buffer[2] = static_cast<std::uint8_t>((height - 1) & 0xFF);
    buffer[3] = static_cast<std::uint8_t>((height - 1) >> 8);
    const std::size_t bytes = planeBytes(width);
    std::uint8_t* out = buffer + kImageHeader;
    // Zeroed first because the loop below only sets bits and never clears them.
    std::memset(out, 0, static_cast<std::size_t>(height) * kPlanes * bytes);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const std::uint8_t colour = pixel(left + column, top + row);
            for (int plane = 0; plane < kPlanes; ++plane) {
                if (colour & (1 << plane)) {
                    // Each row holds its four planes in turn: with width 10, column 9 of plane 2
                    // in row 1 is byte (1 * 4 + 2) * 2 + 1 = 13, mask 0x40.
                    out[(static_cast<std::size_t>(row) * kPlanes + plane) * bytes + column / 8] |=
                        static_cast<std::uint8_t>(0x80 >> (column % 8));
                }
            }
        }
    }
}

// The size comes from the header, so buffer must hold a block laid out as getImage writes it; each
// pixel is clipped on its own.
void VgaFramebuffer::putImage(int x, int y, const std::uint8_t* buffer, PutMode mode) {
    const int width = (buffer[0] | (buffer[1] << 8)) + 1;
    const int height = (buffer[2] | (buffer[3] << 8)) + 1;
    const std::size_t bytes = planeBytes(width);
    const std::uint8_t* in = buffer + kImageHeader;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (!inside(x + column, y + row)) continue;
            std::uint8_t source = 0;
            for (int plane = 0; plane < kPlanes; ++plane) {
                if (in[(static_cast<std::size_t>(row) * kPlanes + plane) * bytes + column / 8] & (0x80 >> (column % 8))) {
                    source |= static_cast<std::uint8_t>(1 << plane);
                }
            }
            const std::uint8_t present = pixel(x + column, y + row);
            std::uint8_t result = source;
            switch (mode) {
                case PutXor: result = present ^ source; break;
                case PutOr: result = present | source; break;
                case PutAnd: result = present & source; break;
                // The inversion also sets the high bits, which putPixel masks away: source 5
                // becomes 0xFA and is stored as 10.
                case PutNot: result = static_cast<std::uint8_t>(~source); break;
                case PutCopy:
                default: break;
            }
            putPixel(x + column, y + row, result);
        }
    }
}

// Whole rows move, every column; the row range is clamped to the picture first.
void VgaFramebuffer::scrollUp(int top, int bottom, int lines, std::uint8_t fill) {
    top = std::max(top, 0);
    bottom = std::min(bottom, height_ - 1);
    if (top > bottom || lines <= 0) return;
    const auto row = [this](int y) { return pixels_.begin() + static_cast<std::ptrdiff_t>(y) * width_; };
    for (int y = top; y + lines <= bottom; ++y) std::copy(row(y + lines), row(y + lines + 1), row(y));
    // The bottom `lines` rows, 7-9 in that example, get the fill; when lines covers the whole
    // range, nothing moves and every row is filled.
    for (int y = std::max(top, bottom - lines + 1); y <= bottom; ++y) std::fill(row(y), row(y + 1), fill & 0x0F);
}

// The cell is always 8 pixels wide; glyph must hold `rows` bytes, and pixels outside the picture
// are clipped.
void VgaFramebuffer::drawGlyph(int x, int y, const std::uint8_t* glyph, int rows, std::uint8_t colour,
                               std::uint8_t background, bool xorForeground) {
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < 8; ++column) {
            const bool set = (glyph[row] & (0x80 >> column)) != 0;
            if (xorForeground) {
                if (set) putPixel(x + column, y + row, pixel(x + column, y + row) ^ colour);
            } else {
                putPixel(x + column, y + row, set ? colour : background);
            }
        }
    }
}
