/*
 * Moves and resizes a partition, or moves the bounds of the primary extended partition, from the
 * first checks to the executed journal. checkMoveAllowed and the notices decide whether the
 * partition may be touched at all. sizeLimits works out the smallest and largest size from the
 * FAT's own numbers, then steps the minimum up until the planned shape really holds every cluster
 * in use. After the editor returns a placement, carryOutPlacement refuses placements that change
 * nothing or cannot be done soundly. It plans on a copy of the layout, checks room for the undo
 * file, logs, sets the journal scope, and journals and executes the plan. Saved relocation sectors
 * go into the rescue file before the records that write them.
 */
#include "resize/resize_driver.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "base/boot_sector.h"
#include "base/fat_limits.h"
#include "base/partition_table.h"
#include "disk/fat_analysis.h"
#include "disk/layout_copy.h"
#include "exec/change_undo.h"
#include "exec/executor.h"
#include "exec/journal_bond.h"
#include "exec/rescue_file.h"
#include "resize/gpt_plan.h"
#include "exec/saved_sectors.h"
#include "platform/dos.h"
#include "resize/relocation.h"
#include "run/output.h"
#include "run/run_state.h"

namespace {

// Sectors of one FAT16 FAT at the largest cluster count: two bytes for each of the limit plus two
// entries, divided by 512, with one sector added for the remainder (a whole spare sector when the
// division is exact).
constexpr std::uint32_t kFat16LargestFat = ((kFat16LimitClusters + 2) * 2) / 512 + 1;
// Caps the upward search in sizeLimits: at most this many sizes are tried above the reckoned
// minimum.
constexpr std::uint32_t kLargestShortfall = 16 * 1024;

bool isFatKind(const Partition& p) {
    const std::uint8_t type = p.type;
    return type == kTypeFat12 || type == kTypeFat16Small || type == kTypeFat16Large || type == kTypeFat32 ||
           type == kTypeFat32Lba || type == kTypeFat16Lba || holdsAnyFatWidth(p);
}

bool isFat32(const Partition& p) {
    // A type that holds any FAT width says nothing about the width, so the analysed FAT decides;
    // without a FatInfo the answer is false.
    if (holdsAnyFatWidth(p)) return p.fatInfo != nullptr && p.fatInfo->fatBits == 32;
    return p.type == kTypeFat32 || p.type == kTypeFat32Lba;
}

bool runsTheProgram(const Partition& p) {
    const FatInfo& f = *p.fatInfo;
    // Without a DOS drive list, the current drive number counts from 0 for A: letter 'C' matches
    // current drive 2. Callers must have checked that fatInfo is set.
    if (dosDriveList.empty()) return dosCurrentDrive() == f.driveLetter - 'A';
    return f.dosDrive != nullptr && f.dosDrive->isCurrent != 0;
}

// The limits as the FAT's own numbers give them.
SizeLimits fatLimits(const FatInfo& f) {
    const std::uint32_t root = rootDirSectors(f);
    std::uint32_t used = clustersNeeded(f);
    // FAT32 is never reckoned with fewer clusters than its floor, so the smallest size still lays
    // out a valid FAT32.
    if (f.fatBits == 32 && used < kFat32LimitFewestUsed) used = kFat32LimitFewestUsed;
    // fatBits/4 is half-bytes per entry and 1024 is half-bytes per sector. For FAT12 with 1000
    // clusters used: 1002*3/1024 = 2, plus 1 gives 3 sectors, which holds the 1503 bytes needed.
    const std::uint32_t usedFat = ((used + 2) * (f.fatBits / 4u)) / 1024 + 1;
    SizeLimits limits;
    // Reserved area, root directory, every FAT copy and the data clusters in use, with nothing
    // spare.
    limits.minSize = f.reservedSectors + root + f.fatCount * usedFat + f.sectorsPerCluster * used;
    limits.maxSize = f.fatBits == 32 ? kFat32LimitSectors
                                     : f.reservedSectors + root + f.fatCount * kFat16LargestFat +
                                           f.sectorsPerCluster * kFat16LimitClusters;
    return limits;
}

bool holdsData(const Partition& p, std::uint32_t size) {
    const FatShape shape = plannedShape(p, size);
    const std::uint32_t needed = clustersNeeded(*p.fatInfo);
    // Both the FAT's cluster count and the count a reader derives from the total sectors must
    // reach the clusters needed; a shape with no clusters never holds data.
    return shape.clusters != 0 && shape.clusters >= needed && shape.readerClusters >= needed;
}

bool hasExtended(const Partition& p) { return p.table->disk->mbrTable->extendedIndex != -1; }

// The log's heading says "Resizing" for every change; the line after it
// says which kind it is.
const char* changeKind(const Partition& p, const Placement& placement) {
    if (p.isExtended != 0) return "the extended partition's bounds";
    const bool moved = placement.newStart != p.start.lba;
    if (placement.newSize == p.sectorCount) return moved ? "move" : "the extended partition's bounds only";
    const bool grown = placement.newSize > p.sectorCount;
    if (moved) return grown ? "move and grow" : "move and shrink";
    return grown ? "grow" : "shrink";
}

void logPlacement(const Partition& p, const Placement& placement, const char* kind) {
    if (logFile == nullptr) return;
    std::fprintf(logFile, "\nResizing partition %u:\n", static_cast<unsigned>(p.number));
    std::fprintf(logFile, "\tKind of change: %s\n", kind);
    if (p.isExtended == 0) {
        std::fprintf(logFile, "\tNew beginning: %lu\n\tNew size: %lu\n", static_cast<unsigned long>(placement.newStart),
                     static_cast<unsigned long>(placement.newSize));
    }
    // The backup line is written only when the backup really lies before the disk's end and the
    // table grows.
    if (placement.growTable && gptBackupBeforeEnd(*p.table->disk)) {
        std::fprintf(logFile, "\tGUID table's backup moved to the disk's end\n");
    }
    if (hasExtended(p)) {
        std::fprintf(logFile, "\tNew extended partition beginning: %lu\n\tNew extended partition end: %lu\n\n",
                     static_cast<unsigned long>(placement.newExtStart), static_cast<unsigned long>(placement.newExtEnd));
    }
}

void logRefusal(const Partition& p, const char* reason) {
    if (logFile == nullptr) return;
    std::fprintf(logFile, "Resizing partition %u refused: %s\n", static_cast<unsigned>(p.number), reason);
}

void refusePlacement(const Partition& p, ChangeReporter& reporter) {
    logRefusal(p, "the placement cannot be carried out safely");
    reporter.acknowledge("This placement cannot be carried out safely. Nothing was changed.\nPress any key.\n");
}

// The move of a partition whose file system is not trusted leaves its
// contents as they are; only the boot sector's own place (and its FAT32
// backup's) is brought up to date, where it counts from the start of the
// disk.
void planMovedBootSector(ResizePlan& plan, const Partition& p, std::uint32_t newStart) {
    const FatInfo* f = p.fatInfo.get();
    if (f == nullptr || p.start.lba == newStart) return;
    // A logical partition whose hidden-sectors field counts from its own record keeps it:
    // planPlainMove moves the record and the partition together, so that offset does not change.
    if (p.table->sectorLba != 0 && f->hiddenRelative != 0) return;
    const auto drive = static_cast<std::uint8_t>(p.table->disk->driveNumber);
    // Appended after planPlainMove's copy, so the patch lands on the boot sector in its new place.
    plan.push_back(patchRecord(drive, newStart, bootsector::kHiddenSectors, 4, newStart));
    const std::uint16_t backup = f->backupBootSector;
    // The backup is patched only inside the reserved area, past sectors 0 and 1, and within the
    // partition.
    const bool backupReserved = backup > 1 && backup < f->reservedSectors && backup < p.sectorCount;
    if (isFat32(p) && backup != kNoFatSector && backupReserved) {
        plan.push_back(patchRecord(drive, newStart + backup, bootsector::kHiddenSectors, 4, newStart));
    }
}

bool placementFits(const Partition& p, const Placement& placement) {
    const SizeLimits limits = sizeLimits(p);
    const Disk& disk = *p.table->disk;
    // Summed in 64 bits so that a start plus size past 2^32 cannot wrap round and pass the check.
    // A disk size of 0 skips the end check.
    const std::uint64_t end = std::uint64_t{placement.newStart} + placement.newSize;
    const std::uint32_t usableEnd = usableEndOf(disk, placement.growTable);
    return placement.newSize >= limits.minSize && placement.newSize <= limits.maxSize && placement.newStart != 0 &&
           (disk.totalSectors == 0 || end <= usableEnd);
}

bool placementUnchanged(const Partition& p, const Placement& placement) {
    const Disk& disk = *p.table->disk;
    // Any difference in the extended partition's bounds counts as a change, even when the
    // partition itself stays put.
    if (disk.mbrTable->extendedIndex != -1) {
        const Partition& x = *disk.mbrTable->entries[static_cast<std::size_t>(disk.mbrTable->extendedIndex)];
        if (placement.newExtStart != x.start.lba || placement.newExtEnd != x.end.lba) return false;
    }
    return p.isExtended != 0 || (placement.newStart == p.start.lba && placement.newSize == p.sectorCount);
}

void reportUnchanged(const Partition& p, ChangeReporter& reporter) {
    if (logFile != nullptr) {
        std::fprintf(logFile, "\nResizing partition %u: placement unchanged, nothing written\n",
                     static_cast<unsigned>(p.number));
    }
    reporter.acknowledge("The partition keeps its place and size: nothing was written to the disk.\n"
                         "Press any key.\n");
}

// Cut to FAT12, an entry that links outside the clusters in use would keep
// only its low 12 bits and link into another file.
bool refuseConversion(const Partition& p, const Placement& placement, ChangeReporter& reporter) {
    // Only trusted, non-extended partitions are checked; the result is true when the placement was
    // refused and the user told.
    if (p.isExtended != 0 || !resizeTrusted(p)) return false;
    if (!conversionRefused(*p.fatInfo, plannedShape(p, placement.newSize))) return false;
    logRefusal(p, "its FAT links outside the clusters in use and cannot be converted to FAT12");
    reporter.acknowledge("The FAT of this partition links to clusters outside those in use, so it\n"
                         "cannot be converted to FAT12: the links would point into other files.\n"
                         "Check and repair the file system first. Nothing was changed.\n"
                         "Press any key.\n");
    return true;
}

// The relocated FAT and directory sectors are in "rescue.sec", committed,
// before the journal that writes them is complete.
bool saveRelocationSectors(const ResizePlan& plan) {
    // Without a relocation there is nothing to save. Otherwise the writer's finish binds the
    // sectors to the records' hash. On any failure the result is that of abandonRescueFile.
    if (!plan.relocation) return true;
    SavedSectorsWriter writer;
    return (writer.begin(plan.relocation->drive) && writeRelocationSectors(plan, writer) &&
            writer.finish(recordsHash(plan))) ||
           abandonRescueFile();
}

bool journalPlan(const Partition& p, const ResizePlan& plan, ChangeReporter& reporter) {
    // The steps run in this order and stop at the first failure: the saved sectors must be in the
    // rescue file before the records that read them are journalled.
    return createRescueFile(OpResizeMove, *p.table->disk, reporter) && saveRelocationSectors(plan) &&
           journalRecords(plan) && closeRescueFile();
}

std::string sectorsText(const SectorRange& range) {
    // Ranges are half-open and shown inclusive: {100, 200} reads "100-199".
    return std::to_string(range.first) + "-" + std::to_string(range.end - 1);
}

// Where the change may write: the partition where it lies and where it
// will lie. An extended partition's bounds change only partition tables.
JournalScope scopeOf(const Partition& p, const Placement& placement) {
    if (p.isExtended != 0) {
        const SectorRange old{p.start.lba, p.start.lba + p.sectorCount};
        // newExtEnd is the last sector, so one is added to make the range half-open like the old
        // one.
        const SectorRange now{placement.newExtStart, placement.newExtEnd + 1};
        return {"new bounds of the extended partition (sectors " + sectorsText(old) + " to " + sectorsText(now) + ")",
                {},
                true,
                {}};
    }
    const SectorRange old = partitionExtent(p);
    const SectorRange now = placedExtent(p, placement.newStart, placement.newSize);
    return {"resize or move of partition " + std::to_string(p.number) + " (sectors " + sectorsText(old) + " to " +
                sectorsText(now) + ")",
            {old, now},
            true,
            gptTableSectors(*p.table->disk, placement.growTable)};
}

}  // namespace

bool resizeTrusted(const Partition& p) {
    // A zero sectors-per-cluster is refused because every cluster reckoning divides by it.
    return completeFatInfo(p) != nullptr && p.resizable != 0 && p.incompatible == 0 &&
           p.fatInfo->sectorsPerCluster != 0;
}

SizeLimits sizeLimits(const Partition& p) {
    if (p.isExtended != 0) return {};
    if (!resizeTrusted(p)) return {p.sectorCount, p.sectorCount};
    const FatInfo& f = *p.fatInfo;
    // Runs the walk first so its verdict is kept on the FatInfo before clustersNeeded, through
    // relocatableClusters, reads it.
    if (relocationCouldHelp(f)) checkedClean(p);
    SizeLimits limits = fatLimits(f);
    // The reckoning above can fall short of what the planning lays out (by
    // at most the clusters between FAT12's and FAT16's counts and a few FAT
    // sectors); the smallest size offered must hold every cluster in use.
    const std::uint32_t searchEnd = std::min(limits.maxSize, limits.minSize + kLargestShortfall);
    while (limits.minSize < searchEnd && !holdsData(p, limits.minSize)) ++limits.minSize;
    // If even the search's end cannot hold the data, the partition is offered only its present
    // size, so it can only be moved.
    if (!holdsData(p, limits.minSize)) return {p.sectorCount, p.sectorCount};
    // The present size keeps the file system as it is, so it always holds
    // the data, also where the reckoning of a new FAT finds a sector short.
    limits.minSize = std::min(limits.minSize, p.sectorCount);
    return limits;
}

bool relocationRefused(const Partition& p, std::string& reason) {
    // Only a file system with free clusters below its last one in use is walked; elsewhere the
    // walk's verdict changes nothing.
    if (p.isExtended != 0 || !resizeTrusted(p) || !relocationCouldHelp(*p.fatInfo)) return false;
    return !checkedClean(p, &reason);
}

void reportUncheckedFileSystem(const Partition& p, ChangeReporter& reporter) {
    std::string reason;
    if (!relocationRefused(p, reason)) return;
    logRefusal(p, ("no cluster relocated: " + reason).c_str());
    reporter.acknowledge("The file system does not check clean (" + reason +
                         "), so no cluster\nis moved to make room: it can shrink only down to its last cluster in "
                         "use.\nPress any key.\n");
}

MoveVerdict checkMoveAllowed(const Partition& p) {
    MoveVerdict verdict;
    if (p.isExtended != 0) return verdict;
    if (!isFatKind(p)) verdict.notices.push_back(MoveNotice::NotFat);
    if (p.movable == 0) verdict.notices.push_back(MoveNotice::NotMovable);
    // A partition that cannot be resized may still be moved; one that is resizable but not trusted
    // stays allowed, to be moved whole.
    if (p.resizable == 0) {
        verdict.notices.push_back(MoveNotice::NotResizable);
        verdict.allowed = p.movable != 0;
        if (!verdict.allowed) return verdict;
    } else if (!resizeTrusted(p)) {
        verdict.notices.push_back(MoveNotice::NotTrusted);
    }
    // The drive the program runs from is always refused, whatever the other notices say.
    if (p.fatInfo != nullptr && runsTheProgram(p)) {
        verdict.notices.push_back(MoveNotice::RunsTheProgram);
        verdict.allowed = false;
    }
    return verdict;
}

const char* moveNoticeText(MoveNotice notice) {
    switch (notice) {
        case MoveNotice::NotFat: return "Not a FAT partition. Proceed at your own risk.\n";
        case MoveNotice::NotMovable: return "This partition cannot be moved. Press any key.\n";
        case MoveNotice::NotResizable: return "Cannot resize this partition. Press any key.\n";
        case MoveNotice::NotTrusted:
            return "The file system in this partition could not be read completely or failed\n"
                   "its checks (see the diagnostics at start-up), so the data in use is not\n"
                   "known: it can only be moved whole, not resized. Press any key.\n";
        // Falls through to the text after the switch.
        case MoveNotice::RunsTheProgram: break;
    }
    return "Cannot resize or move the partition that Tolvane is being run from.\n"
           "Press any key.\n";
}

namespace {

bool planContentsOf(ResizePlan& plan, Partition& p, const Placement& placement) {
    // Without a trusted file system the sectors are copied whole and only the boot sector's place
    // is patched.
    if (resizeTrusted(p)) return planFatResize(plan, p, placement.newStart, placement.newSize);
    planPlainMove(plan, p, placement.newStart);
    planMovedBootSector(plan, p, placement.newStart);
    return true;
}

// A backup that moves to the end leaves its old sectors to the usable
// range, where the contents may then be written: the table goes first.
bool planGptPlacement(ResizePlan& plan, Partition& p, const Placement& placement) {
    ResizePlan contents;
    // The contents are planned apart so that they can go before or after the table records. The
    // relocation is carried over because saveRelocationSectors reads it from the final plan.
    if (!planContentsOf(contents, p, placement)) return false;
    plan.relocation = contents.relocation;
    const bool tableFirst = placement.growTable && gptBackupBeforeEnd(*p.table->disk);
    if (!tableFirst) plan.insert(plan.end(), contents.begin(), contents.end());
    if (!planGptTable(plan, p, placement.newStart, placement.newSize, placement.growTable)) return false;
    if (tableFirst) plan.insert(plan.end(), contents.begin(), contents.end());
    return true;
}

}  // namespace

bool planPlacement(ResizePlan& plan, Partition& p, const Placement& placement) {
    if (p.isExtended != 0) return planExtendedBounds(plan, &p, placement.newExtStart, placement.newExtEnd);
    // The fit is checked before any record is appended.
    if (!placementFits(p, placement)) return false;
    if (inGpt(p)) return planGptPlacement(plan, p, placement);
    if (!planContentsOf(plan, p, placement)) return false;
    return planTableUpdates(plan, p, placement.newStart, placement.newSize, placement.newExtStart,
                            placement.newExtEnd);
}

std::optional<ResizePlan> planResize(const Partition& partition, const Placement& placement) {
    const LayoutCopy layout(*partition.table->disk);
    // Planning updates the partition's records as it goes (for example its record's target and
    // relative start), so it works on the copy and leaves the model as read.
    Partition* planned = layout.counterpart(partition);
    ResizePlan plan;
    if (planned == nullptr || !planPlacement(plan, *planned, placement)) return std::nullopt;
    return plan;
}

ChangeResult carryOutPlacement(Partition& partition, const Placement& placement, ChangeReporter& reporter) {
    // The refusals run in order: unchanged, FAT12 conversion, unsound plan, no room for undo. Each
    // returns before anything is logged or written.
    if (placementUnchanged(partition, placement)) {
        reportUnchanged(partition, reporter);
        return {ChangeOutcome::Refused, "the partition keeps its place and size"};
    }
    if (refuseConversion(partition, placement, reporter)) {
        return {ChangeOutcome::Refused, "its FAT links outside the clusters in use"};
    }
    const std::optional<ResizePlan> plan = planResize(partition, placement);
    if (!plan) {
        refusePlacement(partition, reporter);
        return {ChangeOutcome::Refused, "the placement cannot be carried out safely"};
    }
    if (!checkUndoRoom(*plan, reporter)) return {ChangeOutcome::Refused, "the undo file cannot be written"};
    logPlacement(partition, placement, changeKind(partition, placement));
    // Set before the journal is written, so it stays set even when the rescue file then fails.
    changesMade = 1;
    // The scope is set before journalPlan so that the journal records where the change may write.
    setJournalScope(scopeOf(partition, placement));
    if (!journalPlan(partition, *plan, reporter)) return {ChangeOutcome::Refused, "the rescue file cannot be written"};
    return executeRescueFile(reporter);
}

int resizeMovePartition(Partition& partition, const EditPlacement& edit, ChangeReporter& reporter) {
    reporter.newPage();
    SizeLimits limits;
    // The primary extended partition skips the checks and hands the editor zero limits.
    if (partition.isExtended == 0) {
        const MoveVerdict verdict = checkMoveAllowed(partition);
        for (const MoveNotice notice : verdict.notices) reporter.acknowledge(moveNoticeText(notice));
        if (!verdict.allowed) return 0;
        reportUncheckedFileSystem(partition, reporter);
        limits = sizeLimits(partition);
    }
    Placement placement;
    // A missing editor or a cancelled edit ends the operation without a change.
    if (!edit || !edit(partition, limits.minSize, limits.maxSize, placement)) return 0;
    if (!carryOutPlacement(partition, placement, reporter).done()) return 0;
    reporter.acknowledge("\n\nReady. Press any key to continue...");
    return 1;
}
