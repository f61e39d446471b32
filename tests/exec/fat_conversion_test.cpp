// Rewriting a FAT in place between 16-bit and 12-bit entries: the bytes,
// the order in which sectors are read and written (no sector is written
// before everything read from it has been read), and round trips on a
// generated FAT and on a real file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/little_endian.h"
#include "disk/sector_io.h"
#include "exec/fat_stash.h"
#include "exec/rescue_file.h"
#include "exec/sector_operations.h"
#include "platform/file_disk.h"
#include "shell/screen_reporter.h"
#include "support/bios_disks.h"
#include "support/journal_scene.h"

namespace {

constexpr std::uint8_t kDrive = 0x80;
constexpr std::uint32_t kFatStart = 10;

enum class Width { To12, To16 };

void convert(Width width, std::uint32_t entries, std::uint32_t fatSectors) {
    if (width == Width::To12) {
        convertFat16To12(kDrive, kFatStart, entries, fatSectors);
    } else {
        convertFat12To16(kDrive, kFatStart, entries, fatSectors);
    }
}

std::vector<std::uint8_t> fatArea(std::uint32_t fatSectors) {
    const std::uint8_t* start = sectorBytes(kDrive, kFatStart);
    return {start, start + static_cast<std::size_t>(fatSectors) * kSectorSize};
}

void putFatArea(const std::vector<std::uint8_t>& bytes) { std::copy(bytes.begin(), bytes.end(), sectorBytes(kDrive, kFatStart)); }

struct ByteCase {
    const char* name;
    Width width;
    std::uint32_t entries;
    std::vector<std::uint8_t> input;   // followed by EEh to the end of the sector
    std::vector<std::uint8_t> output;  // followed by zero bytes
};

const ByteCase kByteCases[] = {
    {"SixteenToTwelve", Width::To12, 4, {0x00, 0x00, 0x03, 0x00, 0xF8, 0xFF, 0xFF, 0xFF},
     {0x00, 0x30, 0x00, 0xF8, 0xFF, 0xFF}},
    {"MarksAreCutToTwelveBits", Width::To12, 2, {0xF7, 0xFF, 0x05, 0x00}, {0xF7, 0x5F, 0x00}},
    {"OddCountKeepsTheLastEntrysLowTwelveBits", Width::To12, 3, {0xF8, 0xFF, 0xFF, 0xFF, 0x34, 0x12},
     {0xF8, 0xFF, 0xFF, 0x34, 0x02}},
    {"NoEntriesToTwelveLeavesAZeroFat", Width::To12, 0, {0xF8, 0xFF, 0xFF, 0xFF}, {}},
    {"TwelveToSixteen", Width::To16, 2, {0xF8, 0xFF, 0xFF}, {0xF8, 0xFF, 0xFF, 0xFF}},
    {"BadMarkWidensReservedValuesStay", Width::To16, 4, {0xF0, 0x7F, 0xFF, 0xF6, 0x8F, 0xFF},
     {0xF0, 0x0F, 0xF7, 0xFF, 0xF6, 0x0F, 0xF8, 0xFF}},
    {"OddCountConvertsTheWholeLastPair", Width::To16, 3, {0xF8, 0xFF, 0xFF, 0x23, 0x01, 0x00},
     {0xF8, 0xFF, 0xFF, 0xFF, 0x23, 0x01, 0x00, 0x00}},
    {"NoEntriesToSixteenLeavesAZeroFat", Width::To16, 0, {0xF8, 0xFF, 0xFF}, {}},
};

class FatWidthBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(FatWidthBytes, ConvertsInPlaceAndClearsTheRest) {
    const ByteCase& c = GetParam();
    JournalScene scene;
    addFilledDisk(64, 0);
    std::vector<std::uint8_t> area(kSectorSize, 0xEE);
    std::copy(c.input.begin(), c.input.end(), area.begin());
    putFatArea(area);

    convert(c.width, c.entries, 1);

    std::vector<std::uint8_t> expected(kSectorSize, 0);
    std::copy(c.output.begin(), c.output.end(), expected.begin());
    EXPECT_EQ(fatArea(1), expected);
    EXPECT_EQ(recordedMarker(), 2u);  // one step per sector of the area
}

INSTANTIATE_TEST_SUITE_P(Table, FatWidthBytes, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
    const char* name;
    Width width;
    std::uint32_t entries, fatSectors;
    const char* events;
};

// The first three sectors are read once, before anything is written, into
// the copy a redone step converts from. Every later output sector is
// written only when everything it held as input has been read: forward for
// 16 to 12, from the end for 12 to 16.
const OrderCase kOrderCases[] = {
    {"SixteenToTwelve", Width::To12, 1536, 6,
     "R10+1 R11+1 R12+1 W10+1 M2 W11+1 M3 R13+1 W12+1 M4 R14+1 R15+1 W13+1 M5 W14+1 M6 W15+1 M7"},
    {"TwelveToSixteen", Width::To16, 1536, 6,
     "R10+1 R11+1 R12+1 R14+1 R13+1 W15+1 M2 W14+1 M3 W13+1 M4 W12+1 M5 W11+1 M6 W10+1 M7"},
};

class FatWidthOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FatWidthOrder, NeverOverwritesUnreadInput) {
    const OrderCase& c = GetParam();
    JournalScene scene;
    addPatternDisk(64);
    convert(c.width, c.entries, c.fatSectors);
    EXPECT_EQ(takeEvents(), c.events);
}

INSTANTIATE_TEST_SUITE_P(Table, FatWidthOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatWidth, UnreadableSectorReadsAsFreeEntriesNotAsTheSectorBefore) {
    JournalScene scene;
    addFilledDisk(64, 0);
    std::vector<std::uint8_t> area(2 * kSectorSize, 0);
    for (std::uint32_t i = 0; i < kSectorSize; i += 2) storeLe16(area.data(), i, 0x0123);
    putFatArea(area);
    recordingDisk(kDrive).unreadable.insert(kFatStart + 1);

    convertFat16To12(kDrive, kFatStart, 512, 2);

    std::vector<std::uint8_t> expected(2 * kSectorSize, 0);
    for (std::uint32_t i = 0; i < 384; i += 3) {
        expected[i] = 0x23;
        expected[i + 1] = 0x31;
        expected[i + 2] = 0x12;
    }
    EXPECT_EQ(fatArea(2), expected);
}

TEST(FatWidth, TellsWhatItConverts) {
    JournalScene scene;
    outputMode = ScreenAndLog;
    addFilledDisk(64, 0);
    convertFat16To12(kDrive, kFatStart, 3, 1);
    convertFat12To16(kDrive, kFatStart, 4, 1);
    EXPECT_EQ(scene.log(),
              "Converting from FAT16 to FAT12 3 cluster entries starting at sector 10\n"
              "Converting from FAT12 to FAT16 4 cluster entries starting at sector 10\n");
}

TEST(FatWidth, RoundTripKeepsEveryTwelveBitEntry) {
    JournalScene scene;
    addFilledDisk(64, 0);
    constexpr std::uint32_t kEntries = 701;
    constexpr std::uint32_t kSectors = 3;
    std::mt19937 random(7);
    const std::uint16_t marks[] = {0xFFF7, 0xFFF8, 0xFFFF, 0x0000};
    std::vector<std::uint8_t> area(kSectors * kSectorSize, 0);
    for (std::uint32_t e = 0; e < kEntries; ++e) {
        const std::uint16_t value =
            random() % 4 == 0 ? marks[random() % 4] : static_cast<std::uint16_t>(2 + random() % 0xFED);
        storeLe16(area.data(), 2 * e, value);
    }
    putFatArea(area);

    convertFat16To12(kDrive, kFatStart, kEntries, kSectors);
    convertFat12To16(kDrive, kFatStart, kEntries, kSectors);

    // An odd count widens the whole last pair: the entry after the last one
    // comes back as 0, as it was.
    EXPECT_EQ(fatArea(kSectors), area);
    EXPECT_EQ(recordedMarker(), 2 * kSectors + 1);
}

// The machine loses power right after each write of a conversion in turn;
// the next run resumes at the marker and must end with the same FAT as a
// run that was never cut.
class FatWidthPowerCut : public ::testing::TestWithParam<Width> {};

std::vector<std::uint8_t> randomFat(Width width, std::uint32_t entries, std::uint32_t fatSectors) {
    std::mt19937 random(11);
    std::vector<std::uint8_t> area(fatSectors * kSectorSize, 0);
    for (std::uint32_t e = 0; e < entries; ++e) {
        const auto value = static_cast<std::uint16_t>(2 + random() % 0xFED);
        if (width == Width::To12) {
            storeLe16(area.data(), 2 * e, value);
        } else if (e % 2 == 0) {
            area[e / 2 * 3] = static_cast<std::uint8_t>(value);
            area[e / 2 * 3 + 1] = static_cast<std::uint8_t>(value >> 8);
        } else {
            area[e / 2 * 3 + 1] |= static_cast<std::uint8_t>(value << 4);
            area[e / 2 * 3 + 2] = static_cast<std::uint8_t>(value >> 4);
        }
    }
    return area;
}

TEST_P(FatWidthPowerCut, ResumedRunEndsWithTheSameFat) {
    constexpr std::uint32_t kEntries = 1536;
    constexpr std::uint32_t kSectors = 6;
    JournalScene scene;
    addFilledDisk(64, 0);
    const std::vector<std::uint8_t> original = randomFat(GetParam(), kEntries, kSectors);
    putFatArea(original);
    convert(GetParam(), kEntries, kSectors);
    const std::vector<std::uint8_t> expected = fatArea(kSectors);

    for (std::uint32_t cut = 1; cut <= kSectors; ++cut) {
        putFatArea(original);
        resetSectorOperations();
        setRecordedMarker(0);
        recordingDisk(kDrive).cutPowerAfter(cut);
        EXPECT_THROW(convert(GetParam(), kEntries, kSectors), PowerCut);
        // The next start: only the disk, the marker and the program's
        // directory survived.
        resetSectorOperations();
        resumeStep = recordedMarker();
        convert(GetParam(), kEntries, kSectors);
        EXPECT_EQ(fatArea(kSectors), expected) << "power cut after write " << cut;
        EXPECT_FALSE(fileExists(scene.path("rescue.fat")));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FatWidthPowerCut, ::testing::Values(Width::To12, Width::To16),
                         [](const auto& info) { return info.param == Width::To12 ? "To12" : "To16"; });

// A copy left behind by a cut-off conversion belongs to that conversion
// only: one at another step position, or in a new journal, makes its own.
TEST(FatWidthPowerCut, LeftoverCopyOfAnotherConversionIsNotUsed) {
    constexpr std::uint32_t kEntries = 1536;
    constexpr std::uint32_t kSectors = 6;
    JournalScene scene;
    Disk& disk = addFilledDisk(64, 0);
    const std::vector<std::uint8_t> first = randomFat(Width::To12, kEntries, kSectors);
    std::vector<std::uint8_t> second = first;
    std::reverse(second.begin(), second.begin() + 2 * kEntries);
    putFatArea(second);
    convert(Width::To12, kEntries, kSectors);
    const std::vector<std::uint8_t> expected = fatArea(kSectors);

    const auto leaveACopyOf = [&](const std::vector<std::uint8_t>& area) {
        putFatArea(area);
        resetSectorOperations();
        recordingDisk(kDrive).cutPowerAfter(1);
        EXPECT_THROW(convert(Width::To12, kEntries, kSectors), PowerCut);
        ASSERT_TRUE(fileExists(scene.path("rescue.fat")));
    };

    leaveACopyOf(first);
    putFatArea(second);
    resetSectorOperations();
    ASSERT_TRUE(fileExists(scene.path("rescue.fat")));
    stepNumber = 7;
    resumeStep = 7;
    convert(Width::To12, kEntries, kSectors);
    EXPECT_EQ(fatArea(kSectors), expected);

    leaveACopyOf(first);
    ASSERT_TRUE(createRescueFile(OpResizeMove, disk, screenReporter()));
    EXPECT_FALSE(fileExists(scene.path("rescue.fat")));
    putFatArea(second);
    resetSectorOperations();
    convert(Width::To12, kEntries, kSectors);
    EXPECT_EQ(fatArea(kSectors), expected);
    EXPECT_FALSE(fileExists(scene.path("rescue.fat")));
}

// Without "rescue.fat" a conversion cut off in its first sectors could not
// be completed: when the copy cannot be kept, nothing may be written.
struct UnkeptCopyCase {
    const char* name;
    std::uint32_t resumeStep;  // the conversion starts at step 1 and has 6
    bool performed;
};

const UnkeptCopyCase kUnkeptCopyCases[] = {
    {"NotStarted", 0, false},
    // The disk holds the conversion's own output: no copy can be made now.
    {"UnderWay", 3, false},
    {"AlreadyDone", 7, true},
};

class FatWidthWithoutCopy : public ::testing::TestWithParam<UnkeptCopyCase> {};

TEST_P(FatWidthWithoutCopy, WritesNothingUnlessNothingIsLeftToWrite) {
    const UnkeptCopyCase& c = GetParam();
    for (const Width width : {Width::To12, Width::To16}) {
        JournalScene scene;
        addFilledDisk(64, 0);
        const std::vector<std::uint8_t> original = randomFat(width, 1536, 6);
        putFatArea(original);
        std::filesystem::create_directory(scene.path(kFatStashFileName));
        resumeStep = c.resumeStep;
        outputMode = ScreenAndLog;  // as while a journal is carried out
        takeEvents();
        const bool performed = width == Width::To12 ? convertFat16To12(kDrive, kFatStart, 1536, 6)
                                                    : convertFat12To16(kDrive, kFatStart, 1536, 6);
        EXPECT_EQ(performed, c.performed);
        EXPECT_EQ(takeEvents().find('W'), std::string::npos) << "a disk was written";
        EXPECT_EQ(fatArea(6), original);
        if (!c.performed) {
            EXPECT_NE(scene.log().find("Cannot keep the first FAT sectors in rescue.fat"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FatWidthWithoutCopy, ::testing::ValuesIn(kUnkeptCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a real file system -----------------------------------------------------------------------------

int shell(const std::string& command) { return runCommand(command + " >/dev/null 2>&1"); }

TEST(FatWidth, RoundTripOnARealFat16LeavesTheFileSystemIntact) {
    JournalScene scene;
    const std::string image = scene.path("fat16.img");
    const std::string text = scene.path("notes.txt");
    std::string contents;
    for (int line = 0; line < 3000; ++line) contents += "line " + std::to_string(line) + " of the notes\n";
    writeFile(text, contents);
    ASSERT_EQ(shell("mkfs.fat -C -F 16 -s 4 -n ROUNDTRIP " + image + " 16384"), 0);
    for (const char* name : {"::ONE.TXT", "::TWO.TXT", "::THREE.TXT"}) {
        ASSERT_EQ(shell("mcopy -i " + image + " " + text + " " + name), 0);
    }
    ASSERT_EQ(shell("mmd -i " + image + " ::SUB"), 0);
    ASSERT_EQ(shell("mcopy -i " + image + " " + text + " ::SUB/FOUR.TXT"), 0);
    const std::string before = readFile(image);

    std::string error;
    auto file = FileDisk::open(image, DiskAccess::ReadWrite, error);
    ASSERT_TRUE(file) << error;
    addDetectedDisk(attachBiosDisk(std::move(file), {}), Addressing::Extended);
    std::array<std::uint8_t, kSectorSize> boot{};
    ASSERT_EQ(readSectors(kDrive, 0, 1, boot.data()), 0);
    const std::uint32_t fatSectors = loadLe16(boot.data(), 0x16);
    const std::uint32_t entries = fatSectors * kSectorSize / 2;
    for (std::uint32_t fat = 0; fat < boot[0x10]; ++fat) {
        const std::uint32_t start = loadLe16(boot.data(), 0x0E) + fat * fatSectors;
        convertFat16To12(kDrive, start, entries, fatSectors);
        convertFat12To16(kDrive, start, entries, fatSectors);
    }
    detachAllBiosDisks();

    EXPECT_TRUE(readFile(image) == before);
    EXPECT_EQ(shell("fsck.fat -n " + image), 0);
    ASSERT_EQ(shell("mcopy -i " + image + " ::SUB/FOUR.TXT " + scene.path("back.txt")), 0);
    EXPECT_TRUE(readFile(scene.path("back.txt")) == contents);
}

}  // namespace
