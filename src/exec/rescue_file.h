// The rescue journal "rescue.dat": every disk change is written down here
// first and carried out only after the file is complete. A flat file of
// 18-byte little-endian records: one header, then the change records in the
// order the changes must happen.
//
// Also the overdraught counter: four zero bytes in track 0 of the changed
// disk that count how often the 24-bit step marker wrapped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "disk/model.h"
#include "platform/journal_disks.h"
#include "run/change_reporter.h"

constexpr std::size_t kRescueRecordSize = 18;
using RescueBytes = std::array<std::uint8_t, kRescueRecordSize>;

// Readers execute at most this many records (the low 16 bits of the count).
constexpr std::uint32_t kMaxRescueRecords = 0xFFFF;

enum JournalState : std::uint8_t {
    JournalOpen = 0x00,
    JournalComplete = 0x7B,  // "{"
};

enum JournalOperation : std::uint8_t {
    OpResizeMove = 1,
    OpClusterSize = 4,
    // A finished change taken back from its undo file.
    OpUndo = 16,
};

enum RecordKind : std::uint8_t {
    KindMove = 1,
    KindZero = 2,
    KindPatch = 3,
    KindFat16To12 = 4,
    KindFat12To16 = 5,
    // Sectors written from the saved copy "rescue.sec" (exec/saved_sectors.h).
    KindSaved = 6,
    // Sectors written back from the undo file the journal names.
    KindRestore = 16,
};

// --- file layout --------------------------------------------------------------

// Header, at file offset 0.
constexpr std::uint32_t kHeaderState = 0;
constexpr std::uint32_t kHeaderOperation = 1;
constexpr std::uint32_t kHeaderRecordCount = 2;
constexpr std::uint32_t kHeaderSavedCmos = 6;
constexpr std::uint32_t kHeaderCounterSector = 10;
constexpr std::uint32_t kHeaderCounterOffset = 14;
constexpr std::uint32_t kHeaderCounterDrive = 16;

// Every change record.
constexpr std::uint32_t kRecordKind = 0;
constexpr std::uint32_t kRecordDrive = 1;
// Move.
constexpr std::uint32_t kMoveSource = 2;
constexpr std::uint32_t kMoveDestination = 6;
constexpr std::uint32_t kMoveCount = 10;
// Zero.
constexpr std::uint32_t kZeroFirstSector = 2;
constexpr std::uint32_t kZeroEndSector = 6;
// Patch: the offset comes before the width in the file.
constexpr std::uint32_t kPatchSector = 2;
constexpr std::uint32_t kPatchOffset = 6;
constexpr std::uint32_t kPatchWidth = 8;
constexpr std::uint32_t kPatchValue = 10;
// Both FAT conversions.
constexpr std::uint32_t kFatStart = 2;
constexpr std::uint32_t kFatEntries = 6;
constexpr std::uint32_t kFatSectors = 10;
// Saved sectors.
constexpr std::uint32_t kSavedSector = 2;
constexpr std::uint32_t kSavedCount = 6;
constexpr std::uint32_t kSavedFileSector = 10;
// Restore.
constexpr std::uint32_t kRestoreSector = 2;
constexpr std::uint32_t kRestoreCount = 6;
constexpr std::uint32_t kRestoreImageSector = 10;

struct RescueHeader {
    std::uint8_t state = JournalOpen;
    std::uint8_t operation = 0;
    std::uint32_t recordCount = 0;
    std::uint32_t savedCmos = 0;
    std::uint32_t counterSector = 0;
    std::uint16_t counterOffset = 0;
    std::uint16_t counterDrive = 0;
};

struct MoveRecord {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint32_t count = 0;
};

struct ZeroRecord {
    std::uint32_t firstSector = 0;
    std::uint32_t endSector = 0;  // the sector after the last one
};

struct PatchRecord {
    std::uint32_t sector = 0;
    std::uint16_t offset = 0;
    std::uint16_t width = 0;  // 1, 2 or 4; only the low byte counts
    std::uint32_t value = 0;
};

struct FatConversionRecord {
    std::uint32_t fatStart = 0;
    std::uint32_t entries = 0;
    std::uint32_t fatSectors = 0;
};
using Fat16To12Record = FatConversionRecord;
using Fat12To16Record = FatConversionRecord;

struct RestoreRecord {
    std::uint32_t sector = 0;
    std::uint32_t count = 0;
    // Where the sectors' old contents begin among the undo file's images.
    std::uint32_t imageSector = 0;
};

// count sectors of the saved copy, from its sector fileSector on, written
// to the disk from `sector` on.
struct SavedRecord {
    std::uint32_t sector = 0;
    std::uint32_t count = 0;
    std::uint32_t fileSector = 0;
};

// One change record; only the part that `kind` names is meaningful.
struct RescueRecord {
    std::uint8_t kind = 0;
    std::uint8_t drive = 0;
    MoveRecord move;
    ZeroRecord zero;
    PatchRecord patch;
    FatConversionRecord fat;
    RestoreRecord restore;
    SavedRecord saved;
};

// Records as the planners build them.
RescueRecord moveRecord(std::uint8_t drive, std::uint32_t source, std::uint32_t destination, std::uint32_t count);
RescueRecord zeroRecord(std::uint8_t drive, std::uint32_t firstSector, std::uint32_t endSector);
RescueRecord patchRecord(std::uint8_t drive, std::uint32_t sector, std::uint16_t offset, std::uint16_t width,
                         std::uint32_t value);
RescueRecord fatConversionRecord(RecordKind kind, std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries,
                                 std::uint32_t fatSectors);
RescueRecord restoreRecord(std::uint8_t drive, std::uint32_t sector, std::uint32_t count, std::uint32_t imageSector);
RescueRecord savedRecord(std::uint8_t drive, std::uint32_t sector, std::uint32_t count, std::uint32_t fileSector);

// The sectors a record writes (a move its destination, a patch its one
// sector), known before the first write; a kind that writes nothing, none.
// Every record kind must be named here: an undo file saves exactly these.
std::vector<SectorRange> sectorsWrittenBy(const RescueRecord& record);
// Those of a whole plan, in order, overlapping and touching ranges joined.
std::vector<SectorRange> sectorsWrittenBy(const std::vector<RescueRecord>& records);

RescueBytes encodeHeader(const RescueHeader& header);
RescueHeader decodeHeader(const RescueBytes& bytes);
// Bytes a kind does not use are written as zero.
RescueBytes encodeRecord(const RescueRecord& record);
// A kind the program does not write yields only kind and drive.
RescueRecord decodeRecord(const RescueBytes& bytes);

// Read the next 18 bytes of a journal; false when they are not all there.
bool readRescueHeader(std::FILE* stream, RescueHeader& header);
bool readRescueRecord(std::FILE* stream, RescueRecord& record);

// --- the journal writer -------------------------------------------------------

inline constexpr const char* kRescueFileName = "rescue.dat";

// Where the overdraught counter lives. Sector 0 holds the partition table
// and is never a counter place: there it stands for "no counter".
struct CounterPlace {
    std::uint16_t drive = 0;
    std::uint32_t sector = 0;
    std::uint16_t offset = 0;
};

extern std::FILE* rescueStream;
extern std::uint32_t journalRecordCount;
extern CounterPlace counterPlace;
extern std::array<std::uint8_t, kSectorSize> counterBuffer;

// What the next journal's change is, in words, and the sectors its records
// may act on (a partition's old and new extents). Outside them only
// partition table bytes may be written. A journal made without a scope may
// act anywhere but sector 0 (tests).
struct JournalScope {
    std::string description;
    std::vector<SectorRange> areas;
    bool declared = true;
    // A GUID table's headers and arrays, where the change rewrites them.
    std::vector<SectorRange> gptTables;
};
void setJournalScope(JournalScope scope);

// All writers report their own failure through the reporter given to
// createRescueFile, which has it acknowledged, and return false; the
// journal is then gone and the caller abandons the operation. Besides
// "rescue.dat" the journal's bond goes to "rescue.id" and its mark onto the
// disk, before anything else is written to it.
bool createRescueFile(JournalOperation operation, const Disk& disk, ChangeReporter& reporter);
// Appends nothing, and succeeds, when source equals destination or count is 0.
bool journalMove(std::uint8_t drive, std::uint32_t source, std::uint32_t destination, std::uint32_t count);
bool journalZero(std::uint8_t drive, std::uint32_t firstSector, std::uint32_t endSector);
// The caller keeps offset + width within 512.
bool journalPatch(std::uint8_t drive, std::uint32_t sector, std::uint16_t offset, std::uint16_t width,
                  std::uint32_t value);
bool journalFat16To12(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors);
bool journalFat12To16(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors);
// Throws the open journal away ("Cannot update rescue file. Aborting..."),
// for a caller whose own part of it failed; always false.
bool abandonRescueFile();
// A whole plan, in order, through the writers above.
bool journalRecords(const std::vector<RescueRecord>& records);
// A journal given up before its close: gone from disk and directory, the
// reason told.
bool dropRescueFile(std::string_view why);
// Marks the journal complete; from then on the CMOS marker belongs to it.
bool closeRescueFile();
// True from the close of a journal this run wrote until it is deleted: a
// journal found at the start may have reached its disk already.
bool rescueFileClosedThisRun();
void forgetRescueFileClosed();
// The mark of the journal being written.
const ChangeMark& rescueFileMark();

// --- the overdraught counter --------------------------------------------------

// The highest run of four zero bytes in the highest sector of track 0 that
// has one. Without a place the counter is never written and reads as 0.
bool findCounterPlace(const Disk& disk);
void setCounterPlace(std::uint16_t drive, std::uint32_t sector, std::uint16_t offset);
// True when counterPlace names four bytes that may be used.
bool counterPlaceUsable();
// FFFFFFFFh when the sector cannot be read.
std::uint32_t readCounter();
// The same, telling an unreadable sector (false) apart from a counter of
// FFFFFFFFh, which is a wrap to 1 being recorded.
bool readCounterInto(std::uint32_t& value);
// 0, or the status of the failed sector read or write.
std::uint16_t writeCounter(std::uint32_t value);
std::uint16_t clearCounter();

// The deletion's last disk write: the mark that "rescue.id" records is
// taken off its disk, where the disk still holds it.
void clearChangeMark();

// Back to the state at program start (tests).
void resetRescueFile();
