// The rescue journal as bytes on disk, its writers' failures, and the
// place and value of the overdraught counter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/little_endian.h"
#include "exec/journal_bond.h"
#include "exec/rescue_file.h"
#include "shell/screen_reporter.h"
#include "support/journal_scene.h"
#include "support/opened_directory.h"
#include "support/small_tmpfs.h"

namespace {

// Drive 80h, the disk every test here adds first; records, log lines and screen text name it as
// 80h.
constexpr std::uint16_t kDrive = 0x80;

// Disk 80h, with the track length the counter search goes by.
const Disk& diskWithTrack(std::uint32_t trackSectors) {
    // The test must have added disk 80h before calling, since the found disk is dereferenced as it
    // is.
    Disk& disk = *findDisk(kDrive);
    // findCounterPlace searches only sectors 1 up to trackSectors - 1. With 63 it checks sectors
    // 62 down to 1, 62 checks in all. With 1 it checks none.
    disk.trackSectors = trackSectors;
    return disk;
}

// The file as rows of 18 bytes in hex.
std::vector<std::string> rows(const std::string& bytes) {
    std::vector<std::string> result;
    // Steps one record at a time. A file whose size is not a whole number of records ends with a
    // shorter last row, which the min below allows.
    for (std::size_t at = 0; at < bytes.size(); at += kRescueRecordSize) {
        std::string row;
        for (std::size_t i = at; i < std::min(bytes.size(), at + kRescueRecordSize); ++i) {
            // Two hex digits and the terminating zero fit in four chars.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[i]));
            // Bytes are joined by single spaces with none before the first, so a row compares as
            // one string.
            row += (row.empty() ? "" : " ") + std::string(hex);
        }
        result.push_back(row);
    }
    return result;
}

// Opens the journal by its bare name, relative to the current directory, not through scene.path.
std::string journalBytes() { return readFile(kRescueFileName); }

void fillSector(std::uint32_t sector, std::uint8_t value) { std::fill_n(sectorBytes(kDrive, sector), kSectorSize, value); }

void zeroBytes(std::uint32_t sector, std::uint32_t from, std::uint32_t count) {
    std::fill_n(sectorBytes(kDrive, sector) + from, count, 0);
}

TEST(RescueFile, JournalBytesForEveryRecordKind) {
    JournalScene scene;
    addFilledDisk(100, 0);
    // The marker shows up in bytes 6 to 9 of the header as 56 34 12 00, little-endian.
    setRecordedMarker(0x123456);
    // A journal cut off while it was written is truncated.
    writeFile(scene.path(kRescueFileName), '\0' + std::string(99, '\x7B'));

    // On a zeroed disk with 63 sectors per track the counter goes to sector 62 at offset 508, seen
    // in the header as 3E 00 00 00 and FC 01. Byte 1 holds the operation, 01 here, while byte 0
    // stays 00 and the count in bytes 2 to 5 stays 0 until the close. The leftover 100 bytes are
    // gone: the file holds one 18-byte row.
    ASSERT_TRUE(createRescueFile(OpResizeMove, diskWithTrack(63), screenReporter()));
    // Flushes so the header reaches the file before it is read back by name.
    std::fflush(rescueStream);
    EXPECT_EQ(rows(journalBytes()), std::vector<std::string>{"00 01 00 00 00 00 56 34 12 00 3E 00 00 00 FC 01 80 00"});

    // Each field is stored little-endian in argument order (source, destination, count), as the
    // move row below shows.
    ASSERT_TRUE(journalMove(0x80, 0x11223344, 0x55667788, 0x99AABBCC));
    ASSERT_TRUE(journalZero(0x80, 100, 300));
    ASSERT_TRUE(journalPatch(0x80, 7, 22, 2, 0xA1B2C3D4));
    // The arguments are first sector, entry count and FAT sector count. They land in that order at
    // bytes 2, 6 and 10 of the record.
    ASSERT_TRUE(journalFat16To12(0x80, 0x3F, 0x1234, 0x20));
    ASSERT_TRUE(journalFat12To16(0x80, 0x40, 0x0FF5, 0x0C));
    // Saved sectors take destination 50h, count 3 and image sector 107h.
    ASSERT_TRUE(journalRecords({savedRecord(0x80, 0x50, 3, 0x0107)}));
    // Six appends make one record each. The count reaches the header only at the close.
    EXPECT_EQ(journalRecordCount, 6u);
    // Drops the events of the appends so the check below sees only those of the close.
    takeEvents();
    ASSERT_TRUE(closeRescueFile());

    const std::vector<std::string> expected{
        "7B 01 06 00 00 00 56 34 12 00 3E 00 00 00 FC 01 80 00",  // header
        "01 80 44 33 22 11 88 77 66 55 CC BB AA 99 00 00 00 00",  // move
        "02 80 64 00 00 00 2C 01 00 00 00 00 00 00 00 00 00 00",  // zero 100 up to 300
        "03 80 07 00 00 00 16 00 02 00 D4 C3 B2 A1 00 00 00 00",  // patch: offset 22, then width 2
        "04 80 3F 00 00 00 34 12 00 00 20 00 00 00 00 00 00 00",  // FAT16 to FAT12
        "05 80 40 00 00 00 F5 0F 00 00 0C 00 00 00 00 00 00 00",  // FAT12 to FAT16
        "06 80 50 00 00 00 03 00 00 00 07 01 00 00 00 00 00 00",  // 3 saved sectors from 107h to 50h
    };
    EXPECT_EQ(rows(journalBytes()), expected);
    // From the close on, marker and counter say: no step performed yet.
    EXPECT_EQ(takeEvents(), "M0 R62+1 W62+1 C0");
    // A closed journal leaves no open stream behind, and nothing is shown on screen.
    EXPECT_EQ(rescueStream, nullptr);
    EXPECT_EQ(scene.takeScreen(), "");
}

TEST(RescueFile, RecordsReadBackAsWritten) {
    RescueRecord patch;
    patch.kind = KindPatch;
    patch.drive = 0x81;
    patch.patch = {0xFFFFFFFE, 510, 0x0102, 0xCAFEF00D};
    // The round trip through the 18-byte form keeps a sector near the top of the 32-bit range and
    // a width above 4 unchanged.
    const RescueRecord back = decodeRecord(encodeRecord(patch));
    EXPECT_EQ(back.kind, KindPatch);
    EXPECT_EQ(back.drive, 0x81);
    EXPECT_EQ(back.patch.sector, 0xFFFFFFFEu);
    EXPECT_EQ(back.patch.offset, 510);
    EXPECT_EQ(back.patch.width, 0x0102);
    EXPECT_EQ(back.patch.value, 0xCAFEF00Du);

    // This is an unknown kind 9 with a nonzero byte 2. Decoding keeps the kind but leaves the move
    // fields at zero, so an unknown record is not read as a move.
    RescueBytes unknown{};
    unknown[0] = 9;
    unknown[1] = 0x80;
    unknown[2] = 0x55;
    const RescueRecord odd = decodeRecord(unknown);
    EXPECT_EQ(odd.kind, 9);
    EXPECT_EQ(odd.move.source, 0u);
}

TEST(RescueFile, RestoreRecordReadsBackAsWritten) {
    // A restore record lays out sector, count and image sector like a move's source, destination
    // and count, under kind 10h.
    const RescueBytes bytes = encodeRecord(restoreRecord(0x80, 0x11223344, 0x55667788, 0x99AABBCC));
    EXPECT_EQ(rows({bytes.begin(), bytes.end()}),
              std::vector<std::string>{"10 80 44 33 22 11 88 77 66 55 CC BB AA 99 00 00 00 00"});
    const RescueRecord back = decodeRecord(bytes);
    EXPECT_EQ(back.kind, KindRestore);
    EXPECT_EQ(back.restore.sector, 0x11223344u);
    EXPECT_EQ(back.restore.count, 0x55667788u);
    EXPECT_EQ(back.restore.imageSector, 0x99AABBCCu);
}

// What an undo file saves: the sectors each kind writes, joined.
TEST(RescueFile, SectorsWrittenByEachKind) {
    // Ranges are half-open, first up to end. A restore of 6 sectors from 5 writes 5 to 11, and a
    // conversion of 3 FAT sectors at 64 writes 64 to 67 whatever its entry count.
    struct Case {
        const char* name;
        RescueRecord record;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> written;
    };
    // Empty or backwards ranges give no range at all. A move whose end would pass the 32-bit range
    // stops at FFFFFFFFh, since FFFFFFF0h + 20h would wrap to 10h.
    const Case cases[] = {
        {"move: its destination", moveRecord(0x80, 100, 40, 10), {{40, 50}}},
        {"move onto itself", moveRecord(0x80, 100, 100, 10), {}},
        {"zero run", zeroRecord(0x80, 7, 9), {{7, 9}}},
        {"empty zero run", zeroRecord(0x80, 9, 9), {}},
        {"patch", patchRecord(0x80, 0, 0x1BE, 4, 1), {{0, 1}}},
        {"FAT conversion", fatConversionRecord(KindFat12To16, 0x80, 64, 100, 3), {{64, 67}}},
        {"restore", restoreRecord(0x80, 5, 6, 0), {{5, 11}}},
        {"saved sectors", savedRecord(0x80, 900, 8, 3), {{900, 908}}},
        {"zero run backwards", zeroRecord(0x80, 40, 30), {}},
        {"move near the last sector", moveRecord(0x80, 0, 0xFFFFFFF0, 0x20), {{0xFFFFFFF0, 0xFFFFFFFF}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
        for (const SectorRange& range : sectorsWrittenBy(c.record)) found.emplace_back(range.first, range.end);
        EXPECT_EQ(found, c.written) << c.name;
    }
    // Ranges are sorted, and overlapping or touching ones are merged. The move writes 20 to 30,
    // the zero run 25 to 40 and the patch sector 40 alone; together they join into 20 to 41.
    // Sectors 0 and 90 stay apart.
    const std::vector<SectorRange> joined = sectorsWrittenBy(std::vector<RescueRecord>{
        moveRecord(0x80, 1000, 20, 10), patchRecord(0x80, 0, 0x1BE, 4, 1), zeroRecord(0x80, 25, 40),
        patchRecord(0x80, 40, 0, 1, 0), patchRecord(0x80, 90, 0, 1, 0)});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const SectorRange& range : joined) found.emplace_back(range.first, range.end);
    EXPECT_EQ(found, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {20, 41}, {90, 91}}));
}

TEST(RescueFile, MoveThatChangesNothingIsNotRecorded) {
    JournalScene scene;
    addFilledDisk(100, 0);
    ASSERT_TRUE(createRescueFile(OpClusterSize, diskWithTrack(63), screenReporter()));
    // This move changes sectors, so it is the one record. The skipped moves below have equal
    // source and destination or a zero count.
    ASSERT_TRUE(journalMove(0x80, 10, 20, 5));
    const struct {
        std::uint32_t source, destination, count;
    } skipped[] = {{500, 500, 1000}, {10, 20, 0}, {0, 0, 0}};
    for (const auto& move : skipped) {
        // A skipped move still reports success, so callers need not tell it apart from a recorded
        // one.
        EXPECT_TRUE(journalMove(0x80, move.source, move.destination, move.count));
        EXPECT_EQ(journalRecordCount, 1u);
    }
    ASSERT_TRUE(closeRescueFile());
    // The file holds the header plus the one move.
    EXPECT_EQ(journalBytes().size(), 2 * kRescueRecordSize);
    // The first 17 characters cover six bytes: complete mark 7Bh, operation 04 for OpClusterSize,
    // and a count of 1.
    EXPECT_EQ(rows(journalBytes())[0].substr(0, 17), "7B 04 01 00 00 00");
}

// --- where the counter goes ------------------------------------------------------------

struct PlaceCase {
    const char* name;
    std::uint32_t trackSectors;
    // Runs before the search, changing bytes or marking sectors unreadable.
    std::function<void()> prepare;  // on a 64-sector disk of FFh bytes
    bool found;
    // The expected counterPlace sector and offset, both 0 when nothing is found.
    std::uint32_t sector;
    std::uint16_t offset;
    // The exact log text expected, empty when the search met no error.
    const char* log;
};

// The search takes the highest sector first and, inside it, the highest offset where four zero
// bytes start. An all-zero sector gives 508, the last start where four bytes fit, and eight zero
// bytes at 100 give 104. Three zero bytes at 509 are too few, so the search falls back to sector
// 61.
const PlaceCase kPlaceCases[] = {
    {"EndOfTheHighestSector", 63, [] { std::ranges::fill(recordingDisk(kDrive).bytes(), 0); }, true, 62, 508,
     ""},
    {"HighestOffsetOfALongerRun", 63, [] { zeroBytes(62, 100, 8); }, true, 62, 104, ""},
    {"RunAtTheStartOfASector", 63, [] { zeroBytes(62, 0, 4); }, true, 62, 0, ""},
    {"ThreeZeroBytesAreNotAPlace", 63,
     [] {
         zeroBytes(62, 509, 3);
         zeroBytes(61, 200, 4);
     },
     true, 61, 200, ""},
    {"AnyBytePositionNotOnlyMultiplesOfFour", 17, [] { zeroBytes(16, 301, 4); }, true, 16, 301, ""},
    {"UnreadableSectorIsPassedOver", 63,
     [] {
         // Both sectors are zero, but sector 62 cannot be read. The search logs the error and
         // takes sector 61 at offset 508.
         fillSector(62, 0);
         fillSector(61, 0);
         recordingDisk(kDrive).unreadable.insert(62);
     },
     true, 61, 508, "Ovd read error at 0x80:62\n"},
    {"NeitherSectorZeroNorBeyondTrackZero", 63,
     [] {
         // Sectors 0 and 63 are zero but lie outside the searched sectors 1 to 62, so all 62
         // checks fail.
         fillSector(0, 0);
         fillSector(63, 0);
     },
     false, 0, 0, "Ovd creation error, total checks 62, final values 0 and 0\n"},
    {"OneSectorPerTrackHasNothingToSearch", 1, [] { fillSector(0, 0); }, false, 0, 0,
     "Ovd creation error, total checks 0, final values 0 and 0\n"},
};

class CounterPlaceSearch : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(CounterPlaceSearch, FindsTheHighestFourZeroBytesInTrackZero) {
    const PlaceCase& c = GetParam();
    JournalScene scene;
    addFilledDisk(64, 0xFF);
    c.prepare();
    // The track length is set after prepare, just before the search.
    EXPECT_EQ(findCounterPlace(diskWithTrack(c.trackSectors)), c.found);
    // The drive is set even when the search fails.
    EXPECT_EQ(counterPlace.drive, kDrive);
    EXPECT_EQ(counterPlace.sector, c.sector);
    EXPECT_EQ(counterPlace.offset, c.offset);
    EXPECT_EQ(scene.log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Table, CounterPlaceSearch, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The mark ties a journal to its disk; without room for it nothing is
// begun.
TEST(RescueFile, WithoutRoomForTheMarkNothingIsBegunAndTheDiskIsNeverTouched) {
    JournalScene scene;
    addFilledDisk(64, 0xFF);
    // Sector 0 is the only zero sector, and it is never a place.
    fillSector(0, 0);
    const auto before = recordingDisk(kDrive).bytes();
    EXPECT_FALSE(createRescueFile(OpResizeMove, diskWithTrack(63), screenReporter()));
    EXPECT_NE(scene.takeScreen().find("No room in the first track of the disk for the mark of a change in progress"),
              std::string::npos);
    EXPECT_FALSE(fileExists(scene.path(kRescueFileName)));
    EXPECT_FALSE(fileExists(scene.path(kJournalIdentityFileName)));
    // Creation stops before any file is made and before any disk write.
    EXPECT_EQ(recordingDisk(kDrive).bytes(), before);
}

TEST(OverdraughtCounter, ReadsAndWritesItsFourBytes) {
    JournalScene scene;
    addPatternDisk(64);
    // The counter sits at an odd offset inside sector 40, so it is read and written at any byte
    // position.
    setCounterPlace(kDrive, 40, 301);
    const auto pattern = patternSector(40);

    // writeCounter returns 0 when it succeeded. The value goes in as four little-endian bytes.
    EXPECT_EQ(writeCounter(0xFFFFFFFD), 0);
    EXPECT_EQ(readCounter(), 0xFFFFFFFDu);
    EXPECT_EQ(loadLe32(sectorBytes(kDrive, 40), 301), 0xFFFFFFFDu);
    // Every other byte of the sector is left as it was.
    auto changed = pattern;
    storeLe32(changed.data(), 301, 0xFFFFFFFD);
    EXPECT_TRUE(std::equal(changed.begin(), changed.end(), sectorBytes(kDrive, 40)));
    // Clearing sets the four bytes to zero, read back as 0.
    clearCounter();
    EXPECT_EQ(readCounter(), 0u);
}

TEST(OverdraughtCounter, UnreadableSectorIsNeitherReadNorWritten) {
    JournalScene scene;
    addPatternDisk(64);
    setCounterPlace(kDrive, 40, 0);
    recordingDisk(kDrive).unreadable.insert(40);
    takeEvents();
    // When the counter's sector cannot be read, readCounter gives FFFFFFFFh and readCounterInto
    // returns false.
    EXPECT_EQ(readCounter(), 0xFFFFFFFFu);
    std::uint32_t value = 5;
    EXPECT_FALSE(readCounterInto(value));
    // The write reads the sector first. When that read fails it returns 10h and writes nothing, so
    // the events hold three reads and no W.
    EXPECT_EQ(writeCounter(7), 0x10);
    EXPECT_EQ(takeEvents(), "R40+1 R40+1 R40+1");
}

TEST(OverdraughtCounter, PlacesThatAreNoPlaceAreNeverWritten) {
    JournalScene scene;
    addPatternDisk(64);
    const auto before = recordingDisk(kDrive).bytes();
    // None of these places is usable: sector 0, an offset of 509 where four bytes would pass the
    // sector's end, and offset FFFFh.
    const CounterPlace unusable[] = {{kDrive, 0, 4}, {kDrive, 5, 509}, {kDrive, 5, 0xFFFF}};
    for (const CounterPlace& place : unusable) {
        setCounterPlace(place.drive, place.sector, place.offset);
        EXPECT_FALSE(counterPlaceUsable());
        // Writing to an unusable place returns 0 although nothing is written, and reading gives 0.
        EXPECT_EQ(writeCounter(0x12345678), 0);
        EXPECT_EQ(readCounter(), 0u);
    }
    EXPECT_EQ(recordingDisk(kDrive).bytes(), before);
}

// --- failures ---------------------------------------------------------------------------------

TEST(RescueFile, CannotBeCreated) {
    JournalScene scene;
    addFilledDisk(64, 0);
    // A directory under the journal's name makes creating the file fail.
    std::filesystem::create_directory(scene.path(kRescueFileName));
    EXPECT_FALSE(createRescueFile(OpResizeMove, diskWithTrack(63), screenReporter()));
    EXPECT_EQ(scene.takeScreen(), "Cannot create rescue file. Aborting...");
    EXPECT_EQ(rescueStream, nullptr);
    // None of the scene's 15 keys was taken.
    EXPECT_EQ(scene.keysLeft(), 15u);
}

// A complete journal still there is work that stopped before its end.
TEST(RescueFile, NeverReplacesAnUnfinishedJournal) {
    JournalScene scene;
    addFilledDisk(64, 0);
    // The complete mark 7Bh and 35 more bytes make 36 in all: a header and one record.
    const std::string unfinished = std::string(1, '\x7B') + std::string(35, '\x01');
    writeFile(scene.path(kRescueFileName), unfinished);
    EXPECT_FALSE(createRescueFile(OpResizeMove, diskWithTrack(63), screenReporter()));
    EXPECT_EQ(scene.takeScreen(), "The rescue file of unfinished work is still in the program's directory.\n"
                                  "Start the program again to complete that work first. Aborting...");
    // The refused journal stays byte for byte as it was.
    EXPECT_EQ(readFile(scene.path(kRescueFileName)), unfinished);
    EXPECT_EQ(rescueStream, nullptr);
    EXPECT_NE(scene.log().find("Unfinished rescue file present, new one refused\n"), std::string::npos);
}

struct AppendFailure {
    const char* name;
    std::function<void(const JournalScene&)> breakJournal;
};

const AppendFailure kAppendFailures[] = {
    {"WriteRefused",
     [](const JournalScene& scene) {
         // Reopening the file for reading only makes the next append's write fail.
         std::fclose(rescueStream);
         rescueStream = std::fopen(scene.path(kRescueFileName).c_str(), "rb");
     }},
    // Readers take only the low 16 bits of the count: one more record would
    // make the whole journal look empty.
    {"MoreRecordsThanAReaderExecutes", [](const JournalScene&) { journalRecordCount = kMaxRescueRecords; }},
};

class RecordAppendFailure : public ::testing::TestWithParam<AppendFailure> {};

// Either failure ends with the stream closed and the journal file removed.
TEST_P(RecordAppendFailure, DeletesTheJournal) {
    JournalScene scene;
    addFilledDisk(64, 0);
    ASSERT_TRUE(createRescueFile(OpResizeMove, diskWithTrack(63), screenReporter()));
    GetParam().breakJournal(scene);
    EXPECT_FALSE(journalPatch(0x80, 63, 0, 1, 0));
    EXPECT_EQ(scene.takeScreen(), "Cannot update rescue file. Aborting...");
    EXPECT_EQ(rescueStream, nullptr);
    EXPECT_FALSE(fileExists(scene.path(kRescueFileName)));
    EXPECT_EQ(scene.keysLeft(), 15u);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordAppendFailure, ::testing::ValuesIn(kAppendFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A buffered stream reports a failed write only when it is flushed; the
// journal must not be reported complete when it never reached the disk.
TEST(RescueFile, WriteFailureSeenOnlyAtTheCloseDeletesTheJournalAndGivesTheMarkerBack) {
    JournalScene scene;
    // A 256 KiB tmpfs whose space can be used up. Where it cannot be mounted, the test is skipped.
    const SmallTmpfs full(scene.path("full"), 256 * 1024);
    if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    // The small file system becomes the program's directory, so journal files go there.
    const OpenedProgramDirectory opened(scene.path("full"));
    addFilledDisk(64, 0);
    setRecordedMarker(0x00ABCDEF);
    // Two pages left: the journal and the record of its disks take them,
    // and the record's new copy at the close finds no room.
    full.fillLeaving(2 * 4096);
    ASSERT_TRUE(createRescueFile(OpResizeMove, diskWithTrack(63), screenReporter()));
    ASSERT_TRUE(journalPatch(0x80, 63, 0, 1, 7));
    // The close flushes, meets the full file system and fails.
    EXPECT_FALSE(closeRescueFile());
    EXPECT_EQ(scene.takeScreen(), "Cannot close rescue file. Aborting...");
    EXPECT_FALSE(std::filesystem::exists(full.file(kRescueFileName)));
    EXPECT_FALSE(std::filesystem::exists(full.file(kJournalIdentityFileName)));
    EXPECT_EQ(rescueStream, nullptr);
    // The marker gets back its value from before creation, not the 0 that a successful close
    // records.
    EXPECT_EQ(recordedMarker(), 0x00ABCDEFu);
    EXPECT_EQ(scene.keysLeft(), 15u);
}

}  // namespace

// --- sector 0 ------------------------------------------------------------------------------

// Sector 0 holds the boot code and the partition table: a record that would
// write it anywhere but a table entry was planned from facts never read.
struct SectorZeroCase {
    const char* name;
    std::function<bool()> append;
    const char* refusal;  // the screen's first line, or nullptr when accepted
};

// Partition table entries start at 1BEh and take 16 bytes each, up to 1FDh; the signature follows
// at 1FEh.
constexpr const char* kSectorZeroRefused = "Refused to write sector 0 outside its partition table on drive 80h.";
// A journal without a declared scope may act anywhere but sector 0.
constexpr const char* kOutsideRefused = "Refused to write outside the partition being changed on drive 80h.";

// Patches at 1D2h (the second entry's type byte) and at 1FAh to 1FDh (the last entry's size) stay
// inside the entries. A 4-byte patch at 1FCh reaches the signature. A move whose source is sector
// 0 is refused too, but with the outside message.
const SectorZeroCase kSectorZeroCases[] = {
    {"MoveOntoSectorZero", [] { return journalMove(0x80, 256, 0, 256); }, kSectorZeroRefused},
    {"MoveOutOfSectorZero", [] { return journalMove(0x80, 0, 256, 1); }, kOutsideRefused},
    {"ZeroRunFromSectorZero", [] { return journalZero(0x80, 0, 255); }, kSectorZeroRefused},
    {"ZeroRunFromSectorOne", [] { return journalZero(0x80, 1, 255); }, nullptr},
    {"PatchOfTheBootCode", [] { return journalPatch(0x80, 0, 0x0B, 2, 512); }, kSectorZeroRefused},
    {"PatchOfATypeByte", [] { return journalPatch(0x80, 0, 0x1D2, 1, 0x06); }, nullptr},
    {"PatchOfTheLastEntrysSize", [] { return journalPatch(0x80, 0, 0x1FA, 4, 100); }, nullptr},
    {"PatchOverTheSignature", [] { return journalPatch(0x80, 0, 0x1FC, 4, 0); }, kSectorZeroRefused},
    {"PatchOfAnotherSector", [] { return journalPatch(0x80, 63, 0x0B, 2, 512); }, nullptr},
    {"FatConversionAtSectorZero", [] { return journalFat16To12(0x80, 0, 100, 1); }, kSectorZeroRefused},
    {"RestoreOfSectorZero", [] { return journalRecords({restoreRecord(0x80, 0, 2, 0)}); }, kSectorZeroRefused},
    {"RestoreFromSectorOne", [] { return journalRecords({restoreRecord(0x80, 1, 2, 0)}); }, nullptr},
    {"SavedSectorsOntoSectorZero", [] { return journalRecords({savedRecord(0x80, 0, 2, 0)}); }, kSectorZeroRefused},
    {"SavedSectorsElsewhere", [] { return journalRecords({savedRecord(0x80, 1, 2, 0)}); }, nullptr},
};

class SectorZeroRecord : public ::testing::TestWithParam<SectorZeroCase> {};

TEST_P(SectorZeroRecord, OnlyTableEntriesMayBeWritten) {
    const SectorZeroCase& c = GetParam();
    JournalScene scene;
    addFilledDisk(64, 0);
    ASSERT_TRUE(createRescueFile(OpClusterSize, diskWithTrack(63), screenReporter()));
    // An append succeeds exactly when no refusal is expected.
    EXPECT_EQ(c.append(), c.refusal == nullptr);
    if (c.refusal == nullptr) {
        EXPECT_EQ(journalRecordCount, 1u);
        return;
    }
    EXPECT_EQ(scene.takeScreen(), std::string(c.refusal) + "\nCannot update rescue file. Aborting...");
    EXPECT_EQ(rescueStream, nullptr);
    // A refused record aborts the whole journal: both the journal and the record of its disks are
    // removed.
    EXPECT_FALSE(fileExists(scene.path(kRescueFileName)));
    EXPECT_FALSE(fileExists(scene.path(kJournalIdentityFileName)));
    // The log line tells a sector 0 refusal apart from a record outside the change.
    EXPECT_NE(scene.log().find(c.refusal == kSectorZeroRefused ? "on drive 80h would write sector 0, refused"
                                                               : "on drive 80h lies outside the change, refused"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, SectorZeroRecord, ::testing::ValuesIn(kSectorZeroCases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The rule the writer and the reader apply to saved sectors: their disk,
// and inside the change's areas.
TEST(JournalBondRule, SavedSectorsOnlyInsideTheAreas) {
    JournalBond bond;
    bond.drive = 0x80;
    // Areas are half-open: 100 up to 200.
    bond.areas = {{100, 200}};
    // 150 plus 50 ends at 200, inside the area. One sector more, or a start at 99, falls outside,
    // and drive 81h is another disk.
    EXPECT_EQ(checkRecord(savedRecord(0x80, 150, 50, 0), bond), BondBreach::None);
    EXPECT_EQ(checkRecord(savedRecord(0x80, 150, 51, 0), bond), BondBreach::OutsideAreas);
    EXPECT_EQ(checkRecord(savedRecord(0x80, 99, 1, 0), bond), BondBreach::OutsideAreas);
    EXPECT_EQ(checkRecord(savedRecord(0x81, 150, 1, 0), bond), BondBreach::OtherDisk);
}

}  // namespace
