/*
 * Emulates INT 13h over the attached BiosDisk objects. Disks sit in one vector whose index is the
 * drive number minus 80h. biosDiskService dispatches on AH to one handler per function group, and
 * every handler ends in finish, which sets AH and carry, except the successful 41h reply. Reads
 * and writes all go through transfer, which marks the disk written since the last barrier.
 * biosCopySectors marks it the same way, and diskBarrier flushes only marked disks when the mode
 * is not Ordered.
 */
#include "platform/bios_disk.h"

#include <algorithm>

#include "base/chs_packing.h"
#include "base/little_endian.h"
#include "platform/durability.h"
#include "platform/int13_extensions.h"
#include "platform/restart.h"

namespace {

// geometry is the 08h geometry that CHS registers are decoded against; writtenSinceBarrier is set
// on every write or copy and cleared only by a successful flush.
struct AttachedDisk {
    std::unique_ptr<BiosDisk> disk;
    BiosDiskSettings settings;
    DiskGeometry geometry;  // what function 08h reports
    bool mibUnits = false;  // 64 x 32 with the CHS-valid bit clear
    bool writtenSinceBarrier = false;
};

// attachBiosDisk only appends, so a disk's position stays its drive number minus 80h until
// detachAllBiosDisks clears the list.
std::vector<AttachedDisk>& attached() {
    static std::vector<AttachedDisk> disks;
    return disks;
}

// Starts as Ordered; detachAllBiosDisks puts it back there.
Durability& mode() {
    static Durability current = Durability::Ordered;
    return current;
}

AttachedDisk* find(std::uint8_t driveNumber) {
    // Numbers below 80h never name an attached disk.
    if (driveNumber < 0x80) return nullptr;
    const std::size_t index = driveNumber - 0x80u;
    return index < attached().size() ? &attached()[index] : nullptr;
}

// --- INT 13h -----------------------------------------------------------------------

constexpr std::uint32_t kPhysicalHeads = 16;
constexpr std::uint32_t kPhysicalSectorsPerTrack = 63;
constexpr std::uint32_t kPhysicalMaxCylinders = 16383;

void finish(DiskRegisters& registers, std::uint8_t status) {
    registers.ah = status;
    registers.carry = status != BiosOk;
}

// Checking first <= total first lets count <= total - first avoid overflow: with total 1000, first
// 990 passes count 10 and fails count 11.
bool inRange(const BiosDisk& disk, std::uint64_t first, std::uint64_t count) {
    const std::uint64_t total = disk.sectorCount();
    return first <= total && count <= total - first;
}

std::uint8_t transfer(AttachedDisk& target, bool writing, std::uint64_t first, std::uint32_t count, void* buffer) {
    if (!inRange(*target.disk, first, count)) return BiosSectorNotFound;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if (!writing) return target.disk->read(first, count, bytes);
    // Set before the write, so a write that fails still makes the next barrier flush this disk.
    target.writtenSinceBarrier = true;
    return target.disk->write(first, count, bytes);
}

bool overlapping(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    // Ranges that only touch do not overlap: from 100, to 150, count 50 gives 50 < 50, false.
    return from < to ? to - from < count : from - to < count;
}

// 02h, 03h: AL sectors from CH/CL/DH of the 08h geometry into ES:BX.
void chsReadWrite(DiskRegisters& registers, AttachedDisk& target) {
    const std::uint32_t count = registers.al;
    const bool writing = registers.ah == 0x03;
    // Cleared first so every failure reports zero sectors transferred.
    registers.al = 0;
    if (count == 0 || count > kBiosMaxTransfer || registers.buffer == nullptr) return finish(registers, BiosBadCommand);
    const DiskGeometry& geometry = target.geometry;
    const std::uint32_t cylinder = chsWordCylinder(registers.cx);
    const std::uint32_t sector = chsWordSector(registers.cx);
    const std::uint32_t head = registers.dh();
    if (sector == 0 || sector > geometry.sectorsPerTrack || head >= geometry.heads ||
        cylinder >= geometry.cylinders) {
        return finish(registers, BiosSectorNotFound);
    }
    // Example with 16 heads and 63 sectors: cylinder 2, head 3, sector 5 gives (2*16+3)*63+4 =
    // 2209.
    const std::uint64_t lba =
        (std::uint64_t{cylinder} * geometry.heads + head) * geometry.sectorsPerTrack + sector - 1;
    const std::uint8_t status = transfer(target, writing, lba, count, registers.buffer);
    if (status == BiosOk) registers.al = static_cast<std::uint8_t>(count);
    finish(registers, status);
}

// 08h: the geometry in CX and DH, the number of hard disks in DL.
void driveParameters(DiskRegisters& registers, const AttachedDisk& target) {
    const DiskGeometry& geometry = target.geometry;
    // A disk too small for any geometry (no sectors) is not answered for.
    if (geometry.cylinders == 0 || geometry.heads == 0 || geometry.sectorsPerTrack == 0) {
        return finish(registers, BiosBadCommand);
    }
    const std::uint32_t lastCylinder = geometry.cylinders - 1;
    registers.cx = packChsWord(geometry.sectorsPerTrack, lastCylinder);
    // DH is the last head and DL the count of attached disks: 255 heads and two disks give DX =
    // FE02h.
    registers.dx = static_cast<std::uint16_t>(((geometry.heads - 1) << 8) | (attached().size() & 0xFFu));
    finish(registers, BiosOk);
}

// 41h: installation check of the extensions.
void extensionsCheck(DiskRegisters& registers, const AttachedDisk& target) {
    if (registers.bx != int13::kCheckIn || target.settings.noExtensions) return finish(registers, BiosBadCommand);
    registers.bx = int13::kCheckOut;
    registers.cx = int13::kFixedDiskAccess;
    // AH is set directly, not through finish, because it carries the version with carry clear.
    registers.ah = int13::kVersion;
    registers.carry = false;
}

// 42h, 43h, 47h: the disk address packet at DS:SI.
void packetCall(DiskRegisters& registers, AttachedDisk& target) {
    std::uint8_t* packet = registers.dsSi;
    if (target.settings.noExtensions || packet == nullptr ||
        loadU8(packet, int13::kPacketSizeOffset) < int13::kPacketSize) {
        return finish(registers, BiosBadCommand);
    }
    const std::uint64_t lba = loadLe64(packet, int13::kPacketLba);
    // 47h only checks the start sector; the count and buffer are not used.
    if (registers.ah == 0x47) return finish(registers, lba < target.disk->sectorCount() ? BiosOk : BiosSectorNotFound);
    const bool writing = registers.ah == 0x43;
    if (writing && registers.al > 2) return finish(registers, BiosBadCommand);  // 0, 1: write; 2: write and verify
    const std::uint32_t count = loadLe16(packet, int13::kPacketCount);
    // A refused request zeroes the packet's count, so the caller sees nothing transferred.
    if (count > kBiosMaxTransfer || (count > 0 && registers.buffer == nullptr)) {
        storeLe16(packet, int13::kPacketCount, 0);
        return finish(registers, BiosBadCommand);
    }
    // A zero count succeeds without checking the start sector against the disk.
    if (count == 0) return finish(registers, BiosOk);
    const std::uint8_t status = transfer(target, writing, lba, count, registers.buffer);
    // The packet's count comes back as the number of sectors transferred.
    if (status != BiosOk) storeLe16(packet, int13::kPacketCount, 0);
    finish(registers, status);
}

// 48h: the drive parameter table at DS:SI.
void extendedParameters(DiskRegisters& registers, const AttachedDisk& target) {
    std::uint8_t* table = registers.dsSi;
    if (target.settings.noExtensions || table == nullptr || loadLe16(table, int13::kTableSizeOffset) < int13::kTableSize) {
        return finish(registers, BiosBadCommand);
    }
    const std::uint64_t total = target.disk->sectorCount();
    const std::uint64_t perCylinder = kPhysicalHeads * kPhysicalSectorsPerTrack;
    // Cylinders follow a fixed 16 x 63 layout: 2,000,000 sectors over 1008 per cylinder give 1984,
    // and the count never exceeds 16383.
    const auto cylinders = static_cast<std::uint32_t>(std::min<std::uint64_t>(total / perCylinder,
                                                                               kPhysicalMaxCylinders));
    const bool chsValid =
        target.settings.chsValid.value_or(!target.mibUnits && total <= kPhysicalMaxCylinders * perCylinder);
    storeLe16(table, int13::kTableSizeOffset, int13::kTableSize);
    storeLe16(table, int13::kTableFlags, chsValid ? int13::kFlagChsValid : 0);
    storeLe32(table, int13::kTableCylinders, cylinders);
    storeLe32(table, int13::kTableHeads, kPhysicalHeads);
    storeLe32(table, int13::kTableSectorsPerTrack, kPhysicalSectorsPerTrack);
    storeLe64(table, int13::kTableTotalSectors, total);
    storeLe16(table, int13::kTableBytesPerSector, target.settings.sectorSize);
    finish(registers, BiosOk);
}

void rereadPartitionTables() {
    // Walks the disks attached when the hook runs, not when it was added.
    for (AttachedDisk& target : attached()) target.disk->rereadPartitionTable();
}

}  // namespace

void biosDiskService(DiskRegisters& registers) {
    AttachedDisk* target = find(registers.dl());
    if (target == nullptr) return finish(registers, BiosBadCommand);
    switch (registers.ah) {
        case 0x02:
        case 0x03: return chsReadWrite(registers, *target);
        case 0x08: return driveParameters(registers, *target);
        case 0x41: return extensionsCheck(registers, *target);
        case 0x42:
        case 0x43:
        case 0x47: return packetCall(registers, *target);
        case 0x48: return extendedParameters(registers, *target);
        default: return finish(registers, BiosBadCommand);
    }
}

std::uint8_t attachBiosDisk(std::unique_ptr<BiosDisk> disk, const BiosDiskSettings& settings) {
    // The machine's restart has the kernel re-read the tables of the
    // attached block devices.
    static bool hookAdded = false;
    if (!hookAdded) {
        addRestartHook(rereadPartitionTables);
        hookAdded = true;
    }
    AttachedDisk target;
    target.settings = settings;
    // An explicit chs= geometry is used as given and turns MiB units off whatever unit= says.
    if (settings.chs) {
        target.geometry = *settings.chs;
        target.mibUnits = false;
    } else {
        std::uint8_t sector[kBiosSectorSize] = {};
        // Sector 0 is read only to guide the guess; an empty or unreadable disk passes nullptr
        // instead.
        const bool readable = disk->sectorCount() > 0 && disk->read(0, 1, sector) == BiosOk;
        target.geometry = guessBiosGeometry(disk->sectorCount(), readable ? sector : nullptr);
        // Without the extensions nothing could read such a disk by LBA.
        target.mibUnits = !settings.noExtensions &&
                          settings.mibUnits.value_or(readable && laidOutInMib(sector, target.geometry));
        // MiB units replace the guessed geometry with 64 x 32 cylinders.
        if (target.mibUnits) target.geometry = mibGeometry(disk->sectorCount());
    }
    target.disk = std::move(disk);
    attached().push_back(std::move(target));
    // The new disk is the last element, so its number is 80h plus its index.
    return static_cast<std::uint8_t>(0x80 + attached().size() - 1);
}

void detachAllBiosDisks() {
    attached().clear();
    mode() = Durability::Ordered;
}

std::size_t attachedDiskCount() { return attached().size(); }

BiosDisk* attachedDisk(std::uint8_t driveNumber) {
    AttachedDisk* target = find(driveNumber);
    return target != nullptr ? target->disk.get() : nullptr;
}

// The default answer makes callers copy through reads and writes.
std::uint8_t BiosDisk::copy(std::uint64_t, std::uint64_t, std::uint64_t) { return BiosBadCommand; }

namespace {

// The next barrier waits for every byte copied: with each MiB's write-out
// started as soon as it is copied, the storage writes while the rest is
// copied.
constexpr std::uint64_t kWritebackSectors = 2048;

// Copies in 2048-sector parts, starting write-back after each: 5000 sectors go as 2048, 2048 and
// 904. A failing part stops the loop, leaving earlier parts copied.
std::uint8_t copyWritingBack(BiosDisk& disk, std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t part = std::min(count - done, kWritebackSectors);
        if (const std::uint8_t status = disk.copy(from + done, to + done, part); status != BiosOk) return status;
        disk.startWriteback(to + done, part);
        done += part;
    }
    return BiosOk;
}

}  // namespace

std::uint8_t biosCopySectors(std::uint8_t driveNumber, std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    AttachedDisk* target = find(driveNumber);
    if (target == nullptr) return BiosBadCommand;
    if (!inRange(*target->disk, from, count) || !inRange(*target->disk, to, count)) return BiosSectorNotFound;
    // Checked after the range tests, so a range off the disk reports BiosSectorNotFound even when
    // it also overlaps. A copy onto itself with a nonzero count counts as overlapping.
    if (overlapping(from, to, count)) return BiosBadCommand;
    if (count == 0) return BiosOk;
    // Marked before copying, so a failed copy is still flushed by the next barrier.
    target->writtenSinceBarrier = true;
    // Ordered mode copies in one call with no write-back hints.
    if (mode() == Durability::Ordered) return target->disk->copy(from, to, count);
    return copyWritingBack(*target->disk, from, to, count);
}

// --- durability ------------------------------------------------------------------------

Durability durabilityMode() { return mode(); }

// Every mode other than Durable is named "ordered".
const char* durabilityModeName() { return mode() == Durability::Durable ? "durable" : "ordered"; }

void setDurabilityMode(Durability newMode) { mode() = newMode; }

bool diskBarrier() {
    // In Ordered mode a barrier flushes nothing and reports success.
    if (mode() == Durability::Ordered) return true;
    bool synced = true;
    for (AttachedDisk& target : attached()) {
        if (!target.writtenSinceBarrier) continue;
        // A disk whose flush fails stays marked and is retried at the next barrier; one failure
        // makes the whole barrier report false.
        if (target.disk->flush()) target.writtenSinceBarrier = false;
        else synced = false;
    }
    return synced;
}
