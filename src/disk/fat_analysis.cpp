#include "disk/fat_analysis.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "disk/boot_fingerprint.h"
#include "disk/diagnostic_rows.h"
#include "disk/fat_entries.h"
#include "disk/fat_layout.h"
#include "disk/fat_sizing.h"
#include "base/partition_table.h"
#include "base/little_endian.h"
#include "disk/sector_io.h"

namespace {

using namespace bootsector;

// What an analysis tells the pass.
constexpr int kGoOn = 1;
constexpr int kStopPass = 0;

constexpr std::uint8_t kFixedDiskMedia = 0xF8;
constexpr std::uint32_t kFat16MinClustersPublished = 4085;
// The largest FAT16: 65520 clusters and 255 sectors for each FAT.
constexpr std::uint32_t kMaxClusters16 = 65520;
constexpr std::uint32_t kMaxFatSectors16 = 255;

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
    // Bytes from the start of the FAT through the end of entry n.
    std::uint64_t (*bytesThrough)(std::uint64_t n);
};

bool signature12(const std::uint8_t* fat) { return fat[0] == 0xF8 && fat[1] == 0xFF && fat[2] == 0xFF; }
bool signature16(const std::uint8_t* fat) {
    return fat[0] == 0xF8 && fat[1] == 0xFF && fat[2] == 0xFF && fat[3] == 0xFF;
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
    .bytesThrough = [](std::uint64_t n) { return n + n / 2 + 2; },
};
const FatWidth kFat16Width{
    .chunkSectors = 92,
    .entriesPerChunk = 23552,
    .badMark = fatentry::kBad16,
    .entry = fat16Entry,
    .signatureValid = signature16,
    .capacity = [](std::uint64_t bytes) { return bytes / 2; },
    .bytesThrough = [](std::uint64_t n) { return (n + 1) * 2; },
};
const FatWidth kFat32Width{
    .chunkSectors = 92,
    .entriesPerChunk = 11776,
    .badMark = fatentry::kBad32,
    .entry = fat32Entry,
    .signatureValid = signature32,
    .capacity = [](std::uint64_t bytes) { return bytes / 4; },
    .bytesThrough = [](std::uint64_t n) { return (n + 1) * 4; },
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

// Entries first..last of the chunk in scanBuffer, which begins with entry
// base: the last one in use, or lastUsed when none is.
std::uint64_t lastInUse(const FatWidth& width, std::uint64_t base, std::uint64_t first, std::uint64_t last,
                        std::uint64_t lastUsed) {
    for (std::uint64_t n = first; n <= last; ++n) {
        const std::uint32_t value = width.entry(scanBuffer.data(), static_cast<std::uint32_t>(n - base));
        if (value != 0 && value != width.badMark) lastUsed = n;
    }
    return lastUsed;
}

// Visits clusters 2 to clusterCount + 1, but only as far as the FAT holds
// entries, and reads no sector of the FAT beyond the last entry visited: a
// count the FAT cannot hold never leads the scan past it.
std::uint32_t scanFat(const FatInfo& f, Partition& partition, const FatWidth& width, std::uint32_t fatFirst,
                      std::uint32_t sectorsPerFat) {
    const std::uint64_t capacity = fatCapacity(width, sectorsPerFat);
    std::uint64_t lastUsed = 2;
    if (capacity == 0) return static_cast<std::uint32_t>(f.sectorsPerCluster * (lastUsed - 1));
    const std::uint64_t lastEntry = std::min<std::uint64_t>(std::uint64_t{f.clusterCount} + 1, capacity - 1);
    const std::uint64_t fatSectors = (width.bytesThrough(lastEntry) + kSectorSize - 1) / kSectorSize;
    for (std::uint64_t base = 0, firstSector = 0; base <= lastEntry;
         base += width.entriesPerChunk, firstSector += width.chunkSectors) {
        const auto count =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(width.chunkSectors, fatSectors - firstSector));
        if (!readIntoScanBuffer(partition, static_cast<std::uint32_t>(fatFirst + firstSector), count)) return 0;
        if (base == 0 && !width.signatureValid(scanBuffer.data())) {
            raiseDiagnostic(kRowFatSignature, &partition, fatFirst);
        }
        const std::uint64_t last = std::min<std::uint64_t>(lastEntry, base + width.entriesPerChunk - 1);
        lastUsed = lastInUse(width, base, std::max<std::uint64_t>(base, 2), last, lastUsed);
    }
    return static_cast<std::uint32_t>(f.sectorsPerCluster * (lastUsed - 1));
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

void readMediaDescriptor(FatInfo& f, const std::uint8_t* sector, Partition& partition) {
    f.mediaDescriptor = loadU8(sector, kMediaDescriptor);
    if (f.mediaDescriptor != kFixedDiskMedia) raiseDiagnostic(kRowMediaDescriptor, &partition);
}

// Only a disk whose CHS values mean something can contradict them.
void readGeometry(FatInfo& f, const std::uint8_t* sector, Partition& partition) {
    const Disk& disk = diskOf(partition);
    f.sectorsPerTrack = loadLe16(sector, kSectorsPerTrack);
    if (disk.chsValid && f.sectorsPerTrack != disk.sectorsPerTrack) raiseDiagnostic(kRowBootGeometry, &partition);
    f.heads = loadLe16(sector, kHeads);
    if (disk.chsValid && f.heads != disk.heads) raiseDiagnostic(kRowBootGeometry, &partition);
}

// Hidden sectors may count from the partition's own table sector or from
// the start of the disk; for a primary partition the two coincide.
void readHiddenSectors(FatInfo& f, const std::uint8_t* sector, Partition& partition) {
    f.hiddenSectors = loadLe32(sector, kHiddenSectors);
    const std::uint32_t relative = partition.start.lba - partition.table->sectorLba;
    if (f.hiddenSectors != relative && f.hiddenSectors != partition.start.lba) {
        raiseDiagnostic(kRowHiddenSectors, &partition);
    }
    f.hiddenRelative = f.hiddenSectors == relative ? 1 : 0;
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

bool idStartsWith(const FatInfo& f, const char* name) {
    for (int i = 0; i < 5; ++i) {
        if (std::toupper(static_cast<unsigned char>(f.fileSystemId[i])) != name[i]) return false;
    }
    return true;
}

void checkTotalSectors(const FatInfo& f, Partition& partition) {
    if (f.totalSectors > partition.sectorCount) {
        raiseDiagnostic(kRowFilesystemTooBig, &partition);
        diskOf(partition).faulty = 1;
    }
}

// Room for the reserved area, the FATs and the root directory inside the
// file system, with every divisor and count the arithmetic needs.
bool layoutFits(const FatInfo& f, std::uint32_t sectorsPerFat, std::uint32_t rootSectors) {
    if (f.sectorsPerCluster == 0 || f.fatCount == 0 || sectorsPerFat == 0 || f.reservedSectors == 0) return false;
    const std::uint64_t systemSectors =
        std::uint64_t{f.reservedSectors} + std::uint64_t{f.fatCount} * sectorsPerFat + rootSectors;
    return systemSectors <= f.totalSectors;
}

bool fatHoldsClusters(const FatWidth& width, std::uint32_t sectorsPerFat, std::uint32_t clusterCount) {
    return fatCapacity(width, sectorsPerFat) >= std::uint64_t{clusterCount} + 2;
}

// --- FAT12 and FAT16 -----------------------------------------------------

void readParameters16(FatInfo& f, const std::uint8_t* sector, Partition& partition) {
    f.sectorsPerCluster = loadU8(sector, kSectorsPerCluster);
    f.reservedSectors = loadLe16(sector, kReservedSectors);
    f.fatCount = loadU8(sector, kFatCount);
    f.rootEntries = loadLe16(sector, kRootEntries);
    f.totalSectors16 = loadLe16(sector, kTotalSectors16);
    readMediaDescriptor(f, sector, partition);
    f.sectorsPerFat16 = loadLe16(sector, kSectorsPerFat16);
    readGeometry(f, sector, partition);
    readHiddenSectors(f, sector, partition);
    f.totalSectors32 = loadLe32(sector, kTotalSectors32);
    f.driveNumber = diskOf(partition).driveNumber;
    f.extBootSignature = loadU8(sector, kExtBootSignature16);
    copyText(f.volumeLabel, sector, kVolumeLabel16, kVolumeLabelLength);
    copyText(f.fileSystemId, sector, kFileSystemId16, kFileSystemIdLength);
}

// The largest FAT16 of this cluster size, in KB. FAT12 gets the same: it
// can be widened to FAT16.
std::uint32_t maxSizeKb16(const FatInfo& f, std::uint16_t rootSectors) {
    const auto systemSectors =
        static_cast<std::uint16_t>(f.reservedSectors + kMaxFatSectors16 * f.fatCount + rootSectors);
    return (std::uint32_t{f.sectorsPerCluster} * kMaxClusters16 + systemSectors) / 2;
}

// FAT12 must have type 01h, FAT16 one of 04h, 06h, 0Eh.
void checkTypeMatchesWidth(FatInfo& f, Partition& partition) {
    if ((f.fatBits == 12) != (partition.type == 0x01)) {
        raiseDiagnostic(kRowIdIncorrect, &partition);
        f.idValid = 0;
    }
}

// Formatters that follow the published rule make FAT16 from 4085 clusters
// on, while DOS reads up to 4087 as FAT12. In between only an ID string
// that says FAT12 settles the width; otherwise the scan and a resize would
// read and rewrite the FAT at the wrong width.
void checkAmbiguousWidth(FatInfo& f, Partition& partition) {
    if (f.clusterCount < kFat16MinClustersPublished || f.clusterCount >= kFat16MinClusters) return;
    if (idStartsWith(f, "FAT12")) return;
    if (f.idValid) raiseDiagnostic(kRowIdIncorrect, &partition);
    f.idValid = 0;
    partition.incompatible = 1;
    partition.resizable = 0;
}

void computeLayout16(FatInfo& f, const Partition& partition, std::uint16_t rootSectors) {
    const std::uint32_t fatSectors = std::uint32_t{f.fatCount} * f.sectorsPerFat16;
    f.clusterCount = (f.totalSectors - f.reservedSectors - fatSectors - rootSectors) / f.sectorsPerCluster;
    f.fatBits = f.clusterCount < kFat16MinClusters ? 12 : 16;
    f.maxSizeKb = maxSizeKb16(f, rootSectors);
    f.sectorsAfterFats = f.totalSectors - f.reservedSectors - fatSectors;
    f.partitionStart = partition.start.lba;
    f.fatStart = f.partitionStart + f.reservedSectors;
    f.rootStart = f.fatStart + fatSectors;
}

}  // namespace

std::uint32_t scanFat12(const FatInfo& fatInfo, Partition& partition) {
    return scanFat(fatInfo, partition, kFat12Width, fatInfo.fatStart, fatInfo.sectorsPerFat16);
}

std::uint32_t scanFat16(const FatInfo& fatInfo, Partition& partition) {
    return scanFat(fatInfo, partition, kFat16Width, fatInfo.fatStart, fatInfo.sectorsPerFat16);
}

std::uint32_t scanFat32(const FatInfo& fatInfo, Partition& partition) {
    std::uint32_t first = fatInfo.fatStart;
    // An active FAT beyond the FATs there are is never read.
    if (fatInfo.activeFat != 0xFF && fatInfo.activeFat < fatInfo.fatCount) {
        first += std::uint32_t{fatInfo.activeFat} * fatInfo.sectorsPerFat32;
    }
    return scanFat(fatInfo, partition, kFat32Width, first, fatInfo.sectorsPerFat32);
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
    FatInfo& f = *info;
    readParameters16(f, sector, partition);
    partition.fatInfo = std::move(info);

    f.idValid = 1;
    if (!idStartsWith(f, "FAT12") && !idStartsWith(f, "FAT16")) {
        raiseDiagnostic(kRowBadFilesystemId, &partition);
        f.idValid = 0;
    }
    f.totalSectors = f.totalSectors32 != 0 ? f.totalSectors32 : f.totalSectors16;
    checkTotalSectors(f, partition);

    const std::uint16_t rootSectors = rootDirectorySectors(f.rootEntries);
    if (f.rootEntries == 0 || !layoutFits(f, f.sectorsPerFat16, rootSectors)) {
        rejectLayout(partition);
        return kGoOn;
    }
    computeLayout16(f, partition, rootSectors);
    checkTypeMatchesWidth(f, partition);
    checkAmbiguousWidth(f, partition);
    const FatWidth& width = f.fatBits == 16 ? kFat16Width : kFat12Width;
    const bool fatFits = fatHoldsClusters(width, f.sectorsPerFat16, f.clusterCount);
    if (!fatFits) rejectLayout(partition);

    const std::uint32_t used = f.fatBits == 16 ? scanFat16(f, partition) : scanFat12(f, partition);
    f.occupiedSectors = used + rootSectors;
    f.complete = fatFits && used != 0 ? 1 : 0;
    return used != 0 ? kGoOn : kStopPass;
}

namespace {

void readParameters32(FatInfo& f, const std::uint8_t* sector, Partition& partition) {
    f.sectorsPerCluster = loadU8(sector, kSectorsPerCluster);
    f.reservedSectors = loadLe16(sector, kReservedSectors);
    f.fatCount = loadU8(sector, kFatCount);
    readMediaDescriptor(f, sector, partition);
    f.sectorsPerFat16 = loadLe16(sector, kSectorsPerFat16);
    readGeometry(f, sector, partition);
    readHiddenSectors(f, sector, partition);
    f.totalSectors32 = loadLe32(sector, kTotalSectors32);
    f.sectorsPerFat32 = loadLe32(sector, kSectorsPerFat32);
    f.extFlags = loadLe16(sector, kExtFlags);
    f.fsVersionMinor = loadU8(sector, kFsVersionMinor);
    f.fsVersionMajor = loadU8(sector, kFsVersionMajor);
    f.rootCluster = loadLe32(sector, kRootCluster);
    // A sector number outside the reserved area means there is none.
    f.fsInfoSector = loadLe16(sector, kFsInfoSector);
    if (f.fsInfoSector > f.reservedSectors) f.fsInfoSector = 0xFFFF;
    f.backupBootSector = loadLe16(sector, kBackupBootSector);
    if (f.backupBootSector > f.reservedSectors) f.backupBootSector = 0xFFFF;
    f.driveNumber = diskOf(partition).driveNumber;
    f.extBootSignature = loadU8(sector, kExtBootSignature32);
    copyText(f.volumeLabel, sector, kVolumeLabel32, kVolumeLabelLength);
    copyText(f.fileSystemId, sector, kFileSystemId32, kFileSystemIdLength);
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
Verdict checkFsInfo(FatInfo& f, Partition& partition) {
    const std::uint8_t* sector = scanBuffer.data();
    const std::uint32_t fsInfoLba = partition.start.lba + 1;
    if (!readIntoScanBuffer(partition, fsInfoLba, 1)) return Verdict::StopPass;
    if (!fsInfoSignaturesValid(sector)) {
        rejectDamaged(partition);
        return Verdict::Rejected;
    }
    f.fsInfoFreeClusters = loadLe32(sector, fsinfo::kFreeClusters);
    f.fsInfoNextFree = loadLe32(sector, fsinfo::kNextFree);
    if (!readIntoScanBuffer(partition, fsInfoLba + 1, 1)) return Verdict::StopPass;
    return Verdict::Accepted;
}

void computeLayout32(FatInfo& f, const Partition& partition) {
    const std::uint32_t fatSectors = std::uint32_t{f.fatCount} * f.sectorsPerFat32;
    f.clusterCount = (f.totalSectors - f.reservedSectors - fatSectors) / f.sectorsPerCluster;
    f.maxSizeKb = 0;
    f.sectorsAfterFats = f.totalSectors - f.reservedSectors - fatSectors;
    f.partitionStart = partition.start.lba;
    f.fatStart = f.partitionStart + f.reservedSectors;
    f.rootStart = f.fatStart + fatSectors;
}

void readMirroring(FatInfo& f, Partition& partition) {
    f.activeFat = (f.extFlags & kMirroringDisabled) != 0 ? f.extFlags & kActiveFatMask : 0xFF;
    if (f.activeFat != 0xFF) raiseDiagnostic(kRowMirroringDisabled, &partition);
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
    FatInfo& f = *info;
    readParameters32(f, sector, partition);
    partition.fatInfo = std::move(info);

    f.idValid = 1;
    if (!idStartsWith(f, "FAT32")) {
        raiseDiagnostic(kRowBadFilesystemId, &partition);
        f.idValid = 0;
    }
    if (f.fsInfoSector != 0xFFFF) {
        const Verdict verdict = checkFsInfo(f, partition);
        if (verdict != Verdict::Accepted) return verdict == Verdict::Rejected ? kGoOn : kStopPass;
    }
    f.totalSectors = f.totalSectors32;
    checkTotalSectors(f, partition);
    f.fatBits = 32;
    f.rootEntries = 0;
    if (!layoutFits(f, f.sectorsPerFat32, 0)) {
        rejectLayout(partition);
        return kGoOn;
    }
    computeLayout32(f, partition);
    readMirroring(f, partition);
    const bool activeFatExists = f.activeFat == 0xFF || f.activeFat < f.fatCount;
    const bool fatFits = activeFatExists && fatHoldsClusters(kFat32Width, f.sectorsPerFat32, f.clusterCount);
    if (!fatFits) rejectLayout(partition);
    f.occupiedSectors = scanFat32(f, partition);
    f.complete = fatFits && f.occupiedSectors != 0 ? 1 : 0;
    return kGoOn;
}

namespace {

int analyzePartition(Partition& partition) {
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
    for (const bool logical : {false, true}) {
        for (Partition* p = partitionList; p != nullptr; p = p->next) {
            if (!p->fatInfo || (p->table->sectorLba != 0) != logical) continue;
            p->fatInfo->driveLetter = letter <= 'Z' ? letter : 0;
            if (letter <= 'Z') ++letter;
        }
    }
}

}  // namespace

int analyzeAllFat() {
    for (auto& drive : dosDriveList) drive->partition = nullptr;
    for (Partition* p = partitionList; p != nullptr; p = p->next) {
        if (analyzePartition(*p) == kStopPass) return 0;
    }
    predictDriveLetters();
    return 1;
}
