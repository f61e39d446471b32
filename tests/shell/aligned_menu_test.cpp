// A disk as today's tools partition it (sfdisk's defaults: 1 MiB-aligned,
// logical partitions 1 MiB after their records, a first entry of type 06h),
// through the real program: start-up without diagnostics, then menu
// operation 1 in steps of 1 MiB; the standard tools read what it left.
#include <gtest/gtest.h>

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

struct AlignedCase {
    const char* name;
    char partition;               // its number in the menu's list
    std::string_view editorKeys;  // up to the confirmation
    std::vector<Entry> table;     // sfdisk's reading afterwards
};

const AlignedCase kCases[] = {
    {"PrimaryGrowsUpToTheFirstRecord", '1', "\0O\ry"sv,
     {{1, 2048, 40960}, {2, 43008, 65536}, {5, 45056, 16384}, {6, 67584, 4096}}},
    {"PrimaryShrinks", '1', "\0G\ry"sv, {}},
    {"PrimaryMovesTwoMib", '1', "\t\0M\0M\ry"sv,
     {{1, 6144, 32768}, {2, 43008, 65536}, {5, 45056, 16384}, {6, 67584, 4096}}},
    // Its record moves with it, a MiB below; the extended start follows.
    {"LogicalMovesDownToItsMinimum", '3', "\t\0G\ry"sv,
     {{1, 2048, 32768}, {2, 34816, 73728}, {5, 36864, 16384}, {6, 67584, 4096}}},
    {"LogicalGrowsUpToTheNextRecord", '3', "\0O\ry"sv,
     {{1, 2048, 32768}, {2, 43008, 65536}, {5, 45056, 20480}, {6, 67584, 4096}}},
    {"NextLogicalMovesDownToItsMinimum", '4', "\t\0G\ry"sv,
     {{1, 2048, 32768}, {2, 43008, 65536}, {5, 45056, 16384}, {6, 63488, 4096}}},
};

void PrintTo(const AlignedCase& c, std::ostream* out) { *out << c.name; }

class AlignedDiskFromTheMenu : public FixtureImageTest, public ::testing::WithParamInterface<AlignedCase> {};

TEST_P(AlignedDiskFromTheMenu, PlacesInMibAndTheToolsAgree) {
    const AlignedCase& c = GetParam();
    const FixtureImage image = build(kLayout);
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
        ASSERT_EQ(table.size(), 4u);
        EXPECT_EQ(table[0].start, 2048u);
        EXPECT_LT(table[0].sectors, 32768u);
        EXPECT_EQ((table[0].start + table[0].sectors) % 2048, 0u) << "ends on a MiB boundary";
    }
    const ToolRun verify = runTool({"sfdisk", "--verify", image.path});
    EXPECT_EQ(verify.exitStatus, 0) << verify.output << verify.errors;

    struct Content {
        unsigned number;
        std::vector<std::pair<const char*, std::size_t>> files;
    };
    const Content contents[] = {
        {1, {{"/B.TXT", 1024 * 1024}, {"/SUB/C.TXT", 700 * 1024}}},
        {5, {{"/D.TXT", 300 * 1024}}},
        {6, {{"/S.TXT", 100 * 1024}}},
    };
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
