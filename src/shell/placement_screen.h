// The placement editor on the screen: the disk map, the mode line, the
// sectors of the placement and of the extended partition, and the keys.
#pragma once

#include <cstdint>

#include "disk/model.h"
#include "resize/resize_driver.h"

// True when the user confirmed a placement the limits allow; the placement
// then holds the new sectors. False on Esc, on anything but "y" at the
// confirmation, and when the partition cannot be placed at all.
bool runPlacementEditor(Partition& partition, std::uint32_t minSize, std::uint32_t maxSize, Placement& placement);
