// The picture of the VGA modes and the drawing a PC graphics library does on
// it: Bresenham's lines, inclusive rectangles and bars, image blocks.
#include "platform/vga_framebuffer.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Every pixel of the picture that is not 0.
Pixels drawn(const VgaFramebuffer& picture) {
    Pixels result;
    // Scanning every pixel, not just the expected ones, lets a test catch a stray pixel anywhere
    // in the picture.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) != 0) result.emplace(x, y);
        }
    }
    return result;
}

// The defaults give a solid pattern with all 16 bits set and normal width, so most tests pass only
// a colour.
LinePen pen(std::uint8_t colour, std::uint16_t pattern = 0xFFFF, LineThickness thickness = ThicknessNormal) {
    return LinePen{pattern, thickness, colour};
}

// One line's two end points and the exact set of pixels it must set, both ends included.
struct LineCase {
    const char* name;
    int x1, y1, x2, y2;
    Pixels pixels;
};

TEST(VgaFramebuffer, LinesAreBresenhamsWithBothEndsIncluded) {
    // In the shallow case y rises by 2 over 5 steps of x, so it climbs once at x 2 and once at x
    // 4; the steep case is the same with x and y swapped.
    const LineCase cases[] = {
        {"one_pixel", 5, 5, 5, 5, {{5, 5}}},
        {"horizontal", 2, 3, 6, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}},
        {"horizontal_backwards", 6, 3, 2, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}},
        {"vertical", 1, 1, 1, 4, {{1, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"shallow", 0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {"steep", 0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
    };
    for (const LineCase& c : cases) {
        // A fresh picture for each case, so pixels from the previous line cannot spill into the
        // next comparison.
        VgaFramebuffer picture(16, 16);
        picture.line(c.x1, c.y1, c.x2, c.y2, pen(ColourWhite));
        EXPECT_EQ(drawn(picture), c.pixels) << c.name;
    }
}

TEST(VgaFramebuffer, LineStylesRepeatTheirPatternFromTheFirstEnd) {
    VgaFramebuffer picture(32, 4);
    // From x 0 on, the dotted pattern sets two pixels and skips two, so 20 pixels give ten set
    // ones.
    picture.line(0, 0, 19, 0, pen(ColourYellow, linePattern(LineDotted, 0)));
    std::vector<int> set;
    for (int x = 0; x < 20; ++x) {
        if (picture.pixel(x, 0) == ColourYellow) set.push_back(x);
    }
    EXPECT_EQ(set, (std::vector<int>{0, 1, 4, 5, 8, 9, 12, 13, 16, 17}));
    // LineSolid ignores the second argument, and LineUserBits returns it as the pattern.
    EXPECT_EQ(linePattern(LineSolid, 0), 0xFFFF);
    EXPECT_EQ(linePattern(LineUserBits, 0x1234), 0x1234);
}

TEST(VgaFramebuffer, ThickLinesAreThreePixelsAcross) {
    VgaFramebuffer picture(16, 16);
    // A three-pixel line, three pixels across (rows 4 to 6), sets 3 x 3 = 9 pixels.
    picture.line(2, 5, 4, 5, pen(ColourRed, 0xFFFF, ThicknessThick));
    EXPECT_EQ(drawn(picture).size(), 9u);
    EXPECT_EQ(picture.pixel(3, 4), ColourRed);
    EXPECT_EQ(picture.pixel(3, 6), ColourRed);
}

TEST(VgaFramebuffer, RectanglesIncludeTheirCornersAndBarsTheirEdges) {
    VgaFramebuffer picture(32, 32);
    // Corners 2,3 and 5,6 give a 4 x 4 square; its outline is 16 minus the 4 inner pixels, 12.
    picture.rectangle(2, 3, 5, 6, pen(ColourWhite));
    const Pixels outline = drawn(picture);
    EXPECT_EQ(outline.size(), 12u);  // 4 x 4 square, its edge
    for (auto corner : {std::pair{2, 3}, std::pair{5, 3}, std::pair{2, 6}, std::pair{5, 6}}) {
        EXPECT_TRUE(outline.count(corner)) << corner.first << "," << corner.second;
    }
    EXPECT_EQ(picture.pixel(3, 4), 0);

    VgaFramebuffer filled(32, 32);
    // Corners swapped on both axes still cover x 7 to 10 and y 10 to 12: 4 x 3 pixels.
    filled.bar(10, 12, 7, 10, ColourGreen);  // corners in any order
    EXPECT_EQ(drawn(filled).size(), 4u * 3u);
    EXPECT_EQ(filled.pixel(7, 10), ColourGreen);
    EXPECT_EQ(filled.pixel(10, 12), ColourGreen);
    EXPECT_EQ(filled.pixel(11, 12), 0);
}

TEST(VgaFramebuffer, DrawingOutsideThePictureIsClippedAndReadsGiveZero) {
    VgaFramebuffer picture(8, 8);
    // On an 8 x 8 picture the line keeps only x 0 to 7, the bar only 0 to 1, and the pixel at x 8
    // is dropped.
    picture.line(-5, 2, 20, 2, pen(ColourWhite));
    picture.bar(-3, -3, 1, 1, ColourBlue);
    picture.putPixel(8, 0, ColourWhite);
    EXPECT_EQ(picture.pixel(0, 2), ColourWhite);
    EXPECT_EQ(picture.pixel(7, 2), ColourWhite);
    EXPECT_EQ(picture.pixel(-1, 2), 0);
    EXPECT_EQ(picture.pixel(8, 2), 0);
    EXPECT_EQ(picture.pixel(1, 1), ColourBlue);
}

TEST(VgaFramebuffer, ImageBlocksKeepFourPlanesARow) {
    // The map's row: 640 pixels, 80 bytes in each of 4 planes, and the header.
    EXPECT_EQ(VgaFramebuffer::imageSize(0, 29, 639, 29), 4u + 4u * 80u);
    // Pixels 0 to 8 are 9 wide, so 2 bytes per plane; 4 planes over 2 rows add 16 bytes to the
    // 4-byte header.
    EXPECT_EQ(VgaFramebuffer::imageSize(0, 0, 8, 1), 4u + 2u * 4u * 2u);

    VgaFramebuffer picture(640, 60);
    for (int x = 0; x < 640; ++x) picture.putPixel(x, 29, static_cast<std::uint8_t>(x % 16));
    std::vector<std::uint8_t> block(VgaFramebuffer::imageSize(0, 29, 639, 29));
    picture.getImage(0, 29, 639, 29, block.data());
    // The header holds width minus one (639) and height minus one (0), each low byte first.
    EXPECT_EQ(block[0] | block[1] << 8, 639);
    EXPECT_EQ(block[2] | block[3] << 8, 0);
    // The one captured row is stamped into rows 30 to 57, 28 copies in all.
    for (int y = 30; y <= 57; ++y) picture.putImage(0, y, block.data(), PutCopy);
    for (int y = 30; y <= 57; ++y) {
        for (int x = 0; x < 640; ++x) ASSERT_EQ(picture.pixel(x, y), x % 16) << x << "," << y;
    }
    EXPECT_EQ(picture.pixel(5, 58), 0);
}

TEST(VgaFramebuffer, PutModesCombineTheBlockWithThePicture) {
    VgaFramebuffer picture(4, 1);
    picture.putPixel(0, 0, 0x0C);
    std::vector<std::uint8_t> block(VgaFramebuffer::imageSize(0, 0, 0, 0));
    VgaFramebuffer source(1, 1);
    source.putPixel(0, 0, 0x0A);
    source.getImage(0, 0, 0, 0, block.data());
    const struct {
        PutMode mode;
        std::uint8_t result;
    } cases[] = {{PutCopy, 0x0A}, {PutXor, 0x06}, {PutOr, 0x0E}, {PutAnd, 0x08}, {PutNot, 0x05}};
    for (const auto& c : cases) {
        // The pixel is reset before each mode so every case combines with 0x0C, not with the last
        // result.
        picture.putPixel(0, 0, 0x0C);
        picture.putImage(0, 0, block.data(), c.mode);
        EXPECT_EQ(picture.pixel(0, 0), c.result) << static_cast<int>(c.mode);
    }
}

TEST(VgaFramebuffer, ScrollingMovesRowsUpAndFillsTheFreedOnes) {
    VgaFramebuffer picture(4, 6);
    for (int y = 0; y < 6; ++y) picture.putPixel(0, y, static_cast<std::uint8_t>(y + 1));
    // Rows 0 to 3 move up by two: the values 3 and 4 from rows 2 and 3 land in rows 0 and 1, rows
    // 2 and 3 are filled with 0, and row 4 keeps 5.
    picture.scrollUp(0, 3, 2, 0);
    EXPECT_EQ(picture.pixel(0, 0), 3);
    EXPECT_EQ(picture.pixel(0, 1), 4);
    EXPECT_EQ(picture.pixel(0, 2), 0);
    EXPECT_EQ(picture.pixel(0, 3), 0);
    EXPECT_EQ(picture.pixel(0, 4), 5);  // below the scrolled rows
}

TEST(VgaFramebuffer, ResizingClearsThePicture) {
    VgaFramebuffer picture(640, 350);
    picture.putPixel(1, 1, ColourWhite);
    // Resizing from 350 to 480 rows reallocates the pixels, and the old pixel does not survive.
    picture.resize(640, 480);
    EXPECT_EQ(picture.height(), 480);
    EXPECT_EQ(picture.pixels().size(), 640u * 480u);
    EXPECT_EQ(picture.pixel(1, 1), 0);
}

TEST(VgaFramebuffer, ThePaletteIsTheStandardSixteenColours) {
    EXPECT_EQ(kVgaPalette[ColourBlack], 0x000000u);
    EXPECT_EQ(kVgaPalette[ColourGreen], 0x00AA00u);
    EXPECT_EQ(kVgaPalette[ColourMagenta], 0xAA00AAu);
    EXPECT_EQ(kVgaPalette[ColourBrown], 0xAA5500u);
    EXPECT_EQ(kVgaPalette[ColourLightMagenta], 0xFF55FFu);
    EXPECT_EQ(kVgaPalette[ColourYellow], 0xFFFF55u);
    EXPECT_EQ(kVgaPalette[ColourWhite], 0xFFFFFFu);
}

}  // namespace
