// Puts a SectorImage behind a BIOS drive number, so that readSectors reads
// it as it would read an attached disk.
#pragma once

#include <cstdint>

struct SectorImage;

void connectTestImage(std::uint16_t driveNumber, SectorImage& image);
void disconnectTestImages();
