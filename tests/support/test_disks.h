// Attaches in-memory disks as BIOS hard disks and measures them the way
// detection does, so that the layout code can be tested on exact bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/model.h"
#include "support/table_builder.h"

// Attaches the image (copied) as the next BIOS disk with the image's
// geometry reported by function 08h and no INT 13h extensions unless asked,
// probes it, and adds it to diskTable. Returns its record.
Disk& attachTestDisk(TestDiskImage& image, bool extensions = false);

// Detaches every disk and empties the disk model and the diagnostics.
void resetTestDisks();

// The rows of the pending diagnostics, newest first.
std::vector<std::uint16_t> pendingRows();
