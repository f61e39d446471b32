// The disk map beside the editor: a bar of the whole disk, where each
// partition takes the columns its cylinders scale to.
#pragma once

#include <array>
#include <cstdint>

#include "disk/model.h"

// The map's column scale: 78 text columns, or 638 pixels in graphics.
std::uint16_t mapWidth();

// The first and last column a stretch of cylinders takes on the map: cylinder
// c begins at column c x mapWidth / total, and a stretch ends where the
// cylinder after it begins, so that neighbours touch and each is as wide as
// its cylinders.
struct MapColumns {
    std::uint16_t first;
    std::uint16_t last;
};
MapColumns mapColumns(std::uint32_t firstCylinder, std::uint32_t lastCylinder, std::uint32_t totalCylinders);

// Fills startColumn and endColumn of every entry from its cylinders.
void placeMapColumns(MapEntryList& list);

// The text map's row of cells, indices 0 to 80: 0 free, 1 the edited
// partition, 2 another partition.
using MapCells = std::array<std::uint8_t, 81>;
// Steps that fill the bar's cells from the list, for `totalCylinders`.
void fillMapCells(const MapEntryList& list, std::uint32_t totalCylinders, MapCells& cells);

// The bracket columns of the last graphics drawDiskMap (so that a moved
// bracket can be erased); 0 after every drawMapFrame.
extern std::uint16_t lastBracketLeft;
extern std::uint16_t lastBracketRight;

// The frame and legend, once when the editor starts.
void drawMapFrame();
// The bar and, when shown, the bracket over and under it at its columns;
// after every key.
void drawDiskMap(const MapEntryList& list, std::uint32_t totalCylinders, bool showBracket, std::uint16_t bracketLeft,
                 std::uint16_t bracketRight);
// When the editor ends.
void freeMapBuffer();
