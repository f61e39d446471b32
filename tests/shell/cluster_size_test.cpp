// The cluster size change: the new file system's shape as a reader derives
// it back from the boot sector, the journal that builds it, the keys of the
// size dialogue, and the real program rebuilding a partition made by mkfs.
#include "shell/cluster_size_dialog.h"

#include "resize/cluster_size_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "disk/fat_sizing.h"
#include "support/fixture_image.h"
#include "support/journal_scene.h"
#include "support/model_builder.h"

namespace {

// The partition type given to the model partitions here; the totals cases show the rebuilt entry's
// type byte being rewritten to follow the new size.
constexpr std::uint8_t kFat16Large = 0x06;

// Builds a FatInfo from the reserved sectors, FAT count, root entries and sectors per cluster,
// with media descriptor 0xF8 and complete set to 1. Every other field keeps its default; the
// journal tests set the sector positions themselves.
FatInfo fatFacts(std::uint16_t reserved, std::uint8_t fatCount, std::uint16_t rootEntries, std::uint8_t cluster) {
    FatInfo f;
    f.reservedSectors = reserved;
    f.fatCount = fatCount;
    f.rootEntries = rootEntries;
    f.sectorsPerCluster = cluster;
    f.mediaDescriptor = 0xF8;
    f.complete = 1;
    return f;
}

// What a reader makes of the boot sector the change writes.
std::uint32_t derivedClusters(const FatInfo& f, const NewFatLayout& layout, std::uint16_t cluster) {
    // Root directory sectors: 32-byte entries rounded up to whole 512-byte sectors, so 512 entries
    // take 32 sectors.
    const std::uint32_t root = (f.rootEntries * 32u + 511) / 512;
    // Counts the clusters after the reserved sectors, the FATs and the root, dropping any partial
    // cluster. For Fat16FillsThePartition, (204433 - 1 - 2 x 200 - 32) / 4 = 51000.
    return (layout.size - f.reservedSectors - f.fatCount * layout.fatSize - root) / cluster;
}

// Renders a journal record as short text, so whole journals compare as lists of strings. Sectors
// and counts are decimal, patch offsets two hex digits and values hex. A record whose drive is not
// 0x80 gets the prefix "drive? ", so a wrong drive shows in the diff.
std::string describe(const RescueRecord& r) {
    char text[64];
    switch (r.kind) {
        case KindMove:
            std::snprintf(text, sizeof text, "move %u->%u x%u", r.move.source, r.move.destination, r.move.count);
            break;
        case KindZero: std::snprintf(text, sizeof text, "zero %u..%u", r.zero.firstSector, r.zero.endSector); break;
        default:
            std::snprintf(text, sizeof text, "patch %u+%02X w%u =%X", r.patch.sector, r.patch.offset, r.patch.width,
                          r.patch.value);
    }
    return (r.drive == 0x80 ? "" : "drive? ") + std::string(text);
}

// --- the new file system's shape ------------------------------------------------

struct ShapeCase {
    const char* name;
    std::uint32_t sectors;
    std::uint16_t cluster;
    std::uint8_t fatBits;
    std::uint32_t clusters;
    std::uint32_t size;  // what the boot sector will say
};

class NewFatShape : public ::testing::TestWithParam<ShapeCase> {};

// The planner's FAT must be exactly fatSectorsFor its own cluster count. A reader recounting from
// the size written must also land on that same count.
TEST_P(NewFatShape, ReaderCountsWhatTheFatWasSizedFor) {
    const ShapeCase& c = GetParam();
    // One reserved sector and 32 root sectors put 33 sectors ahead of the FATs, the 33 that
    // appears in the cases below.
    const FatInfo f = fatFacts(1, 2, 512, 1);
    NewFatLayout layout;
    ASSERT_TRUE(planNewFat(f, c.sectors, c.cluster, layout));
    EXPECT_EQ(layout.fatBits, c.fatBits);
    EXPECT_EQ(layout.clusters, c.clusters);
    EXPECT_EQ(layout.size, c.size);
    EXPECT_EQ(layout.fatSize, fatSectorsFor(layout.clusters, layout.fatBits));
    EXPECT_EQ(derivedClusters(f, layout, c.cluster), layout.clusters);
}

// Each size is 33 + 2 x fatSize + clusters x cluster, where fatSize covers clusters + 2 entries.
// For Fat12CappedAt4078, 4080 entries of 12 bits round up to 12 sectors, so 33 + 24 + 4078 = 4135.
// For Fat16AtMostClusters, 65526 entries of 16 bits take exactly 256 sectors. ExactlySixtyFourK
// leaves one spare sector: (65536 - 289) / 2 still counts 32623.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewFatShape,
    ::testing::Values(
        // Two FATs of 200 sectors fill the partition exactly.
        ShapeCase{"Fat16FillsThePartition", 204433, 4, 16, 51000, 204433},
        // Too many clusters for FAT12, too few for FAT16: 4078 clusters, and
        // the file system ends where a reader would count a 4079th.
        ShapeCase{"Fat12CappedAt4078", 4143, 1, 12, 4078, 4135},
        ShapeCase{"SmallFat12", 2000, 1, 12, 1955, 2000},
        // Holding one more sector back from the clusters would have sized
        // the FAT for 254 clusters, and a reader would still count 255.
        ShapeCase{"NoSectorHeldBack", 33 + 257, 1, 12, 255, 33 + 257},
        ShapeCase{"ExactlySixtyFourK", 65536, 2, 16, 32623, 65536},
        // More clusters than FAT16 can hold at the current size: the file
        // system covers what 65524 clusters need.
        ShapeCase{"Fat16AtMostClusters", 140000, 1, 16, 65524, 33 + 2 * 256 + 65524}),
    [](const auto& info) { return std::string(info.param.name); });

// Sweeps cluster sizes 1 to 64 by doubling, one or two FATs, and partitions from 64 to 300000
// sectors in steps that grow with the size. Sizes the planner refuses are skipped. Each layout it
// accepts must fit the partition and be recounted exactly.
TEST(NewFatShape, EveryCountAReaderDerivesFitsItsFat) {
    for (std::uint16_t cluster = 1; cluster <= 64; cluster = static_cast<std::uint16_t>(cluster * 2)) {
        for (std::uint8_t fats : {std::uint8_t{1}, std::uint8_t{2}}) {
            const FatInfo f = fatFacts(4, fats, 512, 1);
            for (std::uint32_t sectors = 64; sectors < 300000; sectors += 97 + sectors / 50) {
                NewFatLayout layout;
                if (!planNewFat(f, sectors, cluster, layout)) continue;
                SCOPED_TRACE(std::to_string(sectors) + " sectors, cluster " + std::to_string(cluster));
                ASSERT_LE(layout.size, sectors);
                ASSERT_EQ(derivedClusters(f, layout, cluster), layout.clusters);
                // A 512-byte sector holds 4096 bits, and two entries come ahead of the first
                // cluster.
                ASSERT_GE(layout.fatSize * 4096u, (layout.clusters + 2) * layout.fatBits);
                // Readers take fewer than 4085 clusters for FAT12.
                ASSERT_EQ(layout.fatBits == 12, layout.clusters < 4085);
            }
        }
    }
}

// In this layout 33 sectors hold only the reserved and root sectors, with nothing left for a FAT
// or a cluster. 20 sectors are short even of those.
TEST(NewFatShape, NoClusterFitsIsRefused) {
    NewFatLayout layout;
    EXPECT_FALSE(planNewFat(fatFacts(1, 2, 512, 1), 33, 1, layout));
    EXPECT_FALSE(planNewFat(fatFacts(1, 2, 512, 1), 20, 1, layout));
}

// --- the journal ----------------------------------------------------------------

struct JournalCase {
    const char* name;
    std::uint8_t idValid;
    const char* label;  // 11 characters in the boot sector, or none
    std::vector<std::string> records;
};

class ClusterSizeJournal : public ::testing::TestWithParam<JournalCase> {};

// The partition starts at sector 63 with its FAT at 64, so sector 63 is the boot sector the
// patches address. At cluster 4 its FATs are 200 sectors each, as in Fat16FillsThePartition.
TEST_P(ClusterSizeJournal, RecordsInOrder) {
    ModelBuilder model;
    Partition& p = model.primary(0, kFat16Large, 63, 204433);
    FatInfo& f = model.fat(p, 16);
    f = fatFacts(1, 2, 512, 2);
    f.partitionStart = 63;
    f.fatStart = 64;
    f.idValid = GetParam().idValid;
    if (GetParam().label != nullptr) {
        f.extBootSignature = 0x29;
        std::snprintf(f.volumeLabel, sizeof f.volumeLabel, "%s", GetParam().label);
    }
    NewFatLayout layout;
    ASSERT_TRUE(planNewFat(f, p.sectorCount, 4, layout));
    ASSERT_EQ(layout.fatSize, 200u);
    std::vector<std::string> written;
    for (const RescueRecord& r : clusterSizeRecords(p, 4, layout)) written.push_back(describe(r));
    EXPECT_EQ(written, GetParam().records);
}

// Boot patches shared by every case: sectors per cluster at 0x0D set to 4, and the FAT size at
// 0x16 set to 0xC8, which is 200.
const std::vector<std::string> kBootPatches = {"patch 63+0D w1 =4", "patch 63+16 w2 =C8"};
// Builds the expected journal in its order. The first FAT is zeroed over sectors 64 to 264 and its
// first entries written, then copied whole onto the second FAT at 264. Next the 32 root sectors
// from 464 are zeroed, then any root entries follow. Last come the totals at 0x13 and 0x20 and the
// type byte at 0x1C2 of sector 0. 0x31E91 is the partition's 204433 sectors, too many for the
// 16-bit field, which gets 0.
std::vector<std::string> journalOf(std::vector<std::string> boot, std::vector<std::string> rootEntries = {}) {
    for (const char* r : {"zero 64..264", "patch 64+00 w1 =F8", "patch 64+01 w2 =FFFF", "patch 64+03 w1 =FF",
                          "move 64->264 x200", "zero 464..496"}) {
        boot.push_back(r);
    }
    boot.insert(boot.end(), rootEntries.begin(), rootEntries.end());
    for (const char* r : {"patch 63+13 w2 =0", "patch 63+20 w4 =31E91", "patch 0+1C2 w1 =6"}) boot.push_back(r);
    return boot;
}

// With idValid set, one more boot patch lands at 0x3A. A label of "NO NAME" writes no root entry.
// Any other label becomes the first 32-byte entry of the new root at sector 464: its 11 bytes as
// writes of 4, 4, 2 and 1 bytes, then 8 in the attribute byte at 0x0B.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterSizeJournal,
    ::testing::Values(JournalCase{"WithIdString", 1, nullptr,
                                  journalOf({kBootPatches[0], kBootPatches[1], "patch 63+3A w1 =36"})},
                      JournalCase{"WithoutIdString", 0, nullptr, journalOf(kBootPatches)},
                      JournalCase{"NoNameIsNoLabel", 0, "NO NAME    ", journalOf(kBootPatches)},
                      // The label becomes the first entry of the new root.
                      JournalCase{"WithLabel", 0, "DATA 1     ",
                                  journalOf(kBootPatches, {"patch 464+00 w4 =41544144", "patch 464+04 w4 =20203120",
                                                           "patch 464+08 w2 =2020", "patch 464+0A w1 =20",
                                                           "patch 464+0B w1 =8"})}),
    [](const auto& info) { return std::string(info.param.name); });

struct TotalsCase {
    const char* name;
    std::uint32_t sectors;
    std::uint16_t cluster;
    std::vector<std::string> tail;  // the two totals and the type
};

class ClusterSizeTotals : public ::testing::TestWithParam<TotalsCase> {};

// Only the last three records are checked: the 16-bit total, the 32-bit total and the partition
// type.
TEST_P(ClusterSizeTotals, TotalsAndTypeFollowTheSize) {
    const TotalsCase& c = GetParam();
    ModelBuilder model;
    Partition& p = model.primary(1, kFat16Large, 63, c.sectors);
    FatInfo& f = model.fat(p, 16);
    // partitionStart is left as fatFacts leaves it, so the expected boot patches address sector 0.
    // The entry's type byte is expected at 0x1D2, 16 bytes past where RecordsInOrder's goes.
    f = fatFacts(1, 2, 512, 1);
    NewFatLayout layout;
    ASSERT_TRUE(planNewFat(f, p.sectorCount, c.cluster, layout));
    const std::vector<RescueRecord> records = clusterSizeRecords(p, c.cluster, layout);
    ASSERT_GE(records.size(), 3u);
    std::vector<std::string> tail;
    for (auto r = records.end() - 3; r != records.end(); ++r) tail.push_back(describe(*r));
    EXPECT_EQ(tail, c.tail);
}

// A size over 65535 sectors puts 0 in the 16-bit total, the size in the 32-bit one and type 6. At
// 65535 the count fits the 16-bit field and the type is 4. Fat12Capped covers 4135 sectors,
// 0x1027, with type 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterSizeTotals,
    ::testing::Values(TotalsCase{"ExactlySixtyFourK", 65536, 2, {"patch 0+13 w2 =0", "patch 0+20 w4 =10000",
                                                                 "patch 0+1D2 w1 =6"}},
                      TotalsCase{"SmallFat16", 65535, 2, {"patch 0+13 w2 =FFFF", "patch 0+20 w4 =0",
                                                          "patch 0+1D2 w1 =4"}},
                      // Shorter than the partition: the type still follows
                      // the covered size.
                      TotalsCase{"Fat12Capped", 4143, 1, {"patch 0+13 w2 =1027", "patch 0+20 w4 =0",
                                                          "patch 0+1D2 w1 =1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- sizes offered and advised --------------------------------------------------

TEST(ClusterSizeAdvice, SmallestPowerOfTwoThatFits) {
    struct Case {
        std::uint32_t desiredKb;
        std::uint16_t advice;
    } cases[] = {
        {254, 0},     // 508 sectors are not more than 1 + 2 x 254
        {255, 1},     // 510
        {32755, 2},   // q = 1
        {32754, 1},   // q = 0
        {500000, 16}, // q = 15
        {500001, 16},
        {1000000, 32},
    };
    // Every case passes 1 and 2 as the last two arguments. The cases sit on each side of a change
    // of advice: 254K and 255K, 32754K and 32755K.
    for (const Case& c : cases) EXPECT_EQ(optimalClusterSize(c.desiredKb, 1, 2), c.advice) << c.desiredKb;
}

// The cases fit 2 x ((sectors - 543) / 65520), or 1 when that is 0. So 65519 cluster sectors give
// 1, 65520 give 2, and 3 x 65520 give 6. The largest size is the 543 sectors plus 65520 clusters
// of the given size, halved from sectors to K.
TEST(ClusterSizeLimits, SmallestAndLargest) {
    const FatInfo f = fatFacts(1, 2, 512, 1);
    // 1 + 510 + 31 + 1 sectors before the clusters.
    EXPECT_EQ(smallestClusterSize(f, 543 + 65519), 1);
    EXPECT_EQ(smallestClusterSize(f, 543 + 65520), 2);
    EXPECT_EQ(smallestClusterSize(f, 543 + 3 * 65520), 6);
    EXPECT_EQ(smallestClusterSize(f, 100), 1) << "a partition smaller than its system area";
    EXPECT_EQ(largestSizeKb(f, 1), (543u + 65520u) / 2);
    EXPECT_EQ(largestSizeKb(f, 64), (543u + 65520u * 64) / 2);
}

// --- the dialogue ---------------------------------------------------------------

struct Dialogue : ::testing::Test {
    // Returns the text after the last occurrence of prefix, up to the next space, or the rest of
    // the screen when no space follows. It returns "" when prefix never appears. Taking the last
    // occurrence reads the value shown last.
    std::string lastShown(const std::string& screen, const std::string& prefix) {
        const auto at = screen.rfind(prefix);
        if (at == std::string::npos) return "";
        return screen.substr(at + prefix.size(), screen.find(' ', at + prefix.size()) - at - prefix.size());
    }
    // Builds a partition of the given type and size with the given cluster size and runs the
    // dialogue on it with the keys the scene holds. The captured screen is kept in screen. The
    // model is local, so the partition lives only for the call.
    int run(JournalScene& scene, std::uint8_t type, std::uint32_t sectors, std::uint8_t cluster) {
        ModelBuilder model;
        Partition& p = model.primary(0, type, 63, sectors);
        FatInfo& f = model.fat(p, 16);
        f = fatFacts(1, 2, 512, cluster);
        const int result = changeClusterSize(p);
        screen = scene.takeScreen();
        return result;
    }
    std::string screen;
};

TEST_F(Dialogue, PlusStopsAt64AndEscapeCancels) {
    // "y" passes the warning and the empty line skips the desired size. From 4, four "+" reach 64
    // and the other three change nothing. ESC then cancels with nothing written.
    JournalScene scene("y\n+++++++\x1b");
    EXPECT_EQ(run(scene, 0x06, 100000, 4), 0);
    EXPECT_NE(screen.find("WARNING!"), std::string::npos);
    EXPECT_EQ(lastShown(screen, "Selected cluster size (in sectors): "), "64");
    // (543 + 65520 x 64) / 2 = 2096911.
    EXPECT_NE(screen.find("Maximum size allowed with this cluster size: 2096911K  \n"), std::string::npos);
    EXPECT_EQ(screen.find("Optimal cluster size"), std::string::npos) << "an empty line asks for no advice";
    EXPECT_EQ(screen.find("Please confirm"), std::string::npos);
    EXPECT_FALSE(fileExists(kRescueFileName));
    EXPECT_EQ(scene.keysLeft(), 0u);
}

TEST_F(Dialogue, MinusStopsAtTheSmallest) {
    // 140000 sectors: "-" may reach 2 x (139457 / 65520) = 4.
    JournalScene scene("y500000\n----\rn");
    // The dialogue starts at 8 sectors. One "-" gives 4 and the other three stay there. Enter
    // accepts the size and "n" declines the confirmation.
    EXPECT_EQ(run(scene, 0x0E, 140000, 8), 0);
    EXPECT_NE(screen.find("Optimal cluster size for given desired size (500000K): 16 sectors"), std::string::npos)
        << screen;
    EXPECT_EQ(lastShown(screen, "Selected cluster size (in sectors): "), "4");
    EXPECT_EQ(scene.keysLeft(), 0u) << "ESC or Enter must end the loop, not the end of the keys";
}

TEST_F(Dialogue, NotANumberAsksForNoAdvice) {
    // "abc" and its newline are the size answer. Enter keeps the cluster size and "n" declines.
    JournalScene scene("yabc\n\rn");
    EXPECT_EQ(run(scene, 0x04, 30000, 1), 0);
    EXPECT_EQ(screen.find("Optimal cluster size"), std::string::npos);
    EXPECT_NE(screen.find("Please confirm operation (y/n):n"), std::string::npos) << screen;
    EXPECT_FALSE(fileExists(kRescueFileName));
}

TEST_F(Dialogue, RefusalsAndNo) {
    {
        // Type 0x0B is refused before any question, and the single key dismisses the refusal.
        JournalScene scene(" ");
        EXPECT_EQ(run(scene, 0x0B, 100000, 4), 0);
        EXPECT_NE(screen.find("Cannot change this partition's cluster size. Press any key.\n"), std::string::npos);
        EXPECT_EQ(scene.keysLeft(), 0u);
    }
    {
        JournalScene scene("x");
        EXPECT_EQ(run(scene, 0x06, 100000, 4), 0);
        // An answer other than y is echoed and ends the dialogue before the size question.
        EXPECT_NE(screen.find("Do you wish to continue? (y/n):\nx"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("Please enter desired partition size"), std::string::npos);
    }
}

// --- the real program -----------------------------------------------------------

struct ProgramCase {
    const char* name;
    const char* layout;
    const char* sizeKeys;  // in the "+"/"-" loop, before Enter
    unsigned fromCluster;
    unsigned cluster;
    std::uint8_t type;
    const char* fatType;  // as minfo names it
    bool endsShort;       // the file system covers less than the entry
};

class ClusterSizeProgram : public FixtureImageTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ClusterSizeProgram, RebuildsAPartitionThatToolsAndARescanAccept) {
    const ProgramCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const FixturePartition& p = image.partition("p");
    const std::vector<std::string> arguments = {"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"};
    // Warning, operation 2 on partition 1, yes, no size, the size keys,
    // Enter, confirm, no surface test, keys for the Ready prompts, Exit.
    const std::string keys = std::string(" 21\ry\n") + c.sizeKeys + "\ryn    4  ";
    const ProgramRun change = runProgram({arguments, keys, {}});
    ASSERT_EQ(change.exitStatus, 0) << change.errors;
    const std::string screen = plainText(change.output);
    const std::string cluster = std::to_string(c.cluster);
    EXPECT_NE(screen.find("Selected cluster size (in sectors): " + cluster), std::string::npos) << screen;
    EXPECT_NE(screen.find("\n\nReady. Press any key to continue..."), std::string::npos) << screen;
    EXPECT_NE(readFile(directory.file("kestravo.log")).find("Changing cluster size from " + std::to_string(c.fromCluster) + " to " + cluster + "\r\n"),
              std::string::npos);
    // No journal remains once the change completes.
    EXPECT_FALSE(fileExists(directory.file("rescue.dat")));

    // The rebuilt file system must pass the external check and be read by mtools with the new
    // cluster size and FAT type. mdir finding no files shows it was emptied.
    const ToolRun check = checkFatFileSystem(image.path, p.start, p.sectors);
    EXPECT_EQ(check.exitStatus, 0) << check.output << check.errors;
    const ToolRun info = runTool({"minfo", "-i", mtoolsDrive(image.path, p.start), "::"});
    EXPECT_NE(info.output.find("cluster size: " + cluster + " sectors"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find(std::string("disk type=\"") + c.fatType), std::string::npos) << info.output;
    const ToolRun list = runTool({"mdir", "-i", mtoolsDrive(image.path, p.start), "::"});
    EXPECT_NE(list.output.find("No files"), std::string::npos) << list.output << list.errors;
    const std::vector<TablePartition> table = readPartitionTable(image.path);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].type, c.type);
    EXPECT_EQ(table[0].sectors, p.sectors) << "the table entry keeps its size";
    const auto boot = readImageSector(image.path, p.start);
    // Both fixtures have fewer than 65536 sectors, so the 16-bit little-endian total at 0x13 holds
    // the whole count.
    const std::uint32_t total = boot[0x13] | boot[0x14] << 8;
    EXPECT_EQ(total < p.sectors, c.endsShort) << total;

    // The program's own rescan sees the same file system.
    const ProgramRun again = runProgram({arguments, " 31\r   4", {}});
    const std::string pages = plainText(again.output);
    EXPECT_EQ(pages.find("Do you want to ignore these errors"), std::string::npos) << pages;
    EXPECT_NE(pages.find("   Sectors per cluster: " + cluster + "\n"), std::string::npos) << pages;
}

// In Fat16Doubled one "+" takes cluster 1 to 2, and the entry's type becomes 0x04. In Fat12Capped
// one "-" takes 2 to 1, with type 0x01.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterSizeProgram,
    ::testing::Values(ProgramCase{"Fat16Doubled", "disk geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\n",
                                  "+", 1, 2, 0x04, "FAT16", false},
                      // Too many clusters for FAT12, too few for FAT16: a
                      // FAT12 of 4078 clusters that ends short of the entry.
                      ProgramCase{"Fat12Capped", "disk geometry=4/36 table=chs\nprimary p 01 29c fat=12 cluster=2 root=512\n",
                                  "-", 2, 1, 0x01, "FAT12", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A boot sector that fails the layout check still leaves a FatInfo behind,
// with zeros where the positions would have been computed: a change built
// from it would rewrite sector 0 and the first track of the disk.
struct UnreadCase {
    const char* name;
    const char* layout;
};

// Lets gtest print a case by its name.
void PrintTo(const UnreadCase& c, std::ostream* out) { *out << c.name; }

class ClusterSizeOfUnreadFileSystem : public FixtureImageTest, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(ClusterSizeOfUnreadFileSystem, IsRefusedAndTheDiskUntouched) {
    const FixtureImage image = build(GetParam().layout);
    // The whole image is read before the run and compared bytewise after it, so any write fails
    // the test.
    const std::string before = readFile(image.path);
    // Warning, ignore the diagnostics, operation 2 on partition 1, a key
    // for the refusal, Exit.
    const ProgramRun run = runProgram({{"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"},
                                       " y21\r 4  ", {}});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("could not be read completely"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Cannot change this partition's cluster size. Press any key.\n"), std::string::npos);
    EXPECT_EQ(screen.find("DESTRUCTIVE for the data"), std::string::npos) << "refused before the questions";
    EXPECT_NE(readFile(directory.file("kestravo.log")).find("its file system was not read completely"),
              std::string::npos);
    EXPECT_FALSE(fileExists(directory.file("rescue.dat")));
    EXPECT_TRUE(readFile(image.path) == before) << "the image changed";
}

// Fat32InAFat16Entry puts a FAT32 file system in a 0x0E entry. NoReservedSectors zeroes the 16-bit
// reserved sector count at offset 0x0E of the boot sector.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterSizeOfUnreadFileSystem,
    ::testing::Values(UnreadCase{"Fat32InAFat16Entry", "disk geometry=16/63 table=chs\nprimary p 0e 70M fat=32 cluster=1\n"},
                      UnreadCase{"NoReservedSectors",
                                 "disk geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\npoke p 0x0E le16:0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
