// Resizing and moving partitions of disk images that mkfs.fat and sfdisk
// made and mtools filled, through the driver, the journal and the executor,
// with the placement the editor would hand back. Afterwards fsck.fat,
// mtools and sfdisk must accept the result with every file intact, the
// boot sector must agree with its entry, and nothing outside the changed
// partition and its tables may differ.
#include "support/resize_images.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/little_endian.h"
#include "resize/resize_driver.h"
#include "support/fat_image_edit.h"

namespace {

const char* const kFiles12 =
    "dir p /SUB\nfile p /SUB/DEEP.TXT 3000\nfile p /A.BIN 9000\nfile p /B.BIN 7000\ndelete p /A.BIN\n"
    "file p /FRAG.BIN 20000\n";
const char* const kFiles16 =
    "dir p /SUB\nfile p /SUB/DEEP.TXT 30000\nfile p /A.BIN 90000\nfile p /B.BIN 70000\ndelete p /A.BIN\n"
    "file p /FRAG.BIN 200000\n";

// A primary FAT16, then an extended partition over cylinders 4-23 with a
// FAT16 (hidden sectors counted from its record) and a FAT12, and free
// cylinders below, inside and after it.
const char* const kLogicals =
    "disk 40M geometry=16/63 table=chs\n"
    "primary a 01 2c fat=12 cluster=1\n"
    "extended e 05 20c gap=2c\n"
    "logical p 06 8c fat=16 cluster=1 hidden=rel\n"
    "logical q 01 4c fat=12 cluster=1\n"
    "file a /A.TXT 3000\n"
    "dir p /D\nfile p /D/X.BIN 20000\nfile p /P1.TXT 50000\nfile p /P2.TXT 9000\ndelete p /P1.TXT\n"
    "file p /P3.TXT 80000\nfile q /Q.TXT 7000\n";

std::string with(const char* layout, const char* files) { return std::string(layout) + files; }

struct ImageCase {
    const char* name;
    std::string layout;
    const char* edited;  // the partition (or extended partition) placed anew
    CylinderPlacement placement;
    const char* fatType;  // as minfo names it afterwards; nullptr without FAT
    bool endsShort = false;  // the file system covers less than its entry
    // Damaged before: moved whole, and fsck.fat finds what it found before.
    bool damaged = false;
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class ResizeImage : public FixtureImageTest, public ::testing::WithParamInterface<ImageCase> {};

std::set<std::uint32_t> tableSectors(const FixtureImage& image) {
    std::set<std::uint32_t> sectors{0};
    for (const FixturePartition& p : image.partitions) sectors.insert(p.tableSector);
    return sectors;
}

std::uint32_t bootTotal(const std::array<std::uint8_t, 512>& boot) {
    const std::uint32_t small = loadLe16(boot.data(), 0x13);
    return small != 0 ? small : loadLe32(boot.data(), 0x20);
}

// fsck.fat's report without the name of the scratch copy it checked.
std::string withoutPath(std::string report) {
    const std::size_t name = report.find("partition.img");
    const std::size_t line = report.rfind('\n', name);
    if (name != std::string::npos && line != std::string::npos) report.erase(line + 1, name - line - 1);
    return report;
}

std::string sectorsOf(const std::string& path, std::uint32_t start, std::uint32_t sectors) {
    return readFile(path).substr(std::size_t{start} * 512, std::size_t{sectors} * 512);
}

TEST_P(ResizeImage, ToolsAcceptTheResultWithEveryFileIntact) {
    const ImageCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const FixturePartition& before = image.partition(c.edited);
    const std::string original = readFile(image.path);
    const std::string damageFound = c.damaged ? checkFatFileSystem(image.path, before.start, before.sectors).output : "";
    const ResizeOutcome outcome = resizeOnImage(image, c.edited, c.placement);
    ASSERT_EQ(outcome.result, 1) << outcome.screen;
    EXPECT_NE(outcome.screen.find("\n\nReady. Press any key to continue..."), std::string::npos) << outcome.screen;
    EXPECT_NE(outcome.log.find("\nResizing partition "), std::string::npos) << outcome.log;
    EXPECT_EQ(outcome.rowsAfter, outcome.rowsBefore) << "the program's own rescan finds new faults";

    const ToolRun verify = runTool({"sfdisk", "--verify", image.path});
    EXPECT_EQ(verify.exitStatus, 0) << verify.output << verify.errors;
    const std::vector<TablePartition> table = readPartitionTable(image.path);
    const Placement& placed = outcome.placement;
    const bool extendedOnly = before.kind == "extended";
    const std::uint32_t start = extendedOnly ? placed.newExtStart : placed.newStart;
    const std::uint32_t size = extendedOnly ? placed.newExtEnd - placed.newExtStart + 1 : placed.newSize;
    const auto entry = std::find_if(table.begin(), table.end(), [&](const TablePartition& t) {
        return t.start == start && t.sectors == size;
    });
    EXPECT_NE(entry, table.end()) << "no entry at " << start << " of " << size << " sectors";
    // The log's heading says "Resizing" for every change; the line after it
    // names the kind, as the table before and after shows it.
    const char* kind = extendedOnly ? "the extended partition's bounds"
                       : size == before.sectors ? (start != before.start ? "move" : "the extended partition's bounds only")
                       : start == before.start ? (size > before.sectors ? "grow" : "shrink")
                                               : (size > before.sectors ? "move and grow" : "move and shrink");
    EXPECT_NE(outcome.log.find(":\n\tKind of change: " + std::string(kind) + "\n"), std::string::npos) << outcome.log;

    if (c.damaged) {
        EXPECT_EQ(outcome.minSize, before.sectors);
        EXPECT_EQ(outcome.maxSize, before.sectors);
        EXPECT_NE(outcome.screen.find("it can only be moved whole, not resized"), std::string::npos) << outcome.screen;
    }
    if (c.fatType != nullptr) {
        const ToolRun fsck = checkFatFileSystem(image.path, start, size);
        if (c.damaged) {
            EXPECT_EQ(withoutPath(fsck.output), withoutPath(damageFound)) << fsck.errors;
        } else {
            EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
            if (std::string(c.fatType) == "FAT32") expectFsInfoRight(image.path, start, fsck);
        }
        const ToolRun info = runTool({"minfo", "-i", mtoolsDrive(image.path, start), "::"});
        EXPECT_NE(info.output.find(std::string("disk type=\"") + c.fatType), std::string::npos) << info.output;
        const auto boot = readImageSector(image.path, start);
        const std::uint32_t hidden = loadLe32(boot.data(), 0x1C);
        const std::uint32_t newRecord = start - (before.start - before.tableSector);
        EXPECT_TRUE(hidden == start || (before.kind == "logical" && hidden == start - newRecord)) << hidden;
        EXPECT_LE(bootTotal(boot), size);
        EXPECT_EQ(bootTotal(boot) < size, c.endsShort) << bootTotal(boot);
    }
    if (c.fatType == nullptr && !extendedOnly) {
        EXPECT_EQ(sectorsOf(image.path, start, size), original.substr(std::size_t{before.start} * 512, std::size_t{size} * 512))
            << "the partition's sectors did not move as they were";
    }
    for (const auto& [name, files] : filesOf(c.layout)) {
        const FixturePartition& p = image.partition(name);
        const std::uint32_t at = name == c.edited ? start : p.start;
        for (const auto& [path, bytes] : files) {
            EXPECT_EQ(readFatFile(image.path, at, path), fixtureFileContent(path, bytes)) << name << path;
        }
    }

    // Outside the partition's old and new sectors and the tables, not one
    // byte may change.
    std::set<std::uint32_t> allowed = tableSectors(image);
    allowed.insert(placed.newExtStart);
    if (before.kind == "logical") allowed.insert(start - (before.start - before.tableSector));
    const std::string after = readFile(image.path);
    ASSERT_EQ(after.size(), original.size());
    const std::uint32_t low = extendedOnly ? 0 : std::min(before.tableSector != 0 ? before.tableSector : before.start,
                                                          start - (before.start - before.tableSector) * (before.kind == "logical"));
    const std::uint32_t high = extendedOnly ? 0 : std::max(before.start + before.sectors, start + size);
    for (std::uint32_t s = 0; s < after.size() / 512; ++s) {
        if (allowed.contains(s) || (s >= low && s < high)) continue;
        ASSERT_EQ(after.compare(std::size_t{s} * 512, 512, original, std::size_t{s} * 512, 512), 0)
            << "sector " << s << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeImage,
    ::testing::Values(
        ImageCase{"Fat12GrownInPlace",
                  with("disk 8M geometry=16/63 table=chs\nprimary p 01 4c fat=12 cluster=2 label=SMALL\n", kFiles12), "p",
                  {0, 7}, "FAT12"},
        ImageCase{"Fat12ShrunkInPlace",
                  with("disk 8M geometry=16/63 table=chs\nprimary p 01 6c fat=12 cluster=2 label=SMALL\n", kFiles12), "p",
                  {0, 2}, "FAT12"},
        ImageCase{"Fat16GrownInPlace", with("disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4\n", kFiles16), "p",
                  {0, 29}, "FAT16"},
        ImageCase{"Fat16ShrunkInPlaceStaysFat16",
                  with("disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4 label=DATA\n", kFiles16), "p", {0, 16},
                  "FAT16"},
        ImageCase{"Fat16ShrunkIntoFat12", with("disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4\n", kFiles16),
                  "p", {0, 9}, "FAT12"},
        ImageCase{"Fat12GrownIntoFat16", with("disk 24M geometry=16/63 table=chs\nprimary p 01 4c fat=12 cluster=4\n", kFiles12), "p",
                  {0, 19}, "FAT16"},
        // Between FAT12's and FAT16's counts: a FAT12 of 4078 clusters that
        // ends short of its entry.
        ImageCase{"Fat16ShrunkIntoCappedFat12",
                  with("disk geometry=4/36 table=chs\nprimary p 06 150c fat=16 cluster=4\n", kFiles16), "p", {0, 113}, "FAT12", true},
        ImageCase{"Fat32GrownInPlace", with("disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1\n", kFiles16), "p",
                  {0, 85}, "FAT32"},
        ImageCase{"Fat32Shrunk", with("disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1\n", kFiles16), "p",
                  {0, 67}, "FAT32"},
        ImageCase{"Fat16MovedDownOneCylinder",
                  with("disk 24M geometry=16/63 table=chs\nprimary p 06 12c fat=16 cluster=2 gap=5c\n", kFiles16), "p", {4, 15},
                  "FAT16"},
        ImageCase{"Fat16MovedDownToCylinder0",
                  with("disk 24M geometry=16/63 table=chs\nprimary p 06 12c fat=16 cluster=2 gap=5c\n", kFiles16), "p", {0, 11},
                  "FAT16"},
        ImageCase{"Fat16MovedUpOneCylinder",
                  with("disk 24M geometry=16/63 table=chs\nprimary p 06 12c fat=16 cluster=2 gap=5c\n", kFiles16), "p", {6, 17},
                  "FAT16"},
        ImageCase{"Fat16MovedUpManyCylinders",
                  with("disk 24M geometry=16/63 table=chs\nprimary p 06 12c fat=16 cluster=2 gap=5c\n", kFiles16), "p", {30, 41},
                  "FAT16"},
        // Moved up a cylinder and grown past what FAT12 can count.
        ImageCase{"Fat12MovedUpAndGrownIntoFat16",
                  with("disk 8M geometry=16/63 table=chs\nprimary p 01 4c fat=12 cluster=1\n", kFiles12), "p", {1, 6},
                  "FAT16"},
        // FATs of more than a cylinder: the boot sector's new place lies on
        // the old first FAT.
        ImageCase{"Fat32MovedDown",
                  with("disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1 gap=2c\n", kFiles16), "p",
                  {1, 74}, "FAT32"},
        ImageCase{"Fat32MovedUpOneCylinderAndGrown",
                  with("disk 80M geometry=16/63 table=chs\nprimary p 0b 66M fat=32 cluster=1\n", kFiles16), "p", {1, 140}, "FAT32"},
        ImageCase{"Fat32MovedDownAndShrunk",
                  with("disk 80M geometry=16/63 table=chs\nprimary p 0b 40M fat=32 cluster=1 gap=3c\n", kFiles16), "p", {1, 76},
                  "FAT32"},
        ImageCase{"LogicalMovedUpAndGrown", kLogicals, "q", {18, 21}, "FAT12"},
        ImageCase{"LogicalMovedUpAndGrownIntoFat16", kLogicals, "q", {18, 22}, "FAT16"},
        // The first record moves up: an empty record at the extended
        // partition's start leads to it.
        ImageCase{"FirstLogicalMovedUpAndShrunk", kLogicals, "p", {5, 10}, "FAT16"},
        // Below the extended partition's start, which follows it.
        ImageCase{"FirstLogicalMovedDown", kLogicals, "p", {2, 9}, "FAT16"},
        ImageCase{"ExtendedStartBelowItsFirstRecord", kLogicals, "e", {0, 0, 2, 23}, nullptr},
        ImageCase{"ExtendedShrunkAtItsEnd", kLogicals, "e", {0, 0, 4, 15}, nullptr},
        ImageCase{"ExtendedGrownAtBothEnds", kLogicals, "e", {0, 0, 3, 30}, nullptr},
        ImageCase{"EmptyExtendedMovedDown",
                  "disk 16M geometry=16/63 table=chs\nprimary a 01 2c fat=12 cluster=1\nextended e 05 6c gap=3c\n"
                  "file a /A.TXT 3000\n",
                  "e", {0, 0, 2, 6}, nullptr},
        // The FSInfo sector lost its signature after the scan found the
        // partition resizable: moved whole, never resized.
        ImageCase{"Fat32WithBadFsInfoMovedWhole",
                  with("disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1 gap=2c\n", kFiles16) +
                      "poke p+1 0 00\n",
                  "p", {1, 74}, "FAT32", false, true},
        ImageCase{"LinuxPartitionMovedWhole",
                  "disk 8M geometry=16/63 table=chs\nprimary x 83 3c gap=1c\npoke x 0 de ad be ef\n"
                  "poke x+3000 7 5a\n",
                  "x", {4, 6}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A FAT12 of 4081 clusters, as mkfs.fat makes an 8 MiB one with 2 KiB
// clusters, with clusters above 4078 in use; free cylinders before and
// after it.
const char* const kFat12Of4081 =
    "disk 12M geometry=16/32 table=chs\nprimary p 01 32c fat=12 cluster=4 gap=1c\n"
    "file p /A.BIN 100K\nfile p /B.BIN 8060K\ndelete p /A.BIN\n";

class ResizeImageEdges : public FixtureImageTest {};

// A move keeps the file system as it is: every sector arrives unchanged
// but the boot sector's hidden sectors, and the FAT12 keeps its clusters
// and its type.
TEST_F(ResizeImageEdges, Fat12AboveTheCapMovesWithItsClusters) {
    const FixtureImage image = build(kFat12Of4081);
    const FixturePartition& before = image.partition("p");
    const std::string original = readFile(image.path);
    const ResizeOutcome outcome = resizeOnImage(image, "p", {2, 33});
    ASSERT_EQ(outcome.result, 1) << outcome.screen;
    const std::uint32_t start = outcome.placement.newStart;
    ASSERT_EQ(start, before.start + 512);
    const std::vector<TablePartition> table = readPartitionTable(image.path);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].type, 0x01);
    EXPECT_EQ(table[0].sectors, before.sectors);
    std::string moved = sectorsOf(image.path, start, before.sectors);
    std::string expected = original.substr(std::size_t{before.start} * 512, std::size_t{before.sectors} * 512);
    expected.replace(0x1C, 4, moved.substr(0x1C, 4));
    EXPECT_EQ(loadLe32(reinterpret_cast<const std::uint8_t*>(moved.data()), 0x1C), start);
    // Free clusters are not carried along: what they held does not count.
    const auto* boot = reinterpret_cast<const std::uint8_t*>(original.data()) + std::size_t{before.start} * 512;
    const std::uint32_t reserved = loadLe16(boot, 0x0E);
    const std::uint32_t perCluster = boot[0x0D];
    const std::uint32_t dataStart = reserved + boot[0x10] * loadLe16(boot, 0x16) + loadLe16(boot, 0x11) * 32u / 512;
    for (std::uint32_t n = 2; dataStart + (n - 1) * perCluster <= before.sectors; ++n) {
        const std::uint32_t pair = loadLe16(boot, reserved * 512 + n * 3 / 2);
        if (((n & 1) != 0 ? pair >> 4 : pair & 0xFFF) != 0) continue;
        const std::size_t at = std::size_t{dataStart + (n - 2) * perCluster} * 512;
        moved.replace(at, perCluster * 512u, perCluster * 512u, '\0');
        expected.replace(at, perCluster * 512u, perCluster * 512u, '\0');
    }
    EXPECT_TRUE(moved == expected) << "the file system changed on the way";
    const ToolRun fsck = checkFatFileSystem(image.path, start, before.sectors);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    EXPECT_EQ(readFatFile(image.path, start, "/B.BIN"), fixtureFileContent("/B.BIN", 8060 * 1024));
}

// A FAT16 with a link past its clusters (1005h) is not cut to FAT12, where
// the link would become one to cluster 5.
TEST_F(ResizeImageEdges, Fat16WithAStrayLinkIsNotConvertedToFat12) {
    const FixtureImage image = build(
        with("disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4 reserved=1\n", kFiles16) +
        "poke p+1 6 le16:0x1005\n");
    const std::string original = readFile(image.path);
    const ResizeOutcome outcome = resizeOnImage(image, "p", {0, 9});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_NE(outcome.screen.find("cannot be converted to FAT12"), std::string::npos) << outcome.screen;
    EXPECT_NE(outcome.log.find("cannot be converted to FAT12"), std::string::npos) << outcome.log;
    EXPECT_TRUE(readFile(image.path) == original) << "the image changed";
}

struct UnchangedCase {
    const char* name;
    std::string layout;
    const char* edited;
    CylinderPlacement placement;  // the one it has
};

void PrintTo(const UnchangedCase& c, std::ostream* out) { *out << c.name; }

class UnchangedPlacement : public FixtureImageTest, public ::testing::WithParamInterface<UnchangedCase> {};

// Confirming the placement a partition already has writes nothing at all,
// and says so.
TEST_P(UnchangedPlacement, WritesNothingAndSaysSo) {
    const UnchangedCase& c = GetParam();
    const FixtureImage image = build(c.layout);
    const std::string original = readFile(image.path);
    const ResizeOutcome outcome = resizeOnImage(image, c.edited, c.placement);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_NE(outcome.screen.find("nothing was written to the disk"), std::string::npos) << outcome.screen;
    EXPECT_EQ(outcome.screen.find("Ready."), std::string::npos) << outcome.screen;
    EXPECT_NE(outcome.log.find("placement unchanged, nothing written"), std::string::npos) << outcome.log;
    EXPECT_TRUE(readFile(image.path) == original) << "the image changed";
    EXPECT_FALSE(fileExists(kRescueFileName));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnchangedPlacement,
    ::testing::Values(
        UnchangedCase{"Fat16", with("disk 24M geometry=16/63 table=chs\nprimary p 06 20c fat=16 cluster=4\n", kFiles16),
                      "p", {0, 19}},
        UnchangedCase{"Fat12AboveTheCap", kFat12Of4081, "p", {1, 32}},
        UnchangedCase{"Linux", "disk 8M geometry=16/63 table=chs\nprimary x 83 3c gap=1c\npoke x 0 de ad be ef\n", "x",
                      {1, 3}},
        UnchangedCase{"LogicalFat16", kLogicals, "p", {4, 11}},
        UnchangedCase{"Extended", kLogicals, "e", {0, 0, 4, 23}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BackupCase {
    const char* name;
    std::uint16_t field;  // the boot sector's backup boot sector
    CylinderPlacement placement;
    bool backupPatched;
    bool fatRenumbered = false;  // the grown FATs hold every cluster under a new number
};

void PrintTo(const BackupCase& c, std::ostream* out) { *out << c.name; }

class BackupBootField : public FixtureImageTest, public ::testing::WithParamInterface<BackupCase> {};

// Patching "the backup" must never reach a sector that holds something
// else. Of the reserved area (32 sectors) and the first FAT sector only the
// boot sector, the FSInfo free count and hint and a sound backup with its FSInfo
// copy's free count may change.
TEST_P(BackupBootField, OnlyASoundBackupIsPatched) {
    const BackupCase& c = GetParam();
    const FixtureImage image =
        build(with("disk 48M geometry=16/63 table=chs\nprimary p 0b 36M fat=32 cluster=1 gap=2c\n", kFiles16) +
              "poke p 0x32 le16:" + std::to_string(c.field) + "\n");
    const FixturePartition& before = image.partition("p");
    const std::string original = readFile(image.path);
    const ResizeOutcome outcome = resizeOnImage(image, "p", c.placement);
    ASSERT_EQ(outcome.result, 1) << outcome.screen;
    const std::uint32_t start = outcome.placement.newStart;
    const std::uint32_t size = outcome.placement.newSize;
    const ToolRun fsck = checkFatFileSystem(image.path, start, size);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    const auto files = filesOf(kFiles16);
    for (const auto& [path, bytes] : files.at("p")) {
        EXPECT_EQ(readFatFile(image.path, start, path), fixtureFileContent(path, bytes)) << path;
    }
    const std::string after = readFile(image.path);
    constexpr std::uint32_t kReserved = 32;
    for (std::uint32_t s = 1; s <= kReserved; ++s) {
        if (c.backupPatched && s == c.field) continue;
        std::string now = after.substr(std::size_t{start + s} * 512, 512);
        std::string was = original.substr(std::size_t{before.start + s} * 512, 512);
        const bool freeCount = s == 1 || (c.backupPatched && s == c.field + 1u);
        if (freeCount) now.replace(0x1E8, 8, was.substr(0x1E8, 8));
        if (c.fatRenumbered && s == kReserved) {
            // Still the FAT's own sector: the second FAT's first one.
            const std::uint32_t perFat = loadLe32(reinterpret_cast<const std::uint8_t*>(after.data()) +
                                                      std::size_t{start} * 512, 0x24);
            was = after.substr(std::size_t{start + s + perFat} * 512, 512);
        }
        EXPECT_TRUE(now == was) << "sector " << s << " of the partition changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BackupBootField,
    ::testing::Values(BackupCase{"UsualMoved", 6, {1, 74}, true},
                      // Its FSInfo copy would be the first FAT sector.
                      BackupCase{"LastReservedMoved", 31, {1, 74}, true},
                      BackupCase{"EqualToReservedMoved", 32, {1, 74}, false},
                      BackupCase{"EqualToReservedGrown", 32, {2, 90}, false, true},
                      BackupCase{"OnTheFsInfoMoved", 1, {1, 74}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
