// Shrinking below the last cluster in use: the plan for each kind of
// cluster past the cut, and the result checked by fsck.fat and mtools with
// every file byte for byte, on images that mkfs.fat made and mtools filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/little_endian.h"
#include "support/fat_image_edit.h"
#include "support/resize_images.h"

namespace {

// Shared disk descriptions that each case extends with file commands through with(). The FAT16
// disk uses 4-sector clusters and the FAT32 disk 1-sector clusters, and the cases' cut positions
// are given against these layouts.
const char* const kFat16Disk = "disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4\n";
const char* const kFat32Disk = "disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1\n";

// One shrink scenario: the image to build, the placement to ask for, and the shape the plan and
// the resulting file system must have.
struct RelocationCase {
    const char* name;
    std::string layout;
    unsigned bits;
    CylinderPlacement placement;
    const char* fatType;  // as minfo names it afterwards
    bool directorySectors;  // entries rewritten in directory sectors
    bool rootCluster;       // the boot sector names a new root cluster
    // Runs on the freshly built image after its layout is read and before the clean-check. Left
    // null, the image is used exactly as mkfs.fat and mtools left it.
    std::function<void(const FatImageLayout&)> prepare = nullptr;
};

// Lets gtest print a case by its name rather than dumping the struct's bytes in failure messages.
void PrintTo(const RelocationCase& c, std::ostream* out) { *out << c.name; }

class RelocationImage : public FixtureImageTest, public testing::WithParamInterface<RelocationCase> {};

// Joins a disk description with file commands. The description ends in a newline, so the first
// command starts on its own line.
std::string with(const char* disk, const char* files) { return std::string(disk) + files; }

// Tallies of one plan: data moves, FAT sectors saved, directory sectors saved, and whether the
// FAT32 root cluster field is patched.
struct PlanCounts {
    int moves = 0;
    int fatWrites = 0;
    int directoryWrites = 0;
    bool rootPatched = false;
};

// Classifies each plan record by kind and target sector. fatsEnd is the first sector past every
// FAT copy. With fatStart 1, two FATs and perFat 20 it is 41, so a saved write at sector 40 counts
// as a FAT write and one at 41 as a directory write. A patch at offset 0x2C of the partition's
// first sector is the FAT32 boot sector's root cluster field.
PlanCounts countPlan(const std::vector<RescueRecord>& plan, const FatImageLayout& l) {
    PlanCounts counts;
    const std::uint32_t fatsEnd = l.fatStart + l.fats * l.perFat;
    for (const RescueRecord& r : plan) {
        if (r.kind == KindMove) ++counts.moves;
        if (r.kind == KindSaved) ++(r.saved.sector < fatsEnd ? counts.fatWrites : counts.directoryWrites);
        if (r.kind == KindPatch && r.patch.sector == l.start && r.patch.offset == 0x2C) counts.rootPatched = true;
    }
    return counts;
}

TEST_P(RelocationImage, PlansAndShrinksWithEveryFileIntact) {
    const RelocationCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const FixturePartition& before = image.partition("p");
    const FatImageLayout layout = layoutOf(image.path, before.start, c.bits);
    if (c.prepare) c.prepare(layout);
    // The image must check clean before resizing, so a later fsck failure can only come from the
    // resize itself.
    ASSERT_EQ(checkFatFileSystem(image.path, before.start, before.sectors).exitStatus, 0);

    // The plan is built for the same placement the resize below uses, so its counts describe what
    // that resize does.
    const PlanCounts counts = countPlan(planOnImage(image, "p", c.placement), layout);
    EXPECT_GT(counts.moves, 0);
    // Each FAT copy is expected as exactly one saved record covering it whole, not as scattered
    // entry edits.
    EXPECT_EQ(counts.fatWrites, static_cast<int>(layout.fats)) << "each FAT rewritten once, whole";
    // Only cases with a directory past the cut expect rewritten directory sectors. A file whose
    // chain merely moves keeps its entry.
    EXPECT_EQ(counts.directoryWrites > 0, c.directorySectors);
    EXPECT_EQ(counts.rootPatched, c.rootCluster);

    const ResizeOutcome outcome = resizeOnImage(image, "p", c.placement);
    ASSERT_EQ(outcome.result, 1) << outcome.screen;
    // The shrink must leave the partition table with the same number of rows.
    EXPECT_EQ(outcome.rowsAfter, outcome.rowsBefore);
    const std::uint32_t start = outcome.placement.newStart;
    const std::uint32_t size = outcome.placement.newSize;
    EXPECT_LT(size, before.sectors);
    const ToolRun fsck = checkFatFileSystem(image.path, start, size);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    // FAT32 alone has an FSInfo sector, and its free count and hint are checked against what fsck
    // reported.
    if (c.bits == 32) expectFsInfoRight(image.path, start, fsck);
    const ToolRun info = runTool({"minfo", "-i", mtoolsDrive(image.path, start), "::"});
    // minfo names the FAT type actually on disk. A FAT16 shrunk far enough is expected to read
    // back as FAT12.
    EXPECT_NE(info.output.find(std::string("disk type=\"") + c.fatType), std::string::npos) << info.output;
    const auto files = filesOf(c.layout);
    // Every file the layout wrote is read back through mtools at the new start and compared byte
    // for byte with the generated content.
    for (const auto& [path, bytes] : files.at("p")) {
        EXPECT_EQ(readFatFile(image.path, start, path), fixtureFileContent(path, bytes)) << path;
    }
    // A finished resize must leave neither the rescue file nor the rescue sector file behind.
    EXPECT_FALSE(fileExists(kRescueFileName));
    EXPECT_FALSE(fileExists("rescue.sec"));
}

// The name generator turns each case's name into the test name, so a failure points at a scenario.
// kEndAtMinimum asks for the smallest end the resizer allows.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelocationImage,
    testing::Values(
        // The cut falls inside the file's chain.
        RelocationCase{"ChainCrossesTheCut",
                       with(kFat16Disk, "file p /HOLE.BIN 5M\nfile p /CROSS.BIN 4M\ndelete p /HOLE.BIN\n"), 16,
                       {0, 16}, "FAT16", false, false},
        // A directory and the one below it move: their entries, "." and
        // ".." follow; the file system becomes FAT12 on the way.
        RelocationCase{"DirectoryBeyondTheCut",
                       with(kFat16Disk, "file p /HOLE.BIN 5M\ndir p /SUB\nfile p /SUB/IN.TXT 20K\ndir p /SUB/DEEP\n"
                                        "file p /SUB/DEEP/X.TXT 3000\nfile p /KEEP.TXT 7000\ndelete p /HOLE.BIN\n"),
                       16, {0, kEndAtMinimum}, "FAT12", true, false},
        // Pieces in two holes and one past the cut, which moves into the
        // fourth; its entry stays.
        RelocationCase{"FragmentedFile",
                       with(kFat16Disk, "file p /A.BIN 1M\nfile p /B.BIN 1M\nfile p /C.BIN 1M\nfile p /D.BIN 3M\n"
                                        "delete p /A.BIN\ndelete p /C.BIN\nfile p /FRAG.BIN 3M\ndelete p /D.BIN\n"
                                        "file p /E.BIN 2M\n"),
                       16, {0, kEndAtMinimum}, "FAT12", false, false},
        RelocationCase{"Fat32RootBeyondTheCut",
                       with(kFat32Disk, "dir p /SUB\nfile p /SUB/A.TXT 3000\nfile p /B.TXT 9000\n"), 32,
                       {0, kEndAtMinimum}, "FAT32", false, true,
                       [](const FatImageLayout& l) { moveRootCluster(l, l.clusters - 10); }},
        RelocationCase{"Fat12",
                       "disk 8M geometry=16/63 table=chs\nprimary p 01 12c fat=12 cluster=4\n"
                       "file p /HOLE.BIN 3M\ndir p /SUB\nfile p /SUB/IN.TXT 5000\nfile p /TAIL.BIN 1M\ndelete p /HOLE.BIN\n",
                       12, {0, kEndAtMinimum}, "FAT12", true, false},
        // The relocation at the old place, then the move.
        RelocationCase{"MovedUpAndShrunk",
                       "disk 24M geometry=16/63 table=chs\nprimary p 06 16c fat=16 cluster=2 gap=2c\n"
                       "file p /HOLE.BIN 5M\ndir p /SUB\nfile p /SUB/IN.TXT 20K\nfile p /TAIL.BIN 2M\ndelete p /HOLE.BIN\n",
                       16, {6, kEndAtMinimum}, "FAT12", true, false},
        RelocationCase{"MovedDownAndShrunk",
                       "disk 24M geometry=16/63 table=chs\nprimary p 06 16c fat=16 cluster=2 gap=6c\n"
                       "file p /HOLE.BIN 5M\ndir p /SUB\nfile p /SUB/IN.TXT 20K\nfile p /TAIL.BIN 2M\ndelete p /HOLE.BIN\n",
                       16, {1, kEndAtMinimum}, "FAT12", true, false},
        RelocationCase{"Fat32SpreadFiles",
                       with(kFat32Disk, "file p /HOLE.BIN 33M\ndir p /SUB\nfile p /SUB/A.TXT 300K\n"
                                        "file p /TAIL.BIN 1M\ndelete p /HOLE.BIN\n"),
                       32, {0, kEndAtMinimum}, "FAT32", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Growing a FAT32 whose FATs must grow: the clusters the FATs take over
// move, every cluster is renumbered, and the rest of the data stays put;
// where that would move as much as the slide, or the file system does not
// check clean, the data slides.
struct GrowCase {
    // One grow scenario. The partition is always asked to start at cylinder 0 and end at
    // endCylinder.
    const char* name;
    std::string layout;
    std::uint32_t endCylinder;
    // True when the plan is expected to renumber clusters and rewrite the FATs. False when it is
    // expected to slide the data instead.
    bool renumbered;
    std::function<void(const FatImageLayout&)> prepare = nullptr;
};

void PrintTo(const GrowCase& c, std::ostream* out) { *out << c.name; }

class GrowWithoutSlide : public FixtureImageTest, public testing::WithParamInterface<GrowCase> {};

// Sums the sectors that moves and saved writes touch at or past the end of the FATs. This covers
// data and directories but never the FAT rewrites. A 16-sector data move plus one saved directory
// sector gives 17.
std::uint64_t sectorsMovedBy(const std::vector<RescueRecord>& plan, const FatImageLayout& l) {
    const std::uint32_t fatsEnd = l.fatStart + l.fats * l.perFat;
    std::uint64_t moved = 0;
    for (const RescueRecord& r : plan) {
        if (r.kind == KindMove && r.move.source >= fatsEnd) moved += r.move.count;
        if (r.kind == KindSaved && r.saved.sector >= fatsEnd) moved += r.saved.count;
    }
    return moved;
}

TEST_P(GrowWithoutSlide, PlansAndGrowsWithEveryFileIntact) {
    const GrowCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const FixturePartition& before = image.partition("p");
    const FatImageLayout layout = layoutOf(image.path, before.start, 32);
    if (c.prepare) c.prepare(layout);
    // Widened to 64 bits before multiplying, so a large cluster count times sectors per cluster
    // cannot wrap in 32 bits.
    const std::uint64_t dataSectors = std::uint64_t{layout.clusters} * layout.sectorsPerCluster;

    const std::vector<RescueRecord> plan = planOnImage(image, "p", {0, c.endCylinder});
    const PlanCounts counts = countPlan(plan, layout);
    // Renumbering shows up as FAT writes. A slide moves the data without rewriting any FAT.
    EXPECT_EQ(counts.fatWrites > 0, c.renumbered);
    const std::uint64_t moved = sectorsMovedBy(plan, layout);
    // Recorded in the test report so the size of each plan can be compared across runs.
    RecordProperty("sectorsMoved", std::to_string(moved));
    if (c.renumbered) {
        EXPECT_TRUE(counts.rootPatched) << "the root directory is renumbered too";
        // Renumbering must move under one twentieth of the data region. With 70000 data sectors,
        // that means fewer than 3500.
        EXPECT_LT(moved * 20, dataSectors) << moved << " sectors moved";
    }

    const ResizeOutcome outcome = resizeOnImage(image, "p", {0, c.endCylinder});
    ASSERT_EQ(outcome.result, 1) << outcome.screen;
    const std::uint32_t start = outcome.placement.newStart;
    const std::uint32_t size = outcome.placement.newSize;
    // The grow must both enlarge the partition and widen each FAT. Otherwise the case would not
    // exercise FATs taking over data clusters.
    EXPECT_GT(size, before.sectors);
    const FatImageLayout grown = layoutOf(image.path, start, 32);
    EXPECT_GT(grown.perFat, layout.perFat);
    const ToolRun fsck = checkFatFileSystem(image.path, start, size);
    if (c.prepare) return;  // what the checker finds wrong stays wrong
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    expectFsInfoRight(image.path, start, fsck);
    const ToolRun info = runTool({"minfo", "-i", mtoolsDrive(image.path, start), "::"});
    EXPECT_NE(info.output.find("disk type=\"FAT32"), std::string::npos) << info.output;
    const auto files = filesOf(c.layout);
    for (const auto& [path, bytes] : files.at("p")) {
        EXPECT_TRUE(readFatFile(image.path, start, path) == fixtureFileContent(path, bytes)) << path;
    }
    EXPECT_FALSE(fileExists("rescue.sec"));
}

// The same text as kFat32Disk, kept under its own name for the grow cases.
const char* const kFat32GrowDisk = "disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1\n";
// Directories and small files first, where the grown FATs will lie.
const char* const kInTheWay = "dir p /SUB\nfile p /SUB/A.TXT 3000\ndir p /SUB/DEEP\nfile p /SUB/DEEP/B.TXT 40K\n"
                              "file p /C.TXT 9000\nfile p /FREED.BIN 20K\nfile p /BIG.BIN 20M\ndelete p /FREED.BIN\n"
                              "file p /LATE.TXT 30K\n";

// endCylinder 79 grows the 36M FAT32 partition within its 48M disk. The larger-cluster case uses
// 330 on a 200M disk.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrowWithoutSlide,
    testing::Values(
        GrowCase{"Fat32ByAFewMiB", with(kFat32GrowDisk, kInTheWay), 79, true},
        // Clusters of 4 sectors: the FATs grow by whole clusters.
        GrowCase{"Fat32LargerClusters",
                 with("disk 200M geometry=16/63 table=chs\nprimary p 0b 150M fat=32 cluster=4\n", kInTheWay), 330,
                 true},
        // Everything in use lies where the FATs will lie: the slide moves no more.
        GrowCase{"AllDataInTheWaySlides", with(kFat32GrowDisk, "file p /A.TXT 3000\nfile p /B.TXT 2000\n"), 79,
                 false},
        GrowCase{"CrossLinkedSlides", with(kFat32GrowDisk, kInTheWay), 79, false,
                 [](const FatImageLayout& l) { setFatEntry(l, lastCluster(l, "C.TXT"), firstCluster(l, "LATE.TXT")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A shrink whose FATs could shrink keeps them as they are (larger than the
// clusters need) where the width stays: no data moves.
struct KeptFatsCase {
    // A shrink that keeps the FAT width. The test expects the FATs to stay at their old size
    // instead of being trimmed.
    const char* name;
    std::string layout;
    unsigned bits;
    std::uint32_t endCylinder;
};

void PrintTo(const KeptFatsCase& c, std::ostream* out) { *out << c.name; }

class ShrinkKeepingTheFats : public FixtureImageTest, public testing::WithParamInterface<KeptFatsCase> {};

// Keeping perFat unchanged means the data region keeps its first sector, so no cluster needs to
// move.
TEST_P(ShrinkKeepingTheFats, MovesNoDataAndKeepsEveryFile) {
    const KeptFatsCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const FixturePartition& before = image.partition("p");
    const FatImageLayout layout = layoutOf(image.path, before.start, c.bits);
    const std::vector<RescueRecord> plan = planOnImage(image, "p", {0, c.endCylinder});
    // Zero here means no move or saved write touches anything past the FATs.
    EXPECT_EQ(sectorsMovedBy(plan, layout), 0u);

    const ResizeOutcome outcome = resizeOnImage(image, "p", {0, c.endCylinder});
    ASSERT_EQ(outcome.result, 1) << outcome.screen;
    const std::uint32_t start = outcome.placement.newStart;
    const std::uint32_t size = outcome.placement.newSize;
    EXPECT_LT(size, before.sectors);
    // The FAT size read from the shrunk boot sector must equal the old one.
    EXPECT_EQ(layoutOf(image.path, start, c.bits).perFat, layout.perFat);
    const ToolRun fsck = checkFatFileSystem(image.path, start, size);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    if (c.bits == 32) expectFsInfoRight(image.path, start, fsck);
    const auto files = filesOf(c.layout);
    for (const auto& [path, bytes] : files.at("p")) {
        EXPECT_TRUE(readFatFile(image.path, start, path) == fixtureFileContent(path, bytes)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShrinkKeepingTheFats,
    testing::Values(KeptFatsCase{"Fat16", with(kFat16Disk, "dir p /SUB\nfile p /SUB/A.TXT 3000\nfile p /B.BIN 2M\n"),
                                 16, 16},
                    KeptFatsCase{"Fat32", with(kFat32Disk, "dir p /SUB\nfile p /SUB/A.TXT 3000\nfile p /B.BIN 2M\n"),
                                 32, 67}),
    [](const auto& info) { return std::string(info.param.name); });

// A move copies the runs of clusters in use, not the free ones between
// them; a file system that does not check clean moves as one block.
struct MoveCase {
    // A move scenario. When runs is true, the plan should copy only the runs of clusters in use,
    // as several separate move records.
    const char* name;
    std::string layout;
    unsigned bits;
    CylinderPlacement placement;
    bool runs;
    std::function<void(const FatImageLayout&)> prepare = nullptr;
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.name; }

class MoveInUse : public FixtureImageTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(MoveInUse, CopiesOnlyTheClustersInUse) {
    const MoveCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const FixturePartition& before = image.partition("p");
    const FatImageLayout layout = layoutOf(image.path, before.start, c.bits);
    if (c.prepare) c.prepare(layout);
    const std::vector<RescueRecord> plan = planOnImage(image, "p", c.placement);
    int dataMoves = 0;
    // Counts only moves whose source lies in the data region. Moves of the reserved sectors, FATs
    // or root directory do not tell runs from one block.
    for (const RescueRecord& r : plan) dataMoves += r.kind == KindMove && r.move.source >= layout.dataStart ? 1 : 0;
    // More than one data move means runs were copied. One or none means the data went as a single
    // block.
    EXPECT_EQ(dataMoves > 1, c.runs);
    const std::uint64_t moved = sectorsMovedBy(plan, layout);
    RecordProperty("sectorsMoved", std::to_string(moved));
    if (c.runs) {
        // Copying runs must move less than half of the partition's sectors, which kHoles' two
        // deleted files make possible.
        EXPECT_LT(moved * 2, before.sectors);
    }

    const ResizeOutcome outcome = resizeOnImage(image, "p", c.placement);
    ASSERT_EQ(outcome.result, 1) << outcome.screen;
    const std::uint32_t start = outcome.placement.newStart;
    // Every move case places the partition elsewhere, so the start must change.
    EXPECT_NE(start, before.start);
    if (c.prepare) return;  // what the checker finds wrong stays wrong
    const ToolRun fsck = checkFatFileSystem(image.path, start, outcome.placement.newSize);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    const auto files = filesOf(c.layout);
    for (const auto& [path, bytes] : files.at("p")) {
        EXPECT_TRUE(readFatFile(image.path, start, path) == fixtureFileContent(path, bytes)) << path;
    }
}

// Two deleted files leave free gaps before and between the files in use, and a run-wise copy skips
// them.
const char* const kHoles = "file p /HOLE.BIN 5M\ndir p /SUB\nfile p /SUB/IN.TXT 20K\nfile p /GAP.BIN 3M\n"
                           "file p /TAIL.BIN 1M\ndelete p /HOLE.BIN\ndelete p /GAP.BIN\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveInUse,
    testing::Values(
        MoveCase{"Fat16Up", "disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4 gap=2c\n" +
                                std::string(kHoles), 16, {6, 25}, true},
        MoveCase{"Fat16Down", "disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4 gap=6c\n" +
                                  std::string(kHoles), 16, {1, 20}, true},
        MoveCase{"Fat32Down", "disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1 gap=4c\n" +
                                  std::string(kHoles), 32, {1, 76}, true},
        MoveCase{"CrossLinkedMovesWhole", "disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4 gap=2c\n" +
                                              std::string(kHoles), 16, {6, 25}, false,
                 [](const FatImageLayout& l) { setFatEntry(l, lastCluster(l, "TAIL.BIN"), firstCluster(l, "TAIL.BIN")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixture for the shrink that refuses to relocate clusters on a file system that does not check
// clean.
class RelocationRefused : public FixtureImageTest {};

// A cross-linked file system keeps its last cluster in use as the minimum,
// and the user hears why.
TEST_F(RelocationRefused, UncleanFileSystemShrinksOnlyToItsLastClusterInUse) {
    const std::string layout =
        with(kFat16Disk, "file p /HOLE.BIN 5M\nfile p /B.BIN 7000\nfile p /TAIL.BIN 9000\ndelete p /HOLE.BIN\n");
    // Two images from the same layout under different names. One stays clean as the baseline, and
    // the other gets the cross-link.
    const FixtureImage clean = build(layout, "clean.img");
    const FixtureImage image = build(layout);
    const FatImageLayout l = layoutOf(image.path, image.partition("p").start, 16);
    const std::uint32_t target = firstCluster(l, "TAIL.BIN");
    // Points B.BIN's last FAT entry at TAIL.BIN's first cluster, so that cluster is reached from
    // two chains.
    setFatEntry(l, lastCluster(l, "B.BIN"), target);

    // On the clean image, relocation lowers the minimum below the last cluster in use.
    const ResizeOutcome relocating = resizeOnImage(clean, "p", {0, kEndAtMinimum});
    ASSERT_EQ(relocating.result, 1) << relocating.screen;
    const ResizeOutcome refused = resizeOnImage(image, "p", {0, kEndAtMinimum});
    // The cross-linked image allows no relocation, so its minimum stays larger, at the last
    // cluster in use.
    EXPECT_GT(refused.minSize, relocating.minSize);
    // Both the screen and the log must name the cross-linked cluster, so the user learns why the
    // minimum is higher.
    EXPECT_NE(refused.screen.find("does not check clean (cluster " + std::to_string(target) + " is cross-linked)"),
              std::string::npos)
        << refused.screen;
    EXPECT_NE(refused.log.find("no cluster relocated: cluster " + std::to_string(target) + " is cross-linked"),
              std::string::npos)
        << refused.log;
}

}  // namespace
