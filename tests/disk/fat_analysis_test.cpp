/*
 * Exercises the FAT12/16/32 analysis of partitions end to end. Each test formats boot sectors and
 * FATs into a `SectorImage` with the helpers below, registers disks, partition tables and
 * partitions on a `TestMachine`, and then calls `analyzeFat16`, `analyzeFat32` or `analyzeAllFat`.
 * Afterwards it checks the `FatInfo` that the analysis attaches, the diagnostic rows the machine
 * raised, and the `incompatible` and `resizable` flags, drive letters and DOS drive links. The
 * image must be formatted before analysis runs, because analysis reads the sectors as they stand.
 * Each parameterised suite prints and names its cases by their `name` field.
 */
#include "disk/fat_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

#include "base/little_endian.h"
#include "disk/boot_fingerprint.h"
#include "disk/diagnostic_rows.h"
#include "disk/fat_test_disks.h"

namespace {

using Rows = std::vector<std::uint16_t>;

// Failures name the case, not its bytes.
template <typename Case>
    requires requires(const Case& c) { c.name; }
// Constrained to any case type with a `name` member, so gtest prints that name for a failing
// parameter instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// FAT12/16 with 1 reserved sector, 2 FATs and 512 root entries (32 sectors).
FatParameters fat16Parameters(std::uint8_t sectorsPerCluster, std::uint16_t sectorsPerFat, std::uint32_t total) {
    // Only cluster size, the 16-bit FAT size and the 32-bit total are set; reserved sectors, FAT
    // count and root entries stay at the `FatParameters` defaults. `totalSectors16` is left alone,
    // so a caller that wants the 16-bit total must clear `totalSectors32` itself.
    FatParameters p;
    p.sectorsPerCluster = sectorsPerCluster;
    p.sectorsPerFat16 = sectorsPerFat;
    p.totalSectors32 = total;
    return p;
}

// FAT32 layout: 32 reserved sectors, no fixed root directory (`rootEntries` 0) and the FAT size in
// the 32-bit field. The FAT count stays at its default, which the callers' totals take to be 2 (32
// + 2 * 600 + clusters).
FatParameters fat32Parameters(std::uint8_t sectorsPerCluster, std::uint32_t sectorsPerFat, std::uint32_t total) {
    FatParameters p;
    p.sectorsPerCluster = sectorsPerCluster;
    p.reservedSectors = 32;
    p.rootEntries = 0;
    p.sectorsPerFat32 = sectorsPerFat;
    p.totalSectors32 = total;
    p.fileSystemId = "FAT32   ";
    return p;
}

// Prefers the 32-bit field whenever it is non-zero, so FAT12/16 parameters must keep
// `sectorsPerFat32` at zero. For example, `fat32Parameters(1, 600, ...)` gives 600 and
// `fat16Parameters(4, 200, ...)` gives 200.
std::uint32_t sectorsPerFat(const FatParameters& p) {
    return p.sectorsPerFat32 != 0 ? p.sectorsPerFat32 : p.sectorsPerFat16;
}

// The first sector of FAT copy `copy` is the partition start, plus the reserved area, plus the
// earlier copies. For a FAT32 partition at 2048 with 600-sector FATs, copy 0 is at 2080 and copy 1
// at 2680. For a FAT16 partition at 63 with 1 reserved sector, copy 0 is at 64.
std::uint32_t fatLba(std::uint32_t start, const FatParameters& p, std::uint32_t copy = 0) {
    return start + p.reservedSectors + copy * sectorsPerFat(p);
}

// Boot sector and signed FATs, as a formatter leaves them.
void formatFat16(SectorImage& image, std::uint32_t start, const FatParameters& p, int fatBits) {
    // FAT12 and FAT16 share the boot sector layout, so the entry width for the signature is passed
    // separately. Every FAT copy gets it.
    writeBootSector16(image.sector(start), p);
    for (std::uint32_t copy = 0; copy < p.fatCount; ++copy) writeFatSignature(image, fatLba(start, p, copy), fatBits);
}

void formatFat32(SectorImage& image, std::uint32_t start, const FatParameters& p) {
    writeBootSector32(image.sector(start), p);
    // The FSInfo sector always goes right after the boot sector, whatever `fsInfoSector` says.
    // FsInfoTest expects its figures back as 1000 free clusters and next free cluster 3.
    writeFsInfo(image, start + 1, 1000, 3);
    for (std::uint32_t copy = 0; copy < p.fatCount; ++copy) writeFatSignature(image, fatLba(start, p, copy), 32);
}

// One FAT entry to store: cluster index `n` and the raw value written at that index.
struct FatEntry {
    std::uint32_t n;
    std::uint32_t value;
};

// Two sectors per cluster; clusterCount 4000 (FAT12), 30000 (FAT16, two
// chunks) or 20000 (FAT32, two chunks).
constexpr std::uint32_t kScanClusters12 = 4000;
// The FATs of `analysedScanFat` are large enough for these counts plus the two reserved entries.
// 12 FAT12 sectors hold 4096 entries, 118 FAT16 sectors hold 30208, and 157 FAT32 sectors hold
// 20096. The scan cases put the second chunk at entry 23552 (FAT16) and 11776 (FAT32), which is 92
// sectors into the FAT in both.
constexpr std::uint32_t kScanClusters16 = 30000;
constexpr std::uint32_t kScanClusters32 = 20000;

// One disk of 80h with a master boot record.
class FatAnalysisTest : public testing::Test {
protected:
    // Every fixture test shares one image of 8,000,000 sectors by default, one disk on it and a
    // master boot record table at LBA 0. `disk` and `mbr` are set here and used by all the
    // helpers.
    explicit FatAnalysisTest(std::uint32_t diskSectors = 8'000'000) : image(diskSectors) {
        disk = &machine.addDisk(image);
        mbr = &machine.addTable(*disk, 0);
    }

    // The boot sector records the absolute start as its hidden sectors, as a primary partition's
    // would. The partition entry takes its size from the 32-bit total, or from the 16-bit total
    // when the 32-bit one is zero.
    Partition& primaryFat16(std::uint32_t start, const FatParameters& p, std::uint8_t type, int fatBits = 16) {
        FatParameters withHidden = p;
        withHidden.hiddenSectors = start;
        formatFat16(image, start, withHidden, fatBits);
        return machine.addPartition(*mbr, start, p.totalSectors32 != 0 ? p.totalSectors32 : p.totalSectors16, type);
    }

    // The type defaults to 0Ch; callers that test other FAT32 types pass their own.
    Partition& primaryFat32(std::uint32_t start, const FatParameters& p, std::uint8_t type = 0x0C) {
        FatParameters withHidden = p;
        withHidden.hiddenSectors = start;
        formatFat32(image, start, withHidden);
        return machine.addPartition(*mbr, start, p.totalSectors32, type);
    }

    // A scan-sized file system of the width given at `start`, its FAT
    // holding `entries`, analysed.
    Partition& analysedScanFat(int fatBits, std::uint32_t start, const std::vector<FatEntry>& entries) {
        // The totals give exactly the scan cluster counts at 2 sectors per cluster. For FAT32 that
        // is 32 reserved + 2 * 157 FAT sectors + 40000, giving 20000 clusters. For FAT16 it is 1 +
        // 2 * 118 + 32 root + 60000, giving 30000. For FAT12 it is 1 + 2 * 12 + 32 + 8000, giving
        // 4000.
        Partition* partition = nullptr;
        FatParameters p;
        if (fatBits == 32) {
            p = fat32Parameters(2, 157, 32 + 2 * 157 + 2 * kScanClusters32);
            partition = &primaryFat32(start, p);
        } else if (fatBits == 16) {
            p = fat16Parameters(2, 118, 1 + 2 * 118 + 32 + 2 * kScanClusters16);
            partition = &primaryFat16(start, p, 0x06);
        } else {
            p = fat16Parameters(2, 12, 1 + 2 * 12 + 32 + 2 * kScanClusters12);
            partition = &primaryFat16(start, p, 0x01, 12);
        }
        // Only the first FAT copy receives the entries; the second keeps just its signature.
        for (const FatEntry& e : entries) setFatEntry(image, fatLba(start, p), fatBits, e.n, e.value);
        // EXPECT rather than ASSERT, since gtest's fatal assertions only compile in functions
        // returning void; the partition is returned either way.
        EXPECT_TRUE(fatBits == 32 ? analyzeFat32(*partition) : analyzeFat16(*partition));
        return *partition;
    }

    SectorImage image;
    TestMachine machine;
    // Both point at objects the machine owns and are set once in the constructor.
    Disk* disk = nullptr;
    PartitionTable* mbr = nullptr;
};

// --- FAT12/16 arithmetic ----------------------------------------------------

struct GeometryCase {
    // Expected results: `clusterCount`, `fatBits` and `maxSizeKb` are what the analysis must
    // derive from the other three fields.
    const char* name;
    std::uint8_t sectorsPerCluster;
    std::uint16_t sectorsPerFat;
    std::uint32_t totalSectors;
    std::uint32_t clusterCount;
    std::uint8_t fatBits;
    std::uint32_t maxSizeKb;
};

class Fat16GeometryTest : public FatAnalysisTest, public testing::WithParamInterface<GeometryCase> {};

TEST_P(Fat16GeometryTest, ComputesTheLayout) {
    const GeometryCase& c = GetParam();
    const FatParameters p = fat16Parameters(c.sectorsPerCluster, c.sectorsPerFat, c.totalSectors);
    // All these layouts start at 63. FAT12 cases get type 01h and the rest 06h, so no type
    // mismatch is raised.
    Partition& partition = primaryFat16(63, p, c.fatBits == 12 ? 0x01 : 0x06, c.fatBits);

    ASSERT_TRUE(analyzeFat16(partition));
    ASSERT_NE(partition.fatInfo, nullptr);
    const FatInfo& f = *partition.fatInfo;
    EXPECT_EQ(machine.raisedRows(), Rows{}) << describe(machine.raised());
    EXPECT_EQ(f.clusterCount, c.clusterCount);
    EXPECT_EQ(f.fatBits, c.fatBits);
    EXPECT_EQ(f.maxSizeKb, c.maxSizeKb);
    EXPECT_EQ(f.totalSectors, c.totalSectors);
    // Excludes only the reserved sector and both FATs, so the root directory is counted here. For
    // four_sector_clusters this is 204800 − 1 − 400 = 204399.
    EXPECT_EQ(f.sectorsAfterFats, c.totalSectors - 1 - 2u * c.sectorsPerFat);
    EXPECT_EQ(f.partitionStart, 63u);
    // 63 plus one reserved sector.
    EXPECT_EQ(f.fatStart, 64u);
    // The root directory follows both FATs: 64 + 400 = 464 for a 200-sector FAT.
    EXPECT_EQ(f.rootStart, 64u + 2u * c.sectorsPerFat);
    // An empty FAT: the root directory and the first cluster.
    EXPECT_EQ(f.occupiedSectors, 32u + c.sectorsPerCluster);
    EXPECT_EQ(partition.resizable, 1);
    EXPECT_EQ(partition.incompatible, 0);
    EXPECT_EQ(f.idValid, 1);
}

// Every case: 1 reserved sector, 2 FATs, 512 root entries (32 sectors).
INSTANTIATE_TEST_SUITE_P(
    Layouts, Fat16GeometryTest,
    testing::Values(GeometryCase{"four_sector_clusters", 4, 200, 204800, 51091, 16, 131311},
                    GeometryCase{"one_sector_clusters", 1, 256, 545 + 60000, 60000, 16, 33031},
                    GeometryCase{"eight_sector_clusters", 8, 256, 545 + 60000 * 8, 60000, 16, 262351},
                    GeometryCase{"sixteen_sector_clusters", 16, 256, 545 + 60000 * 16, 60000, 16, 524431},
                    GeometryCase{"thirty_two_sector_clusters", 32, 256, 545 + 60000 * 32, 60000, 16, 1048591},
                    GeometryCase{"sixty_four_sector_clusters", 64, 256, 545 + 60000 * 64, 60000, 16, 2096911},
                    GeometryCase{"fat12_keeps_the_fat16_limit", 4, 12, 57 + 4000 * 4, 4000, 12, 131311}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

struct WidthCase {
    const char* name;
    std::uint32_t clusterCount;
    std::uint8_t type;
    const char* fileSystemId;
    std::uint8_t fatBits;
    Rows rows;
    bool incompatible;
};

class FatWidthTest : public FatAnalysisTest, public testing::WithParamInterface<WidthCase> {};

TEST_P(FatWidthTest, DecidesTheWidthByClusterCountAndChecksTheType) {
    const WidthCase& c = GetParam();
    // 16 sectors per FAT hold both widths' entries for these counts.
    FatParameters p = fat16Parameters(1, 16, 1 + 32 + 32 + c.clusterCount);
    p.fileSystemId = c.fileSystemId;
    // The case's width is used for the FAT signature, so the FAT is written the way the analysis
    // is expected to read it.
    Partition& partition = primaryFat16(63, p, c.type, c.fatBits);

    ASSERT_TRUE(analyzeFat16(partition));
    EXPECT_EQ(partition.fatInfo->clusterCount, c.clusterCount);
    EXPECT_EQ(partition.fatInfo->fatBits, c.fatBits);
    EXPECT_EQ(machine.raisedRows(), c.rows) << describe(machine.raised());
    // The id counts as valid exactly when no row was raised for this case.
    EXPECT_EQ(partition.fatInfo->idValid, c.rows.empty() ? 1 : 0);
    EXPECT_EQ(partition.incompatible, c.incompatible ? 1 : 0);
    // Across these cases a partition that is incompatible is never resizable, and every other one
    // is.
    EXPECT_EQ(partition.resizable, c.incompatible ? 0 : 1);
}

// The width follows the cluster count alone. Below 4085 it is FAT12, from 4088 it is FAT16, and
// from 4085 to 4087 the analysis reads FAT12. There a "FAT16" id also makes the partition
// incompatible. A type byte that disagrees with the width raises `kRowIdIncorrect` but still
// leaves the partition resizable. An unknown id raises `kRowBadFilesystemId`.
INSTANTIATE_TEST_SUITE_P(
    Boundary, FatWidthTest,
    testing::Values(WidthCase{"fat12_at_4087", 4087, 0x01, "FAT12   ", 12, {}, false},
                    WidthCase{"fat16_at_4088", 4088, 0x06, "FAT16   ", 16, {}, false},
                    WidthCase{"fat16_type_04h", 4088, 0x04, "FAT16   ", 16, {}, false},
                    WidthCase{"fat16_type_0Eh", 4088, 0x0E, "FAT16   ", 16, {}, false},
                    WidthCase{"fat12_in_type_06h", 4084, 0x06, "FAT12   ", 12, {kRowIdIncorrect}, false},
                    WidthCase{"fat16_in_type_01h", 4088, 0x01, "FAT16   ", 16, {kRowIdIncorrect}, false},
                    // Below 4085 every formatter makes FAT12, whatever the string.
                    WidthCase{"fat12_named_fat16", 4084, 0x01, "FAT16   ", 12, {}, false},
                    // 4085 to 4087: FAT16 to a formatter, FAT12 to DOS.
                    WidthCase{"fat16_formatted_at_4085", 4085, 0x06, "FAT16   ", 12, {kRowIdIncorrect}, true},
                    WidthCase{"fat16_formatted_at_4087_type_01h", 4087, 0x01, "FAT16   ", 12, {kRowIdIncorrect}, true},
                    WidthCase{"unnamed_at_4086", 4086, 0x01, "FAT     ", 12, {kRowBadFilesystemId}, true},
                    WidthCase{"fat12_named_at_4086", 4086, 0x01, "FAT12   ", 12, {}, false}),
    [](const testing::TestParamInfo<WidthCase>& info) { return info.param.name; });

// --- the FAT scans ----------------------------------------------------------

struct ScanCase {
    // `lastInUse` is the highest cluster the scan must find in use; it is 2 when the FAT is empty.
    const char* name;
    int fatBits;
    std::vector<FatEntry> entries;
    std::uint32_t lastInUse;
};


class FatScanTest : public FatAnalysisTest, public testing::WithParamInterface<ScanCase> {};

TEST_P(FatScanTest, FindsTheLastClusterInUse) {
    const ScanCase& c = GetParam();
    Partition* partition = &analysedScanFat(c.fatBits, 2048, c.entries);
    EXPECT_EQ(machine.raisedRows(), Rows{}) << describe(machine.raised());
    // FAT32 has no fixed root area; FAT12/16 has 32 root sectors here.
    const std::uint32_t root = c.fatBits == 32 ? 0 : 32;
    // Clusters 2 to `lastInUse` at 2 sectors each. For fat16_very_last_cluster that is 32 + 2 *
    // 30000 = 60032; an empty FAT still counts cluster 2.
    EXPECT_EQ(partition->fatInfo->occupiedSectors, root + 2 * (c.lastInUse - 1));
}

// Bad-cluster marks (FF7h, FFF7h, 0FFFFFF7h) are not "in use" and never raise the last cluster.
// FAT12 entries at odd and even indices share bytes, so each half is tested alone and beside a
// free neighbour. FAT32 entries are masked to their low 28 bits before being compared: F0000000h
// alone counts as free, 10000005h counts as in use, and FFFFFFF7h counts as bad.
INSTANTIATE_TEST_SUITE_P(
    Entries, FatScanTest,
    testing::Values(
        ScanCase{"fat12_none_in_use", 12, {}, 2},
        ScanCase{"fat12_very_last_cluster", 12, {{kScanClusters12 + 1, 0xFFF}}, kScanClusters12 + 1},
        // The low byte of 300h is 0; the entry is still in use.
        ScanCase{"fat12_entry_300h", 12, {{3, 0x300}}, 3},
        ScanCase{"fat12_odd_entry", 12, {{5, 0x001}}, 5},
        ScanCase{"fat12_even_entry_beside_free_odd", 12, {{6, 0xFFF}, {7, 0x000}}, 6},
        ScanCase{"fat12_bad_cluster_not_in_use", 12, {{9, 0x00A}, {4000, 0xFF7}}, 9},
        ScanCase{"fat16_none_in_use", 16, {}, 2},
        ScanCase{"fat16_very_last_cluster", 16, {{kScanClusters16 + 1, 0xFFFF}}, kScanClusters16 + 1},
        ScanCase{"fat16_last_of_first_chunk", 16, {{23551, 0xFFFF}}, 23551},
        ScanCase{"fat16_first_of_second_chunk", 16, {{23552, 0xFFFF}}, 23552},
        ScanCase{"fat16_bad_cluster_not_in_use", 16, {{100, 0xFFFF}, {20000, 0xFFF7}}, 100},
        ScanCase{"fat32_none_in_use", 32, {}, 2},
        ScanCase{"fat32_very_last_cluster", 32, {{kScanClusters32 + 1, 0x0FFFFFFF}}, kScanClusters32 + 1},
        ScanCase{"fat32_first_of_second_chunk", 32, {{11776, 0x0FFFFFFF}}, 11776},
        // The high four bits are not part of the entry.
        ScanCase{"fat32_high_bits_alone_are_free", 32, {{50, 0x0FFFFFFF}, {100, 0xF0000000}}, 50},
        ScanCase{"fat32_high_bits_ignored", 32, {{100, 0x10000005}}, 100},
        ScanCase{"fat32_bad_cluster_not_in_use", 32, {{60, 0x0FFFFFFF}, {61, 0x0FFFFFF7}, {62, 0xFFFFFFF7}}, 60}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// The figures an FSInfo sector is rewritten from: entries not zero (bad
// ones too), the highest of them and the first free cluster.
TEST_F(FatAnalysisTest, TalliesMarkedAndFreeClusters) {
    // The partitions of all cases share the fixture's single image, so each starts where the
    // earlier ones cannot overlap it. The largest, FAT16 at 200000, is 60269 sectors long.
    // `marked` counts non-zero entries, bad ones included. In the second case, clusters 2, 3, 5
    // and 20001 give 4 marked, highest 20001, first free 4. An empty FAT gives 0, 0 and 2.
    struct Case {
        int fatBits;
        std::vector<FatEntry> entries;
        std::uint32_t start;
        std::uint32_t marked, lastMarked, firstFree;
    } cases[] = {
        {32, {}, 2048, 0, 0, 2},
        {32, {{2, 0x0FFFFFFF}, {3, 0x0FFFFFFF}, {5, 0x0FFFFFF7}, {20001, 0x0FFFFFF7}}, 100000, 4, 20001, 4},
        {16, {{2, 3}, {3, 0xFFFF}, {29000, 0xFFF7}}, 200000, 3, 29000, 4},
        {12, {{2, 0xFFF}, {4, 0xFFF}}, 300000, 2, 4, 3},
    };
    // Each iteration adds and analyses another partition on the same machine; earlier partitions
    // are left as they were.
    for (const Case& c : cases) {
        // The reference from `analysedScanFat` stays valid across iterations because these checks
        // rely on it.
        const FatInfo& f = *analysedScanFat(c.fatBits, c.start, c.entries).fatInfo;
        EXPECT_EQ(f.markedClusters, c.marked) << "FAT" << c.fatBits;
        EXPECT_EQ(f.lastMarkedCluster, c.lastMarked) << "FAT" << c.fatBits;
        EXPECT_EQ(f.firstFreeCluster, c.firstFree) << "FAT" << c.fatBits;
    }
}

// A link to cluster 1, or past the last cluster in use, marks the FAT as
// damaged: cut to 12 bits such a link would point into another file.
struct StrayLinkCase {
    // `stray` is whether the analysis must set `strayLinks`.
    const char* name;
    int fatBits;
    std::vector<FatEntry> entries;
    bool stray;
};

class StrayLinkTest : public FatAnalysisTest, public testing::WithParamInterface<StrayLinkCase> {};

TEST_P(StrayLinkTest, MarksLinksOutsideTheClustersInUse) {
    const StrayLinkCase& c = GetParam();
    const std::uint32_t start = 2048;
    FatParameters p;
    Partition* partition = nullptr;
    // Only FAT12/16 layouts, since the test calls `analyzeFat16`; the geometry matches
    // `analysedScanFat`.
    if (c.fatBits == 16) {
        p = fat16Parameters(2, 118, 1 + 2 * 118 + 32 + 2 * kScanClusters16);
        partition = &primaryFat16(start, p, 0x06);
    } else {
        p = fat16Parameters(2, 12, 1 + 2 * 12 + 32 + 2 * kScanClusters12);
        partition = &primaryFat16(start, p, 0x01, 12);
    }
    for (const FatEntry& e : c.entries) setFatEntry(image, fatLba(start, p), c.fatBits, e.n, e.value);
    ASSERT_TRUE(analyzeFat16(*partition));
    EXPECT_EQ(partition->fatInfo->strayLinks, c.stray ? 1 : 0);
}

// fat16_to_a_free_cluster links 3 to 5 while 5 is free, so the last cluster in use is 4 and the
// link lies past it. Reserved values (FFF0h), bad marks and end-of-chain marks are not links at
// all. fat12_past_the_clusters links to FEFh, far above cluster 3.
INSTANTIATE_TEST_SUITE_P(
    Links, StrayLinkTest,
    testing::Values(
        StrayLinkCase{"fat16_sound_chain", 16, {{3, 4}, {4, 0xFFFF}}, false},
        StrayLinkCase{"fat16_to_cluster_1", 16, {{3, 1}}, true},
        StrayLinkCase{"fat16_to_a_free_cluster", 16, {{3, 5}, {4, 0xFFFF}}, true},
        // 1005h: cut to 12 bits, a link to cluster 5.
        StrayLinkCase{"fat16_past_the_clusters", 16, {{3, 0x1005}, {5, 0xFFFF}}, true},
        StrayLinkCase{"fat16_reserved_bad_and_end_are_no_links", 16, {{3, 0xFFF0}, {4, 0xFFF7}, {5, 0xFFF8}}, false},
        StrayLinkCase{"fat12_sound_chain", 12, {{2, 3}, {3, 0xFFF}}, false},
        StrayLinkCase{"fat12_past_the_clusters", 12, {{3, 0xFEF}}, true}),
    [](const testing::TestParamInfo<StrayLinkCase>& info) { return info.param.name; });

// `n` is the reserved entry (0 or 1) to overwrite and `value` is what replaces the formatter's
// signature there.
struct SignatureCase {
    const char* name;
    int fatBits;
    std::uint32_t n;
    std::uint32_t value;
};

class FatSignatureTest : public FatAnalysisTest, public testing::WithParamInterface<SignatureCase> {};

TEST_P(FatSignatureTest, WarnsAndGoesOn) {
    const SignatureCase& c = GetParam();
    const std::uint32_t start = 2048;
    FatParameters p;
    Partition* partition = nullptr;
    if (c.fatBits == 32) {
        p = fat32Parameters(1, 600, 32 + 1200 + 70000);
        partition = &primaryFat32(start, p);
    } else {
        // The FAT12 layout, (16000 − 1 − 24 − 32) / 4 = 3985 clusters, stays below the FAT12
        // limit. The FAT16 one is the 51091-cluster layout.
        p = fat16Parameters(4, c.fatBits == 16 ? 200 : 12, c.fatBits == 16 ? 204800 : 16000);
        partition = &primaryFat16(start, p, c.fatBits == 16 ? 0x06 : 0x01, c.fatBits);
    }
    // Overwrites the signature entry in the first FAT only.
    setFatEntry(image, fatLba(start, p), c.fatBits, c.n, c.value);
    // Cluster 40 is in use, so a scan that goes on past the spoiled signature counts clusters 2 to
    // 40.
    setFatEntry(image, fatLba(start, p), c.fatBits, 40, 0x05);

    ASSERT_TRUE(c.fatBits == 32 ? analyzeFat32(*partition) : analyzeFat16(*partition));
    // Exactly one row, naming the partition and the first FAT's LBA, and nothing else.
    EXPECT_EQ(machine.raised(), (std::vector<Raised>{{kRowFatSignature, partition->number, fatLba(start, p)}}))
        << describe(machine.raised());
    EXPECT_EQ(partition->incompatible, 0);
    // 39 clusters of the layout's cluster size, plus 32 root sectors for FAT12/16. For FAT16 with
    // 4-sector clusters that is 32 + 156 = 188.
    EXPECT_EQ(partition->fatInfo->occupiedSectors, (c.fatBits == 32 ? 0 : 32) + p.sectorsPerCluster * 39u);
}

INSTANTIATE_TEST_SUITE_P(Signatures, FatSignatureTest,
                         testing::Values(SignatureCase{"fat12_floppy_media", 12, 0, 0xFF0},
                                         SignatureCase{"fat12_entry1", 12, 1, 0x7FF},
                                         SignatureCase{"fat16_entry1_dirty", 16, 1, 0x7FFF},
                                         SignatureCase{"fat32_entry0", 32, 0, 0x0FFFFFF0},
                                         SignatureCase{"fat32_entry1", 32, 1, 0x07FFFFFF}),
                         [](const testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

TEST_F(FatAnalysisTest, UnreadableFat16ChunkStopsThePass) {
    const FatParameters p = fat16Parameters(2, 118, 1 + 2 * 118 + 32 + 2 * kScanClusters16);
    Partition& first = primaryFat16(2048, p, 0x06);
    Partition& second = primaryFat16(200000, p, 0x06);
    // The second chunk of the first FAT begins 92 sectors in.
    const std::uint32_t secondChunk = fatLba(2048, p) + 92;
    // Fails a single sector, three into that chunk. The expected row names the chunk's first LBA,
    // not the failing sector.
    image.failReads(secondChunk + 3, secondChunk + 3);

    // A FAT12/16 read failure stops the whole pass: the second partition is never analysed and no
    // letters are given out.
    EXPECT_FALSE(analyzeAllFat());
    EXPECT_EQ(machine.raised(), (std::vector<Raised>{{kRowFilesystemRead, first.number, secondChunk}}));
    EXPECT_EQ(first.incompatible, 1);
    EXPECT_EQ(second.fatInfo, nullptr);
    EXPECT_EQ(first.fatInfo->driveLetter, 0);  // no letters after a stop
}

TEST_F(FatAnalysisTest, UnreadableFat32ChunkLetsThePassGoOn) {
    const FatParameters p = fat32Parameters(1, 600, 32 + 1200 + 70000);
    Partition& first = primaryFat32(2048, p);
    Partition& second = primaryFat32(200000, p);
    // Fails only the first sector of the first FAT copy.
    image.failReads(fatLba(2048, p), fatLba(2048, p));

    // Unlike FAT16, the FAT32 read failure costs only this partition its compatibility. The pass
    // returns true, analyses the next partition and still assigns it a letter.
    EXPECT_TRUE(analyzeAllFat());
    EXPECT_EQ(machine.raised(), (std::vector<Raised>{{kRowFilesystemRead, first.number, fatLba(2048, p)}}));
    EXPECT_EQ(first.incompatible, 1);
    ASSERT_NE(second.fatInfo, nullptr);
    EXPECT_EQ(second.fatInfo->driveLetter, 'D');
}

// --- FAT32: mirroring and FSInfo --------------------------------------------

struct MirrorCase {
    const char* name;
    std::uint16_t extFlags;
    std::uint8_t activeFat;
    // The field gives one sector per cluster and no root area, so `occupiedSectors` is `lastInUse`
    // − 1.
    std::uint32_t lastInUse;  // FAT 0 ends at 10, FAT 1 at 20, FAT 2 at 30
    Rows rows;
};

class Fat32MirroringTest : public FatAnalysisTest, public testing::WithParamInterface<MirrorCase> {};

TEST_P(Fat32MirroringTest, ScansTheActiveFat) {
    const MirrorCase& c = GetParam();
    // Three 600-sector FATs, so that selecting the second or third copy can be told apart.
    FatParameters p = fat32Parameters(1, 600, 32 + 3 * 600 + 70000);
    p.fatCount = 3;
    p.extFlags = c.extFlags;
    Partition& partition = primaryFat32(2048, p);
    // Each copy gets a different last cluster (10, 20, 30), so the occupied count shows which copy
    // was scanned.
    for (std::uint32_t copy = 0; copy < 3; ++copy) {
        setFatEntry(image, fatLba(2048, p, copy), 32, 10 * (copy + 1), 0x0FFFFFFF);
    }

    ASSERT_TRUE(analyzeFat32(partition));
    const FatInfo& f = *partition.fatInfo;
    EXPECT_EQ(f.activeFat, c.activeFat);
    EXPECT_EQ(f.occupiedSectors, c.lastInUse - 1);
    EXPECT_EQ(machine.raisedRows(), c.rows) << describe(machine.raised());
    EXPECT_EQ(f.fatBits, 32);
    // No FAT32 size limit is reported, and the root directory has no fixed entries.
    EXPECT_EQ(f.maxSizeKb, 0u);
    EXPECT_EQ(f.rootEntries, 0);
}

// Bit 7 of the extended flags turns mirroring off and the low bits then choose the active FAT,
// raising `kRowMirroringDisabled`. Without bit 7 the number is ignored and `activeFat` reads FFh.
INSTANTIATE_TEST_SUITE_P(
    ExtFlags, Fat32MirroringTest,
    testing::Values(MirrorCase{"mirrored", 0x0000, 0xFF, 10, {}},
                    MirrorCase{"active_number_without_bit7_mirrors", 0x0001, 0xFF, 10, {}},
                    MirrorCase{"second_fat_active", 0x0081, 1, 20, {kRowMirroringDisabled}},
                    MirrorCase{"third_fat_active", 0x0082, 2, 30, {kRowMirroringDisabled}},
                    MirrorCase{"first_fat_active", 0x0080, 0, 10, {kRowMirroringDisabled}}),
    [](const testing::TestParamInfo<MirrorCase>& info) { return info.param.name; });

TEST_F(FatAnalysisTest, ActiveFatBeyondTheFatsIsNotRead) {
    FatParameters p = fat32Parameters(1, 600, 32 + 2 * 600 + 70000);
    // Bit 7 set with active FAT 3, though there are only two copies.
    p.extFlags = 0x0083;
    Partition& partition = primaryFat32(2048, p);
    setFatEntry(image, fatLba(2048, p), 32, 10, 0x0FFFFFFF);
    // Where a fourth FAT would be lies the cluster area.
    image.failReads(fatLba(2048, p, 2), fatLba(2048, p, 3) + 100);

    EXPECT_TRUE(analyzeFat32(partition));
    EXPECT_EQ(machine.raisedRows(), (Rows{kRowMirroringDisabled, kRowFatDamaged})) << describe(machine.raised());
    EXPECT_EQ(partition.incompatible, 1);
    EXPECT_EQ(partition.resizable, 0);
    // 9 matches entry 10 in the first copy, so the first FAT is the one counted despite the bad
    // number.
    EXPECT_EQ(partition.fatInfo->occupiedSectors, 9u);
}

// How each case spoils the sectors after the boot sector: a flipped bit in one of the three FSInfo
// signatures, a cleared last byte in the sector after FSInfo, or a failing read of either sector.
enum class FsInfoFault { None, Lead, Structure, Trail, NextUnsigned, FsInfoUnreadable, NextUnreadable };

struct FsInfoCase {
    const char* name;
    std::uint16_t fsInfoSector;
    FsInfoFault fault;
    std::uint16_t recordedFsInfoSector;
    // The raised rows expected for the case; a sector of 0 appears where the row names no LBA.
    std::vector<Raised> raised;  // partition 1 at 2048
    bool passGoesOn;
    bool incompatible;
};

class FsInfoTest : public FatAnalysisTest, public testing::WithParamInterface<FsInfoCase> {};

TEST_P(FsInfoTest, ChecksTheSectorsAfterTheBootSector) {
    const FsInfoCase& c = GetParam();
    FatParameters p = fat32Parameters(1, 600, 32 + 1200 + 70000);
    p.fsInfoSector = c.fsInfoSector;
    // 40 lies past the 32 reserved sectors, so every case expects the backup boot sector to be
    // recorded as FFFFh.
    p.backupBootSector = 40;
    Partition& partition = primaryFat32(2048, p);
    // The FSInfo sector that `formatFat32` wrote, one after the boot sector at 2048.
    std::uint8_t* fsInfo = image.sector(2049);
    switch (c.fault) {
        case FsInfoFault::None: break;
        // The lead signature at offset 0, the structure signature at 1E4h and the trail signature
        // at 1FCh; each flip spoils one byte.
        case FsInfoFault::Lead: fsInfo[0] ^= 1; break;
        case FsInfoFault::Structure: fsInfo[0x1E4] ^= 1; break;
        case FsInfoFault::Trail: fsInfo[0x1FC] ^= 1; break;
        // Clears byte 1FFh of the sector after FSInfo, part of that sector's closing signature.
        case FsInfoFault::NextUnsigned: image.sector(2050)[0x1FF] = 0; break;
        case FsInfoFault::FsInfoUnreadable: image.failReads(2049, 2049); break;
        case FsInfoFault::NextUnreadable: image.failReads(2050, 2050); break;
    }
    // A FSInfo sector that is only there when the field says so.
    if (c.fsInfoSector > p.reservedSectors) fsInfo[0] ^= 1;

    EXPECT_EQ(analyzeFat32(partition), c.passGoesOn);
    EXPECT_EQ(machine.raised(), c.raised) << describe(machine.raised());
    EXPECT_EQ(partition.incompatible, c.incompatible ? 1 : 0);
    // Read failures may drop the `FatInfo`, so its fields are checked only when nothing or only a
    // damage row was raised.
    if (c.raised.empty() || c.raised.front().row == kRowFatDamaged) {
        ASSERT_NE(partition.fatInfo, nullptr);  // FSInfo rejections keep it
        EXPECT_EQ(partition.fatInfo->fsInfoSector, c.recordedFsInfoSector);
        EXPECT_EQ(partition.fatInfo->backupBootSector, 0xFFFF);
    }
    // The FSInfo figures are taken only when the sector was checked and passed. An unsigned next
    // sector does not prevent this.
    if ((c.fault == FsInfoFault::None || c.fault == FsInfoFault::NextUnsigned) && c.fsInfoSector <= p.reservedSectors) {
        EXPECT_EQ(partition.fatInfo->fsInfoFreeClusters, 1000u);
        EXPECT_EQ(partition.fatInfo->fsInfoNextFree, 3u);
    }
}

// Signature faults raise `kRowFatDamaged` with no sector and make the partition incompatible, but
// the pass goes on. Read failures name the failing LBA and stop the pass. A field of 33 past the
// 32 reserved sectors records FFFFh and raises nothing, even though the sector at 2049 is spoiled.
// A field equal to the reserved count is still checked.
INSTANTIATE_TEST_SUITE_P(
    Sectors, FsInfoTest,
    testing::Values(
        FsInfoCase{"valid", 1, FsInfoFault::None, 1, {}, true, false},
        FsInfoCase{"field_equal_to_reserved_is_tested", 32, FsInfoFault::Lead, 32, {{kRowFatDamaged, 1, 0}}, true,
                   true},
        FsInfoCase{"field_beyond_reserved_means_none", 33, FsInfoFault::None, 0xFFFF, {}, true, false},
        FsInfoCase{"lead_signature", 1, FsInfoFault::Lead, 1, {{kRowFatDamaged, 1, 0}}, true, true},
        FsInfoCase{"structure_signature", 1, FsInfoFault::Structure, 1, {{kRowFatDamaged, 1, 0}}, true, true},
        FsInfoCase{"trail_signature", 1, FsInfoFault::Trail, 1, {{kRowFatDamaged, 1, 0}}, true, true},
        // As a formatter that writes no third boot sector leaves it.
        FsInfoCase{"next_sector_unsigned", 1, FsInfoFault::NextUnsigned, 1, {}, true, false},
        FsInfoCase{"fsinfo_unreadable", 1, FsInfoFault::FsInfoUnreadable, 1, {{kRowFilesystemRead, 1, 2049}}, false,
                   true},
        FsInfoCase{"next_sector_unreadable", 1, FsInfoFault::NextUnreadable, 1, {{kRowFilesystemRead, 1, 2050}}, false,
                   true}),
    [](const testing::TestParamInfo<FsInfoCase>& info) { return info.param.name; });

// Every change patches the backup boot sector with the boot sector; it is
// kept only where it holds nothing else: inside the reserved area (32
// sectors here), off the boot sector and the FSInfo sector.
struct BackupCase {
    // `field` is the boot sector's backup boot sector value and `recorded` is what the `FatInfo`
    // must keep, FFFFh meaning none.
    const char* name;
    std::uint16_t fsInfoSector;
    std::uint16_t field;
    std::uint16_t recorded;
};

class BackupBootTest : public FatAnalysisTest, public testing::WithParamInterface<BackupCase> {};

TEST_P(BackupBootTest, KeptOnlyWhereNothingElseLies) {
    const BackupCase& c = GetParam();
    FatParameters p = fat32Parameters(1, 600, 32 + 1200 + 70000);
    p.fsInfoSector = c.fsInfoSector;
    p.backupBootSector = c.field;
    Partition& partition = primaryFat32(2048, p);
    EXPECT_TRUE(analyzeFat32(partition));
    ASSERT_NE(partition.fatInfo, nullptr);
    EXPECT_EQ(partition.fatInfo->backupBootSector, c.recorded);
}

// 6 and 31 lie inside the reserved area and are kept. 32 and 33 lie outside it. 0 and 1 fall on
// the boot and FSInfo sectors. In the last case the backup shares sector 7 with the FSInfo field.
INSTANTIATE_TEST_SUITE_P(Fields, BackupBootTest,
                         testing::Values(BackupCase{"usual", 1, 6, 6}, BackupCase{"last_reserved", 1, 31, 31},
                                         BackupCase{"equal_to_reserved", 1, 32, 0xFFFF},
                                         BackupCase{"beyond_reserved", 1, 33, 0xFFFF},
                                         BackupCase{"on_the_fsinfo_sector", 1, 1, 0xFFFF},
                                         BackupCase{"on_the_boot_sector", 1, 0, 0xFFFF},
                                         BackupCase{"where_the_fsinfo_field_points", 7, 7, 0xFFFF}),
                         [](const testing::TestParamInfo<BackupCase>& info) { return info.param.name; });

// --- boot sector checks -----------------------------------------------------

struct BootCheckCase {
    // `change` edits the parameters before formatting, and `chsValid` sets the disk's CHS flag the
    // geometry checks depend on.
    const char* name;
    bool fat32;
    std::function<void(FatParameters&)> change;
    bool chsValid;
    Rows rows;
    std::uint8_t idValid;
};

class BootSectorCheckTest : public FatAnalysisTest, public testing::WithParamInterface<BootCheckCase> {};

TEST_P(BootSectorCheckTest, RaisesWarningsAndGoesOn) {
    const BootCheckCase& c = GetParam();
    disk->chsValid = c.chsValid ? 1 : 0;
    FatParameters p = c.fat32 ? fat32Parameters(1, 600, 32 + 1200 + 70000) : fat16Parameters(4, 200, 204800);
    // Applied before the partition is formatted and registered, so the boot sector carries the
    // change.
    c.change(p);
    Partition& partition = c.fat32 ? primaryFat32(63, p) : primaryFat16(63, p, 0x06);

    ASSERT_TRUE(c.fat32 ? analyzeFat32(partition) : analyzeFat16(partition));
    EXPECT_EQ(machine.raisedRows(), c.rows) << describe(machine.raised());
    ASSERT_NE(partition.fatInfo, nullptr);
    EXPECT_EQ(partition.fatInfo->idValid, c.idValid);
    EXPECT_EQ(partition.incompatible, 0);
    EXPECT_EQ(partition.resizable, 1);
}

// A media byte of F0h raises one row. With valid CHS, each geometry field that disagrees with the
// disk raises its own row: two here for heads and sectors per track. Without valid CHS none is
// raised. A lower-case id and "FAT12" on a FAT16 partition pass without rows. An unknown id, or
// "FAT16" on FAT32, raises `kRowBadFilesystemId` and clears `idValid`. All of these leave the
// partition compatible and resizable.
INSTANTIATE_TEST_SUITE_P(
    Fields, BootSectorCheckTest,
    testing::Values(
        BootCheckCase{"clean", false, [](FatParameters&) {}, true, {}, 1},
        BootCheckCase{"media_f0", false, [](FatParameters& p) { p.media = 0xF0; }, false, {kRowMediaDescriptor}, 1},
        BootCheckCase{"geometry_differs_twice", false, [](FatParameters& p) { p.heads = 255; p.sectorsPerTrack = 32; },
                      true, {kRowBootGeometry, kRowBootGeometry}, 1},
        BootCheckCase{"heads_differ", true, [](FatParameters& p) { p.heads = 255; }, true, {kRowBootGeometry}, 1},
        BootCheckCase{"geometry_ignored_without_valid_chs", false,
                      [](FatParameters& p) { p.heads = 255; p.sectorsPerTrack = 32; }, false, {}, 1},
        BootCheckCase{"id_lower_case", false, [](FatParameters& p) { p.fileSystemId = "fat16   "; }, false, {}, 1},
        BootCheckCase{"id_fat12_in_fat16", false, [](FatParameters& p) { p.fileSystemId = "FAT12   "; }, false, {}, 1},
        BootCheckCase{"id_unknown", false, [](FatParameters& p) { p.fileSystemId = "FAT     "; }, false,
                      {kRowBadFilesystemId}, 0},
        BootCheckCase{"fat32_id_fat16", true, [](FatParameters& p) { p.fileSystemId = "FAT16   "; }, false,
                      {kRowBadFilesystemId}, 0},
        BootCheckCase{"total16_used_when_total32_zero", false,
                      [](FatParameters& p) { p.totalSectors32 = 0; p.totalSectors16 = 60000; }, false, {}, 1}),
    [](const testing::TestParamInfo<BootCheckCase>& info) { return info.param.name; });

TEST_F(FatAnalysisTest, FileSystemLargerThanThePartitionMakesTheDiskFaulty) {
    FatParameters p = fat16Parameters(4, 200, 204800);
    p.hiddenSectors = 63;
    formatFat16(image, 63, p, 16);
    // The partition entry is one sector shorter than the 204800 the boot sector claims.
    Partition& partition = machine.addPartition(*mbr, 63, 204799, 0x06);

    // Only a warning for the partition: analysis returns true and still takes the cluster count
    // from the boot sector's total. The disk, though, is marked faulty.
    EXPECT_TRUE(analyzeFat16(partition));
    EXPECT_EQ(machine.raisedRows(), Rows{kRowFilesystemTooBig});
    EXPECT_EQ(disk->faulty, 1);
    EXPECT_EQ(partition.fatInfo->clusterCount, 51091u);
}

struct HiddenCase {
    const char* name;
    bool logical;
    // `hiddenRelative` is 1 when the hidden sectors count from the partition's own table and 0
    // otherwise.
    std::uint32_t hidden;  // the partition starts at 20063; a logical one's table is at 20000
    bool warned;
    std::uint16_t hiddenRelative;
};

class HiddenSectorsTest : public FatAnalysisTest, public testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenSectorsTest, AcceptsEitherReadingOfTheStart) {
    const HiddenCase& c = GetParam();
    FatParameters p = fat16Parameters(4, 200, 204800);
    p.hiddenSectors = c.hidden;
    // Formatted directly, so the boot sector keeps the case's hidden sectors instead of the start.
    formatFat16(image, 20063, p, 16);
    PartitionTable* table = mbr;
    if (c.logical) {
        // An extended entry of type 05h at 20000, and the table it points to. The logical
        // partition 63 sectors in is then 20063.
        machine.addPartition(*mbr, 20000, 300000, 0x05);
        table = &machine.addTable(*disk, 20000);
    }
    Partition& partition = machine.addPartition(*table, 20063, 204800, 0x06);

    ASSERT_TRUE(analyzeFat16(partition));
    EXPECT_EQ(machine.raisedRows(), c.warned ? Rows{kRowHiddenSectors} : Rows{});
    EXPECT_EQ(partition.fatInfo->hiddenRelative, c.hiddenRelative);
}

// For a primary partition, hidden 20063 counts both from the MBR and from LBA 0, so it is
// relative. For a logical one, 63 reads as relative to its table and 20063 as absolute, and both
// are accepted. Any other value raises `kRowHiddenSectors` and records 0.
INSTANTIATE_TEST_SUITE_P(Readings, HiddenSectorsTest,
                         testing::Values(HiddenCase{"primary_start", false, 20063, false, 1},
                                         HiddenCase{"primary_other", false, 63, true, 0},
                                         HiddenCase{"logical_relative", true, 63, false, 1},
                                         HiddenCase{"logical_absolute", true, 20063, false, 0},
                                         HiddenCase{"logical_other", true, 20000, true, 0}),
                         [](const testing::TestParamInfo<HiddenCase>& info) { return info.param.name; });

TEST_F(FatAnalysisTest, CopiesTheBootSectorFields) {
    FatParameters p = fat32Parameters(8, 600, 32 + 1200 + 8 * 70000);
    p.serialNumber = 0xCAFE1234;
    p.label = "TOLVANE    ";
    p.rootCluster = 5;
    Partition& partition = primaryFat32(4096, p);
    // Computed from the boot sector as written, before analysis, so the stored fingerprint can be
    // compared with it.
    const std::uint32_t fingerprint = bootFingerprint(image.sector(4096));

    ASSERT_TRUE(analyzeFat32(partition));
    const FatInfo& f = *partition.fatInfo;
    // The OEM name and the drive number 80h are not set here and come from the defaults used when
    // formatting.
    EXPECT_STREQ(f.oemName, "TOLVTEST");
    EXPECT_STREQ(f.volumeLabel, "TOLVANE    ");
    EXPECT_STREQ(f.fileSystemId, "FAT32   ");
    EXPECT_EQ(f.serialNumber, 0xCAFE1234u);
    EXPECT_EQ(f.extBootSignature, 0x29);
    EXPECT_EQ(f.rootCluster, 5u);
    EXPECT_EQ(f.driveNumber, 0x80);
    EXPECT_EQ(f.hiddenSectors, 4096u);
    EXPECT_EQ(f.fingerprint, fingerprint);
    // 32 + 1200 + 8 * 70000 sectors at 8 per cluster leave exactly 70000 clusters.
    EXPECT_EQ(f.clusterCount, 70000u);
    // For FAT32 this is where the cluster area begins, past the reserved area and both FATs, even
    // though the root directory itself lives in cluster 5.
    EXPECT_EQ(f.rootStart, 4096u + 32 + 1200);
}

// --- hostile boot sectors ---------------------------------------------------

enum class Outcome {
    // A sector size other than 512: no FatInfo, the pass stops, resizable
    // stays as set.
    StopsPass,
    // Numbers that describe no file system: "damaged", incompatible, not
    // resizable, the pass goes on; the FatInfo stays for the partition list.
    Rejected,
};

struct HostileCase {
    const char* name;
    bool fat32;
    std::function<void(FatParameters&)> change;
    Outcome outcome;
};

class HostileBootSectorTest : public FatAnalysisTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileBootSectorTest, RejectsWithoutCrashingOrReadingPastTheFat) {
    const HostileCase& c = GetParam();
    FatParameters p = c.fat32 ? fat32Parameters(1, 600, 32 + 1200 + 70000) : fat16Parameters(4, 200, 204800);
    c.change(p);
    Partition& partition = c.fat32 ? primaryFat32(2048, p) : primaryFat16(2048, p, 0x06);
    // A DOS drive with this boot sector's fingerprint. The partition must be linked to it even
    // when the boot sector is then rejected.
    const DosDrive& drive = machine.addDosDrive('C', bootFingerprint(image.sector(2048)));
    // Nothing past the first FAT as the boot sector describes it is read.
    const std::uint32_t fatEnd = fatLba(2048, p) + std::max<std::uint32_t>(sectorsPerFat(p), 1);
    image.failReads(fatEnd, fatEnd + 200);

    const bool stops = c.outcome == Outcome::StopsPass;
    // Compared as integers: 0 when the pass stops, 1 otherwise.
    EXPECT_EQ(c.fat32 ? analyzeFat32(partition) : analyzeFat16(partition), stops ? 0 : 1);
    EXPECT_EQ(machine.raisedRows(), Rows{stops ? kRowReportedSectorSize : kRowFatDamaged})
        << describe(machine.raised());
    EXPECT_EQ(partition.fatInfo != nullptr, !stops);
    // A stopped analysis leaves `resizable` as the partition entry set it; a rejection clears it.
    EXPECT_EQ(partition.resizable, stops ? 1 : 0);
    EXPECT_EQ(partition.incompatible, stops ? 0 : 1);
    EXPECT_EQ(drive.partition, &partition);  // matched before any rejection
}

// Zero sectors per cluster, FATs, root entries, FAT size, reserved sectors or total are each
// rejected. A total of 300 cannot hold 1 + 400 + 32 sectors of reserved area, FATs and root.
INSTANTIATE_TEST_SUITE_P(
    Fat16, HostileBootSectorTest,
    testing::Values(
        HostileCase{"bytes_per_sector_0", false, [](FatParameters& p) { p.bytesPerSector = 0; }, Outcome::StopsPass},
        HostileCase{"bytes_per_sector_4096", false, [](FatParameters& p) { p.bytesPerSector = 4096; },
                    Outcome::StopsPass},
        HostileCase{"sectors_per_cluster_0", false, [](FatParameters& p) { p.sectorsPerCluster = 0; },
                    Outcome::Rejected},
        HostileCase{"no_fats", false, [](FatParameters& p) { p.fatCount = 0; }, Outcome::Rejected},
        HostileCase{"no_root_entries", false, [](FatParameters& p) { p.rootEntries = 0; }, Outcome::Rejected},
        HostileCase{"no_sectors_per_fat", false, [](FatParameters& p) { p.sectorsPerFat16 = 0; }, Outcome::Rejected},
        HostileCase{"no_reserved_sectors", false, [](FatParameters& p) { p.reservedSectors = 0; }, Outcome::Rejected},
        HostileCase{"no_total_sectors", false, [](FatParameters& p) { p.totalSectors32 = 0; }, Outcome::Rejected},
        // Reserved area and FATs larger than the whole: the counts would wrap.
        HostileCase{"fats_larger_than_total", false, [](FatParameters& p) { p.totalSectors32 = 300; },
                    Outcome::Rejected},
        HostileCase{"reserved_larger_than_total", false,
                    [](FatParameters& p) {
                        p.reservedSectors = 65535;
                        p.totalSectors32 = 65000;
                    },
                    Outcome::Rejected},
        // 51091 clusters need 200 sectors of FAT; 20 hold 5120 entries.
        HostileCase{"fat_smaller_than_clusters", false, [](FatParameters& p) { p.sectorsPerFat16 = 20; },
                    Outcome::Rejected}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// The FAT32 variants of the same checks. 100 sectors of FAT hold 12800 entries, against 71232 − 32
// − 200 = 71000 clusters.
INSTANTIATE_TEST_SUITE_P(
    Fat32, HostileBootSectorTest,
    testing::Values(
        HostileCase{"bytes_per_sector_0", true, [](FatParameters& p) { p.bytesPerSector = 0; }, Outcome::StopsPass},
        HostileCase{"sectors_per_cluster_0", true, [](FatParameters& p) { p.sectorsPerCluster = 0; },
                    Outcome::Rejected},
        HostileCase{"no_fats", true, [](FatParameters& p) { p.fatCount = 0; }, Outcome::Rejected},
        HostileCase{"no_sectors_per_fat", true, [](FatParameters& p) { p.sectorsPerFat32 = 0; }, Outcome::Rejected},
        HostileCase{"no_total_sectors", true, [](FatParameters& p) { p.totalSectors32 = 0; }, Outcome::Rejected},
        // Two FATs of 2^31 sectors: 2^32 wraps to 0 in 32 bits.
        HostileCase{"fats_larger_than_total", true, [](FatParameters& p) { p.sectorsPerFat32 = 0x80000000; },
                    Outcome::Rejected},
        HostileCase{"fat_smaller_than_clusters", true, [](FatParameters& p) { p.sectorsPerFat32 = 100; },
                    Outcome::Rejected}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST_F(FatAnalysisTest, SmallFat12AtTheEndOfTheDiskIsReadOnlyAsFarAsItsFat) {
    // 60 sectors: 1 reserved, 2 FATs of 1 sector, 16 root entries, 56
    // clusters. A whole 90-sector chunk from its FAT would pass the disk's end.
    FatParameters p = fat16Parameters(1, 1, 60);
    p.rootEntries = 16;
    // The last 60 sectors of the disk, so a read past the partition would also run off the image.
    const std::uint32_t start = image.sectorCount - 60;
    Partition& partition = primaryFat16(start, p, 0x01, 12);
    // Cluster 57 is the very last: clusters run from 2 to 57.
    setFatEntry(image, fatLba(start, p), 12, 57, 0xFFF);

    EXPECT_TRUE(analyzeFat16(partition));
    EXPECT_EQ(machine.raisedRows(), Rows{}) << describe(machine.raised());
    EXPECT_EQ(partition.fatInfo->clusterCount, 56u);
    // One root sector (16 entries of 32 bytes) plus all 56 one-sector clusters.
    EXPECT_EQ(partition.fatInfo->occupiedSectors, 1u + 56);
}

TEST_F(FatAnalysisTest, BootSectorFailures) {
    // Nothing is ever written at 2048, so this boot sector has no signature.
    Partition& unsigned16 = machine.addPartition(*mbr, 2048, 1000, 0x06);
    Partition& unsigned32 = machine.addPartition(*mbr, 4096, 1000, 0x0C);
    // A FAT12/16 signature is not enough for FAT32, which tests 1FCh whole.
    storeLe16(image.sector(4096), 0x1FE, 0xAA55);
    // A non-zero byte at 1FCh keeps the 32-bit value there from matching, though AA55h sits at
    // 1FEh.
    image.sector(4096)[0x1FC] = 0x01;
    Partition& unreadable = machine.addPartition(*mbr, 8192, 1000, 0x0E);
    image.failReads(8192, 8192);

    // The read failure makes the pass return false. The unsigned partitions before it still get
    // their damage rows first, in partition order.
    EXPECT_FALSE(analyzeAllFat());
    EXPECT_EQ(machine.raised(), (std::vector<Raised>{{kRowFatDamaged, unsigned16.number, 0},
                                                     {kRowFatDamaged, unsigned32.number, 0},
                                                     {kRowFilesystemRead, unreadable.number, 8192}}));
    // No boot sector means no `FatInfo`, and each partition is incompatible and not resizable,
    // whichever way its boot sector failed.
    for (Partition* p : {&unsigned16, &unsigned32, &unreadable}) {
        EXPECT_EQ(p->fatInfo, nullptr);
        EXPECT_EQ(p->incompatible, 1);
        EXPECT_EQ(p->resizable, 0);
    }
}

// --- letters and DOS drives -------------------------------------------------

TEST(DriveLetterTest, PrimariesOfEveryDiskComeBeforeLogicals) {
    // Two disks, each with a primary FAT16, an extended chain holding a logical FAT16 and a Linux
    // partition, and an unformatted primary of type 06h. `fat` holds disk 0's primary, disk 0's
    // logical, disk 1's primary and disk 1's logical, in that order.
    SectorImage first(1'000'000);
    SectorImage second(1'000'000);
    TestMachine machine;
    std::vector<Partition*> fat;
    std::vector<Partition*> other;
    for (SectorImage* image : {&first, &second}) {
        Disk& disk = machine.addDisk(*image);
        PartitionTable& mbr = machine.addTable(disk, 0);
        FatParameters p = fat16Parameters(4, 200, 204800);
        p.hiddenSectors = 63;
        formatFat16(*image, 63, p, 16);
        fat.push_back(&machine.addPartition(mbr, 63, 204800, 0x06));
        machine.addPartition(mbr, 300000, 600000, 0x05);
        PartitionTable& ebr = machine.addTable(disk, 300000);
        // The logical partition's hidden sectors are 63, relative to its table at 300000.
        p.hiddenSectors = 63;
        formatFat16(*image, 300063, p, 16);
        fat.push_back(&machine.addPartition(ebr, 300063, 204800, 0x06));
        machine.addPartition(ebr, 600000, 100000, 0x05);  // link entry
        PartitionTable& next = machine.addTable(disk, 600000);
        // Neither a Linux partition nor a damaged FAT one takes a letter.
        other.push_back(&machine.addPartition(next, 600063, 1000, 0x83));
        // Never formatted, so its boot sector fails and it stays without a `FatInfo`.
        other.push_back(&machine.addPartition(mbr, 950000, 1000, 0x06));
    }

    ASSERT_TRUE(analyzeAllFat());
    // Letters go to every disk's primaries first (C, D), then to the logicals in disk order (E,
    // F).
    EXPECT_EQ(fat[0]->fatInfo->driveLetter, 'C');
    EXPECT_EQ(fat[2]->fatInfo->driveLetter, 'D');
    EXPECT_EQ(fat[1]->fatInfo->driveLetter, 'E');
    EXPECT_EQ(fat[3]->fatInfo->driveLetter, 'F');
    for (Partition* p : other) EXPECT_EQ(p->fatInfo, nullptr);
}

// Thirty logical FAT16 partitions in one extended chain. From C, 24 letters run out at Z, so
// partitions 24 to 29 get none.
TEST(DriveLetterTest, NoLettersPastZ) {
    SectorImage image(4'000'000);
    TestMachine machine;
    Disk& disk = machine.addDisk(image);
    PartitionTable* table = &machine.addTable(disk, 0);
    std::vector<Partition*> partitions;
    for (std::uint32_t i = 0; i < 30; ++i) {
        const std::uint32_t tableLba = 100000 * (i + 1);
        if (i > 0) {
            machine.addPartition(*table, tableLba, 100000, 0x05);
            table = &machine.addTable(disk, tableLba);
        } else {
            // The first entry, in the MBR, is the extended partition spanning all 31 slots; each
            // later table adds a link to the next.
            machine.addPartition(*table, tableLba, 100000 * 31, 0x05);
            table = &machine.addTable(disk, tableLba);
        }
        // (60000 − 1 − 128 − 32) / 4 gives 14959 clusters, a FAT16 layout whose 64-sector FAT
        // holds 16384 entries.
        FatParameters p = fat16Parameters(4, 64, 60000);
        p.hiddenSectors = 63;
        formatFat16(image, tableLba + 63, p, 16);
        partitions.push_back(&machine.addPartition(*table, tableLba + 63, 60000, 0x06));
    }

    ASSERT_TRUE(analyzeAllFat());
    EXPECT_EQ(partitions[0]->fatInfo->driveLetter, 'C');
    EXPECT_EQ(partitions[23]->fatInfo->driveLetter, 'Z');
    EXPECT_EQ(partitions[24]->fatInfo->driveLetter, 0);
    EXPECT_EQ(partitions[29]->fatInfo->driveLetter, 0);
}

class DosMatchTest : public FatAnalysisTest {
protected:
    // Three FAT16 partitions whose boot sectors are the same byte for byte.
    void SetUp() override {
        // The hidden sectors are left at the default rather than set to each start, so the three
        // boot sectors stay byte-identical and share one fingerprint.
        for (std::uint32_t start : {63u, 300000u, 600000u}) {
            FatParameters p = fat16Parameters(4, 200, 204800);
            formatFat16(image, start, p, 16);
            twins.push_back(&machine.addPartition(*mbr, start, 204800, 0x06));
        }
        FatParameters other = fat16Parameters(4, 200, 204800);
        // A different serial number alone is enough to give this boot sector its own fingerprint.
        other.serialNumber = 0x0BADF00D;
        formatFat16(image, 900000, other, 16);
        single = &machine.addPartition(*mbr, 900000, 204800, 0x06);
        twinPrint = bootFingerprint(image.sector(63));
        singlePrint = bootFingerprint(image.sector(900000));
    }

    std::vector<Partition*> twins;
    Partition* single = nullptr;
    std::uint32_t twinPrint = 0;
    std::uint32_t singlePrint = 0;
};

// Drives C and E both carry the twins' fingerprint. They are linked to the twins in partition
// order, so the third twin gets none, while D finds the single partition. Running the pass twice
// shows the links come out the same each time.
TEST_F(DosMatchTest, IdenticalFingerprintsTakeTheDrivesInOrder) {
    DosDrive& c = machine.addDosDrive('C', twinPrint);
    DosDrive& d = machine.addDosDrive('D', singlePrint);
    DosDrive& e = machine.addDosDrive('E', twinPrint);
    // Without distinct fingerprints, D could match a twin and the checks below would mean nothing.
    ASSERT_NE(twinPrint, singlePrint);

    for (int pass = 0; pass < 2; ++pass) {  // a second pass rebuilds the same links
        ASSERT_TRUE(analyzeAllFat());
        EXPECT_EQ(twins[0]->fatInfo->dosDrive, &c);
        EXPECT_EQ(twins[1]->fatInfo->dosDrive, &e);
        EXPECT_EQ(twins[2]->fatInfo->dosDrive, nullptr);
        EXPECT_EQ(single->fatInfo->dosDrive, &d);
        EXPECT_EQ(c.partition, twins[0]);
        EXPECT_EQ(d.partition, single);
        EXPECT_EQ(e.partition, twins[1]);
    }
}

TEST_F(DosMatchTest, DrivesWithoutAMatchAreCleared) {
    // A link left from before to a partition whose fingerprint does not match; the pass must clear
    // it.
    DosDrive& stale = machine.addDosDrive('C', 0x11111111);
    stale.partition = twins[0];

    ASSERT_TRUE(analyzeAllFat());
    EXPECT_EQ(stale.partition, nullptr);
    // No twin is linked to the drive either.
    for (Partition* p : twins) EXPECT_EQ(p->fatInfo->dosDrive, nullptr);
}

}  // namespace
