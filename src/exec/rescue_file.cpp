#include "exec/rescue_file.h"

#include "base/little_endian.h"
#include "base/partition_table.h"
#include "disk/sector_io.h"
#include "exec/fat_stash.h"
#include "platform/console.h"
#include "platform/file_commit.h"
#include "platform/journal_disks.h"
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

// The end of every failed append: the half-written journal is thrown away.
bool abandonJournal() {
    standardOutput("Cannot update rescue file. Aborting...");
    closeStream();
    std::remove(kRescueFileName);
    waitForKey();
    return false;
}

// Sector 0 holds the boot code and the partition table: of it only a
// table entry may ever be rewritten. Any other write there means the plan
// was made from facts that were never read, and would wipe the disk's
// layout.
bool writesSectorZero(const RescueRecord& record) {
    switch (record.kind) {
        case KindMove: return record.move.destination == 0 && record.move.count != 0;
        case KindZero: return record.zero.firstSector == 0 && record.zero.endSector != 0;
        case KindPatch: {
            const std::uint32_t end = std::uint32_t{record.patch.offset} + (record.patch.width & 0xFF);
            return record.patch.sector == 0 && (record.patch.offset < kFirstEntryOffset || end > kEntriesEnd);
        }
        case KindFat16To12:
        case KindFat12To16: return record.fat.fatStart == 0 && record.fat.fatSectors != 0;
        default: return false;
    }
}

bool refuseSectorZero(const RescueRecord& record) {
    standardPrintf("Refused to write sector 0 of drive %02Xh outside its partition table.\n",
                   static_cast<unsigned>(record.drive));
    if (logFile != nullptr) {
        std::fprintf(logFile, "Journal record of kind %u would write sector 0 of drive %02Xh, refused\n",
                     static_cast<unsigned>(record.kind), static_cast<unsigned>(record.drive));
    }
    return abandonJournal();
}

bool appendRecord(const RescueRecord& record) {
    if (writesSectorZero(record)) return refuseSectorZero(record);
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

// A complete journal that is still there holds work that was stopped
// before its end; a new journal would throw it away.
bool unfinishedJournalPresent() {
    std::FILE* stream = std::fopen(kRescueFileName, "rb");
    if (stream == nullptr) return false;
    RescueHeader header;
    const bool complete = readRescueHeader(stream, header) && header.state == JournalComplete;
    std::fclose(stream);
    return complete;
}

bool refuseOverUnfinishedJournal() {
    standardOutput("The rescue file of unfinished work is still in the program's directory.\n"
                   "Start the program again to complete that work first. Aborting...");
    logLine("Unfinished rescue file present, new one refused\n");
    waitForKey();
    return false;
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

bool createRescueFile(JournalOperation operation, const Disk& disk) {
    closeStream();
    if (unfinishedJournalPresent()) return refuseOverUnfinishedJournal();
    // A copy left by an older journal's cut-off conversion is stale now.
    discardFatStash();
    rescueStream = std::fopen(kRescueFileName, "w+b");
    if (rescueStream == nullptr) {
        standardOutput("Cannot create rescue file. Aborting...");
        waitForKey();
        return false;
    }
    if (!findCounterPlace(disk)) {
        standardOutput("Warning: Cannot create counter overdraught. Press any key...\n");
        waitForKey();
    }
    RescueHeader header;
    header.state = JournalOpen;
    header.operation = operation;
    header.recordCount = 0;
    header.savedCmos = readCmosMarker() & kMarkerMask;
    header.counterSector = counterPlace.sector;
    header.counterOffset = counterPlace.offset;
    header.counterDrive = counterPlace.drive;
    journalSavedCmos = header.savedCmos;
    writeCounter(0);
    if (!writeBytesAt(rescueStream, 0, SEEK_SET, encodeHeader(header))) {
        standardOutput("Cannot update rescue file. Aborting...");
        // The file stays: its first byte is not 7Bh, so it is never taken
        // for a journal, and the next journal truncates it.
        closeStream();
        waitForKey();
        return false;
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
    // The records and the record of the journal's disks reach the device
    // before the header calls the journal complete, and the whole journal
    // before the first disk change that relies on it, their names in the
    // directory included. A buffered stream reports a failed write only
    // when it is flushed.
    bool written = readBack && dosCommitFile(rescueStream) && writeJournalDiskIdentity(options.readOnly != 0) &&
                   writeBytesAt(rescueStream, 0, SEEK_SET, encodeHeader(header)) && dosCommitFile(rescueStream) &&
                   dosCommitDirectory();
    if (rescueStream != nullptr && std::fclose(rescueStream) != 0) written = false;
    rescueStream = nullptr;
    if (written) return true;
    removeJournalDiskIdentity();
    writeCmosMarker(journalSavedCmos);
    standardOutput("Cannot close rescue file. Aborting...");
    std::remove(kRescueFileName);
    waitForKey();
    return false;
}

// --- the overdraught counter --------------------------------------------------------

bool findCounterPlace(const Disk& disk) {
    counterPlace = {disk.driveNumber, 0, 0};
    const std::uint32_t searched = disk.trackSectors == 0 ? 0 : disk.trackSectors - 1;
    for (std::uint32_t sector = searched; sector != 0; --sector) {
        if (readSectors(disk.driveNumber, sector, 1, counterBuffer.data()) != 0) {
            if (logFile != nullptr) {
                std::fprintf(logFile, "Ovd read error at 0x%02X:%lu\n", static_cast<unsigned>(disk.driveNumber),
                             static_cast<unsigned long>(sector));
            }
            continue;
        }
        const int offset = highestZeroRun();
        if (offset >= 0) {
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

void resetRescueFile() {
    closeStream();
    journalRecordCount = 0;
    counterPlace = {};
    counterBuffer.fill(0);
    journalSavedCmos = 0;
}
