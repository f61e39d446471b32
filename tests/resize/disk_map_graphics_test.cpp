// The disk map in graphics, pixel for pixel: the frame and legend, the bar of
// partitions and free space, the bracket's erase and redraw, the row copy.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/graphics.h"
#include "resize/disk_map.h"
#include "run/output.h"
#include "support/captured_output.h"
#include "support/graphics_session.h"

namespace {

// The bar's inside spans rows 29 to 57; the frame's lines lie on rows 28 and 58.
constexpr int kBarTop = 29;
constexpr int kBarBottom = 57;

struct DiskMapGraphics : ::testing::Test {
    CapturedOutput output;
    GraphicsSession session;
    // Cylinders on the disk; a test that changes it must do so before calling list, which reads
    // it.
    std::uint32_t total = 100;

    void SetUp() override {
        enterGraphicsForTest(session);
        drawMapFrame();
    }
    void TearDown() override { freeMapBuffer(); }

    // Columns come from mapColumns for the current total, so each entry matches what drawDiskMap
    // scales.
    MapEntryList list(const std::vector<MapPartition>& partitions) {
        MapEntryList entries;
        for (const MapPartition& p : partitions) {
            MapEntry entry;
            entry.startCylinder = p.startCylinder;
            entry.endCylinder = p.endCylinder;
            const MapColumns columns = mapColumns(p.startCylinder, p.endCylinder, total);
            entry.startColumn = columns.first;
            entry.endColumn = columns.last;
            entry.selected = p.selected ? 1 : 0;
            entries.push_back(entry);
        }
        return entries;
    }

    // Paints the inside of the bar, so that what drawDiskMap leaves black
    // shows as black.
    void paintBar(std::uint8_t colour) {
        // Pixels 1 to 638 are the bar inside the frame columns 0 and 639; a red fill there proves
        // that every pixel later read as black was drawn black.
        graphicsSetFillStyle(FillSolid, colour);
        graphicsBar(1, kBarTop, 638, kBarBottom);
    }

    // y defaults to the bar's top row, where the partition colours are checked.
    std::uint8_t at(int x, int y = kBarTop) { return graphicsGetPixel(x, y); }
};

TEST_F(DiskMapGraphics, TheFrameAndTheLegendRectangles) {
    // The bar's frame.
    for (int x : {0, 1, 320, 638, 639}) {
        // Frame rows 28 and 58 run across the full width, and columns 0 and 639 join them from 28
        // to 58.
        EXPECT_EQ(at(x, 28), ColourWhite) << x;
        EXPECT_EQ(at(x, 58), ColourWhite) << x;
    }
    for (int y = 28; y <= 58; ++y) {
        EXPECT_EQ(at(0, y), ColourWhite) << y;
        EXPECT_EQ(at(639, y), ColourWhite) << y;
    }
    EXPECT_EQ(at(1, 29), ColourBlack);
    EXPECT_EQ(at(0, 27), ColourBlack);
    EXPECT_EQ(at(0, 59), ColourBlack);

    // Text rows are 14 pixels high and row 7 starts at 6 x 14 = 84, so the legend squares begin at
    // 85 and span 11 rows to ly + 10.
    const int ly = 6 * 14 + 1;  // one pixel below the top of text row 7
    const int rh = 14;
    // Current partition: a white square filled green.
    for (auto [x, y] : {std::pair{0, ly}, std::pair{20, ly}, std::pair{0, ly + 10}, std::pair{20, ly + 10}}) {
        EXPECT_EQ(at(x, y), ColourWhite) << x << "," << y;
    }
    EXPECT_EQ(at(1, ly + 1), ColourGreen);
    EXPECT_EQ(at(19, ly + 9), ColourGreen);
    EXPECT_EQ(at(21, ly + 5), ColourBlack);
    // Other partitions: magenta, then light magenta.
    EXPECT_EQ(at(0, ly + rh), ColourWhite);
    EXPECT_EQ(at(20, ly + rh + 10), ColourWhite);
    // The second square is split at x 10/11: magenta on the left, light magenta on the right.
    EXPECT_EQ(at(1, ly + rh + 1), ColourMagenta);
    EXPECT_EQ(at(10, ly + rh + 9), ColourMagenta);
    EXPECT_EQ(at(11, ly + rh + 1), ColourLightMagenta);
    EXPECT_EQ(at(19, ly + rh + 9), ColourLightMagenta);
    // Available disk space: a white square, black inside.
    EXPECT_EQ(at(320, ly), ColourWhite);
    EXPECT_EQ(at(340, ly + 10), ColourWhite);
    EXPECT_EQ(at(330, ly + 5), ColourBlack);
    // Extended partition: a yellow square cut into two brackets.
    EXPECT_EQ(at(320, ly + rh), ColourYellow);
    EXPECT_EQ(at(340, ly + rh + 10), ColourYellow);
    // The yellow sides break for three pixels, ly + rh + 4 to + 6, on both sides, leaving an upper
    // and a lower bracket.
    EXPECT_EQ(at(320, ly + rh + 3), ColourYellow);
    for (int y = ly + rh + 4; y <= ly + rh + 6; ++y) {
        EXPECT_EQ(at(320, y), ColourBlack) << y;
        EXPECT_EQ(at(340, y), ColourBlack) << y;
    }
    EXPECT_EQ(at(320, ly + rh + 7), ColourYellow);
    EXPECT_EQ(at(330, ly + rh + 5), ColourBlack);
    // The legend's words on text rows 7 and 8 at columns 5 and 45.
    for (auto [column, row] : {std::pair{5, 7}, std::pair{45, 7}, std::pair{5, 8}, std::pair{45, 8}}) {
        int lit = 0;
        for (int y = (row - 1) * rh; y < row * rh; ++y) {
            // Columns are counted from 1, 8 pixels each, so each check covers five character cells
            // of one text row.
            for (int x = (column - 1) * 8; x < (column + 4) * 8; ++x) lit += at(x, y) == ColourLightGrey;
        }
        EXPECT_GT(lit, 0) << column << "," << row;
    }
    // Drawing only the frame records no bracket.
    EXPECT_EQ(lastBracketLeft, 0);
    EXPECT_EQ(lastBracketRight, 0);
}

TEST_F(DiskMapGraphics, TheLegendFollowsSixteenLineRows) {
    // With 16-pixel rows the squares move to 6 x 16 + 1 = 97, and the 14-row spot at 85 stays
    // black.
    freeMapBuffer();
    GraphicsSession tall(GraphicsTextFont::Only8x16);
    enterGraphicsForTest(tall);
    ASSERT_EQ(textRowHeight, 16);
    drawMapFrame();
    const int ly = 6 * 16 + 1;
    EXPECT_EQ(at(0, ly), ColourWhite);
    EXPECT_EQ(at(1, ly + 1), ColourGreen);
    EXPECT_EQ(at(1, ly + 16 + 1), ColourMagenta);
    EXPECT_EQ(at(320, ly + 16), ColourYellow);
    EXPECT_EQ(at(0, 6 * 14 + 1), ColourBlack);
}

TEST_F(DiskMapGraphics, PartitionColoursAlternateByPlaceWithTheSelectedOneGreen) {
    const std::vector<MapPartition> partitions = {
        {0, 9, false}, {10, 19, true}, {20, 29, false}, {30, 39, false}, {40, 49, false}};
    drawDiskMap(list(partitions), total, false, 0, 0);
    EXPECT_EQ(at(30), ColourLightMagenta);
    EXPECT_EQ(at(95), ColourGreen);
    EXPECT_EQ(at(160), ColourLightMagenta) << "the edited partition counts in the alternation";
    EXPECT_EQ(at(220), ColourMagenta);
    EXPECT_EQ(at(290), ColourLightMagenta);
    // expectedBarRow gives the whole expected row; every row 29 to 57 must match it.
    const auto expected = expectedBarRow(partitions, total);
    for (int y = kBarTop; y <= kBarBottom; ++y) {
        for (int x = 0; x < 640; ++x) ASSERT_EQ(at(x, y), expected[static_cast<std::size_t>(x)]) << x << "," << y;
    }
}

TEST_F(DiskMapGraphics, TouchingPartitionsTouchAndEachIsAsWideAsItsCylinders) {
    total = 64;  // about ten pixels a cylinder
    const std::vector<MapPartition> partitions = {{0, 7, false}, {8, 8, true}, {9, 63, false}};
    paintBar(ColourRed);
    drawDiskMap(list(partitions), total, false, 0, 0);
    // Cylinder c begins at pixel 1 + c x 638 / 64.
    std::array<std::uint8_t, 640> expected{};
    expected[0] = expected[639] = ColourWhite;
    // Cylinder 8 begins at 1 + 5104/64 = 80 and cylinder 9 at 1 + 5742/64 = 90, with the division
    // rounded down.
    for (int x = 1; x <= 79; ++x) expected[static_cast<std::size_t>(x)] = ColourLightMagenta;  // 0-7: 8 cylinders
    for (int x = 80; x <= 89; ++x) expected[static_cast<std::size_t>(x)] = ColourGreen;        // 8: one cylinder
    for (int x = 90; x <= 638; ++x) expected[static_cast<std::size_t>(x)] = ColourLightMagenta;  // 9-63
    for (int y = kBarTop; y <= kBarBottom; ++y) {
        for (int x = 0; x < 640; ++x) ASSERT_EQ(at(x, y), expected[static_cast<std::size_t>(x)]) << x << "," << y;
    }
    EXPECT_EQ(expectedBarRow(partitions, total), expected);
}

TEST_F(DiskMapGraphics, PartitionsNarrowerThanAPixelMeetWithoutFreeSpace) {
    total = 1000;  // 0.638 pixels a cylinder
    // Cylinder 10 begins at 1 + 6380/1000 = 7, 20 at 13, 25 at 16 and 30 at 20, which gives each
    // run below its first and last pixel.
    const std::vector<MapPartition> partitions = {{0, 9, true}, {10, 19, false}, {25, 29, false}};
    paintBar(ColourRed);
    drawDiskMap(list(partitions), total, false, 0, 0);
    EXPECT_EQ(at(1), ColourGreen);
    EXPECT_EQ(at(6), ColourGreen) << "cylinders 0-9 end where cylinder 10 begins, 6.38 pixels on";
    EXPECT_EQ(at(7), ColourMagenta);
    EXPECT_EQ(at(12), ColourMagenta);
    for (int x = 13; x <= 15; ++x) EXPECT_EQ(at(x), ColourBlack) << "cylinders 20-24 are free: " << x;
    EXPECT_EQ(at(16), ColourLightMagenta);
    EXPECT_EQ(at(19), ColourLightMagenta);
    EXPECT_EQ(at(20), ColourBlack);
    const auto expected = expectedBarRow(partitions, total);
    for (int x = 1; x < 639; ++x) EXPECT_EQ(at(x), expected[static_cast<std::size_t>(x)]) << x;
}

TEST_F(DiskMapGraphics, FreeSpaceTakesThePixelsOfItsCylinders) {
    const std::vector<MapPartition> partitions = {{0, 9, false}, {20, 29, true}};
    paintBar(ColourRed);
    drawDiskMap(list(partitions), total, false, 0, 0);
    // 6.38 pixels a cylinder: 0-9 on 1-63, 10-19 free on 64-127, 20-29 on
    // 128-191, the rest free up to 638.
    EXPECT_EQ(at(63), ColourLightMagenta);
    // Cylinders 10 to 19 were painted red and now read black: free space is drawn, not skipped.
    EXPECT_EQ(at(64), ColourBlack);
    EXPECT_EQ(at(127), ColourBlack);
    EXPECT_EQ(at(128), ColourGreen);
    EXPECT_EQ(at(191), ColourGreen);
    EXPECT_EQ(at(192), ColourBlack);
    EXPECT_EQ(at(638), ColourBlack);
    EXPECT_EQ(at(639), ColourWhite) << "the frame";
    const auto expected = expectedBarRow(partitions, total);
    for (int x = 1; x < 639; ++x) EXPECT_EQ(at(x), expected[static_cast<std::size_t>(x)]) << x;
}

TEST_F(DiskMapGraphics, AOneColumnPartitionShowsAsOnePixelInFreeSpace) {
    total = 1000;
    const std::vector<MapPartition> partitions = {{500, 500, false}};
    paintBar(ColourRed);
    drawDiskMap(list(partitions), total, false, 0, 0);
    // Pixel 320 is column 319 plus the frame's one-pixel offset; cylinder 501 also begins at 320,
    // yet the partition still gets that one pixel.
    const int column = 500 * 638 / 1000;  // 319
    EXPECT_EQ(at(column + 1), ColourLightMagenta);
    EXPECT_EQ(at(column), ColourBlack);
    EXPECT_EQ(at(column + 2), ColourBlack);
    int coloured = 0;
    for (int x = 1; x < 639; ++x) coloured += at(x) != ColourBlack;
    EXPECT_EQ(coloured, 1) << "free space from the first pixel on";
}

TEST_F(DiskMapGraphics, ADiskWithoutPartitionsIsOneBlackLine) {
    paintBar(ColourRed);
    // With no entries, every pixel inside the frame turns black over the red fill.
    drawDiskMap(MapEntryList{}, total, false, 0, 0);
    for (int x = 1; x <= 638; ++x) ASSERT_EQ(at(x), ColourBlack) << x;
    EXPECT_EQ(at(0), ColourWhite);
    EXPECT_EQ(at(639), ColourWhite);
}

// The six lines of the bracket at columns left and right.
std::vector<std::pair<int, int>> bracketPixels(int left, int right) {
    // Columns sit one pixel right of the frame's left edge; the samples take the ends and middle
    // of the top line at y 18, its legs down to 25, the bottom line at y 68 and its legs up to 61.
    const int l = left + 1, r = right + 1;
    return {{l, 18}, {(l + r) / 2, 18}, {r, 18}, {l, 25}, {r, 25}, {l, 68}, {(l + r) / 2, 68}, {r, 68},
            {l, 61}, {r, 61}, {l, 21}, {r, 65}};
}

TEST_F(DiskMapGraphics, TheBracketIsErasedWhenHiddenAndDrawnAgainAtTheSameColumns) {
    const MapEntryList entries = list({{10, 19, true}});
    // drawDiskMap records the drawn bracket's columns in lastBracketLeft and lastBracketRight.
    drawDiskMap(entries, total, true, 60, 200);
    for (auto [x, y] : bracketPixels(60, 200)) EXPECT_EQ(at(x, y), ColourYellow) << x << "," << y;
    EXPECT_EQ(at(61, 17), ColourBlack);
    EXPECT_EQ(at(61, 26), ColourBlack);
    EXPECT_EQ(at(62, 19), ColourBlack) << "open below the top line";
    EXPECT_EQ(lastBracketLeft, 60);
    EXPECT_EQ(lastBracketRight, 200);

    // Hiding the bracket erases every one of its pixels and sets the recorded left column back to
    // 0.
    drawDiskMap(entries, total, false, 0, 0);
    for (auto [x, y] : bracketPixels(60, 200)) EXPECT_EQ(at(x, y), ColourBlack) << x << "," << y;
    EXPECT_EQ(lastBracketLeft, 0);

    drawDiskMap(entries, total, true, 60, 200);
    for (auto [x, y] : bracketPixels(60, 200)) EXPECT_EQ(at(x, y), ColourYellow) << x << "," << y;
}

TEST_F(DiskMapGraphics, AnUnchangedBracketIsNotRedrawnAndAMovedOneIsErasedFirst) {
    const MapEntryList entries = list({{10, 19, true}});
    drawDiskMap(entries, total, true, 60, 200);
    // Red pixels on the bracket survive a call with the same columns, which shows that nothing was
    // redrawn.
    graphicsPutPixel(100, 18, ColourRed);
    graphicsPutPixel(201, 68, ColourRed);
    drawDiskMap(entries, total, true, 60, 200);
    EXPECT_EQ(at(100, 18), ColourRed);
    EXPECT_EQ(at(201, 68), ColourRed);

    // Moving the right end from 200 to 150 erases the old bracket, so 201 turns black, and the new
    // one is drawn whole, so 100 on the top line turns yellow again.
    drawDiskMap(entries, total, true, 60, 150);
    EXPECT_EQ(at(201, 68), ColourBlack) << "the old right end erased";
    EXPECT_EQ(at(201, 61), ColourBlack);
    EXPECT_EQ(at(151, 68), ColourYellow);
    EXPECT_EQ(at(100, 18), ColourYellow);
    EXPECT_EQ(at(180, 18), ColourBlack);
}

TEST_F(DiskMapGraphics, AOneColumnBracketIsTwoShortLines) {
    // With left and right both 300 the lines stay on column 301; nothing reaches 302.
    drawDiskMap(list({{10, 19, true}}), total, true, 300, 300);
    EXPECT_EQ(at(301, 18), ColourYellow);
    EXPECT_EQ(at(301, 25), ColourYellow);
    EXPECT_EQ(at(301, 61), ColourYellow);
    EXPECT_EQ(at(302, 18), ColourBlack);
}

TEST_F(DiskMapGraphics, TheMapWidthIsInPixels) {
    // 638 is the 640-pixel row minus the two frame columns.
    EXPECT_EQ(mapWidth(), 638);
}

}  // namespace
