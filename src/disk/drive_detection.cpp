/*
 * Finds the BIOS hard disks and the DOS drives. detectDisks probes either the one drive the
 * options name or each drive number from the first hard disk upward, until the BIOS's own disk
 * count ends the scan. probeDisk prefers the extended BIOS calls and falls back to the CHS
 * services; a disk whose reads fail is kept but marked faulty. Each disk that answers goes into
 * the disk tables. Then each DOS drive from C: gets a boot-sector fingerprint for later matching
 * to partitions, and the CMOS test runs last. Every probe read goes through the shared
 * scratchSector.
 */
#include "disk/drive_detection.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/chs_packing.h"
#include "base/little_endian.h"
#include "disk/boot_fingerprint.h"
#include "disk/diagnostic_rows.h"
#include "disk/sector_io.h"
#include "platform/dos.h"
#include "platform/int13_extensions.h"
#include "run/cmos_marker.h"
#include "run/output.h"
#include "run/switches.h"

namespace {

// Geometry given to a disk whose CHS values mean nothing.
constexpr std::uint16_t kLargeDiskHeads = 255;
constexpr std::uint16_t kLargeDiskSectors = 63;
// 255 heads x 63 sectors = 16065 sectors per cylinder, so this must stay the product of the two
// constants.
constexpr std::uint32_t kLargeDiskCylinderSectors = 16065;
// A BIOS that calls the CHS values invalid and reports 64 x 32 says the
// disk is laid out in MiB (as PC emulators guess from the table): its
// cylinder is then one MiB.
constexpr std::uint16_t kMibHeads = 64;
constexpr std::uint16_t kMibSectors = 32;

constexpr std::uint16_t kLastDriveNumber = 0xFF;
// Index 0 is A:, so index 2 is the first letter taken as a hard drive.
constexpr int kFirstDosHardDrive = 2;  // C:
constexpr std::uint8_t kReadFunction = 0x02;

// CX and DX as the geometry call returns them: DH is the highest head number and DL is the
// hard-disk count.
struct FunctionEight {
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
};

// The BIOS reports the highest cylinder and head, both counted from 0, hence the +1. The sector
// field counts from 1, so its highest value is already the number of sectors per track.
void applyChsGeometry(Disk& disk, const FunctionEight& geometry) {
    const std::uint8_t dh = static_cast<std::uint8_t>(geometry.dx >> 8);
    disk.sectorsPerTrack = static_cast<std::uint16_t>(chsWordSector(geometry.cx));
    disk.cylinders = static_cast<std::uint16_t>(chsWordCylinder(geometry.cx) + 1);
    disk.heads = static_cast<std::uint16_t>(dh + 1);
}

// DL is the number of hard disks; this one is the last or beyond it.
void applyEndFlagRule(const Disk& disk, const FunctionEight& geometry, bool& endFlag) {
    const std::uint8_t count = static_cast<std::uint8_t>(geometry.dx);
    // Example: with two disks DL = 2, so the limit is 0x81; drive 80h goes on and drive 81h ends
    // the scan.
    if (disk.driveNumber >= count + 0x7F) endFlag = true;
}

bool reportsMibUnits(const FunctionEight& geometry) {
    const std::uint8_t dh = static_cast<std::uint8_t>(geometry.dx >> 8);
    return chsWordSector(geometry.cx) == kMibSectors && dh + 1 == kMibHeads;
}

// For a disk whose CHS values mean nothing, one line: the unit it is placed in.
void logUnit(const Disk& disk) {
    if (disk.chsValid || logFile == nullptr) return;
    std::fprintf(logFile, "Disk %02Xh: CHS values not effective; unit %u sectors (%u heads x %u sectors)\n",
                 static_cast<unsigned>(disk.driveNumber), static_cast<unsigned>(disk.cylinderSectors),
                 static_cast<unsigned>(disk.heads), static_cast<unsigned>(disk.sectorsPerTrack));
}

void markUnreadable(Disk& disk) {
    raiseDiagnostic(kRowReadVerification, &disk);
    disk.faulty = 1;
}

// Returns 0 only when the geometry call fails. After that the disk is always kept, and read
// failures only mark it faulty.
int probeChsDisk(Disk& disk, bool& endFlag) {
    FunctionEight geometry;
    if (!getDriveGeometry(disk.driveNumber, geometry.cx, geometry.dx)) return 0;
    applyEndFlagRule(disk, geometry, endFlag);
    applyChsGeometry(disk, geometry);
    disk.realCylinders = disk.cylinders;
    disk.realHeads = disk.heads;
    disk.realSectorsPerTrack = disk.sectorsPerTrack;
    disk.useExtensions = 0;
    disk.chsValid = 1;
    // Example: 1024 cylinders x 16 heads x 63 sectors = 1032192 sectors.
    disk.chsTotalSectors = static_cast<std::uint32_t>(disk.sectorsPerTrack) * disk.heads * disk.cylinders;
    disk.totalSectors = disk.chsTotalSectors;
    const bool lastReadable = chsTransfer(kReadFunction, disk.driveNumber, disk.heads - 1, disk.cylinders - 1,
                                          disk.sectorsPerTrack, 1, scratchSector.data()) == 0;
    // The last sector is read first, at the last head, cylinder and sector, to check the far end
    // of the geometry. The read of sector 1 at cylinder 0, head 0 runs only when that read
    // succeeded.
    if (!lastReadable || chsTransfer(kReadFunction, disk.driveNumber, 0, 0, 1, 1, scratchSector.data()) != 0) {
        markUnreadable(disk);
    }
    return 1;
}

// Sizes come from the extended parameter table. The CHS geometry is still fetched, to apply the
// end-flag rule and to give the disk CHS values. If that fetch fails, the disk is dropped even
// though its reads have already run.
int probeExtendedDisk(Disk& disk, const DriveParameters& table, bool& endFlag) {
    const std::uint8_t* bytes = table.bytes.data();
    disk.useExtensions = 1;
    disk.realCylinders = loadLe32(bytes, int13::kTableCylinders);
    disk.realHeads = loadLe32(bytes, int13::kTableHeads);
    disk.realSectorsPerTrack = loadLe32(bytes, int13::kTableSectorsPerTrack);
    disk.totalSectors = loadLe32(bytes, int13::kTableTotalSectors);
    disk.chsValid = (loadLe16(bytes, int13::kTableFlags) & int13::kFlagChsValid) ? 1 : 0;
    if (loadLe16(bytes, int13::kTableBytesPerSector) != kSectorSize && !options.ignSectSize) {
        raiseDiagnostic(kRowSectorSize, &disk);
        disk.faulty = 1;
    }
    const bool lastReadable = extendedRead(disk.driveNumber, disk.totalSectors - 1, 1, scratchSector.data()) == 0;
    if (!lastReadable || extendedRead(disk.driveNumber, 0, 1, scratchSector.data()) != 0 ||
        loadLe32(bytes, int13::kTableTotalSectors + 4) != 0) {  // a total beyond 32 bits
        markUnreadable(disk);
    }
    FunctionEight geometry;
    if (!getDriveGeometry(disk.driveNumber, geometry.cx, geometry.dx)) return 0;
    applyEndFlagRule(disk, geometry, endFlag);
    if (disk.chsValid) {
        applyChsGeometry(disk, geometry);
    } else if (reportsMibUnits(geometry)) {
        disk.sectorsPerTrack = kMibSectors;
        disk.heads = kMibHeads;
        // Example: 8388608 sectors / (64 x 32) = 4096 cylinders of one MiB each.
        disk.cylinders = static_cast<std::uint16_t>(disk.totalSectors / (std::uint32_t{kMibHeads} * kMibSectors));
    } else {
        disk.sectorsPerTrack = kLargeDiskSectors;
        disk.heads = kLargeDiskHeads;
        // Example: 16777216 sectors / 16065 = 1044 cylinders, and the remainder is dropped.
        disk.cylinders = static_cast<std::uint16_t>(disk.totalSectors / kLargeDiskCylinderSectors);
    }
    // Only whole cylinders count here, so this total can be smaller than totalSectors.
    disk.chsTotalSectors = static_cast<std::uint32_t>(disk.sectorsPerTrack) * disk.heads * disk.cylinders;
    return 1;
}

// A discarded disk takes the diagnostics raised for it along: nothing may
// refer to a record that no longer exists.
void forgetDiagnosticsOf(const Disk* disk) {
    std::erase_if(diagnosticList, [disk](const DiagnosticEvent& event) { return event.disk == disk; });
}

// The unique_ptr owns the record until the probe succeeds. A rejected record is freed at scope
// end, after its diagnostics are erased.
void tryDrive(std::uint16_t driveNumber, std::vector<std::unique_ptr<Disk>>& found, bool& endFlag) {
    auto disk = std::make_unique<Disk>();
    disk->driveNumber = driveNumber;
    if (probeDisk(*disk, endFlag)) {
        logUnit(*disk);
        found.push_back(std::move(disk));
    }
    else forgetDiagnosticsOf(disk.get());
}

// Both lookup tables are cleared before the records move in, so a repeated detection keeps no
// stale entries.
void buildDiskTables(std::vector<std::unique_ptr<Disk>>& found) {
    diskTable.clear();
    diskIndexByDrive.clear();
    for (auto& disk : found) addDisk(std::move(disk));
}

// The result of re-selecting the current drive is taken as the drive count. The loop walks
// downward to C: and inserts each drive at the front, so the list ends in ascending letter order.
// Drives whose boot sector cannot be read are skipped.
void listDosDrives() {
    const int current = dosCurrentDrive();
    const int driveCount = dosSelectDrive(current);
    std::vector<std::unique_ptr<DosDrive>> drives;
    for (int index = driveCount - 1; index >= kFirstDosHardDrive; --index) {
        std::uint16_t success = 0;
        const std::uint32_t fingerprint = readDosBootSector(index, success);
        if (!success) continue;
        auto drive = std::make_unique<DosDrive>();
        drive->letter = static_cast<std::uint8_t>('A' + index);
        drive->fingerprint = fingerprint;
        drive->isCurrent = index == current ? 1 : 0;
        drives.insert(drives.begin(), std::move(drive));
    }
    dosDriveList = std::move(drives);
}

}  // namespace

int probeDisk(Disk& disk, bool& endFlag) {
    disk.faulty = 0;
    DriveParameters table;
    int usable;
    // A BIOS that offers the extended calls but cannot describe the disk
    // through them is believed only as far as its CHS services go.
    if (checkExtensions(disk.driveNumber) != 0 || getExtendedParams(disk.driveNumber, table) != 0) {
        usable = probeChsDisk(disk, endFlag);
    } else {
        usable = probeExtendedDisk(disk, table, endFlag);
    }
    disk.trackSectors = disk.sectorsPerTrack;
    // Example: 255 heads x 63 sectors gives a 16065-sector unit. These fields are set even when
    // the probe returns 0.
    disk.cylinderSectors = static_cast<std::uint32_t>(disk.heads) * disk.sectorsPerTrack;
    return usable;
}

int detectDisks() {
    bool endFlag = false;
    std::vector<std::unique_ptr<Disk>> found;
    if (options.drive != 0) {
        tryDrive(options.drive, found, endFlag);
    } else {
        // The counter is 16 bits wide, so after drive 0xFF it becomes 0x100 and the loop ends
        // instead of wrapping.
        for (std::uint16_t drive = kFirstHardDisk; drive <= kLastDriveNumber && !endFlag; ++drive) {
            tryDrive(drive, found, endFlag);
        }
    }
    if (found.empty()) {
        // With no disks, the tables are not rebuilt, the DOS drives are not listed, and the CMOS
        // test does not run.
        raiseDiagnostic(kRowNoDisks);
        return 0;
    }
    buildDiskTables(found);
    listDosDrives();
    testCmos();
    return 1;
}

std::uint32_t readDosBootSector(int driveIndex, std::uint16_t& success) {
    success = dosAbsoluteRead(driveIndex, 0, 1, scratchSector.data()) == 0 ? 1 : 0;
    // The fingerprint is computed whether or not the read succeeded, so callers must check success
    // before trusting it.
    return bootFingerprint(scratchSector.data());
}

std::uint16_t dosAbsoluteRead(int driveIndex, std::uint32_t sector, std::uint16_t count, void* buffer) {
    // The forms are tried in this order, and the first one that succeeds ends the attempt.
    for (AbsoluteReadForm form : {AbsoluteReadForm::Classic, AbsoluteReadForm::LargeVolume, AbsoluteReadForm::Extended}) {
        if (dosAbsoluteDiskRead(form, driveIndex, sector, count, buffer)) return 0;
    }
    return 1;
}
