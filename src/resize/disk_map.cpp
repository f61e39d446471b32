/*
 * Draws the disk map either as console text or as graphics, checking graphicsActive on each call.
 * placeMapColumns first turns each entry's cylinders into map columns. drawMapFrame then draws the
 * frame and legend and creates the row buffer, drawDiskMap redraws the bar and bracket, and
 * freeMapBuffer releases the buffer. In text mode a single 81-cell array holds the bar's cell
 * codes first and then the bracket rows written to the console. In graphics a single pixel row is
 * drawn and copied down the bar's height, and the bracket is redrawn only when its columns change,
 * which lastBracketLeft and lastBracketRight track.
 */
#include "resize/disk_map.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/graphics.h"
#include "run/output.h"

std::uint16_t lastBracketLeft = 0;
std::uint16_t lastBracketRight = 0;

namespace {

// The text bar fills cells 1 to 78 inside a box whose sides are at screen columns 1 and 80. The
// graphics bar fills pixels 1 to 638 inside a frame at x 0 and 639. So each scale leaves the frame
// its own column on both sides.
constexpr std::uint16_t kTextMapWidth = 78;
constexpr std::uint16_t kGraphicsMapWidth = 638;

// The column where `position` x mapWidth / total falls, truncated to 16 bits.
std::uint16_t columnAt(std::uint64_t position, std::uint32_t totalCylinders) {
    // The product is taken in 64 bits, so a large cylinder count times 638 cannot wrap before the
    // division. Example: cylinder 50 of 100 in text mode gives 50 x 78 / 100 = 39.
    return static_cast<std::uint16_t>(position * mapWidth() / totalCylinders);
}

}  // namespace

std::uint16_t mapWidth() { return graphicsActive ? kGraphicsMapWidth : kTextMapWidth; }

MapColumns mapColumns(std::uint32_t firstCylinder, std::uint32_t lastCylinder, std::uint32_t totalCylinders) {
    // When there are no cylinders to scale by, as for an entry whose disk is unknown, the stretch
    // is put at column 0.
    if (totalCylinders == 0) return {0, 0};
    const std::uint16_t first = columnAt(firstCylinder, totalCylinders);
    // The column before the one where the cylinder after the last begins, so
    // that neighbours meet; a stretch narrower than a column keeps one.
    const std::uint16_t next = columnAt(std::uint64_t{lastCylinder} + 1, totalCylinders);
    // Example with 100 cylinders in text mode: cylinders 0 to 49 give first 0 and next 50 x 78 /
    // 100 = 39, so last is 38. Cylinders 50 to 99 then start at 39 and end at 78 - 1 = 77. A
    // single cylinder 10 out of 1000 has first and next both 0, so it keeps column 0 alone.
    return {first, next > first ? static_cast<std::uint16_t>(next - 1) : first};
}

void placeMapColumns(MapEntryList& list) {
    for (MapEntry& entry : list) {
        // An entry with no table or no disk gets a total of 0, and so columns 0 to 0.
        const Disk* disk = entry.partition->table != nullptr ? entry.partition->table->disk : nullptr;
        const MapColumns columns =
            mapColumns(entry.startCylinder, entry.endCylinder, disk != nullptr ? mapCylinders(*disk) : 0);
        entry.startColumn = columns.first;
        entry.endColumn = columns.last;
    }
}

namespace {

// Code page 437.
constexpr std::uint8_t kDarkShade = 0xB2;
constexpr std::uint8_t kLightShade = 0xB0;
constexpr std::uint8_t kVertical = 0xB3;
constexpr std::uint8_t kDownLeft = 0xBF;
constexpr std::uint8_t kUpRight = 0xC0;
constexpr std::uint8_t kHorizontal = 0xC4;
constexpr std::uint8_t kUpDouble = 0xD0;
constexpr std::uint8_t kDownDouble = 0xD2;
constexpr std::uint8_t kUpLeft = 0xD9;
constexpr std::uint8_t kDownRight = 0xDA;

// fillMapCells stores these codes in MapCells and drawBar reads them. drawBracket later overwrites
// the same array with characters.
constexpr std::uint8_t kCellFree = 0;
constexpr std::uint8_t kCellSelected = 1;
constexpr std::uint8_t kCellOther = 2;
constexpr int kBarColumns = 78;

// The map's row buffer, from drawMapFrame to freeMapBuffer: the text map's
// cells, or the graphics map's saved image of the bar's row.
struct MapBuffer {
    MapCells cells{};
    std::vector<std::uint8_t> image;
};
std::unique_ptr<MapBuffer> mapBuffer;

std::uint8_t cellOf(const MapEntry& entry) { return entry.selected ? kCellSelected : kCellOther; }

void fillCells(MapCells& cells, std::uint32_t first, std::uint32_t last, std::uint8_t value) {
    // The loop stops at the array's end, so an over-long range is cut there. A range whose first
    // is above its last writes nothing.
    for (std::uint32_t c = first; c <= last && c < cells.size(); ++c) cells[c] = value;
}

void writeCells(const MapCells& cells, int count) {
    // The cells are sent as raw bytes, so each must already hold a printable code page 437
    // character, not a cell code.
    consoleWrite(std::string_view(reinterpret_cast<const char*>(cells.data()), static_cast<std::size_t>(count)));
}

void drawBar(const MapCells& cells) {
    // Bar cell c prints at screen column c + 1, between the box's sides at columns 1 and 80.
    consoleMoveCursor(2, 4);
    for (int c = 1; c <= kBarColumns; ++c) {
        // Only the edited partition is bright. The attribute is set again before every character,
        // so the brightness does not carry over to the next one.
        if (cells[static_cast<std::size_t>(c)] == kCellSelected) setHighIntensity();
        else setNormalAttribute();
        consolePutChar(cells[static_cast<std::size_t>(c)] != kCellFree ? kDarkShade : kLightShade);
    }
    setNormalAttribute();
}

// The bracket over the bar on row 2 and under it on row 6, or blanks there.
void drawBracket(MapCells& cells, bool show, std::uint16_t left, std::uint16_t right) {
    // Writes past the 80 characters that writeCells sends are dropped, since a column near the
    // right edge plus one can fall outside them.
    const auto put = [&cells](std::uint32_t at, std::uint8_t code) {
        if (at < 80) cells[at] = code;
    };
    // Blanking first clears the bar codes still left in the array. It also makes a hidden bracket
    // print as blank rows, which erases any bracket drawn before.
    cells.fill(' ');
    if (show) {
        if (left == right) {
            // Index left + 1 prints at screen column left + 2, the same place as bar cell left +
            // 1, so the bracket lines up with the entry's columns. A one-column stretch gets a
            // single double-stem mark.
            put(left + 1u, kDownDouble);
        } else {
            put(left + 1u, kDownRight);
            put(right + 1u, kDownLeft);
            for (std::uint32_t c = left + 2u; c <= right && c < 80; ++c) cells[c] = kHorizontal;
        }
        setHighIntensity();
    }
    consoleMoveCursor(1, 2);
    writeCells(cells, 80);
    if (show) {
        if (left == right) {
            // Only the corners change for the lower row. The horizontal run set for row 2 stays in
            // the array and is printed again.
            put(left + 1u, kUpDouble);
        } else {
            put(left + 1u, kUpRight);
            put(right + 1u, kUpLeft);
        }
    }
    consoleMoveCursor(1, 6);
    writeCells(cells, 80);
    setNormalAttribute();
}

}  // namespace

void fillMapCells(const MapEntryList& list, std::uint32_t totalCylinders, MapCells& cells) {
    // Each entry's map columns are shifted by one into cells 1 to 78, because drawBar never reads
    // cell 0.
    for (const MapEntry& entry : list) fillCells(cells, entry.startColumn + 1u, entry.endColumn + 1u, cellOf(entry));
    std::uint32_t after = 0;  // the cylinder after the previous entry
    std::uint32_t column = 0;  // the column after the previous entry's
    for (const MapEntry& entry : list) {
        // A gap is filled only where the entry does not start right after the previous entry's
        // cylinders and at least one cell lies between them. Each gap is measured from the entry
        // before it in the list.
        if (entry.startCylinder != after && entry.startColumn > column) {
            fillCells(cells, column + 1, entry.startColumn, kCellFree);
        }
        after = entry.endCylinder + 1;
        column = entry.endColumn + 1u;
    }
    // Free space after the last entry runs to the bar's end at cell 78.
    if (totalCylinders != after) fillCells(cells, column + 1, kBarColumns, kCellFree);
    for (const MapEntry& entry : list) {
        // Single-column entries are repainted last because a stretch narrower than one column
        // shares its column with the neighbour that starts there, and that neighbour painted over
        // it. Example: cylinder 10 alone of 1000 and a partition starting at cylinder 11 both
        // start at column 0.
        if (entry.startColumn == entry.endColumn) fillCells(cells, entry.startColumn + 1u, entry.startColumn + 1u, cellOf(entry));
    }
}

namespace {

void drawTextMapFrame() {
    // A new buffer is made for each frame, so its cells start at zero, which means free.
    mapBuffer = std::make_unique<MapBuffer>();
    // Rows 3 and 5 carry the box's top and bottom edges, and row 4 carries its sides around the
    // bar that drawBar prints.
    consoleMoveCursor(1, 3);
    consolePutChar(kDownRight);
    for (int c = 2; c <= 79; ++c) consolePutChar(kHorizontal);
    consolePutChar(kDownLeft);
    consoleMoveCursor(1, 4);
    consolePutChar(kVertical);
    consoleMoveCursor(80, 4);
    consolePutChar(kVertical);
    consoleMoveCursor(1, 5);
    consolePutChar(kUpRight);
    for (int c = 2; c <= 79; ++c) consolePutChar(kHorizontal);
    consolePutChar(kUpLeft);
    // The legend on rows 8 and 9 uses the same characters and attributes as the bar and the
    // bracket.
    consoleMoveCursor(1, 8);
    setHighIntensity();
    consolePrintf("%c%c", kDarkShade, kDarkShade);
    setNormalAttribute();
    consolePrintf(" Current partition");
    consoleMoveCursor(41, 8);
    consolePrintf("%c%c Available disk space", kLightShade, kLightShade);
    consoleMoveCursor(1, 9);
    consolePrintf("%c%c Other partitions (reserved space)", kDarkShade, kDarkShade);
    consoleMoveCursor(41, 9);
    setHighIntensity();
    consolePrintf("%c%c", kDownRight, kDownLeft);
    setNormalAttribute();
    consolePrintf(" Extended Partition");
}

void drawTextDiskMap(const MapEntryList& list, std::uint32_t totalCylinders, bool showBracket,
                     std::uint16_t bracketLeft, std::uint16_t bracketRight) {
    MapCells& cells = mapBuffer->cells;
    fillMapCells(list, totalCylinders, cells);
    // The bar is printed before drawBracket turns the same array into text rows. In the reverse
    // order, bracket characters would be read as bar codes.
    drawBar(cells);
    cells[80] = 0;
    drawBracket(cells, showBracket, bracketLeft, bracketRight);
}

// --- graphics ---------------------------------------------------------------

constexpr int kBarRow = 29;            // the row drawn; rows 30 to 57 copy it
// The frame box spans y 28 to 58, so rows 29 to 57 are its inside.
constexpr int kBarLastCopy = 57;
constexpr int kRowLeft = 0;
constexpr int kRowRight = 639;
constexpr int kBarLastPixel = 638;  // the frame is at 0 and 639

void box(std::uint8_t colour, int left, int top, int right, int bottom) {
    graphicsSetColor(colour);
    graphicsRectangle(left, top, right, bottom);
}

void filled(std::uint8_t colour, int left, int top, int right, int bottom) {
    graphicsSetFillStyle(FillSolid, colour);
    graphicsBar(left, top, right, bottom);
}

void legendText(int column, int row, const char* text) {
    consoleMoveCursor(column, row);
    consoleWrite(text);
}

void drawGraphicsMapFrame() {
    const int ly = 6 * textRowHeight + 1;  // one pixel below the top of text row 7
    const int rh = textRowHeight;
    mapBuffer = std::make_unique<MapBuffer>();
    // The buffer is sized for one full pixel row, x 0 to 639, which drawGraphicsDiskMap reads back
    // after each draw.
    mapBuffer->image.resize(graphicsImageSize(kRowLeft, kBarRow, kRowRight, kBarRow));
    graphicsSetLineStyle(LineSolid, 0, ThicknessNormal);
    // This box is the frame around the bar. The small boxes below it are legend squares at text
    // rows 7 and 8, one text row apart.
    box(ColourWhite, 0, 28, 639, 58);
    box(ColourWhite, 0, ly, 20, ly + 10);
    box(ColourWhite, 0, ly + rh, 20, ly + rh + 10);
    box(ColourWhite, 320, ly, 340, ly + 10);
    box(ColourYellow, 320, ly + rh, 340, ly + rh + 10);
    filled(ColourGreen, 1, ly + 1, 19, ly + 9);
    // The other-partitions square is split into the two colours that alternate on the bar.
    filled(ColourMagenta, 1, ly + rh + 1, 10, ly + rh + 9);
    filled(ColourLightMagenta, 11, ly + rh + 1, 19, ly + rh + 9);
    filled(ColourBlack, 321, ly + 1, 339, ly + 9);
    filled(ColourBlack, 321, ly + rh + 1, 339, ly + rh + 9);
    // Cuts the yellow square into an upper and a lower bracket.
    filled(ColourBlack, 320, ly + rh + 4, 340, ly + rh + 6);
    legendText(5, 7, "Current partition");
    legendText(45, 7, "Available disk space");
    legendText(5, 8, "Other partitions (reserved space)");
    legendText(45, 8, "Extended Partition");
    lastBracketLeft = 0;
    lastBracketRight = 0;
}

// Partitions alternate light magenta and magenta by their place in the
// list; the edited one is green but counts in the alternation.
std::uint8_t partitionColour(const MapEntry& entry, bool odd) {
    if (entry.selected) return ColourGreen;
    return odd ? ColourMagenta : ColourLightMagenta;
}

void barLine(std::uint8_t colour, int from, int to) {
    graphicsSetColor(colour);
    graphicsLine(from, kBarRow, to, kBarRow);
}

void drawGraphicsPartitions(const MapEntryList& list) {
    bool odd = false;
    for (const MapEntry& entry : list) {
        // Pixel columns are map columns plus one. The clamp keeps the line off the frame's right
        // side at x 639.
        barLine(partitionColour(entry, odd), entry.startColumn + 1, std::min(entry.endColumn + 1, kBarLastPixel));
        odd = !odd;
    }
}

void drawGraphicsFreeSpace(const MapEntryList& list, std::uint32_t totalCylinders) {
    std::uint32_t after = 0;  // the cylinder after the previous entry
    int column = 0;           // the column after the previous entry's
    for (const MapEntry& entry : list) {
        // This uses the same gap rule as fillMapCells, with free space drawn in black.
        if (entry.startCylinder != after && entry.startColumn > column) {
            barLine(ColourBlack, column + 1, entry.startColumn);
        }
        after = entry.endCylinder + 1;
        column = entry.endColumn + 1;
    }
    // The column check keeps the line from starting past the last bar pixel.
    if (totalCylinders != after && column < kBarLastPixel) barLine(ColourBlack, column + 1, kBarLastPixel);
}

void drawGraphicsOneColumnEntries(const MapEntryList& list) {
    bool odd = false;
    for (const MapEntry& entry : list) {
        if (entry.startColumn == entry.endColumn) {
            // The alternation steps for every entry, just as in drawGraphicsPartitions, so the
            // pixel gets the same colour as the entry's line.
            graphicsPutPixel(entry.startColumn + 1, kBarRow, partitionColour(entry, odd));
        }
        odd = !odd;
    }
}

// An open bracket over the frame and one under it.
void bracketLines(std::uint8_t colour, std::uint16_t left, std::uint16_t right) {
    // The top bracket spans y 18 to 25 and the bottom one y 61 to 68. Both stay clear of the frame
    // edges at 28 and 58 and of the bar rows, so drawing or erasing a bracket never touches the
    // bar.
    const int l = left + 1;
    const int r = right + 1;
    graphicsSetColor(colour);
    graphicsLine(l, 18, r, 18);
    graphicsLine(l, 18, l, 25);
    graphicsLine(r, 18, r, 25);
    graphicsLine(l, 68, r, 68);
    graphicsLine(l, 68, l, 61);
    graphicsLine(r, 68, r, 61);
}

void drawGraphicsBracket(bool show, std::uint16_t left, std::uint16_t right) {
    // When the columns equal the last ones, nothing is erased or drawn and the screen stays as it
    // is. Otherwise the old bracket is blackened and the new one is drawn only when shown, so
    // moving to a hidden bracket leaves nothing.
    const bool moved = left != lastBracketLeft || right != lastBracketRight;
    if (moved) bracketLines(ColourBlack, lastBracketLeft, lastBracketRight);
    if (show && moved) bracketLines(ColourYellow, left, right);
    lastBracketLeft = left;
    lastBracketRight = right;
}

void drawGraphicsDiskMap(const MapEntryList& list, std::uint32_t totalCylinders, bool showBracket,
                         std::uint16_t bracketLeft, std::uint16_t bracketRight) {
    graphicsSetLineStyle(LineSolid, 0, ThicknessNormal);
    drawGraphicsPartitions(list);
    drawGraphicsFreeSpace(list, totalCylinders);
    drawGraphicsOneColumnEntries(list);
    drawGraphicsBracket(showBracket, bracketLeft, bracketRight);
    // The whole bar inside the frame repeats its first row.
    std::vector<std::uint8_t>& image = mapBuffer->image;
    // A buffer made by drawDiskMap without a frame has no image yet, so it is sized here.
    if (image.empty()) image.resize(graphicsImageSize(kRowLeft, kBarRow, kRowRight, kBarRow));
    // The row is read from x 0 to 639, so it includes the frame's side pixels and the copies keep
    // the frame's vertical edges.
    graphicsGetImage(kRowLeft, kBarRow, kRowRight, kBarRow, image.data());
    for (int y = kBarRow + 1; y <= kBarLastCopy; ++y) graphicsPutImage(0, y, image.data(), PutCopy);
}

}  // namespace

void drawMapFrame() {
    if (graphicsActive) drawGraphicsMapFrame();
    else drawTextMapFrame();
}

void drawDiskMap(const MapEntryList& list, std::uint32_t totalCylinders, bool showBracket, std::uint16_t bracketLeft,
                 std::uint16_t bracketRight) {
    // A map drawn without its frame still has a row to work in.
    if (!mapBuffer) mapBuffer = std::make_unique<MapBuffer>();
    if (graphicsActive) drawGraphicsDiskMap(list, totalCylinders, showBracket, bracketLeft, bracketRight);
    else drawTextDiskMap(list, totalCylinders, showBracket, bracketLeft, bracketRight);
}

// After this, a drawDiskMap without a new drawMapFrame makes a fresh buffer with zeroed cells and
// an empty image.
void freeMapBuffer() { mapBuffer.reset(); }
