// Taking back a finished change. A change run with an undo file first
// saves in it the old contents of every sector its records will write,
// synced before its first write, and once it is complete the checksums of
// what it left there. The undo writes the old contents back through a
// journal of its own, and only onto a disk whose sectors all still hold
// what the change left.
//
// The undo file, little-endian, in 512-byte sectors: a header sector; the
// table of the sector ranges the change writes (8 bytes each: first
// sector, count); the old contents of those sectors, range after range;
// then a 64-bit checksum of every 64 sectors of those contents, and one of
// the same sectors as the change left them (zero until it is complete).
//
// "rescue.und" beside the journal names the undo file its journal saves
// into or writes back from, bound to the journal by the journal's mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/change_mark.h"
#include "disk/model.h"
#include "exec/executor.h"
#include "exec/rescue_file.h"
#include "run/change_reporter.h"

// --- undo file layout ------------------------------------------------------------

constexpr std::uint32_t kUndoHeaderBytes = 512;
constexpr std::uint32_t kUndoBlockSectors = 64;
constexpr std::uint16_t kUndoFormat = 1;
// Header.
constexpr std::uint32_t kUndoSignatureAt = 0;
constexpr std::uint32_t kUndoFormatAt = 8;
constexpr std::uint32_t kUndoStateAt = 10;
constexpr std::uint32_t kUndoRangeCountAt = 12;
constexpr std::uint32_t kUndoImageSectorsAt = 16;
constexpr std::uint32_t kUndoDiskSectorsAt = 20;
constexpr std::uint32_t kUndoBlockSectorsAt = 24;
constexpr std::uint32_t kUndoIdAt = 32;
constexpr std::uint32_t kUndoTableSumAt = 48;
constexpr std::uint32_t kUndoPathLengthAt = 56;
constexpr std::uint32_t kUndoPathAt = 58;
constexpr std::uint32_t kUndoLongestPath = 400;
constexpr std::uint32_t kUndoHeaderSumAt = 504;
// A range in the table.
constexpr std::uint32_t kUndoRangeBytes = 8;
constexpr std::uint32_t kUndoRangeFirstAt = 0;
constexpr std::uint32_t kUndoRangeSectorsAt = 4;

enum UndoFileState : std::uint8_t {
    // The old contents are saved; the change has not completed.
    UndoImagesSaved = 1,
    // The change completed and its result's checksums are recorded.
    UndoChangeRecorded = 2,
};

// The places of an undo file's parts, from its table's size.
struct UndoLayout {
    std::uint32_t rangeCount = 0;
    std::uint32_t imageSectors = 0;
    std::uint64_t blocks = 0;
    std::uint64_t tableOffset = 0;
    std::uint64_t imageOffset = 0;
    std::uint64_t beforeSumsOffset = 0;
    std::uint64_t afterSumsOffset = 0;
    std::uint64_t totalBytes = 0;
};
UndoLayout undoLayoutOf(const std::vector<SectorRange>& ranges);

// --- a change that saves an undo file --------------------------------------------

// Before a change's journal is made: with an undo file asked for, says how
// large it will be and refuses (false, said through the reporter) when a
// file is there already or it would not fit the file system holding it.
bool checkUndoRoom(const std::vector<RescueRecord>& records, ChangeReporter& reporter);

// At a journal's close, before it is complete: a change that saves an
// undo file names the file beside the journal, so that a start finding the
// journal cut off before the file was made makes it then. False when that
// cannot be written.
bool recordUndoLink(std::uint8_t operation, const ChangeMark& journalMark);

enum class UndoStart {
    Ready,
    // The old contents could not be saved: nothing of the change was
    // written, and the journal is to be deleted.
    NotSaved,
    // An undo's journal whose undo file cannot be read: kept.
    SourceMissing,
};
// Before the first record of a journal: a journal that names an undo file
// finds it, or saves the old contents in it when it was never made (no
// record has run then); an undo's journal opens the file it writes back
// from.
UndoStart prepareJournalUndo(std::uint8_t operation, const std::vector<RescueRecord>& records,
                             ChangeReporter& reporter);
// After the last record: the undo file receives the checksums of what the
// change left.
void completeJournalUndo(ChangeReporter& reporter);
// With the journal gone: "rescue.und" too.
void forgetJournalUndo();

// A restore record: its sectors from the undo file, one step per block.
// False when the undo file cannot be read; nothing more is written then.
bool restoreRun(std::uint8_t drive, std::uint32_t sector, std::uint32_t count, std::uint32_t imageSector);

// --- the undo ----------------------------------------------------------------------

struct UndoFile {
    std::string path;
    std::uint8_t state = 0;
    ChangeMark id{};
    // The disk's identity: where it was attached and its size.
    std::string diskPath;
    std::uint32_t diskSectors = 0;
    std::vector<SectorRange> ranges;
    UndoLayout layout;
};

enum class UndoFileRead { Read, CannotOpen, NotAnUndoFile, Damaged };
UndoFileRead readUndoFile(const std::string& path, UndoFile& file);

enum class UndoVerdict {
    Ready,
    // The change it was made for never completed.
    Unfinished,
    // Not the size of the disk it was made on.
    OtherDisk,
    // Its saved contents do not match their own checksums.
    FileDamaged,
    // A sector the change wrote no longer holds what it left.
    DiskChanged,
    DiskUnreadable,
};
struct UndoCheck {
    UndoVerdict verdict = UndoVerdict::Ready;
    // The first sector found changed or unreadable.
    std::uint32_t sector = 0;
};
UndoCheck checkUndo(const UndoFile& file, const Disk& disk);

// The undo's records: every range written back, sector 0 by its table's
// entries alone (nothing else of it was ever changed).
std::vector<RescueRecord> undoRecords(const UndoFile& file, std::uint8_t drive);
// Journals the undo and carries it out, as a change is.
ChangeResult carryOutUndo(const UndoFile& file, const Disk& disk, ChangeReporter& reporter);

// Back to the state at program start (tests).
void resetChangeUndo();
