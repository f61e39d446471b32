#include "disk/fat_analysis.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/boot_sector.h"
#include "base/fat_limits.h"
#include "base/little_endian.h"
#include "base/partition_table.h"
#include "disk/boot_fingerprint.h"
#include "disk/diagnostic_rows.h"
#include "disk/fat_entries.h"
#include "disk/fat_sizing.h"
#include "disk/gpt_scan.h"
#include "disk/sector_io.h"

namespace {

using namespace bootsector;

// What an analysis tells the pass.
constexpr int kGoOn = 1;
constexpr int kStopPass = 0;

// --- the FAT scans -------------------------------------------------------

// What differs between the three FAT widths for a scan.
struct FatWidth {
    std::uint16_t chunkSectors;
    std::uint32_t entriesPerChunk;
    std::uint32_t badMark;
    // Entry `index` of a chunk that starts at an entry number divisible by
    // entriesPerChunk.
    std::uint32_t (*entry)(const std::uint8_t* chunk, std::uint32_t index);
    bool (*signatureValid)(const std::uint8_t* fat);
    // How many entries a FAT of that many bytes holds.
    std::uint64_t (*capacity)(std::uint64_t fatBytes);
    // Bytes from the start of the FAT through the end of that entry.
    std::uint64_t (*bytesThrough)(std::uint64_t entry);
};

bool signature12(const std::uint8_t* fat) { return fat[0] == kFixedDiskMedia && fat[1] == 0xFF && fat[2] == 0xFF; }
bool signature16(const std::uint8_t* fat) {
    return fat[0] == kFixedDiskMedia && fat[1] == 0xFF && fat[2] == 0xFF && fat[3] == 0xFF;
}
bool signature32(const std::uint8_t* fat) {
    return fat32Entry(fat, 0) == fatentry::kFat32Entry0 && fat32Entry(fat, 1) == fatentry::kFat32Entry1;
}

const FatWidth kFat12Width{
    .chunkSectors = 90,
    .entriesPerChunk = 30720,
    .badMark = fatentry::kBad12,
    .entry = fat12Entry,
    .signatureValid = signature12,
    .capacity = [](std::uint64_t bytes) { return bytes * 2 / 3; },
    .bytesThrough = [](std::uint64_t entry) { return entry + entry / 2 + 2; },
};
const FatWidth kFat16Width{
    .chunkSectors = 92,
    .entriesPerChunk = 23552,
    .badMark = fatentry::kBad16,
    .entry = fat16Entry,
    .signatureValid = signature16,
    .capacity = [](std::uint64_t bytes) { return bytes / 2; },
    .bytesThrough = [](std::uint64_t entry) { return (entry + 1) * 2; },
};
const FatWidth kFat32Width{
    .chunkSectors = 92,
    .entriesPerChunk = 11776,
    .badMark = fatentry::kBad32,
    .entry = fat32Entry,
    .signatureValid = signature32,
    .capacity = [](std::uint64_t bytes) { return bytes / 4; },
    .bytesThrough = [](std::uint64_t entry) { return (entry + 1) * 4; },
};

std::uint64_t fatCapacity(const FatWidth& width, std::uint32_t sectorsPerFat) {
    return width.capacity(static_cast<std::uint64_t>(sectorsPerFat) * kSectorSize);
}

// Every read of the analysis goes into scanBuffer; a failure is the
// partition's.
bool readIntoScanBuffer(Partition& partition, std::uint32_t sector, std::uint16_t count) {
    if (readSectors(partition.table->disk->driveNumber, sector, count, scanBuffer.data()) == 0) return true;
    raiseDiagnostic(kRowFilesystemRead, &partition, sector);
    partition.incompatible = 1;
    return false;
}

// What a scan finds: the last cluster in use, and the links it must be
// compared with.
struct ScanTally {
    std::uint64_t lastUsed = 2;
    std::uint64_t highestLink = 0;
    bool linkToOne = false;
    std::uint32_t marked = 0;
    std::uint64_t lastMarked = 0;
    std::uint64_t firstFree = 0;
};

struct FatScan {
    std::uint32_t usedSectors = 0;  // 0 when a FAT sector was unreadable
    bool strayLinks = false;
    std::uint32_t markedClusters = 0;
    std::uint32_t lastMarked = 0;
    std::uint32_t firstFree = 0;
};

// Entries first..last of the chunk in scanBuffer, which begins with entry
// base. The values from the bad mark's group on (reserved, bad, end of
// chain) are no links.
void tallyEntries(const FatWidth& width, std::uint64_t base, std::uint64_t first, std::uint64_t last,
                  ScanTally& tally) {
    const std::uint32_t firstNonLink = width.badMark - 7;
    for (std::uint64_t entry = first; entry <= last; ++entry) {
        const std::uint32_t value = width.entry(scanBuffer.data(), static_cast<std::uint32_t>(entry - base));
        if (value != 0 && value != width.badMark) tally.lastUsed = entry;
        if (value != 0) {
            ++tally.marked;
            tally.lastMarked = entry;
        } else if (tally.firstFree == 0) {
            tally.firstFree = entry;
        }
        if (value == 1) tally.linkToOne = true;
        if (value < firstNonLink) tally.highestLink = std::max<std::uint64_t>(tally.highestLink, value);
    }
}

// Visits clusters 2 to clusterCount + 1, but only as far as the FAT holds
// entries, and reads no sector of the FAT beyond the last entry visited: a
// count the FAT cannot hold never leads the scan past it.
FatScan scanFatEntries(const FatInfo& fat, Partition& partition, const FatWidth& width, std::uint32_t fatFirst,
                       std::uint32_t sectorsPerFat) {
    const std::uint64_t capacity = fatCapacity(width, sectorsPerFat);
    ScanTally tally;
    FatScan scan;
    scan.usedSectors = fat.sectorsPerCluster;
    if (capacity == 0) return scan;
    const std::uint64_t lastEntry = std::min<std::uint64_t>(std::uint64_t{fat.clusterCount} + 1, capacity - 1);
    const std::uint64_t fatSectors = (width.bytesThrough(lastEntry) + kSectorSize - 1) / kSectorSize;
    for (std::uint64_t base = 0, firstSector = 0; base <= lastEntry;
         base += width.entriesPerChunk, firstSector += width.chunkSectors) {
        const auto count =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(width.chunkSectors, fatSectors - firstSector));
        if (!readIntoScanBuffer(partition, static_cast<std::uint32_t>(fatFirst + firstSector), count)) return {};
        if (base == 0 && !width.signatureValid(scanBuffer.data())) {
            raiseDiagnostic(kRowFatSignature, &partition, fatFirst);
        }
        const std::uint64_t last = std::min<std::uint64_t>(lastEntry, base + width.entriesPerChunk - 1);
        tallyEntries(width, base, std::max<std::uint64_t>(base, 2), last, tally);
    }
    scan.usedSectors = static_cast<std::uint32_t>(fat.sectorsPerCluster * (tally.lastUsed - 1));
    // Every cluster a chain links to is in use itself.
    scan.strayLinks = tally.linkToOne || tally.highestLink > tally.lastUsed;
    scan.markedClusters = tally.marked;
    scan.lastMarked = static_cast<std::uint32_t>(tally.lastMarked);
    scan.firstFree = static_cast<std::uint32_t>(tally.firstFree);
    return scan;
}

void keepTally(FatInfo& fat, const FatScan& scan) {
    fat.strayLinks = scan.strayLinks ? 1 : 0;
    fat.markedClusters = scan.markedClusters;
    fat.lastMarkedCluster = scan.lastMarked;
    fat.firstFreeCluster = scan.firstFree;
}

FatScan scanActiveFat32(const FatInfo& fat, Partition& partition) {
    std::uint32_t first = fat.fatStart;
    // An active FAT beyond the FATs there are is never read.
    if (fat.activeFat != kMirroringOn && fat.activeFat < fat.fatCount) {
        first += std::uint32_t{fat.activeFat} * fat.sectorsPerFat32;
    }
    return scanFatEntries(fat, partition, kFat32Width, first, fat.sectorsPerFat32);
}

// --- reading the boot sector ---------------------------------------------

Disk& diskOf(const Partition& partition) { return *partition.table->disk; }

bool readBootSector(Partition& partition) { return readIntoScanBuffer(partition, partition.start.lba, 1); }

// A damaged or unformatted file system: nothing more is read from it.
void rejectDamaged(Partition& partition) {
    raiseDiagnostic(kRowFatDamaged, &partition);
    partition.incompatible = 1;
}

// The boot sector's numbers cannot describe a file system (a zero divisor,
// no FAT, areas larger than the whole). Nothing computed from them may be
// trusted, so the partition may still be moved but not resized.
void rejectLayout(Partition& partition) {
    rejectDamaged(partition);
    partition.resizable = 0;
}

void copyText(char* target, const std::uint8_t* sector, std::uint32_t offset, std::uint32_t length) {
    std::copy_n(sector + offset, length, reinterpret_cast<std::uint8_t*>(target));
    target[length] = '\0';
}

DosDrive* matchDosDrive(Partition& partition, std::uint32_t fingerprint) {
    for (auto& drive : dosDriveList) {
        if (drive->fingerprint == fingerprint && drive->partition == nullptr) {
            drive->partition = &partition;
            return drive.get();
        }
    }
    return nullptr;
}

std::unique_ptr<FatInfo> newFatInfo(Partition& partition, const std::uint8_t* sector) {
    auto info = std::make_unique<FatInfo>();
    info->fingerprint = bootFingerprint(sector);
    info->dosDrive = matchDosDrive(partition, info->fingerprint);
    return info;
}

void readMediaDescriptor(FatInfo& fat, const std::uint8_t* sector, Partition& partition) {
    fat.mediaDescriptor = loadU8(sector, kMediaDescriptor);
    if (fat.mediaDescriptor != kFixedDiskMedia) raiseDiagnostic(kRowMediaDescriptor, &partition);
}

// Only a disk whose CHS values mean something can contradict them.
void readGeometry(FatInfo& fat, const std::uint8_t* sector, Partition& partition) {
    const Disk& disk = diskOf(partition);
    fat.sectorsPerTrack = loadLe16(sector, kSectorsPerTrack);
    if (disk.chsValid && fat.sectorsPerTrack != disk.sectorsPerTrack) raiseDiagnostic(kRowBootGeometry, &partition);
    fat.heads = loadLe16(sector, kHeads);
    if (disk.chsValid && fat.heads != disk.heads) raiseDiagnostic(kRowBootGeometry, &partition);
}

// Hidden sectors may count from the partition's own table sector or from
// the start of the disk; for a primary partition the two coincide.
void readHiddenSectors(FatInfo& fat, const std::uint8_t* sector, Partition& partition) {
    fat.hiddenSectors = loadLe32(sector, kHiddenSectors);
    const std::uint32_t relative = partition.start.lba - partition.table->sectorLba;
    if (fat.hiddenSectors != relative && fat.hiddenSectors != partition.start.lba) {
        raiseDiagnostic(kRowHiddenSectors, &partition);
    }
    fat.hiddenRelative = fat.hiddenSectors == relative ? 1 : 0;
}

// What both widths do first with a signed boot sector: resizable, the
// fingerprint and the DOS match, the sector size. Null for a sector size
// other than 512, which stops the pass; the DOS drive keeps its match.
std::unique_ptr<FatInfo> startFatInfo(Partition& partition, const std::uint8_t* sector, std::uint32_t serialOffset) {
    if (!partition.incompatible) partition.resizable = 1;
    auto info = newFatInfo(partition, sector);
    info->serialNumber = loadLe32(sector, serialOffset);
    copyText(info->oemName, sector, kOemName, kOemNameLength);
    info->bytesPerSector = loadLe16(sector, kBytesPerSector);
    if (info->bytesPerSector != kSectorSize) {
        raiseDiagnostic(kRowReportedSectorSize, &partition);
        return nullptr;
    }
    return info;
}

bool idStartsWith(const FatInfo& fat, const char* name) {
    for (int i = 0; i < 5; ++i) {
        if (std::toupper(static_cast<unsigned char>(fat.fileSystemId[i])) != name[i]) return false;
    }
    return true;
}

void checkTotalSectors(const FatInfo& fat, Partition& partition) {
    if (fat.totalSectors > partition.sectorCount) {
        raiseDiagnostic(kRowFilesystemTooBig, &partition);
        diskOf(partition).faulty = 1;
    }
}

// Room for the reserved area, the FATs and the root directory inside the
// file system, with every divisor and count the arithmetic needs.
bool layoutFits(const FatInfo& fat, std::uint32_t sectorsPerFat, std::uint32_t rootSectors) {
    if (fat.sectorsPerCluster == 0 || fat.fatCount == 0 || sectorsPerFat == 0 || fat.reservedSectors == 0) return false;
    const std::uint64_t systemSectors =
        std::uint64_t{fat.reservedSectors} + std::uint64_t{fat.fatCount} * sectorsPerFat + rootSectors;
    return systemSectors <= fat.totalSectors;
}

bool fatHoldsClusters(const FatWidth& width, std::uint32_t sectorsPerFat, std::uint32_t clusterCount) {
    return fatCapacity(width, sectorsPerFat) >= std::uint64_t{clusterCount} + 2;
}

// --- FAT12 and FAT16 -----------------------------------------------------

void readParameters16(FatInfo& fat, const std::uint8_t* sector, Partition& partition) {
    fat.sectorsPerCluster = loadU8(sector, kSectorsPerCluster);
    fat.reservedSectors = loadLe16(sector, kReservedSectors);
    fat.fatCount = loadU8(sector, kFatCount);
    fat.rootEntries = loadLe16(sector, kRootEntries);
    fat.totalSectors16 = loadLe16(sector, kTotalSectors16);
    readMediaDescriptor(fat, sector, partition);
    fat.sectorsPerFat16 = loadLe16(sector, kSectorsPerFat16);
    readGeometry(fat, sector, partition);
    readHiddenSectors(fat, sector, partition);
    fat.totalSectors32 = loadLe32(sector, kTotalSectors32);
    fat.driveNumber = diskOf(partition).driveNumber;
    fat.extBootSignature = loadU8(sector, kExtBootSignature16);
    copyText(fat.volumeLabel, sector, kVolumeLabel16, kVolumeLabelLength);
    copyText(fat.fileSystemId, sector, kFileSystemId16, kFileSystemIdLength);
}

// The largest FAT16 of this cluster size, in KB. FAT12 gets the same: it
// can be widened to FAT16.
std::uint32_t maxSizeKb16(const FatInfo& fat, std::uint16_t rootSectors) {
    const auto systemSectors =
        static_cast<std::uint16_t>(fat.reservedSectors + kFat16SizingFatSectors * fat.fatCount + rootSectors);
    return (std::uint32_t{fat.sectorsPerCluster} * kFat16SizingClusters + systemSectors) / 2;
}

// FAT12 must have type 01h, FAT16 one of 04h, 06h, 0Eh. The kinds that
// hold any width say nothing about it.
void checkTypeMatchesWidth(FatInfo& fat, Partition& partition) {
    if (holdsAnyFatWidth(partition)) return;
    if ((fat.fatBits == 12) != (partition.type == kTypeFat12)) {
        raiseDiagnostic(kRowIdIncorrect, &partition);
        fat.idValid = 0;
    }
}

// Formatters that follow the published rule make FAT16 from 4085 clusters
// on, while DOS reads up to 4087 as FAT12. In between only an ID string
// that says FAT12 settles the width; otherwise the scan and a resize would
// read and rewrite the FAT at the wrong width.
void checkAmbiguousWidth(FatInfo& fat, Partition& partition) {
    if (fat.clusterCount < kFat16FewestClustersPublished || fat.clusterCount >= kFat16MinClusters) return;
    if (idStartsWith(fat, "FAT12")) return;
    if (fat.idValid) raiseDiagnostic(kRowIdIncorrect, &partition);
    fat.idValid = 0;
    partition.incompatible = 1;
    partition.resizable = 0;
}

void computeLayout16(FatInfo& fat, const Partition& partition, std::uint16_t rootSectors) {
    const std::uint32_t fatSectors = std::uint32_t{fat.fatCount} * fat.sectorsPerFat16;
    fat.clusterCount = (fat.totalSectors - fat.reservedSectors - fatSectors - rootSectors) / fat.sectorsPerCluster;
    fat.fatBits = fat.clusterCount < kFat16MinClusters ? 12 : 16;
    fat.maxSizeKb = maxSizeKb16(fat, rootSectors);
    fat.sectorsAfterFats = fat.totalSectors - fat.reservedSectors - fatSectors;
    fat.partitionStart = partition.start.lba;
    fat.fatStart = fat.partitionStart + fat.reservedSectors;
    fat.rootStart = fat.fatStart + fatSectors;
}

}  // namespace

std::uint32_t scanFat12(const FatInfo& fatInfo, Partition& partition) {
    return scanFatEntries(fatInfo, partition, kFat12Width, fatInfo.fatStart, fatInfo.sectorsPerFat16).usedSectors;
}

std::uint32_t scanFat16(const FatInfo& fatInfo, Partition& partition) {
    return scanFatEntries(fatInfo, partition, kFat16Width, fatInfo.fatStart, fatInfo.sectorsPerFat16).usedSectors;
}

std::uint32_t scanFat32(const FatInfo& fatInfo, Partition& partition) {
    return scanActiveFat32(fatInfo, partition).usedSectors;
}

int analyzeFat16(Partition& partition) {
    const std::uint8_t* sector = scanBuffer.data();
    if (!readBootSector(partition)) return kStopPass;
    if (loadLe16(sector, kSignature16Offset) != kSignature16) {
        rejectDamaged(partition);
        return kGoOn;
    }
    auto info = startFatInfo(partition, sector, kSerialNumber16);
    if (!info) return kStopPass;
    FatInfo& fat = *info;
    readParameters16(fat, sector, partition);
    partition.fatInfo = std::move(info);

    fat.idValid = 1;
    if (!idStartsWith(fat, "FAT12") && !idStartsWith(fat, "FAT16")) {
        raiseDiagnostic(kRowBadFilesystemId, &partition);
        fat.idValid = 0;
    }
    fat.totalSectors = fat.totalSectors32 != 0 ? fat.totalSectors32 : fat.totalSectors16;
    checkTotalSectors(fat, partition);

    const std::uint16_t rootSectors = rootDirectorySectors(fat.rootEntries);
    if (fat.rootEntries == 0 || !layoutFits(fat, fat.sectorsPerFat16, rootSectors)) {
        rejectLayout(partition);
        return kGoOn;
    }
    computeLayout16(fat, partition, rootSectors);
    checkTypeMatchesWidth(fat, partition);
    checkAmbiguousWidth(fat, partition);
    const FatWidth& width = fat.fatBits == 16 ? kFat16Width : kFat12Width;
    const bool fatFits = fatHoldsClusters(width, fat.sectorsPerFat16, fat.clusterCount);
    if (!fatFits) rejectLayout(partition);

    const FatScan scan = scanFatEntries(fat, partition, width, fat.fatStart, fat.sectorsPerFat16);
    const std::uint32_t used = scan.usedSectors;
    keepTally(fat, scan);
    fat.occupiedSectors = used + rootSectors;
    fat.complete = fatFits && used != 0 ? 1 : 0;
    return used != 0 ? kGoOn : kStopPass;
}

namespace {

// A backup boot sector is patched along with the boot sector on every
// change, so its place must be one that holds nothing else: inside the
// reserved area, and neither the boot sector nor the FSInfo sector (the
// one after the boot sector, or the one the field names). The sector after
// the reserved area is the first FAT's.
bool backupBootPlaceSound(const FatInfo& fat) {
    const std::uint16_t backup = fat.backupBootSector;
    return backup > 1 && backup < fat.reservedSectors && backup != fat.fsInfoSector;
}

void readParameters32(FatInfo& fat, const std::uint8_t* sector, Partition& partition) {
    fat.sectorsPerCluster = loadU8(sector, kSectorsPerCluster);
    fat.reservedSectors = loadLe16(sector, kReservedSectors);
    fat.fatCount = loadU8(sector, kFatCount);
    readMediaDescriptor(fat, sector, partition);
    fat.sectorsPerFat16 = loadLe16(sector, kSectorsPerFat16);
    readGeometry(fat, sector, partition);
    readHiddenSectors(fat, sector, partition);
    fat.totalSectors32 = loadLe32(sector, kTotalSectors32);
    fat.sectorsPerFat32 = loadLe32(sector, kSectorsPerFat32);
    fat.extFlags = loadLe16(sector, kExtFlags);
    fat.fsVersionMinor = loadU8(sector, kFsVersionMinor);
    fat.fsVersionMajor = loadU8(sector, kFsVersionMajor);
    fat.rootCluster = loadLe32(sector, kRootCluster);
    // A sector number outside the reserved area means there is none.
    fat.fsInfoSector = loadLe16(sector, kFsInfoSector);
    if (fat.fsInfoSector > fat.reservedSectors) fat.fsInfoSector = kNoFatSector;
    fat.backupBootSector = loadLe16(sector, kBackupBootSector);
    if (!backupBootPlaceSound(fat)) fat.backupBootSector = kNoFatSector;
    fat.driveNumber = diskOf(partition).driveNumber;
    fat.extBootSignature = loadU8(sector, kExtBootSignature32);
    copyText(fat.volumeLabel, sector, kVolumeLabel32, kVolumeLabelLength);
    copyText(fat.fileSystemId, sector, kFileSystemId32, kFileSystemIdLength);
}

enum class Verdict { Accepted, Rejected, StopPass };

bool fsInfoSignaturesValid(const std::uint8_t* sector) {
    return loadLe32(sector, fsinfo::kLeadSignatureOffset) == fsinfo::kLeadSignature &&
           loadLe32(sector, fsinfo::kStructSignatureOffset) == fsinfo::kStructSignature &&
           loadLe32(sector, fsinfo::kTrailSignatureOffset) == fsinfo::kTrailSignature;
}

// The FSInfo sector is always taken to follow the boot sector; the field
// only says whether there is one. The sector after it must be readable, but
// need not be signed: only some formatters write a third boot sector there,
// and nothing is ever read from it or written to it.
Verdict checkFsInfo(FatInfo& fat, Partition& partition) {
    const std::uint8_t* sector = scanBuffer.data();
    const std::uint32_t fsInfoLba = partition.start.lba + 1;
    if (!readIntoScanBuffer(partition, fsInfoLba, 1)) return Verdict::StopPass;
    if (!fsInfoSignaturesValid(sector)) {
        rejectDamaged(partition);
        return Verdict::Rejected;
    }
    fat.fsInfoFreeClusters = loadLe32(sector, fsinfo::kFreeClusters);
    fat.fsInfoNextFree = loadLe32(sector, fsinfo::kNextFree);
    if (!readIntoScanBuffer(partition, fsInfoLba + 1, 1)) return Verdict::StopPass;
    return Verdict::Accepted;
}

void computeLayout32(FatInfo& fat, const Partition& partition) {
    const std::uint32_t fatSectors = std::uint32_t{fat.fatCount} * fat.sectorsPerFat32;
    fat.clusterCount = (fat.totalSectors - fat.reservedSectors - fatSectors) / fat.sectorsPerCluster;
    fat.maxSizeKb = 0;
    fat.sectorsAfterFats = fat.totalSectors - fat.reservedSectors - fatSectors;
    fat.partitionStart = partition.start.lba;
    fat.fatStart = fat.partitionStart + fat.reservedSectors;
    fat.rootStart = fat.fatStart + fatSectors;
}

void readMirroring(FatInfo& fat, Partition& partition) {
    fat.activeFat = (fat.extFlags & kMirroringDisabled) != 0 ? fat.extFlags & kActiveFatMask : kMirroringOn;
    if (fat.activeFat != kMirroringOn) raiseDiagnostic(kRowMirroringDisabled, &partition);
}

}  // namespace

int analyzeFat32(Partition& partition) {
    const std::uint8_t* sector = scanBuffer.data();
    if (!readBootSector(partition)) return kStopPass;
    if (loadLe32(sector, kSignature32Offset) != kSignature32) {
        rejectDamaged(partition);
        return kGoOn;
    }
    auto info = startFatInfo(partition, sector, kSerialNumber32);
    if (!info) return kStopPass;
    FatInfo& fat = *info;
    readParameters32(fat, sector, partition);
    partition.fatInfo = std::move(info);

    fat.idValid = 1;
    if (!idStartsWith(fat, "FAT32")) {
        raiseDiagnostic(kRowBadFilesystemId, &partition);
        fat.idValid = 0;
    }
    if (fat.fsInfoSector != kNoFatSector) {
        const Verdict verdict = checkFsInfo(fat, partition);
        if (verdict != Verdict::Accepted) return verdict == Verdict::Rejected ? kGoOn : kStopPass;
    }
    fat.totalSectors = fat.totalSectors32;
    checkTotalSectors(fat, partition);
    fat.fatBits = 32;
    fat.rootEntries = 0;
    if (!layoutFits(fat, fat.sectorsPerFat32, 0)) {
        rejectLayout(partition);
        return kGoOn;
    }
    computeLayout32(fat, partition);
    readMirroring(fat, partition);
    const bool activeFatExists = fat.activeFat == kMirroringOn || fat.activeFat < fat.fatCount;
    const bool fatFits = activeFatExists && fatHoldsClusters(kFat32Width, fat.sectorsPerFat32, fat.clusterCount);
    if (!fatFits) rejectLayout(partition);
    const FatScan scan = scanActiveFat32(fat, partition);
    keepTally(fat, scan);
    fat.occupiedSectors = scan.usedSectors;
    fat.complete = fatFits && fat.occupiedSectors != 0 ? 1 : 0;
    return kGoOn;
}

namespace {

// A boot sector with FAT parameters: what a basic data partition must show
// to be taken for FAT rather than another file system.
bool looksLikeFat(const std::uint8_t* sector) {
    const auto idAt = [sector](std::uint32_t offset) {
        return sector[offset] == 'F' && sector[offset + 1] == 'A' && sector[offset + 2] == 'T';
    };
    return loadLe16(sector, kSignature16Offset) == kSignature16 && loadLe16(sector, kBytesPerSector) == kSectorSize &&
           loadU8(sector, kFatCount) != 0 && (idAt(kFileSystemId16) || idAt(kFileSystemId32));
}

// FAT32 leaves the small FAT size zero; FAT12 and FAT16 fill it.
int analyzeAnyWidth(Partition& partition) {
    if (!readBootSector(partition)) return kStopPass;
    const std::uint8_t* sector = scanBuffer.data();
    if (inGpt(partition) && partition.gptType == kGuidBasicData && !looksLikeFat(sector)) return kGoOn;
    return loadLe16(sector, kSectorsPerFat16) == 0 ? analyzeFat32(partition) : analyzeFat16(partition);
}

int analyzePartition(Partition& partition) {
    if (holdsAnyFatWidth(partition)) return analyzeAnyWidth(partition);
    switch (partition.type) {
        case kTypeFat12:
        case kTypeFat16Small:
        case kTypeFat16Large:
        case kTypeFat16Lba:
            return analyzeFat16(partition);
        case kTypeFat32:
        case kTypeFat32Lba:
            return analyzeFat32(partition);
        default:
            return kGoOn;
    }
}

// DOS gives letters from C: to the primary FAT partitions of every disk
// first, then to the logical ones. Past Z: there are no letters to give.
void predictDriveLetters() {
    std::uint8_t letter = 'C';
    // GUID-table partitions are primary ones to DOS's rule.
    for (const bool logical : {false, true}) {
        for (Partition* partition = partitionList; partition != nullptr; partition = partition->next) {
            if (!partition->fatInfo || (partition->table->sectorLba != 0) != logical) continue;
            partition->fatInfo->driveLetter = letter <= 'Z' ? letter : 0;
            if (letter <= 'Z') ++letter;
        }
    }
}

}  // namespace

bool holdsAnyFatWidth(const Partition& partition) {
    return inGpt(partition) ? gptFatKind(partition.gptType) : partition.type == kTypeEfiSystem;
}

int analyzeAllFat() {
    for (auto& drive : dosDriveList) drive->partition = nullptr;
    for (Partition* partition = partitionList; partition != nullptr; partition = partition->next) {
        if (analyzePartition(*partition) == kStopPass) return 0;
    }
    predictDriveLetters();
    return 1;
}
