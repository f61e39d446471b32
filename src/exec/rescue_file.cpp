#include "exec/rescue_file.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/gpt_layout.h"
#include "base/little_endian.h"
#include "base/partition_table.h"
#include "disk/sector_io.h"
#include "exec/change_undo.h"
#include "exec/fat_stash.h"
#include "exec/journal_bond.h"
#include "exec/saved_sectors.h"
#include "platform/durability.h"
#include "platform/file_commit.h"
#include "platform/journal_disks.h"
#include "platform/program_files.h"
#include "run/cmos_marker.h"
#include "run/output.h"
#include "run/switches.h"

std::FILE* rescueStream = nullptr;
std::uint32_t journalRecordCount = 0;
CounterPlace counterPlace;
std::array<std::uint8_t, kSectorSize> counterBuffer{};

namespace {

constexpr std::uint32_t kMarkerMask = 0x00FFFFFF;
// The counter's four bytes must fit in its sector.
constexpr std::uint16_t kLastCounterOffset = kSectorSize - 4;

// What the marker registers held before this journal; they get it back if
// the journal dies at its close.
std::uint32_t journalSavedCmos = 0;
// Who hears of the journal's failures, from its creation to its close.
ChangeReporter* journalReporter = nullptr;

// "80h".
std::string driveText(std::uint8_t drive) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(drive));
    return std::string(text) + "h";
}

void tell(std::string_view text) {
    if (journalReporter != nullptr) journalReporter->message(text);
}

void tellAndWait(std::string_view text) {
    if (journalReporter != nullptr) journalReporter->acknowledge(text);
}

// The end of a journal that failed: the user hears why.
bool failJournal(std::string_view why) {
    tellAndWait(why);
    journalReporter = nullptr;
    return false;
}

// What the next journal's change is and where it may write, as its caller
// declares it; taken, and forgotten, by createRescueFile.
JournalScope pendingScope{"", {}, false, {}};
// The open journal's bond, written to "rescue.id" at creation and again,
// with the table sectors its records write, at its close.
JournalBond journalBond;
bool closedThisRun = false;
JournalOperation journalOperation = OpResizeMove;

void encodeMove(const MoveRecord& move, std::uint8_t* bytes) {
    storeLe32(bytes, kMoveSource, move.source);
    storeLe32(bytes, kMoveDestination, move.destination);
    storeLe32(bytes, kMoveCount, move.count);
}

void encodeZero(const ZeroRecord& zero, std::uint8_t* bytes) {
    storeLe32(bytes, kZeroFirstSector, zero.firstSector);
    storeLe32(bytes, kZeroEndSector, zero.endSector);
}

void encodePatch(const PatchRecord& patch, std::uint8_t* bytes) {
    storeLe32(bytes, kPatchSector, patch.sector);
    storeLe16(bytes, kPatchOffset, patch.offset);
    storeLe16(bytes, kPatchWidth, patch.width);
    storeLe32(bytes, kPatchValue, patch.value);
}

void encodeFat(const FatConversionRecord& fat, std::uint8_t* bytes) {
    storeLe32(bytes, kFatStart, fat.fatStart);
    storeLe32(bytes, kFatEntries, fat.entries);
    storeLe32(bytes, kFatSectors, fat.fatSectors);
}

void encodeSaved(const SavedRecord& saved, std::uint8_t* bytes) {
    storeLe32(bytes, kSavedSector, saved.sector);
    storeLe32(bytes, kSavedCount, saved.count);
    storeLe32(bytes, kSavedFileSector, saved.fileSector);
}

void encodeRestore(const RestoreRecord& restore, std::uint8_t* bytes) {
    storeLe32(bytes, kRestoreSector, restore.sector);
    storeLe32(bytes, kRestoreCount, restore.count);
    storeLe32(bytes, kRestoreImageSector, restore.imageSector);
}

// Sector numbers are 32-bit: a range is cut at the last one.
SectorRange rangeOf(std::uint32_t first, std::uint64_t count) {
    return {first, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{first} + count, 0xFFFFFFFF))};
}

bool readBytes(std::FILE* stream, RescueBytes& bytes) {
    return stream != nullptr && std::fread(bytes.data(), bytes.size(), 1, stream) == 1;
}

bool writeBytesAt(std::FILE* stream, long position, int origin, const RescueBytes& bytes) {
    return stream != nullptr && std::fseek(stream, position, origin) == 0 &&
           std::fwrite(bytes.data(), bytes.size(), 1, stream) == 1;
}

void closeStream() {
    if (rescueStream != nullptr) std::fclose(rescueStream);
    rescueStream = nullptr;
}

bool dropJournal(std::string_view why);

// The end of every failed append: the half-written journal is thrown away.
bool abandonJournal() { return dropJournal("Cannot update rescue file. Aborting..."); }

// A record the writer's rules refuse means the plan was made from facts
// that were never read; the screen and the log say where it would write.
bool refuseRecord(const RescueRecord& record, const char* where, const char* logged) {
    tell(std::string("Refused to write ") + where + " on drive " + driveText(record.drive) + ".\n");
    if (logFile != nullptr) {
        std::fprintf(logFile, "Journal record of kind %u on drive %02Xh %s, refused\n",
                     static_cast<unsigned>(record.kind), static_cast<unsigned>(record.drive), logged);
    }
    return abandonJournal();
}

bool refuseSectorZero(const RescueRecord& record) {
    return refuseRecord(record, "sector 0 outside its partition table", "would write sector 0");
}

bool refuseOutsideChange(const RescueRecord& record) {
    return refuseRecord(record, "outside the partition being changed", "lies outside the change");
}

// Sector 0 only in its table's entries; elsewhere only inside the change's
// areas or, outside them, in a partition table's bytes, whose sector the
// bond then names.
bool recordAllowed(const RescueRecord& record) {
    const BondBreach breach = checkRecord(record, journalBond);
    if (breach == BondBreach::None) return true;
    if (breach == BondBreach::SectorZero) return refuseSectorZero(record);
    std::uint32_t sector = 0;
    if (breach != BondBreach::OutsideAreas || !tableWriteSector(record, sector)) return refuseOutsideChange(record);
    // Beside a GUID table only the master boot record holds entries.
    if (!journalBond.gptTables.empty() && sector != 0) return refuseOutsideChange(record);
    journalBond.tableSectors.push_back(sector);
    return true;
}

bool appendRecord(const RescueRecord& record) {
    if (!recordAllowed(record)) return false;
    // Readers execute only the low 16 bits of the count: a longer journal
    // would be cut short without a word.
    if (journalRecordCount >= kMaxRescueRecords) return abandonJournal();
    if (!writeBytesAt(rescueStream, 0, SEEK_END, encodeRecord(record))) return abandonJournal();
    ++journalRecordCount;
    return true;
}


bool fourZeroBytesAt(std::uint32_t offset) {
    return counterBuffer[offset] == 0 && counterBuffer[offset + 1] == 0 && counterBuffer[offset + 2] == 0 &&
           counterBuffer[offset + 3] == 0;
}

// Step 2.2 of the search: the highest offset in counterBuffer with four
// zero bytes, or -1.
int highestZeroRun() {
    for (int offset = kLastCounterOffset; offset >= 0; --offset) {
        if (fourZeroBytesAt(static_cast<std::uint32_t>(offset))) return offset;
    }
    return -1;
}

// A GUID table's arrays are covered by their CRCs whole, its headers only
// up to their size: a sound header that keeps its place may hold the
// counter in the zero bytes after it (the highest run is always there).
bool counterMayLieIn(const Disk& disk, std::uint32_t sector) {
    if (disk.gpt == nullptr) return true;
    if (sector == kGptPrimaryHeaderSector) return disk.gpt->primarySound != 0;
    return !isGptSector(disk, sector);
}

// A complete journal that is still there holds work that was stopped
// before its end; a new journal would throw it away.
bool unfinishedJournalPresent() {
    std::FILE* stream = openProgramFile(kRescueFileName, FileAccess::Read);
    if (stream == nullptr) return false;
    RescueHeader header;
    const bool complete = readRescueHeader(stream, header) && header.state == JournalComplete;
    std::fclose(stream);
    return complete;
}

bool refuseOverUnfinishedJournal() {
    logLine("Unfinished rescue file present, new one refused\n");
    return failJournal("The rescue file of unfinished work is still in the program's directory.\n"
                       "Start the program again to complete that work first. Aborting...");
}

bool sixteenZeroBytesAt(std::uint32_t sector, std::uint32_t offset) {
    // The counter's four bytes are zero too, but taken.
    if (sector == counterPlace.sector && offset < std::uint32_t{counterPlace.offset} + 4 &&
        counterPlace.offset < offset + kChangeMarkSize) {
        return false;
    }
    for (std::uint32_t i = 0; i < kChangeMarkSize; ++i) {
        if (counterBuffer[offset + i] != 0) return false;
    }
    return true;
}

// The mark's place is found as the counter's: the highest run of sixteen
// zero bytes in the highest sector that has one, but anywhere before the
// first partition where no change ever writes (track 0, or the first MiB
// on today's disks, whose first track a boot loader may fill).
bool findMarkPlace(const Disk& disk) {
    const std::uint32_t searched = tableSectorsOf(disk) == 0 ? 0 : tableSectorsOf(disk) - 1;
    for (std::uint32_t sector = searched; sector != 0; --sector) {
        // A GUID table's sectors are covered by its CRCs.
        if (isGptSector(disk, sector)) continue;
        if (readSectors(disk.driveNumber, sector, 1, counterBuffer.data()) != 0) continue;
        for (std::uint32_t offset = kLastChangeMarkOffset + 1; offset-- > 0;) {
            if (!sixteenZeroBytesAt(sector, offset)) continue;
            journalBond.markSector = sector;
            journalBond.markOffset = static_cast<std::uint16_t>(offset);
            return true;
        }
    }
    return false;
}

// 0, or the status of the failed sector read or write.
std::uint16_t writeMarkBytes(const ChangeMark& bytes) {
    const std::uint16_t status = readSectors(journalBond.drive, journalBond.markSector, 1, counterBuffer.data());
    if (status != 0) return status;
    std::copy(bytes.begin(), bytes.end(), counterBuffer.begin() + journalBond.markOffset);
    return writeSectors(journalBond.drive, journalBond.markSector, 1, counterBuffer.data());
}

bool refuseWithoutMarkPlace() {
    logLine("No place for the change's mark, journal refused\n");
    return dropJournal("No room in the first track of the disk for the mark of a change in progress,\n"
                       "which ties the rescue file to this disk. Nothing was changed. Aborting...");
}

// The mark goes on the disk before anything relies on it, and reaches the
// device first: a disk found half-changed without it could not be told
// from another one.
bool markDisk() {
    if (writeMarkBytes(journalBond.mark) != 0 || !diskBarrier()) {
        logLine("Change mark not written, journal refused\n");
        return dropJournal("Cannot write the mark of a change in progress on the disk. Aborting...");
    }
    return true;
}

// A journal that failed before its close: the disk loses its mark and the
// directory its record, and the user hears why.
bool dropJournal(std::string_view why) {
    if (journalBond.markSector != 0 && findDisk(journalBond.drive) != nullptr) writeMarkBytes(ChangeMark{});
    closeStream();
    removeProgramFile(kRescueFileName);
    removeSavedSectors();
    removeJournalDiskIdentity();
    return failJournal(why);
}

JournalBond bondFor(const Disk& disk) {
    JournalBond bond;
    bond.drive = static_cast<std::uint8_t>(disk.driveNumber);
    bond.description = pendingScope.description;
    bond.areas = pendingScope.declared ? pendingScope.areas : anywhereButSectorZero();
    bond.gptTables = pendingScope.gptTables;
    bond.mark = newChangeMark();
    pendingScope = {"", {}, false, {}};
    return bond;
}

RescueRecord recordOf(RecordKind kind, std::uint8_t drive) {
    RescueRecord record;
    record.kind = kind;
    record.drive = drive;
    return record;
}

}  // namespace

// --- records ---------------------------------------------------------------------

RescueRecord moveRecord(std::uint8_t drive, std::uint32_t source, std::uint32_t destination, std::uint32_t count) {
    RescueRecord record = recordOf(KindMove, drive);
    record.move = {source, destination, count};
    return record;
}

RescueRecord zeroRecord(std::uint8_t drive, std::uint32_t firstSector, std::uint32_t endSector) {
    RescueRecord record = recordOf(KindZero, drive);
    record.zero = {firstSector, endSector};
    return record;
}

RescueRecord patchRecord(std::uint8_t drive, std::uint32_t sector, std::uint16_t offset, std::uint16_t width,
                         std::uint32_t value) {
    RescueRecord record = recordOf(KindPatch, drive);
    record.patch = {sector, offset, width, value};
    return record;
}

RescueRecord fatConversionRecord(RecordKind kind, std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries,
                                 std::uint32_t fatSectors) {
    RescueRecord record = recordOf(kind, drive);
    record.fat = {fatStart, entries, fatSectors};
    return record;
}

RescueRecord savedRecord(std::uint8_t drive, std::uint32_t sector, std::uint32_t count, std::uint32_t fileSector) {
    RescueRecord record = recordOf(KindSaved, drive);
    record.saved = {sector, count, fileSector};
    return record;
}

RescueRecord restoreRecord(std::uint8_t drive, std::uint32_t sector, std::uint32_t count, std::uint32_t imageSector) {
    RescueRecord record = recordOf(KindRestore, drive);
    record.restore = {sector, count, imageSector};
    return record;
}

std::vector<SectorRange> sectorsWrittenBy(const RescueRecord& record) {
    switch (record.kind) {
        case KindMove:
            if (record.move.count == 0 || record.move.source == record.move.destination) return {};
            return {rangeOf(record.move.destination, record.move.count)};
        case KindZero:
            if (record.zero.endSector <= record.zero.firstSector) return {};
            return {{record.zero.firstSector, record.zero.endSector}};
        case KindPatch: return {rangeOf(record.patch.sector, 1)};
        case KindFat16To12:
        case KindFat12To16:
            if (record.fat.fatSectors == 0) return {};
            return {rangeOf(record.fat.fatStart, record.fat.fatSectors)};
        case KindRestore:
            if (record.restore.count == 0) return {};
            return {rangeOf(record.restore.sector, record.restore.count)};
        case KindSaved:
            if (record.saved.count == 0) return {};
            return {rangeOf(record.saved.sector, record.saved.count)};
        default: return {};
    }
}

std::vector<SectorRange> sectorsWrittenBy(const std::vector<RescueRecord>& records) {
    std::vector<SectorRange> all;
    for (const RescueRecord& record : records) {
        for (const SectorRange& range : sectorsWrittenBy(record)) {
            if (range.end > range.first) all.push_back(range);
        }
    }
    std::sort(all.begin(), all.end(), [](const SectorRange& a, const SectorRange& b) { return a.first < b.first; });
    std::vector<SectorRange> joined;
    for (const SectorRange& range : all) {
        if (!joined.empty() && range.first <= joined.back().end) joined.back().end = std::max(joined.back().end, range.end);
        else joined.push_back(range);
    }
    return joined;
}

// --- encoding ---------------------------------------------------------------------

RescueBytes encodeHeader(const RescueHeader& header) {
    RescueBytes bytes{};
    storeU8(bytes.data(), kHeaderState, header.state);
    storeU8(bytes.data(), kHeaderOperation, header.operation);
    storeLe32(bytes.data(), kHeaderRecordCount, header.recordCount);
    storeLe32(bytes.data(), kHeaderSavedCmos, header.savedCmos);
    storeLe32(bytes.data(), kHeaderCounterSector, header.counterSector);
    storeLe16(bytes.data(), kHeaderCounterOffset, header.counterOffset);
    storeLe16(bytes.data(), kHeaderCounterDrive, header.counterDrive);
    return bytes;
}

RescueHeader decodeHeader(const RescueBytes& bytes) {
    RescueHeader header;
    header.state = loadU8(bytes.data(), kHeaderState);
    header.operation = loadU8(bytes.data(), kHeaderOperation);
    header.recordCount = loadLe32(bytes.data(), kHeaderRecordCount);
    header.savedCmos = loadLe32(bytes.data(), kHeaderSavedCmos);
    header.counterSector = loadLe32(bytes.data(), kHeaderCounterSector);
    header.counterOffset = loadLe16(bytes.data(), kHeaderCounterOffset);
    header.counterDrive = loadLe16(bytes.data(), kHeaderCounterDrive);
    return header;
}

RescueBytes encodeRecord(const RescueRecord& record) {
    RescueBytes bytes{};
    storeU8(bytes.data(), kRecordKind, record.kind);
    storeU8(bytes.data(), kRecordDrive, record.drive);
    switch (record.kind) {
        case KindMove: encodeMove(record.move, bytes.data()); break;
        case KindZero: encodeZero(record.zero, bytes.data()); break;
        case KindPatch: encodePatch(record.patch, bytes.data()); break;
        case KindFat16To12:
        case KindFat12To16: encodeFat(record.fat, bytes.data()); break;
        case KindRestore: encodeRestore(record.restore, bytes.data()); break;
        case KindSaved: encodeSaved(record.saved, bytes.data()); break;
        default: break;
    }
    return bytes;
}

RescueRecord decodeRecord(const RescueBytes& bytes) {
    const std::uint8_t* b = bytes.data();
    RescueRecord record;
    record.kind = loadU8(b, kRecordKind);
    record.drive = loadU8(b, kRecordDrive);
    switch (record.kind) {
        case KindMove:
            record.move = {loadLe32(b, kMoveSource), loadLe32(b, kMoveDestination), loadLe32(b, kMoveCount)};
            break;
        case KindZero: record.zero = {loadLe32(b, kZeroFirstSector), loadLe32(b, kZeroEndSector)}; break;
        case KindPatch:
            record.patch = {loadLe32(b, kPatchSector), loadLe16(b, kPatchOffset), loadLe16(b, kPatchWidth),
                            loadLe32(b, kPatchValue)};
            break;
        case KindFat16To12:
        case KindFat12To16:
            record.fat = {loadLe32(b, kFatStart), loadLe32(b, kFatEntries), loadLe32(b, kFatSectors)};
            break;
        case KindRestore:
            record.restore = {loadLe32(b, kRestoreSector), loadLe32(b, kRestoreCount), loadLe32(b, kRestoreImageSector)};
            break;
        case KindSaved:
            record.saved = {loadLe32(b, kSavedSector), loadLe32(b, kSavedCount), loadLe32(b, kSavedFileSector)};
            break;
        default: break;
    }
    return record;
}

bool readRescueHeader(std::FILE* stream, RescueHeader& header) {
    RescueBytes bytes{};
    if (!readBytes(stream, bytes)) return false;
    header = decodeHeader(bytes);
    return true;
}

bool readRescueRecord(std::FILE* stream, RescueRecord& record) {
    RescueBytes bytes{};
    if (!readBytes(stream, bytes)) return false;
    record = decodeRecord(bytes);
    return true;
}

// --- the journal writer -----------------------------------------------------------

bool abandonRescueFile() { return abandonJournal(); }

void setJournalScope(JournalScope scope) { pendingScope = std::move(scope); }

bool createRescueFile(JournalOperation operation, const Disk& disk, ChangeReporter& reporter) {
    closeStream();
    journalReporter = &reporter;
    journalBond = bondFor(disk);
    if (unfinishedJournalPresent()) return refuseOverUnfinishedJournal();
    // A copy left by an older journal's cut-off conversion is stale now.
    discardFatStash();
    // What led to the change is on the device before its first disk write.
    if (logFile != nullptr) std::fflush(logFile);
    rescueStream = createProgramFile(kRescueFileName, FileReaders::Owner);
    if (rescueStream == nullptr) return failJournal("Cannot create rescue file. Aborting...");
    if (!findCounterPlace(disk)) tellAndWait("Warning: Cannot create counter overdraught. Press any key...\n");
    RescueHeader header;
    header.state = JournalOpen;
    header.operation = operation;
    header.recordCount = 0;
    header.savedCmos = readCmosMarker() & kMarkerMask;
    header.counterSector = counterPlace.sector;
    header.counterOffset = counterPlace.offset;
    header.counterDrive = counterPlace.drive;
    journalSavedCmos = header.savedCmos;
    journalOperation = operation;
    journalBond.counterSector = counterPlace.sector;
    journalBond.counterOffset = counterPlace.offset;
    if (!findMarkPlace(disk)) return refuseWithoutMarkPlace();
    // The record of the mark is durable before the mark is on the disk: a
    // mark nobody knows would shut the disk out of every later run.
    if (!writeJournalDiskIdentity(options.readOnly != 0, journalBond)) {
        return dropJournal("Cannot create rescue file. Aborting...");
    }
    writeCounter(0);
    if (!markDisk()) return false;
    if (!writeBytesAt(rescueStream, 0, SEEK_SET, encodeHeader(header))) {
        // The file stays: its first byte is not 7Bh, so it is never taken
        // for a journal, and the next journal replaces it. The disk holds no
        // change in progress.
        writeMarkBytes(ChangeMark{});
        removeJournalDiskIdentity();
        closeStream();
        return failJournal("Cannot update rescue file. Aborting...");
    }
    journalRecordCount = 0;
    return true;
}

bool journalMove(std::uint8_t drive, std::uint32_t source, std::uint32_t destination, std::uint32_t count) {
    if (source == destination || count == 0) return true;
    return appendRecord(moveRecord(drive, source, destination, count));
}

bool journalZero(std::uint8_t drive, std::uint32_t firstSector, std::uint32_t endSector) {
    return appendRecord(zeroRecord(drive, firstSector, endSector));
}

bool journalPatch(std::uint8_t drive, std::uint32_t sector, std::uint16_t offset, std::uint16_t width,
                  std::uint32_t value) {
    return appendRecord(patchRecord(drive, sector, offset, width, value));
}

bool journalFat16To12(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors) {
    return appendRecord(fatConversionRecord(KindFat16To12, drive, fatStart, entries, fatSectors));
}

bool journalFat12To16(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors) {
    return appendRecord(fatConversionRecord(KindFat12To16, drive, fatStart, entries, fatSectors));
}

bool journalRecords(const std::vector<RescueRecord>& records) {
    for (const RescueRecord& r : records) {
        const bool written = r.kind == KindMove ? journalMove(r.drive, r.move.source, r.move.destination, r.move.count)
                                                : appendRecord(r);
        if (!written) return false;
    }
    return true;
}

bool closeRescueFile() {
    RescueHeader header;
    const bool readBack = rescueStream != nullptr && std::fseek(rescueStream, 0, SEEK_SET) == 0 &&
                          readRescueHeader(rescueStream, header);
    header.state = JournalComplete;
    header.recordCount = journalRecordCount;
    writeCmosMarker(0);
    clearCounter();
    // The records, the record of the journal's disks and the name of its
    // undo file reach the device before the header calls the journal
    // complete, and the whole journal before the first disk change that
    // relies on it, their names in the directory included. A buffered stream
    // reports a failed write only when it is flushed.
    bool written = readBack && recordUndoLink(journalOperation, journalBond.mark) && dosCommitFile(rescueStream) &&
                   writeJournalDiskIdentity(options.readOnly != 0, journalBond) &&
                   writeBytesAt(rescueStream, 0, SEEK_SET, encodeHeader(header)) && dosCommitFile(rescueStream) &&
                   dosCommitDirectory();
    if (rescueStream != nullptr && std::fclose(rescueStream) != 0) written = false;
    rescueStream = nullptr;
    if (written) {
        journalReporter = nullptr;
        closedThisRun = true;
        return true;
    }
    writeCmosMarker(journalSavedCmos);
    return dropJournal("Cannot close rescue file. Aborting...");
}

bool dropRescueFile(std::string_view why) { return dropJournal(why); }

bool rescueFileClosedThisRun() { return closedThisRun; }

void forgetRescueFileClosed() { closedThisRun = false; }

const ChangeMark& rescueFileMark() { return journalBond.mark; }

// --- the overdraught counter --------------------------------------------------------

bool findCounterPlace(const Disk& disk) {
    counterPlace = {disk.driveNumber, 0, 0};
    const std::uint32_t searched = disk.trackSectors == 0 ? 0 : disk.trackSectors - 1;
    for (std::uint32_t sector = searched; sector != 0; --sector) {
        if (!counterMayLieIn(disk, sector)) continue;
        if (readSectors(disk.driveNumber, sector, 1, counterBuffer.data()) != 0) {
            if (logFile != nullptr) {
                std::fprintf(logFile, "Ovd read error at 0x%02X:%lu\n", static_cast<unsigned>(disk.driveNumber),
                             static_cast<unsigned long>(sector));
            }
            continue;
        }
        const int offset = highestZeroRun();
        const bool afterHeader = disk.gpt == nullptr || sector != kGptPrimaryHeaderSector ||
                                 offset >= static_cast<int>(disk.gpt->primary.headerSize);
        if (offset >= 0 && afterHeader) {
            counterPlace.sector = sector;
            counterPlace.offset = static_cast<std::uint16_t>(offset);
            return true;
        }
    }
    if (logFile != nullptr) {
        std::fprintf(logFile, "Ovd creation error, total checks %lu, final values %lu and %u\n",
                     static_cast<unsigned long>(searched), static_cast<unsigned long>(counterPlace.sector),
                     static_cast<unsigned>(counterPlace.offset));
    }
    return false;
}

void setCounterPlace(std::uint16_t drive, std::uint32_t sector, std::uint16_t offset) {
    counterPlace = {drive, sector, offset};
}

bool counterPlaceUsable() { return counterPlace.sector != 0 && counterPlace.offset <= kLastCounterOffset; }

bool readCounterInto(std::uint32_t& value) {
    value = 0;
    if (!counterPlaceUsable()) return true;
    if (readSectors(counterPlace.drive, counterPlace.sector, 1, counterBuffer.data()) != 0) return false;
    value = loadLe32(counterBuffer.data(), counterPlace.offset);
    return true;
}

std::uint32_t readCounter() {
    std::uint32_t value = 0;
    return readCounterInto(value) ? value : 0xFFFFFFFF;
}

std::uint16_t writeCounter(std::uint32_t value) {
    if (!counterPlaceUsable()) return 0;
    const std::uint16_t status = readSectors(counterPlace.drive, counterPlace.sector, 1, counterBuffer.data());
    if (status != 0) return status;
    storeLe32(counterBuffer.data(), counterPlace.offset, value);
    return writeSectors(counterPlace.drive, counterPlace.sector, 1, counterBuffer.data());
}

std::uint16_t clearCounter() { return writeCounter(0); }

void clearChangeMark() {
    // A run under /readonly writes nothing, the mark's clearing included.
    if (options.readOnly == 0) clearRecordedChangeMark();
}

void resetRescueFile() {
    closeStream();
    pendingScope = {"", {}, false, {}};
    journalBond = {};
    journalRecordCount = 0;
    counterPlace = {};
    counterBuffer.fill(0);
    journalSavedCmos = 0;
    closedThisRun = false;
}
