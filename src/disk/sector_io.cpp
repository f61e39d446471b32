/*
 * Carries sector transfers through the BIOS disk service: readSectors and writeSectors look the
 * drive up in the disk model, then address it by a CHS triple through functions 02h and 03h, or by
 * sector number through the extensions' packet functions 42h and 43h, as the disk's useExtensions
 * chooses, and log a report of any failure. The /readonly switch turns writes and host copies into
 * successes that touch nothing. The remaining functions are single BIOS calls (extensions check,
 * drive parameters, geometry, seek) and the conversions between sector numbers and CHS triples
 * using the disk's geometry.
 */
#include "disk/sector_io.h"

#include "base/chs_packing.h"
#include "base/little_endian.h"
#include "platform/bios_disk.h"
#include "platform/int13_extensions.h"
#include "run/output.h"
#include "run/switches.h"

namespace {

std::uint8_t low(std::uint16_t value) { return static_cast<std::uint8_t>(value); }

using Packet = std::array<std::uint8_t, int13::kPacketSize>;

Packet makePacket(std::uint32_t sector, std::uint16_t count) {
    // The packet carries its own size, the sector count and a 64-bit sector number; the 32-bit
    // sector leaves its upper half zero.
    Packet packet{};
    storeU8(packet.data(), int13::kPacketSizeOffset, int13::kPacketSize);
    storeLe16(packet.data(), int13::kPacketCount, count);
    storeLe32(packet.data(), int13::kPacketBuffer, 0);  // no real-mode address: the buffer travels beside it
    storeLe64(packet.data(), int13::kPacketLba, sector);
    return packet;
}

// AH when the carry flag is set or AH is not 0, otherwise 0. A carry with
// AH 0 (which no BIOS should give) still counts as a failure.
std::uint16_t statusOf(const DiskRegisters& registers) {
    if (registers.ah != 0) return registers.ah;
    // Example: AH 80h is returned as 80h whatever the carry; a carry with AH 0 becomes
    // BiosBadCommand, so a caller can treat 0 alone as success.
    return registers.carry ? BiosBadCommand : 0;
}

std::uint16_t packetCall(std::uint8_t function, std::uint8_t al, std::uint16_t driveNumber, std::uint32_t sector,
                         std::uint16_t count, void* buffer) {
    Packet packet = makePacket(sector, count);
    DiskRegisters registers;
    registers.ah = function;
    registers.al = al;
    // DL takes only the drive number's low byte, and DH stays zero.
    registers.dx = low(driveNumber);
    registers.dsSi = packet.data();
    registers.buffer = buffer;
    biosDiskService(registers);
    return statusOf(registers);
}

enum class Direction { Read, Write };

// Steps 1 to 4 of readSectors and writeSectors: the transfer through the
// addressing the disk uses. `address` keeps the CHS values for the report.
std::uint16_t transferSectors(Direction direction, std::uint16_t driveNumber, std::uint32_t sector,
                              std::uint16_t count, void* buffer, const Disk* disk, ChsAddress& address) {
    // A drive that detection did not find fails without any BIOS call.
    if (disk == nullptr) return BiosBadCommand;
    if (!disk->useExtensions) {
        // The triple comes from address.lba, which sectorRoutine set; past the CHS reach its
        // values are capped by lbaToChs.
        lbaToChs(address);
        return chsTransfer(direction == Direction::Read ? 0x02 : 0x03, driveNumber, address.head, address.cylinder,
                           address.sector, count, buffer);
    }
    if (direction == Direction::Read) return extendedRead(driveNumber, sector, count, buffer);
    return extendedWrite(driveNumber, sector, count, buffer);
}

// Step 5: the report of a failed transfer. A drive that detection did not
// find has no addressing; it is reported by sector number.
void reportFailure(Direction direction, std::uint16_t status, std::uint16_t driveNumber, std::uint32_t sector,
                   std::uint16_t count, const Disk* disk, const ChsAddress& address) {
    logPrintf(direction == Direction::Read ? "\nDisk reading routine returned error!\n"
                                           : "\nDisk writing routine returned error!\n");
    logPrintf("   Error code: %02X Drive: %02X\n", static_cast<unsigned>(status), static_cast<unsigned>(driveNumber));
    if (disk != nullptr && !disk->useExtensions) {
        logPrintf("   Cylinder: %u Head: %u Sector: %u Length: %u\n\n", static_cast<unsigned>(address.cylinder),
                  static_cast<unsigned>(address.head), static_cast<unsigned>(address.sector),
                  static_cast<unsigned>(count));
    } else {
        logPrintf("   Absolute sector: %lu Length: %u\n\n", static_cast<unsigned long>(sector),
                  static_cast<unsigned>(count));
    }
}

std::uint16_t sectorRoutine(Direction direction, std::uint16_t driveNumber, std::uint32_t sector,
                            std::uint16_t count, void* buffer) {
    Disk* disk = findDisk(driveNumber);
    ChsAddress address;
    // The address also carries the disk, so lbaToChs can find its geometry.
    address.lba = sector;
    address.disk = disk;
    // One attempt only: no retry and no controller reset.
    const std::uint16_t status = transferSectors(direction, driveNumber, sector, count, buffer, disk, address);
    if (status != 0) reportFailure(direction, status, driveNumber, sector, count, disk, address);
    return status;
}

}  // namespace

std::uint16_t readSectors(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count, void* buffer) {
    return sectorRoutine(Direction::Read, driveNumber, sector, count, buffer);
}

std::uint16_t writeSectors(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count,
                           const void* buffer) {
    // /readonly: every write succeeds without effect.
    if (options.readOnly) return 0;
    return sectorRoutine(Direction::Write, driveNumber, sector, count, const_cast<void*>(buffer));
}

std::uint16_t hostCopySectors(std::uint16_t driveNumber, std::uint32_t from, std::uint32_t to, std::uint32_t count) {
    // Like writeSectors, a read-only run reports success without copying.
    if (options.readOnly) return 0;
    // The BIOS copy takes the drive as one byte; a larger number is refused rather than cut down.
    if (driveNumber > 0xFF) return BiosBadCommand;
    return biosCopySectors(static_cast<std::uint8_t>(driveNumber), from, to, count);
}

std::uint16_t seekSector(std::uint16_t driveNumber, std::uint32_t sector) {
    const Disk* disk = findDisk(driveNumber);
    if (disk == nullptr) return BiosBadCommand;
    // A disk addressed by CHS has no seek call: the seek simply succeeds.
    if (!disk->useExtensions) return 0;
    return extendedSeek(driveNumber, sector);
}

void lbaToChs(ChsAddress& address) {
    const Disk* disk = address.disk;
    // 1. K, a 16-bit product.
    const auto cylinderSectors =
        disk != nullptr ? static_cast<std::uint16_t>(disk->sectorsPerTrack * disk->heads) : std::uint16_t{0};
    if (cylinderSectors == 0) {
        // No geometry: an impossible triple (sector 0) that no transfer reaches.
        address.cylinder = address.head = address.sector = 0;
        return;
    }
    // Example: sector 1,000,000 with 255 heads and 63 sectors per track: K is 16065, the cylinder
    // 62 (996,030 sectors), the remainder 3,970, the head 63 and the sector 2.
    const std::uint32_t sectorsPerTrack = disk->sectorsPerTrack;
    // 2. The cylinder, at most 1023.
    const std::uint32_t cylinder = address.lba / cylinderSectors;
    // Past cylinder 1023 only the cylinder is capped; head and sector still come from the true
    // remainder.
    address.cylinder = static_cast<std::uint16_t>(cylinder > kHighestChsCylinder ? kHighestChsCylinder : cylinder);
    // 3. The head of the true remainder, at most 255.
    const std::uint32_t remainder = address.lba % cylinderSectors;
    const std::uint32_t head = remainder / sectorsPerTrack;
    address.head = static_cast<std::uint16_t>(head > kHighestChsHead ? kHighestChsHead : head);
    // 4. The sector, from 1, at most 63.
    const std::uint32_t sectorNumber = remainder % sectorsPerTrack + 1;
    address.sector = static_cast<std::uint16_t>(sectorNumber > kHighestChsSector ? kHighestChsSector : sectorNumber);
}

// Example: cylinder 2, head 3, sector 4 with 16 heads and 63 sectors per track gives 2 x 1008 + 3
// x 63 + 3 = 2208. Without a disk the result is just sector - 1.
void chsToLba(ChsAddress& address) {
    const std::uint32_t heads = address.disk != nullptr ? address.disk->heads : 0;
    const std::uint32_t sectorsPerTrack = address.disk != nullptr ? address.disk->sectorsPerTrack : 0;
    address.lba = std::uint32_t{address.cylinder} * heads * sectorsPerTrack +
                  std::uint32_t{address.head} * sectorsPerTrack + address.sector - 1u;
}

std::uint16_t checkExtensions(std::uint16_t driveNumber) {
    DiskRegisters registers;
    registers.ah = 0x41;
    // The check-in value in BX marks the call as an extensions check.
    registers.bx = int13::kCheckIn;
    registers.dx = low(driveNumber);
    biosDiskService(registers);
    // Success needs all three: no carry, the answering value in BX, and CX reporting fixed-disk
    // access by packet.
    if (!registers.carry && registers.bx == int13::kCheckOut && (registers.cx & int13::kFixedDiskAccess) != 0) {
        return 0;
    }
    // 0 means "present": a failed check never returns it.
    return registers.ah != 0 ? std::uint16_t{registers.ah} : std::uint16_t{BiosBadCommand};
}

std::uint16_t getExtendedParams(std::uint16_t driveNumber, DriveParameters& table) {
    // The size field is written first so the BIOS knows how large a table it may fill.
    storeLe16(table.bytes.data(), int13::kTableSizeOffset, int13::kTableSize);
    DiskRegisters registers;
    registers.ah = 0x48;
    registers.dx = low(driveNumber);
    registers.dsSi = table.bytes.data();
    biosDiskService(registers);
    return statusOf(registers);
}

std::uint16_t extendedRead(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count, void* buffer) {
    return packetCall(0x42, 0x00, driveNumber, sector, count, buffer);
}

std::uint16_t extendedWrite(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count,
                            const void* buffer) {
    // AX = 4300h: write without verify.
    return packetCall(0x43, 0x00, driveNumber, sector, count, const_cast<void*>(buffer));
}

std::uint16_t extendedSeek(std::uint16_t driveNumber, std::uint32_t sector) {
    // A seek moves no data: count 0 and no buffer.
    return packetCall(0x47, 0x00, driveNumber, sector, 0, nullptr);
}

bool getDriveGeometry(std::uint16_t driveNumber, std::uint16_t& cx, std::uint16_t& dx) {
    DiskRegisters registers;
    registers.ah = 0x08;
    registers.dx = low(driveNumber);
    biosDiskService(registers);
    // On a carry cx and dx are left as the caller gave them.
    if (registers.carry) return false;
    cx = registers.cx;
    dx = registers.dx;
    return true;
}

std::uint16_t chsTransfer(std::uint8_t function, std::uint16_t driveNumber, std::uint16_t head,
                          std::uint16_t cylinder, std::uint16_t sector, std::uint16_t count, void* buffer) {
    DiskRegisters registers;
    registers.ah = function;
    // AL takes only the count's low byte; CX packs sector and cylinder, DH holds the head and DL
    // the drive.
    registers.al = low(count);
    registers.cx = packChsWord(sector, cylinder);
    registers.dx = static_cast<std::uint16_t>((low(head) << 8) | low(driveNumber));
    registers.buffer = buffer;
    biosDiskService(registers);
    // The status is AH alone.
    return registers.ah;
}
