#include "exec/executor.h"

#include <cstdio>
#include <vector>

#include "disk/model.h"
#include "exec/change_undo.h"
#include "exec/journal_bond.h"
#include "exec/rescue_file.h"
#include "exec/saved_sectors.h"
#include "exec/sector_operations.h"
#include "exec/surface_scan.h"
#include "platform/file_commit.h"
#include "platform/host_write_failure.h"
#include "platform/journal_disks.h"
#include "platform/program_files.h"
#include "run/cmos_marker.h"
#include "run/output.h"
#include "run/run_state.h"

namespace {

// Readers execute at most 65535 records: the low 16 bits of the count.
constexpr std::uint32_t kRecordCountMask = 0xFFFF;
// Sector numbers are 32-bit: no area ends past this.
constexpr std::uint64_t kLargestAreaEnd = 0xFFFFFFFF;

void closeJournal() {
    if (rescueStream != nullptr) std::fclose(rescueStream);
    rescueStream = nullptr;
}

ChangeResult endFailed(ChangeOutcome outcome, const char* reason) {
    outputMode = ScreenOnly;
    return {outcome, reason};
}

ChangeResult refused(const char* reason) { return endFailed(ChangeOutcome::Refused, reason); }

// The journal stays for the next start, or a recovery, to complete.
ChangeResult stoppedAndKept(const char* reason) { return endFailed(ChangeOutcome::StoppedJournalKept, reason); }

enum class JournalRead { Whole, CannotOpen, Invalid, Truncated, PastItsDisk, BreaksItsBond, SavedSectorsUnusable };

std::uint64_t sectorsOf(const Disk& disk) {
    return disk.totalSectors != 0 ? disk.totalSectors : disk.chsTotalSectors;
}

// The program writes records only for areas of its disks. A record reaching
// past its disk, or a FAT conversion whose entries overflow its area, is
// damage: carried out it would run on for billions of sectors or write
// outside the area it names.
bool recordFitsItsDisk(const RescueRecord& record) {
    const Disk* disk = findDisk(record.drive);
    const std::uint64_t sectors = disk != nullptr ? sectorsOf(*disk) : 0;
    const auto within = [&](std::uint64_t first, std::uint64_t count) {
        return first <= sectors && count <= sectors - first;
    };
    const std::uint64_t areaBytes = std::uint64_t{record.fat.fatSectors} * kSectorSize;
    const std::uint64_t entries = record.fat.entries;
    switch (record.kind) {
        case KindMove:
            return within(record.move.source, record.move.count) && within(record.move.destination, record.move.count);
        case KindZero:
            return record.zero.firstSector <= record.zero.endSector &&
                   within(record.zero.firstSector, record.zero.endSector - record.zero.firstSector);
        case KindPatch: return within(record.patch.sector, 1);
        case KindRestore: return within(record.restore.sector, record.restore.count);
        case KindFat16To12:
            return within(record.fat.fatStart, record.fat.fatSectors) &&
                   within(record.fat.fatStart, (entries * 2 + kSectorSize - 1) / kSectorSize) &&
                   (entries * 3 + 1) / 2 <= areaBytes;
        case KindFat12To16:
            return within(record.fat.fatStart, record.fat.fatSectors) && (entries + 1) / 2 * 4 <= areaBytes;
        case KindSaved: return within(record.saved.sector, record.saved.count);
        default: return true;  // passed over without a word
    }
}

// The first track as the journal's disk has it; without the disk, the
// longest track there is.
std::uint32_t trackSectorsOf(std::uint8_t drive) {
    const Disk* disk = findDisk(drive);
    return disk != nullptr && disk->trackSectors != 0 ? disk->trackSectors : 63;
}

// The writer's rules, applied again: what "rescue.id" says the change may
// do, and nothing after the last record.
JournalRead checkBond(const RescueHeader& header, const std::vector<RescueRecord>& records, bool endsAfterRecords) {
    const JournalDiskCheck recorded = checkJournalDiskIdentity();
    const BondBreach breach =
        recorded.bonded ? checkJournal(header, records, recorded.bond, trackSectorsOf(recorded.bond.drive))
                          : BondBreach::OutsideAreas;
    if (breach == BondBreach::None && endsAfterRecords) return JournalRead::Whole;
    if (logFile != nullptr) {
        std::fprintf(logFile, "Rescue file breaks its bond: %s\n",
                     !recorded.bonded ? "no record of what its change may write"
                     : breach == BondBreach::None ? "bytes follow its last record"
                                                  : breachText(breach));
    }
    return JournalRead::BreaksItsBond;
}

// The header and every record it counts, read before anything is changed,
// so that a journal cut short, or one its writer could not have written, is
// found while the disks are as they were.
JournalRead readJournal(RescueHeader& header, std::vector<RescueRecord>& records) {
    closeJournal();
    rescueStream = openProgramFile(kRescueFileName, FileAccess::Read);
    if (rescueStream == nullptr) return JournalRead::CannotOpen;
    JournalRead result = JournalRead::Whole;
    if (!readRescueHeader(rescueStream, header) || header.state != JournalComplete) {
        result = JournalRead::Invalid;
    } else {
        records.resize(header.recordCount & kRecordCountMask);
        for (std::size_t i = 0; i < records.size() && result == JournalRead::Whole; ++i) {
            if (!readRescueRecord(rescueStream, records[i])) result = JournalRead::Truncated;
            else if (!recordFitsItsDisk(records[i])) result = JournalRead::PastItsDisk;
        }
    }
    if (result == JournalRead::Whole) result = checkBond(header, records, std::fgetc(rescueStream) == EOF);
    closeJournal();
    if (result == JournalRead::Whole && !savedSectorsUsable(records)) result = JournalRead::SavedSectorsUnusable;
    return result;
}

ChangeResult reportCannotOpen(ChangeReporter& reporter) {
    reporter.acknowledge("Cannot open rescue file. Aborting...\n");
    logLine("Rescue file opening failed\n");
    return refused("the rescue file cannot be opened");
}

ChangeResult reportInvalid(ChangeReporter& reporter) {
    reporter.acknowledge("Invalid rescue file. No changes made.\n");
    // Refused, and said so, by the deletion: the file is no journal.
    deleteRescueFile(reporter);
    logLine("Rescue file found invalid\n");
    return refused("the rescue file is invalid");
}

enum class ScanResult { Passed, Failed, InvalidRecord };

ScanResult scanRecord(const RescueRecord& record) {
    bool passed = false;
    switch (record.kind) {
        case KindMove:
            passed = checkMoveArea(record.drive, record.move.source, record.move.destination, record.move.count);
            break;
        case KindZero:
            passed = checkRangeReadWrite(record.drive, record.zero.firstSector, record.zero.endSector);
            break;
        case KindPatch: passed = checkSectorsReadWrite(record.drive, record.patch.sector, 1); break;
        case KindRestore: {
            const std::uint64_t end = std::uint64_t{record.restore.sector} + record.restore.count;
            passed = end <= kLargestAreaEnd &&
                     checkRangeReadWrite(record.drive, record.restore.sector, static_cast<std::uint32_t>(end));
            break;
        }
        case KindFat16To12:
        case KindFat12To16: {
            const std::uint64_t end = std::uint64_t{record.fat.fatStart} + record.fat.fatSectors;
            passed = end <= kLargestAreaEnd &&
                     checkRangeReadWrite(record.drive, record.fat.fatStart, static_cast<std::uint32_t>(end));
            break;
        }
        case KindSaved: {
            const std::uint64_t end = std::uint64_t{record.saved.sector} + record.saved.count;
            passed = end <= kLargestAreaEnd &&
                     checkRangeReadWrite(record.drive, record.saved.sector, static_cast<std::uint32_t>(end));
            break;
        }
        default: return ScanResult::InvalidRecord;
    }
    return passed ? ScanResult::Passed : ScanResult::Failed;
}

// Passed, or why the scan stopped the run: the journal is then deleted and
// the failure reported.
ScanResult surfaceScan(ChangeReporter& reporter, const std::vector<RescueRecord>& records) {
    reporter.message("\n\n");
    logLine("Surface scanning requested\n");
    reporter.message("Checking sector integrity...\n\n");
    for (const RescueRecord& record : records) {
        const ScanResult result = scanRecord(record);
        if (result == ScanResult::Passed) continue;
        if (result == ScanResult::Failed) {
            reporter.acknowledge("\nSurface scan failed! No changes made!\n");
            reporter.newPage();
        } else {
            reporter.acknowledge("Fatal!!! Invalid rescue file!\n");
        }
        deleteRescueFile(reporter);
        logLine(result == ScanResult::Failed ? "Surface scan failed\n" : "Rescue file found invalid\n");
        return result;
    }
    return ScanResult::Passed;
}

// Only a journal of which no step was performed offers the scan.
ScanResult offerSurfaceScan(ChangeReporter& reporter, const std::vector<RescueRecord>& records) {
    if (resumeStep != 0 || resumeWraps != 0) return ScanResult::Passed;
    if (!reporter.confirm(Question::SurfaceScan, "Would you like to perform surface test (y/n)? ")) {
        return ScanResult::Passed;
    }
    return surfaceScan(reporter, records);
}

// The sectors a record covers, for the change's progress.
std::uint64_t sectorsCovered(const RescueRecord& record) {
    switch (record.kind) {
        case KindMove: return record.move.count;
        case KindZero:
            return record.zero.endSector > record.zero.firstSector ? record.zero.endSector - record.zero.firstSector : 0;
        case KindPatch: return 1;
        case KindFat16To12:
        case KindFat12To16: return record.fat.fatSectors;
        case KindRestore: return record.restore.count;
        case KindSaved: return record.saved.count;
        default: return 0;
    }
}

std::uint64_t sectorsCovered(const std::vector<RescueRecord>& records) {
    std::uint64_t total = 0;
    for (const RescueRecord& record : records) total += sectorsCovered(record);
    return total;
}

// False when the record could not be carried out safely; nothing of it
// was written then.
bool performRecord(const RescueRecord& record, ProgressTracker& progress) {
    switch (record.kind) {
        case KindMove:
            moveRun(record.drive, record.move.source, record.move.destination, record.move.count, progress);
            break;
        case KindZero: zeroRun(record.drive, record.zero.firstSector, record.zero.endSector); break;
        case KindPatch:
            patchValue(record.drive, record.patch.sector, record.patch.offset, record.patch.width, record.patch.value);
            break;
        case KindFat16To12:
            return convertFat16To12(record.drive, record.fat.fatStart, record.fat.entries, record.fat.fatSectors);
        case KindFat12To16:
            return convertFat12To16(record.drive, record.fat.fatStart, record.fat.entries, record.fat.fatSectors);
        case KindRestore:
            return restoreRun(record.drive, record.restore.sector, record.restore.count, record.restore.imageSector);
        case KindSaved: return writeSavedSectors(record.saved, record.drive);
        default: break;  // passed over without a word
    }
    return true;
}

// False when a record stopped the run (its kind in `stoppedBy`); the
// records before it are done.
bool performRecords(ChangeReporter& reporter, const std::vector<RescueRecord>& records, JournalEnd end,
                    std::uint8_t& stoppedBy) {
    reporter.message("\n\nPerforming changes:\n\n");
    logLine("Performing changes:\n");
    changesMade = 1;
    // A rehearsal must leave the marker as found even when it is cut off:
    // the steps it passes are never written down.
    const std::uint8_t clockFailed = cmosFailed;
    if (end == JournalEnd::LeaveAsFound) cmosFailed = 1;
    // A write the host fails from here on stops the machine with the
    // journal kept, rather than being passed over as a bad sector.
    setChangeUnderWay(true);
    ProgressTracker progress(reporter, sectorsCovered(records));
    bool performed = true;
    for (std::size_t i = 0; i < records.size() && performed; ++i) {
        performed = performRecord(records[i], progress);
        if (!performed) stoppedBy = records[i].kind;
        if (logFile != nullptr) std::fflush(logFile);
        if (performed) progress.recordDone(sectorsCovered(records[i]));
    }
    setChangeUnderWay(false);
    cmosFailed = clockFailed;
    return performed;
}

bool reportDeletionFailure(ChangeReporter& reporter) {
    logLine("Rescue file deletion failed\n");
    reporter.acknowledge("Cannot delete rescue file! File MUST be deleted!\n");
    return false;
}

// The first half of the deletion: from here on the file is no longer a
// journal. The cleared state byte must be on the device before the marker
// loses the journal's position, or a reset in between would resume the
// journal at whatever the marker held before it.
bool invalidateJournal(RescueHeader& header) {
    std::FILE* stream = openProgramFile(kRescueFileName, FileAccess::Update);
    if (stream == nullptr) return false;
    bool invalidated = readRescueHeader(stream, header) && header.state == JournalComplete;
    if (invalidated) {
        RescueHeader cleared = header;
        cleared.state = JournalOpen;
        const RescueBytes bytes = encodeHeader(cleared);
        invalidated = std::fseek(stream, 0, SEEK_SET) == 0 && std::fwrite(bytes.data(), bytes.size(), 1, stream) == 1 &&
                      dosCommitFile(stream);
    }
    if (std::fclose(stream) != 0) invalidated = false;
    return invalidated;
}

ChangeResult reportCounterUnreadable(ChangeReporter& reporter) {
    logLine("Counter overdraught unreadable, rescue file kept\n");
    reporter.acknowledge("\nCannot read the counter overdraught on the disk, so the point where the\n"
                        "interrupted work stopped is unknown. No further changes made; the rescue\n"
                        "file is kept.\n");
    return stoppedAndKept("the counter overdraught cannot be read");
}

ChangeResult reportFatCopyUnkept(ChangeReporter& reporter) {
    logLine("FAT copy cannot be kept, rescue file kept\n");
    reporter.acknowledge("\nCannot keep a copy of the first FAT sectors in \"rescue.fat\"; without it a\n"
                        "FAT conversion cut off by a reset could not be completed. No further\n"
                        "changes made; the rescue file is kept, and the next start completes the\n"
                        "work once the program's directory can be written again.\n");
    return stoppedAndKept("no copy of the first FAT sectors can be kept in \"rescue.fat\"");
}

ChangeResult reportUndoFileUnread(ChangeReporter& reporter) {
    logLine("Undo file unreadable, rescue file kept\n");
    reporter.acknowledge("\nCannot read the undo file whose old contents this change writes back. No\n"
                        "further changes made; the rescue file is kept, and the next start\n"
                        "completes the work once the undo file can be read again.\n");
    return stoppedAndKept("the undo file cannot be read");
}

ChangeResult reportUndoNotSaved(ChangeReporter& reporter) {
    deleteRescueFile(reporter);
    return refused("the undo file cannot be written");
}

ChangeResult reportRecordPastItsDisk(ChangeReporter& reporter) {
    logLine("Rescue file damaged, rescue file kept\n");
    reporter.acknowledge("\nThe rescue file holds a change that does not fit its disk: it is damaged.\n"
                        "No changes made; the rescue file is kept.\n");
    return refused("the rescue file holds a change that does not fit its disk");
}

ChangeResult reportBrokenBond(ChangeReporter& reporter) {
    logLine("Rescue file breaks its bond, rescue file kept\n");
    reporter.acknowledge("\nThe rescue file holds changes that the program could not have planned for\n"
                        "this change: it was damaged or altered. No changes made; the rescue file\n"
                        "is kept (see GRAVOLT.DOC).\n");
    return refused("the rescue file holds changes the program could not have planned");
}

ChangeResult reportSavedSectorsUnusable(ChangeReporter& reporter) {
    logLine("Saved sectors missing or damaged, rescue file kept\n");
    reporter.acknowledge("\nThe sectors the rescue file writes from \"rescue.sec\" are missing from it or\n"
                        "damaged. No changes made; the rescue file is kept.\n");
    return refused("the saved sectors in \"rescue.sec\" are missing or damaged");
}

ChangeResult reportTruncatedJournal(ChangeReporter& reporter) {
    logLine("Rescue file truncated, rescue file kept\n");
    reporter.acknowledge("\nThe rescue file holds fewer records than its header says. No further\n"
                        "changes made; the rescue file is kept.\n");
    return refused("the rescue file holds fewer records than its header says");
}

}  // namespace

ChangeResult executeRescueFile(ChangeReporter& reporter, JournalEnd end) {
    outputMode = ScreenAndLog;
    stepNumber = 1;
    wrapCount = 0;
    RescueHeader header;
    std::vector<RescueRecord> records;
    switch (readJournal(header, records)) {
        case JournalRead::CannotOpen: return reportCannotOpen(reporter);
        case JournalRead::Invalid: return reportInvalid(reporter);
        case JournalRead::Truncated: return reportTruncatedJournal(reporter);
        case JournalRead::PastItsDisk: return reportRecordPastItsDisk(reporter);
        case JournalRead::BreaksItsBond: return reportBrokenBond(reporter);
        case JournalRead::SavedSectorsUnusable: return reportSavedSectorsUnusable(reporter);
        case JournalRead::Whole: break;
    }
    setCounterPlace(header.counterDrive, header.counterSector, header.counterOffset);
    if (!loadResumePoint()) return reportCounterUnreadable(reporter);
    switch (offerSurfaceScan(reporter, records)) {
        case ScanResult::Failed: return refused("the surface scan failed");
        case ScanResult::InvalidRecord: return refused("the rescue file is invalid");
        case ScanResult::Passed: break;
    }
    switch (prepareJournalUndo(header.operation, records, reporter)) {
        case UndoStart::NotSaved: return reportUndoNotSaved(reporter);
        case UndoStart::SourceMissing: return stoppedAndKept("the undo file cannot be opened");
        case UndoStart::Ready: break;
    }
    std::uint8_t stoppedBy = 0;
    if (!performRecords(reporter, records, end, stoppedBy)) {
        return stoppedBy == KindRestore ? reportUndoFileUnread(reporter) : reportFatCopyUnkept(reporter);
    }
    // Before the journal goes: a cut here completes it again.
    completeJournalUndo(reporter);
    if (end == JournalEnd::Delete) deleteRescueFile(reporter);
    logLine("Requested changes performed\n");
    if (logFile != nullptr) std::fflush(logFile);
    outputMode = ScreenOnly;
    return {};
}

bool loadResumePoint() {
    resumeStep = readCmosMarker();
    std::uint32_t counter = 0;
    if (!readCounterInto(counter)) return false;
    resumeWraps = static_cast<std::int32_t>(counter);
    // Negation through unsigned arithmetic: a damaged counter of 80000000h
    // must not be undefined.
    const auto negated = static_cast<std::int32_t>(0u - counter);
    if (resumeStep >= kStepWrap) {
        // Cut off while a wrap was being recorded: a negative counter had
        // already received the new count, a positive one had not.
        resumeWraps = resumeWraps < 0 ? negated : static_cast<std::int32_t>(counter + 1);
        resumeStep = 0;
    } else if (resumeWraps < 0) {
        // Only the counter's last write of a wrap was missing.
        resumeWraps = negated;
    }
    return true;
}

bool deleteRescueFile(ChangeReporter& reporter) {
    RescueHeader header;
    if (!invalidateJournal(header)) return reportDeletionFailure(reporter);
    writeCmosMarker(header.savedCmos);
    setCounterPlace(header.counterDrive, header.counterSector, header.counterOffset);
    // Without the detected disk (a journal thrown away at start-up) the
    // counter is left alone: it is 0 unless the run passed 8388607 steps.
    if (findDisk(header.counterDrive) != nullptr) clearCounter();
    clearChangeMark();
    if (!removeProgramFile(kRescueFileName)) return reportDeletionFailure(reporter);
    removeSavedSectors();
    removeJournalDiskIdentity();
    forgetJournalUndo();
    forgetRescueFileClosed();
    return true;
}
