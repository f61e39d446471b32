#include "resize/resize_plan.h"

#include <algorithm>

#include "base/boot_sector.h"
#include "base/fat_limits.h"
#include "base/partition_table.h"
#include "disk/fat_analysis.h"
#include "disk/fat_sizing.h"
#include "disk/fat_table.h"
#include "disk/sector_io.h"
#include "resize/relocation.h"

namespace {

using bootsector::kHiddenSectors;
using bootsector::kSectorsPerFat16;
using bootsector::kSectorsPerFat32;
using bootsector::kTotalSectors16;
using bootsector::kTotalSectors16Limit;
using bootsector::kTotalSectors32;

constexpr std::uint32_t kDigits12 = '1' | '2' << 8;
constexpr std::uint32_t kDigits16 = '1' | '6' << 8;

// Fields of the second entry of an extended boot record: its link.
constexpr std::uint16_t kLinkEntry = kFirstEntryOffset + kEntrySize;

std::uint8_t driveOf(const Partition& p) { return static_cast<std::uint8_t>(p.table->disk->driveNumber); }

bool isLogical(const Partition& p) { return p.table->sectorLba != 0; }

std::uint32_t oldFatSectors(const FatInfo& f) { return f.fatBits == 32 ? f.sectorsPerFat32 : f.sectorsPerFat16; }

// The journal skips a move that changes nothing; so does the plan.
void addMove(ResizePlan& plan, std::uint8_t drive, std::uint32_t source, std::uint32_t destination,
             std::uint32_t count) {
    if (source != destination && count != 0) plan.push_back(moveRecord(drive, source, destination, count));
}

void addPatch(ResizePlan& plan, std::uint8_t drive, std::uint32_t sector, std::uint32_t offset, std::uint16_t width,
              std::uint32_t value) {
    plan.push_back(patchRecord(drive, sector, static_cast<std::uint16_t>(offset), width, value));
}

// --- the new shape ---------------------------------------------------------

// A new FAT12 gets at most 4078 clusters; one that already has more, up to
// what every reader still takes for FAT12, may keep as many: trimming it
// would cost the clusters in use up there a conversion to FAT16.
std::uint32_t fat12Cap(const FatInfo& f) {
    if (f.fatBits != 12 || f.clusterCount <= kFat12MostNewClusters) return kFat12MostNewClusters;
    return std::min(f.clusterCount, kFat12MostClustersAgreed);
}

// Every sector after the reserved area and the root directory is offered
// to the FATs and the clusters: holding any back would size the FAT for
// fewer clusters than a reader counts from the boot sector's total.
void chooseWidth16(const FatInfo& f, std::uint32_t newSize, FatShape& shape) {
    const std::uint32_t a = newSize - f.reservedSectors - rootDirSectors(f);
    const std::uint32_t c12 = fitClusterCount(a, f.fatCount, 12, f.sectorsPerCluster);
    const std::uint32_t c16 = fitClusterCount(a, f.fatCount, 16, f.sectorsPerCluster);
    const std::uint32_t cap = fat12Cap(f);
    if (c12 <= cap) {
        shape.fatBits = 12;
        shape.clusters = c12;
    }
    if (c16 >= kFat16MinClusters) {
        shape.fatBits = 16;
        shape.clusters = std::min(c16, kFat16MostClusters);
    }
    if (c16 < kFat16MinClusters && c12 > cap) {
        shape.fatBits = 12;
        shape.clusters = cap;
    }
}

void chooseWidth32(const FatInfo& f, std::uint32_t newSize, FatShape& shape) {
    const std::uint32_t room = newSize - f.reservedSectors + 2u * f.sectorsPerCluster;
    shape.fatBits = 32;
    shape.clusters = std::min(fitClusterCount(room, f.fatCount, 32, f.sectorsPerCluster), kFat32MostClusters);
}

// --- contents ----------------------------------------------------------------

void copyFirstFat(ResizePlan& plan, std::uint8_t drive, const FatInfo& f, std::uint32_t newFatStart,
                  std::uint32_t newFatSectors, std::uint32_t skip) {
    for (std::uint32_t i = 0; i < f.fatCount; ++i) {
        if (i == skip) continue;
        addMove(plan, drive, newFatStart + skip * newFatSectors, newFatStart + i * newFatSectors, newFatSectors);
    }
}

// Only the active FAT holds the truth; every other one becomes its copy,
// so that a reader that compares the FATs finds them equal.
void planFat32Area(ResizePlan& plan, const Partition& p, std::uint32_t newFatStart, std::uint32_t newFatSectors) {
    const FatInfo& f = *p.fatInfo;
    const std::uint8_t drive = driveOf(p);
    const std::uint32_t s = oldFatSectors(f);
    const std::uint32_t k = f.activeFat == kMirroringOn ? 0 : f.activeFat;
    const std::uint32_t destination = newFatStart + k * newFatSectors;
    addMove(plan, drive, f.fatStart + k * s, destination, std::min(s, newFatSectors));
    if (s < newFatSectors) plan.push_back(zeroRecord(drive, destination + s, destination + newFatSectors));
    copyFirstFat(plan, drive, f, newFatStart, newFatSectors, k);
}

void planFat16Area(ResizePlan& plan, const Partition& p, std::uint32_t newFatStart, std::uint32_t newFatSectors,
                   std::uint8_t newFatBits, std::uint32_t newClusters) {
    const FatInfo& f = *p.fatInfo;
    const std::uint8_t drive = driveOf(p);
    const std::uint32_t s = oldFatSectors(f);
    if (newFatBits == 12 && f.fatBits == 16) {
        plan.push_back(fatConversionRecord(KindFat16To12, drive, f.fatStart, newClusters + 2, newFatSectors));
    }
    addMove(plan, drive, f.fatStart, newFatStart, std::min(s, newFatSectors));
    if (newFatBits == 16 && f.fatBits == 12) {
        plan.push_back(fatConversionRecord(KindFat12To16, drive, newFatStart, f.clusterCount + 2, newFatSectors));
    }
    if (newFatBits == f.fatBits && s < newFatSectors) {
        plan.push_back(zeroRecord(drive, newFatStart + s, newFatStart + newFatSectors));
    }
    copyFirstFat(plan, drive, f, newFatStart, newFatSectors, 0);
}

// The boot sector and the rest of the reserved area; a logical partition's
// extended boot record and the track before the boot sector go along.
void planReservedMove(ResizePlan& plan, Partition& p, std::uint32_t newStart) {
    const FatInfo& f = *p.fatInfo;
    PartitionTable& t = *p.table;
    if (isLogical(p)) {
        const std::uint32_t newRecord = newStart - (f.partitionStart - t.sectorLba);
        addMove(plan, driveOf(p), t.sectorLba, newRecord, f.fatStart - t.sectorLba);
        t.targetLba = newRecord;
    } else {
        addMove(plan, driveOf(p), f.partitionStart, newStart, f.reservedSectors);
    }
}

// Whatever moves up is moved top part first, whatever moves down bottom
// part first. FATs that move up go before the reserved area even when
// their size changes: the reserved area's new place may lie on the old
// FATs.
void planContents(ResizePlan& plan, Partition& p, std::uint32_t newStart, const FatShape& shape) {
    const FatInfo& f = *p.fatInfo;
    const std::uint32_t newFatStart = newStart + f.reservedSectors;
    const std::uint32_t newRootStart = newFatStart + f.fatCount * shape.fatSectors;
    const bool fatsUp = f.fatStart < newFatStart;
    const bool fatsChange = f.fatStart != newFatStart || oldFatSectors(f) != shape.fatSectors ||
                            f.fatBits != shape.fatBits;
    if (f.rootStart < newRootStart) planDataMove(plan, p, newRootStart);
    if (fatsUp) planFatArea(plan, p, newFatStart, shape.fatSectors, shape.fatBits, shape.clusters);
    if (f.partitionStart != newStart) planReservedMove(plan, p, newStart);
    if (!fatsUp && fatsChange) planFatArea(plan, p, newFatStart, shape.fatSectors, shape.fatBits, shape.clusters);
    if (f.rootStart > newRootStart) planDataMove(plan, p, newRootStart);
}

// --- boot sector -------------------------------------------------------------

bool hiddenFollowsStart(const Partition& p) { return p.table->targetLba == 0 || p.fatInfo->hiddenRelative == 0; }

// The FSInfo sector is the one the analysis checked, after the boot
// sector; the field only says whether there is one.
void planFat32Fields(ResizePlan& plan, const Partition& p, std::uint32_t bootSector, std::uint32_t fatSectors,
                     bool withFsInfo, const FreeSummary& free) {
    addPatch(plan, driveOf(p), bootSector, kSectorsPerFat32, 4, fatSectors);
    if (!withFsInfo) return;
    addPatch(plan, driveOf(p), bootSector + 1, fsinfo::kFreeClusters, 4, free.freeClusters);
    addPatch(plan, driveOf(p), bootSector + 1, fsinfo::kNextFree, 4, free.nextFree);
}

// The analysis keeps only a backup inside the reserved area, off the boot
// and FSInfo sectors; its FSInfo copy is patched only where it too is
// reserved, not on the first FAT sector after the reserved area.
void planBackupBoot(ResizePlan& plan, const Partition& p, std::uint32_t newStart, std::uint32_t total,
                    std::uint32_t fatSectors, const FreeSummary& free) {
    const FatInfo& f = *p.fatInfo;
    if (f.backupBootSector == kNoFatSector || f.backupBootSector < 2 || f.backupBootSector >= f.reservedSectors) return;
    const std::uint32_t backup = newStart + f.backupBootSector;
    if (hiddenFollowsStart(p)) addPatch(plan, driveOf(p), backup, kHiddenSectors, 4, newStart);
    addPatch(plan, driveOf(p), backup, kTotalSectors32, 4, total);
    const bool copyReserved = f.backupBootSector + 1u < f.reservedSectors;
    planFat32Fields(plan, p, backup, fatSectors, f.fsInfoSector != kNoFatSector && copyReserved, free);
}

void planBootPatches(ResizePlan& plan, const Partition& p, std::uint32_t newStart, std::uint32_t newSize,
                     const FatShape& shape) {
    const std::uint8_t drive = driveOf(p);
    const std::uint32_t total = newSize - shape.leftoverSectors;
    if (hiddenFollowsStart(p)) addPatch(plan, drive, newStart, kHiddenSectors, 4, newStart);
    addPatch(plan, drive, newStart, kTotalSectors32, 4, total >= kTotalSectors16Limit ? total : 0);
    if (shape.fatBits == 32) {
        const FreeSummary free = freeSummaryAfter(*p.fatInfo, shape.readerClusters);
        planFat32Fields(plan, p, newStart, shape.fatSectors, p.fatInfo->fsInfoSector != kNoFatSector, free);
        planBackupBoot(plan, p, newStart, total, shape.fatSectors, free);
    } else {
        addPatch(plan, drive, newStart, kSectorsPerFat16, 2, shape.fatSectors);
        addPatch(plan, drive, newStart, kTotalSectors16, 2, total < kTotalSectors16Limit ? total : 0);
    }
}

std::uint8_t fat16Type(const Partition& p, std::uint32_t newSize) {
    if (newSize < kTotalSectors16Limit) return kTypeFat16Small;
    return p.table->disk->chsValid != 0 || p.table->targetLba != 0 ? kTypeFat16Large : kTypeFat16Lba;
}

void planWidthChange(ResizePlan& plan, const Partition& p, std::uint32_t newStart, std::uint32_t newSize,
                     std::uint8_t newFatBits) {
    const FatInfo& f = *p.fatInfo;
    if (newFatBits == f.fatBits) return;
    const bool toFat12 = newFatBits == 12;
    const std::uint8_t drive = driveOf(p);
    if (f.idValid != 0) {
        addPatch(plan, drive, newStart, bootsector::kFileSystemIdDigits16, 2, toFat12 ? kDigits12 : kDigits16);
    }
    // A type that holds any width stays; a GUID table's entry has none.
    if (holdsAnyFatWidth(p)) return;
    addPatch(plan, drive, p.table->targetLba, p.entryOffset + kEntryType, 1,
             toFat12 ? kTypeFat12 : fat16Type(p, newSize));
}

// --- tables ------------------------------------------------------------------

void rewriteChs(ResizePlan& plan, const Partition& p, ChsAddress& address, std::uint32_t lba,
                std::uint32_t fieldOffset) {
    address.lba = lba;
    address.disk = p.table->disk;
    lbaToChs(address);
    const std::uint32_t sector = p.table->targetLba;
    addPatch(plan, driveOf(p), sector, p.entryOffset + fieldOffset + kChsTripleHead, 1, address.head);
    addPatch(plan, driveOf(p), sector, p.entryOffset + fieldOffset + kChsTripleWord, 2, packedSectorCylinder(address));
}

PartitionTable* firstTableWithPartition(PartitionTable& mbr) {
    for (PartitionTable* t = mbr.child.get(); t != nullptr; t = t->child.get()) {
        if (t->entries[0] != nullptr) return t;
    }
    return nullptr;
}

// The extended partition begins below its first record with a partition:
// an empty record there leads on to it.
void planLeadingRecord(ResizePlan& plan, const Partition& extended, std::uint32_t s, const PartitionTable& x) {
    const std::uint8_t drive = driveOf(extended);
    const Partition& e = *x.entries[0];
    ChsAddress place;
    place.lba = x.targetLba;
    place.disk = extended.table->disk;
    lbaToChs(place);
    plan.push_back(zeroRecord(drive, s, s + 1));
    addPatch(plan, drive, s, kLinkEntry + kEntryStartChs + kChsTripleHead, 1, place.head);
    addPatch(plan, drive, s, kLinkEntry + kEntryStartChs + kChsTripleWord, 2, packedSectorCylinder(place));
    addPatch(plan, drive, s, kLinkEntry + kEntryType, 1, kTypeExtended);
    addPatch(plan, drive, s, kLinkEntry + kEntryEndChs + kChsTripleHead, 1, e.end.head);
    addPatch(plan, drive, s, kLinkEntry + kEntryEndChs + kChsTripleWord, 2, packedSectorCylinder(e.end));
    addPatch(plan, drive, s, kLinkEntry + kEntryRelativeStart, 4, x.targetLba - s);
    addPatch(plan, drive, s, kLinkEntry + kEntrySectorCount, 4, e.end.lba - x.targetLba + 1);
    addPatch(plan, drive, s, kTableSignatureOffset, 2, kTableSignature);
}

// An extended partition without a logical partition still needs a valid
// empty record at its start, or readers would take whatever lies there for
// a chain of partitions.
void planEmptyChain(ResizePlan& plan, const Partition& extended, std::uint32_t s, const PartitionTable& mbr) {
    const PartitionTable* first = mbr.child.get();
    if (first != nullptr && first->targetLba == s && first->extendedIndex == -1) return;
    const std::uint8_t drive = driveOf(extended);
    plan.push_back(zeroRecord(drive, s, s + 1));
    addPatch(plan, drive, s, kTableSignatureOffset, 2, kTableSignature);
}

void renumberLinks(ResizePlan& plan, PartitionTable* from, std::uint32_t s) {
    for (PartitionTable* t = from; t != nullptr; t = t->child.get()) {
        if (t->extendedIndex == -1) continue;
        Partition& link = *t->entries[static_cast<std::size_t>(t->extendedIndex)];
        planEntryRewrite(plan, link, link.start.lba, link.sectorCount, s);
    }
}

// The link in the record above a moved logical partition. Skipped where
// that record is gone: overwritten by the moved record itself, or the empty
// first record that the extended bounds write anew.
void planParentLink(ResizePlan& plan, const Partition& p, std::uint32_t newEnd, std::uint32_t newExtStart) {
    const PartitionTable& t = *p.table;
    PartitionTable* parent = t.parent;
    if (parent == nullptr || parent->targetLba == 0 || parent->extendedIndex == -1) return;
    if (parent->targetLba == t.targetLba) return;
    const bool firstRecord = parent->parent != nullptr && parent->parent->targetLba == 0;
    if (parent->entries[0] == nullptr && firstRecord) return;
    Partition& link = *parent->entries[static_cast<std::size_t>(parent->extendedIndex)];
    planEntryRewrite(plan, link, t.targetLba, newEnd - t.targetLba + 1, newExtStart);
}

void planChildLink(ResizePlan& plan, const Partition& p, std::uint32_t newExtStart) {
    PartitionTable& t = *p.table;
    const PartitionTable* child = t.child.get();
    if (child == nullptr || t.extendedIndex == -1 || child->entries[0] == nullptr) return;
    const Partition& next = *child->entries[0];
    Partition& link = *t.entries[static_cast<std::size_t>(t.extendedIndex)];
    planEntryRewrite(plan, link, child->targetLba, next.end.lba - child->targetLba + 1, newExtStart);
}

// A shrink that keeps its FATs as they are, where the width its cluster
// count gives stays: a FAT larger than its clusters need is valid, and the
// data then stays where it lies.
bool keptFatShape(const FatInfo& f, std::uint32_t newSize, const FatShape& shrunk, FatShape& shape) {
    const std::uint32_t fatSectors = oldFatSectors(f);
    if (shrunk.clusters == 0 || shrunk.fatBits != f.fatBits || shrunk.fatSectors >= fatSectors) return false;
    const std::uint64_t system = std::uint64_t{f.reservedSectors} + rootDirSectors(f) +
                                 std::uint64_t{f.fatCount} * fatSectors;
    if (system >= newSize) return false;
    const auto systemSectors = static_cast<std::uint32_t>(system);
    const std::uint32_t clusters = std::min((newSize - systemSectors) / f.sectorsPerCluster, f.clusterCount);
    if (f.fatBits == 32 && clusters < kFat32FewestClusters) return false;
    if (f.fatBits == 16 && clusters < kFat16MinClusters) return false;
    const std::uint32_t covered = coveredSectors(systemSectors, clusters, f.sectorsPerCluster, newSize);
    shape = {f.fatBits, clusters, fatSectors, newSize - covered, (covered - systemSectors) / f.sectorsPerCluster};
    return true;
}

// --- the data area in use ---------------------------------------------------

// Sectors from the root directory's start.
struct SectorRun {
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
};

// Bounds the journal's records a move spends on runs.
constexpr std::size_t kMostDataRuns = 4096;

void addSectors(std::vector<SectorRun>& runs, std::uint32_t offset, std::uint32_t count) {
    if (!runs.empty() && runs.back().offset + runs.back().count == offset) {
        runs.back().count += count;
    } else {
        runs.push_back({offset, count});
    }
}

// The root directory and the runs of clusters in use (bad marks too, as the
// slide copies them) up to the last one: what a move must copy. False where
// the file system does not check clean, a FAT sector cannot be read, or the
// runs save too little to be worth their records.
bool usedRuns(const Partition& p, std::vector<SectorRun>& runs) {
    const FatInfo& f = *p.fatInfo;
    if (f.sectorsPerCluster == 0 || !checkedClean(p)) return false;
    const std::uint32_t root = rootDirSectors(f);
    if (root != 0) addSectors(runs, 0, root);
    const std::uint32_t lastCluster = (f.occupiedSectors - root) / f.sectorsPerCluster + 1;
    FatTable table(p);
    std::uint32_t copied = root;
    for (std::uint32_t n = 2; n <= lastCluster; ++n) {
        std::uint32_t value = 0;
        if (!table.entry(n, value)) return false;
        if (value == 0) continue;
        addSectors(runs, root + (n - 2) * f.sectorsPerCluster, f.sectorsPerCluster);
        copied += f.sectorsPerCluster;
        if (runs.size() > kMostDataRuns) return false;
    }
    // A few holes do not pay for their records.
    return copied + runs.size() * 64u < f.occupiedSectors;
}

}  // namespace

std::uint32_t rootDirSectors(const FatInfo& fat) {
    return fat.rootEntries == 0 ? 0 : rootDirectorySectors(fat.rootEntries);
}

FatShape resizedShape(const FatInfo& f, std::uint32_t newSize) {
    FatShape shape;
    const std::uint32_t systemArea = f.reservedSectors + rootDirSectors(f);
    if (f.sectorsPerCluster == 0 || newSize <= systemArea) return shape;
    if (f.fatBits == 32) {
        chooseWidth32(f, newSize, shape);
    } else {
        chooseWidth16(f, newSize, shape);
    }
    if (shape.clusters == 0) return shape;
    shape.fatSectors = fatSectorsFor(shape.clusters, shape.fatBits);
    const std::uint32_t system = systemArea + f.fatCount * shape.fatSectors;
    const std::uint32_t covered = coveredSectors(system, shape.clusters, f.sectorsPerCluster, newSize);
    shape.leftoverSectors = newSize - covered;
    shape.readerClusters = covered > system ? (covered - system) / f.sectorsPerCluster : 0;
    return shape;
}

// A move keeps the file system as it is: the same size, or the track more
// that a partition gains when it leaves cylinder 0 (not covered, as a
// capped FAT12 leaves its end).
bool keepsLayout(const Partition& p, std::uint32_t newSize) {
    const FatInfo& f = *p.fatInfo;
    const std::uint32_t track = p.table->disk->trackSectors;
    return newSize >= p.sectorCount && newSize - p.sectorCount <= track && f.totalSectors <= newSize;
}

FatShape plannedShape(const Partition& p, std::uint32_t newSize) {
    const FatInfo& f = *p.fatInfo;
    if (!keepsLayout(p, newSize)) return resizedShape(f, newSize);
    FatShape shape;
    shape.fatBits = f.fatBits;
    shape.clusters = f.clusterCount;
    shape.fatSectors = oldFatSectors(f);
    shape.leftoverSectors = newSize - f.totalSectors;
    shape.readerClusters = f.clusterCount;
    return shape;
}

// Entries the old FAT held beyond its clusters are taken as free: the
// analysis read none of them. A shrink that cuts off a cluster marked bad
// leaves the count to readers.
FreeSummary freeSummaryAfter(const FatInfo& f, std::uint32_t readerClusters) {
    FreeSummary summary;
    const std::uint64_t end = std::uint64_t{readerClusters} + 2;
    const std::uint64_t oldEnd = std::uint64_t{f.clusterCount} + 2;
    if (f.lastMarkedCluster < end && f.markedClusters <= readerClusters) {
        summary.freeClusters = readerClusters - f.markedClusters;
    }
    if (f.firstFreeCluster != 0 && f.firstFreeCluster < end) {
        summary.nextFree = f.firstFreeCluster;
    } else if (oldEnd < end) {
        summary.nextFree = static_cast<std::uint32_t>(oldEnd);
    }
    return summary;
}

bool conversionRefused(const FatInfo& f, const FatShape& shape) {
    return f.fatBits == 16 && shape.fatBits == 12 && f.strayLinks != 0;
}

std::uint8_t typeAfter(const Partition& p, std::uint32_t newSize, std::uint8_t newFatBits) {
    if (newFatBits == p.fatInfo->fatBits || holdsAnyFatWidth(p)) return p.type;
    return newFatBits == 12 ? kTypeFat12 : fat16Type(p, newSize);
}

std::uint32_t clustersNeeded(const FatInfo& f) {
    if (f.sectorsPerCluster == 0) return 0;
    const std::uint32_t upToLast = (f.occupiedSectors - rootDirSectors(f)) / f.sectorsPerCluster;
    const std::uint32_t relocatable = relocatableClusters(f);
    const std::uint32_t used = relocatable != 0 ? std::min(relocatable, upToLast) : upToLast;
    return f.fatBits == 32 ? std::max(used, kFat32FewestClusters) : used;
}

bool planFatResize(ResizePlan& plan, Partition& partition, std::uint32_t newStart, std::uint32_t newSize) {
    FatShape shape = plannedShape(partition, newSize);
    if (newStart == partition.fatInfo->partitionStart && shape.clusters >= clustersNeeded(*partition.fatInfo) &&
        planGrowInPlace(plan, partition, newSize, shape)) {
        planBootPatches(plan, partition, newStart, newSize, shape);
        return true;
    }
    FatShape keptFats;
    if (newStart == partition.fatInfo->partitionStart && keptFatShape(*partition.fatInfo, newSize, shape, keptFats) &&
        std::min(keptFats.clusters, keptFats.readerClusters) >= clustersNeeded(*partition.fatInfo)) {
        shape = keptFats;
    }
    const std::uint32_t kept = std::min(shape.clusters, shape.readerClusters);
    if (shape.clusters != 0 && kept >= clustersNeeded(*partition.fatInfo) &&
        !planRelocation(plan, partition, kept)) {
        return false;
    }
    const std::uint32_t needed = clustersNeeded(*partition.fatInfo);
    if (shape.clusters == 0 || shape.clusters < needed || shape.readerClusters < needed) return false;
    if (conversionRefused(*partition.fatInfo, shape)) return false;
    planContents(plan, partition, newStart, shape);
    planBootPatches(plan, partition, newStart, newSize, shape);
    planWidthChange(plan, partition, newStart, newSize, shape.fatBits);
    return true;
}

void planDataMove(ResizePlan& plan, const Partition& partition, std::uint32_t newRootStart) {
    const FatInfo& f = *partition.fatInfo;
    std::vector<SectorRun> runs;
    if (!plan.relocation && f.rootStart != newRootStart && usedRuns(partition, runs)) {
        // Moving up, the top run goes first, as the slide moves its top part first.
        if (f.rootStart < newRootStart) std::reverse(runs.begin(), runs.end());
        for (const SectorRun& run : runs) {
            addMove(plan, driveOf(partition), f.rootStart + run.offset, newRootStart + run.offset, run.count);
        }
        return;
    }
    addMove(plan, driveOf(partition), f.rootStart, newRootStart, f.occupiedSectors);
}

void planFatArea(ResizePlan& plan, const Partition& partition, std::uint32_t newFatStart,
                 std::uint32_t newFatSectors, std::uint8_t newFatBits, std::uint32_t newClusters) {
    if (partition.fatInfo->fatBits == 32) {
        planFat32Area(plan, partition, newFatStart, newFatSectors);
    } else {
        planFat16Area(plan, partition, newFatStart, newFatSectors, newFatBits, newClusters);
    }
}

void planPlainMove(ResizePlan& plan, Partition& partition, std::uint32_t newStart) {
    PartitionTable& t = *partition.table;
    if (t.sectorLba == 0) {
        addMove(plan, driveOf(partition), partition.start.lba, newStart, partition.sectorCount);
        return;
    }
    const std::uint32_t newRecord = newStart - partition.relativeStart;
    addMove(plan, driveOf(partition), t.sectorLba, newRecord, partition.relativeStart + partition.sectorCount);
    t.targetLba = newRecord;
}

void planEntryRewrite(ResizePlan& plan, Partition& partition, std::uint32_t absoluteStart, std::uint32_t sectorCount,
                      std::uint32_t extendedBase) {
    const PartitionTable& t = *partition.table;
    const std::uint8_t drive = driveOf(partition);
    if (partition.start.lba != absoluteStart) rewriteChs(plan, partition, partition.start, absoluteStart, kEntryStartChs);
    const std::uint32_t end = absoluteStart + sectorCount - 1;
    if (partition.end.lba != end) rewriteChs(plan, partition, partition.end, end, kEntryEndChs);
    const std::uint32_t base = partition.isExtended != 0 && t.targetLba != 0 ? extendedBase : t.targetLba;
    partition.baseLba = base;
    if (partition.relativeStart != absoluteStart - base) {
        partition.relativeStart = absoluteStart - base;
        addPatch(plan, drive, t.targetLba, partition.entryOffset + kEntryRelativeStart, 4, partition.relativeStart);
    }
    if (partition.sectorCount != sectorCount) {
        partition.sectorCount = sectorCount;
        addPatch(plan, drive, t.targetLba, partition.entryOffset + kEntrySectorCount, 4, sectorCount);
    }
}

bool planTableUpdates(ResizePlan& plan, Partition& partition, std::uint32_t newStart, std::uint32_t newSize,
                      std::uint32_t newExtStart, std::uint32_t newExtEnd) {
    const PartitionTable& t = *partition.table;
    const std::uint32_t newEnd = newStart + newSize - 1;
    if (isLogical(partition) && (t.targetLba < newExtStart || newEnd > newExtEnd)) return false;
    planEntryRewrite(plan, partition, newStart, newSize, 0);
    if (isLogical(partition)) {
        planParentLink(plan, partition, newEnd, newExtStart);
        planChildLink(plan, partition, newExtStart);
    }
    PartitionTable& mbr = *t.disk->mbrTable;
    if (mbr.extendedIndex == -1) return true;
    return planExtendedBounds(plan, mbr.entries[static_cast<std::size_t>(mbr.extendedIndex)].get(), newExtStart,
                              newExtEnd);
}

bool planExtendedBounds(ResizePlan& plan, Partition* extended, std::uint32_t newExtStart, std::uint32_t newExtEnd) {
    if (extended == nullptr || extended->isExtended == 0 || extended->table->targetLba != 0) return true;
    if (newExtEnd < newExtStart) return false;
    planEntryRewrite(plan, *extended, newExtStart, newExtEnd - newExtStart + 1, 0);
    PartitionTable& mbr = *extended->table;
    PartitionTable* x = firstTableWithPartition(mbr);
    if (x == nullptr) {
        planEmptyChain(plan, *extended, newExtStart, mbr);
        return true;
    }
    // A first logical partition left below the new start would be lost.
    if (x->targetLba < newExtStart) return false;
    if (x->targetLba > newExtStart) planLeadingRecord(plan, *extended, newExtStart, *x);
    renumberLinks(plan, x, newExtStart);
    return true;
}

std::uint16_t packedSectorCylinder(const ChsAddress& address) {
    return packChsWord(address.sector, address.cylinder);
}
