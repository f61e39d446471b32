/*
 * Builds MBR-style tables byte by byte inside a zero-filled image: setEntry fills one 16-byte slot
 * from offset 1BEh and then stamps the 55h AAh signature, and writeChs turns a sector number into
 * the packed head, sector and cylinder bytes using the image's geometry.
 */
#include "support/table_builder.h"

void TestDiskImage::setSignature(std::uint32_t tableSector) {
    setByte(tableSector, 0x1FE, 0x55);
    setByte(tableSector, 0x1FF, 0xAA);
}

void TestDiskImage::writeChs(std::uint8_t* at, std::uint32_t lba) const {
    std::uint32_t cylinder = lba / geometry_.cylinderSectors();
    const std::uint32_t rest = lba % geometry_.cylinderSectors();
    const std::uint32_t head = rest / geometry_.sectorsPerTrack;
    const std::uint32_t sector = rest % geometry_.sectorsPerTrack + 1;
    // Cylinders past 1023 do not fit in ten bits, so the triple saturates at 1023.
    if (cylinder > 1023) cylinder = 1023;
    at[0] = static_cast<std::uint8_t>(head);
    // Cylinder bits 8-9 go into the top two bits of the sector byte: cylinder 300 (12Ch) puts 40h
    // there and 2Ch in the third byte; LBA 70000 at 16x63 gives head 7, sector 8, cylinder 69.
    at[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    at[2] = static_cast<std::uint8_t>(cylinder);
}

void TestDiskImage::setEntry(std::uint32_t tableSector, int slot, const TestEntry& entry) {
    std::uint8_t* at = bytes_.data() + static_cast<std::size_t>(tableSector) * 512 + 0x1BE + 16 * slot;
    at[0] = entry.bootIndicator;
    at[4] = entry.type;
    if (entry.chs == ChsStyle::AllFf) {
        for (int i : {1, 2, 3, 5, 6, 7}) at[i] = 0xFF;
    } else {
        writeChs(at + 1, entry.absoluteStart);
        writeChs(at + 5, entry.absoluteStart + entry.sectorCount - 1);
    }
    for (int i = 0; i < 4; ++i) {
        at[8 + i] = static_cast<std::uint8_t>(entry.relativeStart >> (8 * i));
        at[12 + i] = static_cast<std::uint8_t>(entry.sectorCount >> (8 * i));
    }
    setSignature(tableSector);
}
