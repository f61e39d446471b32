// A disk as today's tools partition it (sfdisk's defaults: 1 MiB-aligned,
// logical partitions 1 MiB after their records, a first entry of type 06h),
// through the real program: start-up without diagnostics, then menu
// operation 1 in steps of 1 MiB; the standard tools read what it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_image.h"
#include "support/program_run.h"

namespace {

using namespace std::string_view_literals;

// Sectors: big 2048+32768, ext 43008+65536, data 45056+16384 (record
// 43008), small 67584+4096 (record 65536).
const char* const kLayout =
    "disk 64M table=lba\n"
    "primary big 06 16M fat=16 cluster=1\n"
    "extended ext 0F 32M gap=4M\n"
    "logical data 0E 8M fat=16 cluster=2\n"
    "logical small 01 2M fat=12 cluster=1 gap=2M\n"
    "dir big /SUB\n"
    "file big /SUB/A.TXT 300K\n"
    "file big /B.TXT 1M\n"
    "delete big /SUB/A.TXT\n"
    "file big /SUB/C.TXT 700K\n"
    "file data /D.TXT 300K\n"
    "file small /S.TXT 100K\n";

struct Entry {
    unsigned number;
    std::uint32_t start, sectors;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* out) { *out << e.number << ":" << e.start << "+" << e.sectors; }

struct Content {
    unsigned number;
    std::vector<std::pair<const char*, std::size_t>> files;
};

const std::vector<Content> kTypeSixContents = {
    {1, {{"/B.TXT", 1024 * 1024}, {"/SUB/C.TXT", 700 * 1024}}},
    {5, {{"/D.TXT", 300 * 1024}}},
    {6, {{"/S.TXT", 100 * 1024}}},
};

// tests/fixtures/aligned.layout: LBA types, a FAT32 primary 2048+69632, ext
// 71680+49152, data 73728+16384 (record 71680), small 92160+4096 (record
// 90112), a Linux primary 120832+8192; nothing free between them.
const std::vector<Content> kLbaContents = {
    {1, {{"/PHOTOS/B.JPG", 30000}, {"/PHOTOS/C.JPG", 70000}}},
    {5, {{"/DATA.TXT", 5000}}},
    {6, {{"/NOTE.TXT", 700}}},
};

// A FAT32 primary with 5 MiB free behind it: 2048+69632, ext 81920+18432,
// data 83968+16384 (record 81920).
const char* const kFat32Layout =
    "disk 96M table=lba\n"
    "primary big 0C 34M fat=32 cluster=1\n"
    "extended ext 0F 9M gap=5M\n"
    "logical data 0E 8M fat=16 cluster=2\n"
    "file big /BIG.DAT 2M\n"
    "file data /D.TXT 300K\n";

const std::vector<Content> kFat32Contents = {
    {1, {{"/BIG.DAT", 2 * 1024 * 1024}}},
    {5, {{"/D.TXT", 300 * 1024}}},
};

enum class Layout { TypeSix, LbaTypes, Fat32Room };

struct AlignedCase {
    const char* name;
    Layout layout;
    char partition;               // its number in the menu's list
    std::string_view editorKeys;  // up to the confirmation
    std::vector<Entry> table;     // sfdisk's reading afterwards, when known
    // Otherwise the entry shrunk: its start (0: any MiB boundary), its end
    // (start + sectors) and the size it had.
    Entry shrunk;
    std::uint32_t sizeBefore;
};

const AlignedCase kCases[] = {
    {"PrimaryGrowsUpToTheFirstRecord", Layout::TypeSix, '1', "\0O\ry"sv,
     {{1, 2048, 40960}, {2, 43008, 65536}, {5, 45056, 16384}, {6, 67584, 4096}}, {}, 0},
    {"PrimaryShrinks", Layout::TypeSix, '1', "\0G\ry"sv, {}, {1, 2048, 0}, 32768},
    {"PrimaryMovesTwoMib", Layout::TypeSix, '1', "\t\0M\0M\ry"sv,
     {{1, 6144, 32768}, {2, 43008, 65536}, {5, 45056, 16384}, {6, 67584, 4096}}, {}, 0},
    // Its record moves with it, a MiB below; the extended start follows.
    {"LogicalMovesDownToItsMinimum", Layout::TypeSix, '3', "\t\0G\ry"sv,
     {{1, 2048, 32768}, {2, 34816, 73728}, {5, 36864, 16384}, {6, 67584, 4096}}, {}, 0},
    {"LogicalGrowsUpToTheNextRecord", Layout::TypeSix, '3', "\0O\ry"sv,
     {{1, 2048, 32768}, {2, 43008, 65536}, {5, 45056, 20480}, {6, 67584, 4096}}, {}, 0},
    {"NextLogicalMovesDownToItsMinimum", Layout::TypeSix, '4', "\t\0G\ry"sv,
     {{1, 2048, 32768}, {2, 43008, 65536}, {5, 45056, 16384}, {6, 63488, 4096}}, {}, 0},
    // Shrunk to the smallest, then moved up against the first record.
    {"Fat32ShrinksAndMovesUp", Layout::LbaTypes, '1', "\0G\t\0O\ry"sv, {}, {1, 0, 71680}, 69632},
    {"LogicalFat16ShrinksAndMovesUpWithItsRecord", Layout::LbaTypes, '3', "\0G\t\0O\ry"sv, {}, {5, 0, 90112}, 16384},
    {"LogicalFat12MovesUpToTheLinuxPartition", Layout::LbaTypes, '4', "\t\0O\ry"sv,
     {{1, 2048, 69632}, {2, 71680, 49152}, {3, 120832, 8192}, {5, 73728, 16384}, {6, 116736, 4096}}, {}, 0},
    {"Fat32GrowsUpToTheRecord", Layout::Fat32Room, '1', "\0O\ry"sv,
     {{1, 2048, 79872}, {2, 81920, 18432}, {5, 83968, 16384}}, {}, 0},
};

void PrintTo(const AlignedCase& c, std::ostream* out) { *out << c.name; }

class AlignedDiskFromTheMenu : public FixtureImageTest, public ::testing::WithParamInterface<AlignedCase> {};

TEST_P(AlignedDiskFromTheMenu, PlacesInMibAndTheToolsAgree) {
    const AlignedCase& c = GetParam();
    const FixtureImage image = build(c.layout == Layout::LbaTypes    ? fixtureLayout("aligned")
                                     : c.layout == Layout::Fat32Room ? std::string(kFat32Layout)
                                                                     : std::string(kLayout));
    const std::string typed = " 1" + std::string(1, c.partition) + "\r" + std::string(c.editorKeys) + "n 4  ";
    const ProgramRun run = runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, typed, {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
    ASSERT_NE(screen.find("Ready. Press any key to continue..."), std::string::npos) << screen;

    std::vector<Entry> table;
    for (const TablePartition& p : readPartitionTable(image.path)) table.push_back({p.number, p.start, p.sectors});
    if (!c.table.empty()) {
        EXPECT_EQ(table, c.table);
    } else {
        const auto shrunk = std::find_if(table.begin(), table.end(),
                                         [&](const Entry& e) { return e.number == c.shrunk.number; });
        ASSERT_NE(shrunk, table.end());
        EXPECT_EQ(shrunk->start % 2048, 0u) << "on a MiB boundary";
        EXPECT_EQ((shrunk->start + shrunk->sectors) % 2048, 0u) << "ends on a MiB boundary";
        if (c.shrunk.start != 0) {
            EXPECT_EQ(shrunk->start, c.shrunk.start);
        }
        if (c.shrunk.sectors != 0) {
            EXPECT_EQ(shrunk->start + shrunk->sectors, c.shrunk.sectors);
        }
        EXPECT_LT(shrunk->sectors, c.sizeBefore);
    }
    const ToolRun verify = runTool({"sfdisk", "--verify", image.path});
    EXPECT_EQ(verify.exitStatus, 0) << verify.output << verify.errors;

    const std::vector<Content>& contents = c.layout == Layout::LbaTypes    ? kLbaContents
                                           : c.layout == Layout::Fat32Room ? kFat32Contents
                                                                           : kTypeSixContents;
    for (const Content& content : contents) {
        const auto at = std::find_if(table.begin(), table.end(),
                                     [&](const Entry& e) { return e.number == content.number; });
        ASSERT_NE(at, table.end()) << content.number;
        const ToolRun fsck = checkFatFileSystem(image.path, at->start, at->sectors);
        EXPECT_EQ(fsck.exitStatus, 0) << content.number << fsck.output << fsck.errors;
        for (const auto& [path, size] : content.files) {
            EXPECT_EQ(readFatFile(image.path, at->start, path), fixtureFileContent(path, size)) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AlignedDiskFromTheMenu, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a boot loader keeps between the table and the first partition:
// sectors that no placement may take, whatever unit the disk is edited in.
// The first MiB of a disk in MiB units is the table's; on a disk edited in
// cylinders, what lies below a first partition inside cylinder 0 stays.
struct GapCase {
    const char* name;
    const char* layout;
    const char* diskOptions;
    std::string_view editorKeys;
    std::uint32_t gapStart;  // the planted sectors: gapStart to 2047
    std::uint32_t wantSectors;
};

// Sectors: big 8192+32768 (3 MiB free below it), ext 49152+65536, data
// 51200+16384 (record 49152).
const char* const kRoomBelowLayout =
    "disk 64M table=lba\n"
    "primary big 06 16M fat=16 cluster=1 gap=3M\n"
    "extended ext 0F 32M gap=4M\n"
    "logical data 0E 8M fat=16 cluster=2\n"
    "file big /B.TXT 1M\n";

// One partition at 2048: in cylinder 0 of the guessed 255 x 63 geometry.
const char* const kLoneLayout =
    "disk 64M table=lba\n"
    "primary big 0E 16M fat=16 cluster=1\n"
    "file big /B.TXT 1M\n";

const GapCase kGapCases[] = {
    // Moved down as far as it goes: Moving, Home.
    {"MovedDownInMibUnitsStopsAtTheFirstMib", kRoomBelowLayout, "", "\t\0G\ry"sv, 32, 32768},
    // Grown (Resizing, End) in cylinders: it used to start a track in.
    {"GrownInCylindersKeepsItsStart", kLoneLayout, ",unit=cyl", "\0O\ry"sv, 63, 62212},
};

void PrintTo(const GapCase& c, std::ostream* out) { *out << c.name; }

std::string plantedGap(std::uint32_t first) {
    std::string bytes((2048 - first) * 512, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
    return bytes;
}

std::string imageBytes(const std::string& path, std::uint32_t sector, std::size_t count) {
    std::ifstream stream(path, std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(sector) * 512);
    std::string bytes(count, '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
}

class GapBelowTheFirstPartition : public FixtureImageTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapBelowTheFirstPartition, StaysAsItWasAndThePartitionOnItsMib) {
    const GapCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const std::string planted = plantedGap(c.gapStart);
    {
        std::fstream stream(image.path, std::ios::binary | std::ios::in | std::ios::out);
        stream.seekp(static_cast<std::streamoff>(c.gapStart) * 512);
        stream.write(planted.data(), static_cast<std::streamsize>(planted.size()));
    }
    const std::string typed = " 11\r" + std::string(c.editorKeys) + "n 4  ";
    const ProgramRun run = runProgram(
        {{"--dir=" + directory.path(), "--disk=" + image.path + c.diskOptions, "/textmode"}, typed, {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    ASSERT_NE(plainText(run.output).find("Ready. Press any key to continue..."), std::string::npos)
        << plainText(run.output);

    EXPECT_TRUE(imageBytes(image.path, c.gapStart, planted.size()) == planted) << "the gap was written";
    const std::vector<TablePartition> table = readPartitionTable(image.path);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].start, 2048u);
    EXPECT_EQ(table[0].sectors, c.wantSectors);
    const ToolRun verify = runTool({"sfdisk", "--verify", image.path});
    EXPECT_EQ(verify.exitStatus, 0) << verify.output << verify.errors;
    const ToolRun fsck = checkFatFileSystem(image.path, table[0].start, table[0].sectors);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    EXPECT_EQ(readFatFile(image.path, table[0].start, "/B.TXT"), fixtureFileContent("/B.TXT", 1024 * 1024));
}

INSTANTIATE_TEST_SUITE_P(Cases, GapBelowTheFirstPartition, ::testing::ValuesIn(kGapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The start-up log names the unit; a disk whose partitions share a MiB is
// still withheld.
class AlignedStartUp : public FixtureImageTest {};

TEST_F(AlignedStartUp, TheLogNamesTheUnitAndASharedMibIsStillAnOverlap) {
    const FixtureImage image = build(kLayout);
    const ProgramRun clean =
        runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, " 4  ", {}});
    ASSERT_EQ(clean.exitStatus, 0) << clean.errors;
    EXPECT_EQ(plainText(clean.output).find("Error"), std::string::npos) << plainText(clean.output);
    const std::string log = readFile(directory.file("kestravo.log"));
    EXPECT_NE(log.find("Disk 80h: CHS values not effective; unit 2048 sectors (64 heads x 32 sectors)\r\n"),
              std::string::npos)
        << log;

    // The first partition made to end one sector into the extended
    // partition's first MiB.
    const FixtureImage shared = build(std::string(kLayout) + "poke table:big 0x1CA le32:40961\n", "shared.img");
    const ProgramRun withheld =
        runProgram({{"--dir=" + directory.path(), "--disk=" + shared.path, "/textmode"}, "    4  ", {}});
    EXPECT_NE(plainText(withheld.output).find("Error 7"), std::string::npos) << plainText(withheld.output);
}

}  // namespace
