// Menu operation 1 end to end: the real program on a fixture image, the
// partition chosen, placed with the editor's keys, confirmed and changed;
// then the standard tools read what it left.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/fixture_image.h"
#include "support/program_run.h"

namespace {

using namespace std::string_view_literals;

const char* const kLayout =
    "disk 40M geometry=16/63 table=chs\n"
    "primary p 06 8M fat=16 cluster=1\n"
    "dir p /SUB\n"
    "file p /SUB/A.TXT 300K\n"
    "file p /B.TXT 1M\n"
    "delete p /SUB/A.TXT\n"
    "file p /SUB/C.TXT 700K\n";

enum class Size { Grows, Shrinks, SameCylinders };

struct MenuCase {
    const char* name;
    std::string_view editorKeys;  // after the partition is chosen, up to Enter or Esc
    bool changes;
    std::uint32_t start;    // the entry's start after a change
    Size size;
    const char* said = nullptr;  // shown after the editor
};

const MenuCase kMenuCases[] = {
    // Resizing is the mode a resizable partition starts in.
    {"EndGrowsToTheLargest", "\0O\ry"sv, true, 63, Size::Grows},
    {"HomeShrinksToTheSmallest", "\0G\ry"sv, true, 63, Size::Shrinks},
    // Tab to Moving; a resizable partition off cylinder 0 starts on its
    // cylinder's boundary, and so gains the track it left out in cylinder 0.
    {"TabThenRightTwiceMoves", "\t\0M\0M\ry"sv, true, 2 * 1008, Size::SameCylinders},
    {"EscapeLeavesTheDiskAlone", "\0O\x1b"sv, false, 0, Size::SameCylinders},
    {"NoAtTheConfirmationLeavesTheDiskAlone", "\0O\rn"sv, false, 0, Size::SameCylinders},
    {"ConfirmingThePresentPlacementWritesNothing", "\ry"sv, false, 0, Size::SameCylinders,
     "The partition keeps its place and size: nothing was written to the disk."},
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class ResizeFromTheMenu : public FixtureImageTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ResizeFromTheMenu, PlacesThePartitionAndTheToolsAgree) {
    const MenuCase& c = GetParam();
    const FixtureImage image = build(kLayout);
    const FixturePartition& p = image.partition("p");
    const std::string before = readFile(image.path);
    // The warning, operation 1 on partition 1; after the editor: no surface
    // test, a key after "Ready", Exit, a key at the restart notice.
    const std::string typed = " 11\r" + std::string(c.editorKeys) + "n 4  ";
    const ProgramRun run = runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, typed, {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("Partitioning of Hard Disk 0:"), std::string::npos) << screen;
    if (!c.changes) {
        EXPECT_TRUE(readFile(image.path) == before) << "the image changed";
        EXPECT_EQ(screen.find("Performing changes"), std::string::npos);
        if (c.said != nullptr) {
            EXPECT_NE(screen.find(c.said), std::string::npos) << screen;
        }
        return;
    }
    EXPECT_NE(screen.find("Ready. Press any key to continue..."), std::string::npos) << screen;
    const std::vector<TablePartition> table = readPartitionTable(image.path);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, c.start);
    switch (c.size) {
        case Size::Grows: EXPECT_GT(table[0].sectors, p.sectors); break;
        case Size::Shrinks: EXPECT_LT(table[0].sectors, p.sectors); break;
        case Size::SameCylinders: EXPECT_EQ(table[0].sectors, (p.sectors + 63) / 1008 * 1008); break;
    }
    const ToolRun verify = runTool({"sfdisk", "--verify", image.path});
    EXPECT_EQ(verify.exitStatus, 0) << verify.output << verify.errors;
    const ToolRun fsck = checkFatFileSystem(image.path, table[0].start, table[0].sectors);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    EXPECT_EQ(readFatFile(image.path, table[0].start, "/B.TXT"), fixtureFileContent("/B.TXT", 1024 * 1024));
    EXPECT_EQ(readFatFile(image.path, table[0].start, "/SUB/C.TXT"), fixtureFileContent("/SUB/C.TXT", 700 * 1024));
    // The editor showed the sectors the table now holds.
    const std::string shown = " Starting sector: " + std::to_string(table[0].start) + " ";
    EXPECT_NE(screen.rfind(shown), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResizeFromTheMenu, ::testing::ValuesIn(kMenuCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A FAT12 of 4081 clusters (mkfs.fat makes such a one of 8 MiB with 2 KiB
// clusters) with clusters above 4078 in use, on cylinders 1-32 of a disk of
// 512-sector cylinders.
const char* const kFat12AboveTheCap =
    "primary p 01 32c fat=12 cluster=4 gap=1c\n"
    "file p /A.BIN 100K\nfile p /B.BIN 8060K\ndelete p /A.BIN\n";

struct Fat12Case {
    const char* name;
    std::string_view editorKeys;
    std::uint32_t start;
    std::uint8_t type;       // afterwards
    bool grows;
    bool conversionShown;  // on the editor's screen, before the confirmation
};

void PrintTo(const Fat12Case& c, std::ostream* out) { *out << c.name; }

class Fat12AboveTheCapFromTheMenu : public FixtureImageTest, public ::testing::WithParamInterface<Fat12Case> {};

TEST_P(Fat12AboveTheCapFromTheMenu, KeepsItsClustersUnlessItGrowsAndSaysSo) {
    const Fat12Case& c = GetParam();
    const FixtureImage image = build(std::string("disk 20M geometry=16/32 table=chs\n") + kFat12AboveTheCap);
    const FixturePartition& p = image.partition("p");
    const std::string typed = " 11\r" + std::string(c.editorKeys) + "n 4  ";
    const ProgramRun run = runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, typed, {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    ASSERT_NE(screen.find("Ready. Press any key to continue..."), std::string::npos) << screen;
    const std::size_t confirm = screen.find("Please confirm operation (y/n):");
    const std::size_t conversion = screen.find(" File system: FAT12 becomes FAT16, partition type 01h becomes 04h");
    EXPECT_EQ(conversion != std::string::npos, c.conversionShown) << screen;
    if (c.conversionShown) {
        EXPECT_LT(conversion, confirm);
    }

    const std::vector<TablePartition> table = readPartitionTable(image.path);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, c.start);
    EXPECT_EQ(table[0].type, c.type);
    EXPECT_EQ(table[0].sectors > p.sectors, c.grows);
    if (!c.grows) {
        EXPECT_EQ(table[0].sectors, p.sectors);
    }
    const ToolRun info = runTool({"minfo", "-i", mtoolsDrive(image.path, table[0].start), "::"});
    EXPECT_NE(info.output.find(c.type == 0x01 ? "disk type=\"FAT12" : "disk type=\"FAT16"), std::string::npos)
        << info.output;
    const ToolRun fsck = checkFatFileSystem(image.path, table[0].start, table[0].sectors);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    EXPECT_EQ(readFatFile(image.path, table[0].start, "/B.BIN"), fixtureFileContent("/B.BIN", 8060 * 1024));
}

const Fat12Case kFat12Cases[] = {
    // On a disk of 40 cylinders. Tab to Moving, one cylinder up: the same
    // file system, one cylinder on.
    {"MovedItKeepsItsClustersAndType", "\t\0M\ry"sv, 2 * 512, 0x01, false, false},
    // End in Resizing grows it into FAT16, and the editor says so.
    {"GrownTheConversionIsShownFirst", "\0O\ry"sv, 512, 0x04, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, Fat12AboveTheCapFromTheMenu, ::testing::ValuesIn(kFat12Cases),
                         [](const auto& info) { return std::string(info.param.name); });

class Fat12WithNoRoom : public FixtureImageTest {};

// The same FAT12 filling its disk, without a free cluster below its last
// one in use: moving it into cylinder 0 would cost it a track its data
// needs, so that key does nothing; confirming the place it has writes
// nothing and says so, instead of refusing it as an overlap.
TEST_F(Fat12WithNoRoom, ItsOwnPlacementIsNoOverlap) {
    const FixtureImage image = build(std::string("disk 33c geometry=16/32 table=chs\n") +
                                     "primary p 01 32c fat=12 cluster=4 gap=1c\n"
                                     "file p /A.BIN 100K\nfile p /B.BIN 8060K\n");
    const std::string before = readFile(image.path);
    const ProgramRun run = runProgram(
        {{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, std::string(" 11\r\t\0K\ry 4  "sv), {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("nothing was written to the disk"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("would overlap"), std::string::npos) << screen;
    EXPECT_TRUE(readFile(image.path) == before) << "the image changed";
}

}  // namespace
