#include "resize/disk_map.h"

#include <memory>
#include <string_view>

#include "platform/console.h"
#include "run/output.h"

namespace {

constexpr std::uint16_t kTextMapWidth = 78;
constexpr std::uint16_t kGraphicsMapWidth = 638;

// cylinder x mapWidth / total, 32-bit unsigned, truncated to 16 bits.
std::uint16_t columnOf(std::uint32_t cylinder, std::uint32_t totalCylinders) {
    if (totalCylinders == 0) return 0;
    const std::uint32_t product = cylinder * static_cast<std::uint32_t>(mapWidth());
    return static_cast<std::uint16_t>(product / totalCylinders);
}

}  // namespace

std::uint16_t mapWidth() { return graphicsActive ? kGraphicsMapWidth : kTextMapWidth; }

void placeMapColumns(MapEntryList& list) {
    for (MapEntry& entry : list) {
        const Disk* disk = entry.partition->table != nullptr ? entry.partition->table->disk : nullptr;
        const std::uint32_t totalCylinders = disk != nullptr ? mapCylinders(*disk) : 0;
        entry.startColumn = columnOf(entry.startCylinder, totalCylinders);
        entry.endColumn = columnOf(entry.endCylinder, totalCylinders);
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

constexpr std::uint8_t kCellFree = 0;
constexpr std::uint8_t kCellSelected = 1;
constexpr std::uint8_t kCellOther = 2;
constexpr int kBarColumns = 78;

// The map's row buffer, from drawMapFrame to freeMapBuffer.
std::unique_ptr<MapCells> mapBuffer;

std::uint8_t cellOf(const MapEntry& entry) { return entry.selected ? kCellSelected : kCellOther; }

void fillCells(MapCells& cells, std::uint32_t first, std::uint32_t last, std::uint8_t value) {
    for (std::uint32_t c = first; c <= last && c < cells.size(); ++c) cells[c] = value;
}

void writeCells(const MapCells& cells, int count) {
    consoleWrite(std::string_view(reinterpret_cast<const char*>(cells.data()), static_cast<std::size_t>(count)));
}

void drawBar(const MapCells& cells) {
    consoleMoveCursor(2, 4);
    for (int c = 1; c <= kBarColumns; ++c) {
        if (cells[static_cast<std::size_t>(c)] == kCellSelected) setHighIntensity();
        else setNormalAttribute();
        consolePutChar(cells[static_cast<std::size_t>(c)] != kCellFree ? kDarkShade : kLightShade);
    }
    setNormalAttribute();
}

// The bracket over the bar on row 2 and under it on row 6, or blanks there.
void drawBracket(MapCells& cells, bool show, std::uint16_t left, std::uint16_t right) {
    const auto put = [&cells](std::uint32_t at, std::uint8_t code) {
        if (at < 80) cells[at] = code;
    };
    cells.fill(' ');
    if (show) {
        if (left == right) {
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
    for (const MapEntry& entry : list) fillCells(cells, entry.startColumn + 1u, entry.endColumn + 2u, cellOf(entry));
    std::uint32_t after = 0;  // the cylinder after the previous entry
    std::uint32_t column = 1;
    for (const MapEntry& entry : list) {
        if (entry.startCylinder != after) fillCells(cells, column + 1, entry.startColumn + 1u, kCellFree);
        after = entry.endCylinder + 1;
        column = entry.endColumn + 1u;
    }
    if (totalCylinders != after) fillCells(cells, column, kBarColumns, kCellFree);
    for (const MapEntry& entry : list) {
        if (entry.startColumn == entry.endColumn) fillCells(cells, entry.startColumn + 1u, entry.startColumn + 1u, cellOf(entry));
    }
}

void drawMapFrame() {
    mapBuffer = std::make_unique<MapCells>();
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

void drawDiskMap(const MapEntryList& list, std::uint32_t totalCylinders, bool showBracket, std::uint16_t bracketLeft,
                 std::uint16_t bracketRight) {
    // A map drawn without its frame still has a row to work in.
    if (!mapBuffer) mapBuffer = std::make_unique<MapCells>();
    MapCells& cells = *mapBuffer;
    fillMapCells(list, totalCylinders, cells);
    drawBar(cells);
    cells[80] = 0;
    drawBracket(cells, showBracket, bracketLeft, bracketRight);
}

void freeMapBuffer() { mapBuffer.reset(); }
