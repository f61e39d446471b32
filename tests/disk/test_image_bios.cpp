// Until the sector routines are in the library, readSectors is served
// straight from the connected images. Weak, so the library's own wins.
#include "disk/test_image_bios.h"

#include <map>

#include "disk/fat_test_disks.h"
#include "disk/sector_io.h"

namespace {
std::map<std::uint16_t, SectorImage*> images;
}

void connectTestImage(std::uint16_t driveNumber, SectorImage& image) { images[driveNumber] = &image; }
void disconnectTestImages() { images.clear(); }

__attribute__((weak)) std::uint16_t readSectors(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count, void* buffer) {
    const auto it = images.find(driveNumber);
    if (it == images.end()) return 0x01;
    return it->second->read(sector, count, static_cast<std::uint8_t*>(buffer));
}
