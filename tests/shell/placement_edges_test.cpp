// Placements at the edges, through the real program on fixture images: the
// editor's far keys where the far end is not allowed, a 16-head disk whose
// partitions lie past what CHS values can name, and what is offered for a
// partition marked incompatible. The standard tools read what the program
// left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_image.h"
#include "support/program_run.h"

namespace {

using namespace std::string_view_literals;

struct Entry {
    unsigned number;
    std::uint32_t start, sectors;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* out) { *out << e.number << ":" << e.start << "+" << e.sectors; }

struct Content {
    unsigned number;
    const char* path;
    std::size_t size;
};

struct EdgeCase {
    const char* name;
    const char* layout;
    char partition;               // its number in the menu's list
    std::string_view editorKeys;  // up to the confirmation
    std::vector<Entry> table;     // sfdisk's reading afterwards
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

// Cylinders of 1008 sectors: a 0-16, an empty extended partition 17-25, b
// 26-42. Neither primary may take the extended partition's last cylinder.
const char* const kEmptyExtended =
    "disk 40M geometry=16/63 table=chs\n"
    "primary a 06 8M fat=16 cluster=2\n"
    "extended e 05 9c\n"
    "primary b 06 8M fat=16 cluster=2\n"
    "file a /A.TXT 100K\n"
    "file b /B.TXT 100K\n";

// A disk whose CHS values are valid, 16 x 63 and more than 1024 cylinders
// (1219): a crosses cylinder 1023, b lies past it (cylinders 1058-1139).
// Both entries hold 1023/15/63 where their triples cannot reach, as
// fdisk -c=dos -u=cylinders -H 16 -S 63 writes them.
const char* const kPastCylinder1023 =
    "disk 600M geometry=16/63 table=chs\n"
    "primary a 06 510M fat=16 cluster=16\n"
    "primary b 06 40M fat=16 cluster=2 gap=10M\n"
    "file a /A.TXT 200K\n"
    "file b /B.TXT 100K\n";

const std::vector<Content> kContents = {{1, "/A.TXT", 200 * 1024}, {2, "/B.TXT", 100 * 1024}};
const std::vector<Content> kEmptyExtendedContents = {{1, "/A.TXT", 100 * 1024}, {3, "/B.TXT", 100 * 1024}};

const EdgeCase kCases[] = {
    // Resizing, End: it used to do nothing, while Right took it there.
    {"EndGrowsUpToTheExtendedPartitionsLastCylinder", kEmptyExtended, '1', "\0O\ry"sv,
     {{1, 63, 25137}, {2, 25200, 1008}, {3, 26208, 17136}}},
    // Moving, Home.
    {"HomeMovesDownToTheExtendedPartitionsFirstCylinder", kEmptyExtended, '3', "\t\0G\ry"sv,
     {{1, 63, 17073}, {2, 17136, 1008}, {3, 18144, 17136}}},
    // Moving, End: to the disk's last cylinder, 1218.
    {"PastCylinder1023MovesUp", kPastCylinder1023, '2', "\t\0O\ry"sv, {{1, 63, 1045233}, {2, 1146096, 82656}}},
    // Resizing, End: 130 cylinders, as far as its clusters allow.
    {"PastCylinder1023Grows", kPastCylinder1023, '2', "\0O\ry"sv, {{1, 63, 1045233}, {2, 1066464, 131040}}},
    {"AcrossCylinder1023Grows", kPastCylinder1023, '1', "\0O\ry"sv, {{1, 63, 1048257}, {2, 1066464, 82656}}},
};

class PlacementAtTheEdges : public FixtureImageTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(PlacementAtTheEdges, PlacesAsFarAsAllowedAndTheToolsAgree) {
    const EdgeCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const std::string typed = " 1" + std::string(1, c.partition) + "\r" + std::string(c.editorKeys) + "n 4  ";
    const ProgramRun run = runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, typed, {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Warning"), std::string::npos) << screen;
    ASSERT_NE(screen.find("Ready. Press any key to continue..."), std::string::npos) << screen;

    std::vector<Entry> table;
    for (const TablePartition& p : readPartitionTable(image.path)) table.push_back({p.number, p.start, p.sectors});
    EXPECT_EQ(table, c.table);
    const ToolRun verify = runTool({"sfdisk", "--verify", image.path});
    EXPECT_EQ(verify.exitStatus, 0) << verify.output << verify.errors;
    for (const Content& content : c.layout == kEmptyExtended ? kEmptyExtendedContents : kContents) {
        const auto at = std::find_if(table.begin(), table.end(),
                                     [&](const Entry& e) { return e.number == content.number; });
        ASSERT_NE(at, table.end()) << content.number;
        const ToolRun fsck = checkFatFileSystem(image.path, at->start, at->sectors);
        EXPECT_EQ(fsck.exitStatus, 0) << content.path << fsck.output << fsck.errors;
        EXPECT_EQ(readFatFile(image.path, at->start, content.path), fixtureFileContent(content.path, content.size));
    }

    // The entries as the program wrote them read back without a diagnostic.
    const ProgramRun again = runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, " 4  ", {}});
    ASSERT_EQ(again.exitStatus, 0) << again.errors;
    EXPECT_EQ(plainText(again.output).find("Error"), std::string::npos) << plainText(again.output);
    EXPECT_EQ(plainText(again.output).find("Warning"), std::string::npos) << plainText(again.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacementAtTheEdges, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Partitions marked incompatible ("!"): what the table scan marks (here a
// logical partition two tracks after its extended boot record, on a disk
// whose CHS values are valid) is neither moved nor resized; what only the
// file-system checks mark (a boot sector without its signature) is moved
// whole.
const char* const kRecordTwoTracksBelow =
    "disk geometry=16/63 table=chs\n"
    "primary boot 06 8M fat=16 cluster=2\n"
    "extended ext 05\n"
    "logical data 06 4M\n"
    "logical more 06 4M fat=16 cluster=2\n"
    // The record stays at 17136, the entry names 17262 (head 2).
    "poke table:data 0x1BF 02\n"
    "poke table:data 0x1C6 le32:126\n"
    "poke table:data 0x1CA le32:8946\n";

const char* const kUnsignedBootSector =
    "disk 20M geometry=16/63 table=chs\n"
    "primary boot 06 8M fat=16 cluster=2\n"
    "file boot /A.TXT 10K\n"
    "poke boot 0x1FE 00\n";

class IncompatiblePartitions : public FixtureImageTest {};

TEST_F(IncompatiblePartitions, FlaggedByTheTableNeitherMoveNorResize) {
    const FixtureImage image = build(kRecordTwoTracksBelow);
    // Its file system where the entry says it begins.
    const ToolRun mkfs = runTool({"mkfs.fat", "-F", "16", "-s", "2", "-g", "16/63", "-h", "17262", "--offset=17262",
                                  image.path, "4473"});
    ASSERT_EQ(mkfs.exitStatus, 0) << mkfs.errors;
    const std::string before = readFile(image.path);
    // The warning, Y to the diagnostics, operation 1 on partition 3, a key
    // after each of the two messages, Exit.
    const ProgramRun run =
        runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, " y13\r  4  ", {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("Error 10: CHS values are invalid"), std::string::npos) << screen;
    EXPECT_NE(screen.find("This partition cannot be moved. Press any key."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Cannot resize this partition. Press any key."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Current Input Mode"), std::string::npos) << "no editor";
    EXPECT_TRUE(readFile(image.path) == before);
}

TEST_F(IncompatiblePartitions, FlaggedByTheFileSystemChecksMoveWhole) {
    const FixtureImage image = build(kUnsignedBootSector);
    // Operation 1 on partition 1, a key after the message, Moving, Right.
    const ProgramRun run = runProgram(
        {{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, std::string(" y11\r \0M\ryn 4  "sv), {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("Error 8: FAT partition damaged or not formated"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Cannot resize this partition. Press any key."), std::string::npos) << screen;
    ASSERT_NE(screen.find("Ready. Press any key to continue..."), std::string::npos) << screen;
    const std::vector<TablePartition> table = readPartitionTable(image.path);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, 1008u + 63) << "one cylinder up, its offset kept";
    EXPECT_EQ(table[0].sectors, 17073u) << "its size kept";
}

}  // namespace
