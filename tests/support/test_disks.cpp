/*
 * Connects TestDiskImage bytes to the emulated BIOS disk layer and reads back the rows the layout
 * code records as diagnostics, so tests run detection on exact sector contents.
 */
#include "support/test_disks.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/memory_disk.h"
#include "support/bios_disks.h"

Disk& attachTestDisk(TestDiskImage& image, bool extensions) {
    BiosDiskSettings settings;
    // Example: 2,000,000 sectors at 16x63 make 1984 whole cylinders, which are reported as 1024.
    const std::uint32_t sectors = static_cast<std::uint32_t>(image.bytes().size() / 512);
    // Function 08h names at most 1024 cylinders; the rest is reached by LBA.
    settings.chs = DiskGeometry{std::min(sectors / image.geometry().cylinderSectors(), 1024u),
                                image.geometry().heads, image.geometry().sectorsPerTrack};
    settings.noExtensions = !extensions;
    const std::uint8_t drive = attachBiosDisk(std::make_unique<MemoryDisk>(image.bytes()), settings);
    // The addressing mode given to detection follows the same flag that set noExtensions in the
    // BIOS settings.
    return *addDetectedDisk(drive, extensions ? Addressing::Extended : Addressing::Chs);
}

void resetTestDisks() { resetDiskLayer(); }

std::vector<std::uint16_t> pendingRows() {
    std::vector<std::uint16_t> rows;
    for (const DiagnosticEvent& event : diagnosticList) rows.push_back(event.rowIndex);
    return rows;
}
