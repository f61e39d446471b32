// The disk map beside the editor: a bar of the whole disk, where each
// partition takes the columns its cylinders scale to.
#pragma once

#include <cstdint>

#include "disk/model.h"

// The map's column scale: 78 text columns, or 638 pixels in graphics.
std::uint16_t mapWidth();

// Fills startColumn and endColumn of every entry from its cylinders.
void placeMapColumns(MapEntryList& list);
