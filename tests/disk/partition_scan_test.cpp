/*
 * Runs the partition scanner over synthetic disk images and checks what it builds. Each test
 * builds a TestDiskImage, attaches it and runs scanAllDisks. It then inspects the global
 * partitionList, the global diagnosticList and the per-disk table tree rooted at mbrTable. The
 * fixture resets the test disks before and after each test, so the globals from one test never
 * reach the next. Tables chain from the master boot record to each extended boot record through
 * child, with parent pointing back, while partitions are also linked through next in list order.
 * The cases cover numbering and flags on a sound layout, CHS versus LBA reading of entries, CHS
 * validity, and the chain, overlap, signature and bound faults that mark a disk faulty.
 */
#include "disk/partition_scan.h"

#include <gtest/gtest.h>

#include <vector>

#include "disk/diagnostic_rows.h"
#include "support/test_disks.h"

namespace {

// kCylinder must stay equal to 16 * 63, since entries are placed by multiplying cylinder numbers
// by it.
constexpr TestGeometry kGeometry{16, 63};  // 1008 sectors to a cylinder
constexpr std::uint32_t kCylinder = 1008;

class PartitionScan : public ::testing::Test {
protected:
    void SetUp() override { resetTestDisks(); }
    void TearDown() override { resetTestDisks(); }

    // Walks partitionList through next and returns the numbers in list order, so one equality
    // checks both membership and order.
    static std::vector<std::uint16_t> listedNumbers() {
        std::vector<std::uint16_t> numbers;
        for (const Partition* p = partitionList; p != nullptr; p = p->next) numbers.push_back(p->number);
        return numbers;
    }
};

// A primary whole-cylinder entry as a DOS-era tool writes it.
TestEntry primary(std::uint8_t type, std::uint32_t firstCylinder, std::uint32_t cylinders) {
    // Cylinder 0 starts one track in, at sector 63, leaving the first track to the master boot
    // record; any later cylinder starts on its boundary. The end is the exclusive boundary after
    // the last cylinder, so primary(0x06, 0, 10) gives start 63 and count 10080 - 63 = 10017.
    const std::uint32_t start = firstCylinder == 0 ? kGeometry.sectorsPerTrack : firstCylinder * kCylinder;
    const std::uint32_t end = (firstCylinder + cylinders) * kCylinder;
    // The last value is the absolute sector the CHS triples are built from; passing start keeps
    // the triples in agreement with the relative start.
    return TestEntry{type, start, end - start, start};
}

// The classic layout: FAT16, an extended partition with two logicals, FAT32.
TestDiskImage classicLayout() {
    // Forty cylinders: entry 0 takes cylinders 0 to 9, the extended entry 10 to 29 and the FAT32
    // entry 30 to 39.
    TestDiskImage image(40 * kCylinder, kGeometry);
    image.setEntry(0, 0, primary(0x06, 0, 10));
    const TestEntry extended = primary(0x05, 10, 20);
    image.setEntry(0, 1, extended);
    image.setEntry(0, 2, primary(0x0B, 30, 10));
    const std::uint32_t ebr1 = 10 * kCylinder;
    const std::uint32_t ebr2 = 20 * kCylinder;
    // Each logical starts 63 sectors after its record, at head 1 of the record's own cylinder.
    image.setEntry(ebr1, 0, TestEntry{0x01, 63, 10 * kCylinder - 63, ebr1 + 63});
    // The link's relative start counts from the extended partition's start, which here is ebr1
    // itself, so 10080 lands on ebr2 = 20160.
    image.setEntry(ebr1, 1, TestEntry{0x05, ebr2 - ebr1, 10 * kCylinder, ebr2});
    // The second record has no link entry, which ends the chain.
    image.setEntry(ebr2, 0, TestEntry{0x06, 63, 10 * kCylinder - 63, ebr2 + 63});
    return image;
}

TEST_F(PartitionScan, EmptyMasterBootRecordGivesNothing) {
    TestDiskImage image(10 * kCylinder, kGeometry);
    image.setSignature(0);
    Disk& disk = attachTestDisk(image);
    EXPECT_EQ(scanAllDisks(), 1);
    EXPECT_EQ(partitionList, nullptr);
    EXPECT_TRUE(diagnosticList.empty());
    // The table object is still built without a signature, with all four slots null.
    ASSERT_NE(disk.mbrTable, nullptr);
    for (const auto& entry : disk.mbrTable->entries) EXPECT_EQ(entry, nullptr);
}

TEST_F(PartitionScan, ClassicLayoutNumbersAndListOrder) {
    TestDiskImage image = classicLayout();
    Disk& disk = attachTestDisk(image);
    ASSERT_EQ(scanAllDisks(), 1);
    EXPECT_TRUE(diagnosticList.empty()) << ::testing::PrintToString(pendingRows());
    // Number 4 is absent because it goes to the first record's link entry, which is numbered but
    // not put in the list.
    EXPECT_EQ(listedNumbers(), (std::vector<std::uint16_t>{1, 2, 3, 5, 6}));
    EXPECT_FALSE(disk.faulty);
    const PartitionTable& mbr = *disk.mbrTable;
    EXPECT_EQ(mbr.extendedIndex, 1);
    const PartitionTable& first = *mbr.child;
    EXPECT_EQ(first.parent, &mbr);
    EXPECT_EQ(first.sectorLba, 10 * kCylinder);
    EXPECT_EQ(first.entries[1]->number, 4);
    EXPECT_EQ(first.entries[1]->baseLba, 10 * kCylinder);  // links count from the extended start
    const Partition& secondLogical = *first.child->entries[0];
    // 20 * 1008 + 63 = 20223: the relative 63 is added to the second record's sector, not to the
    // extended start.
    EXPECT_EQ(secondLogical.start.lba, 20 * kCylinder + 63);
    // 0x1BE is the offset of slot 0 within a partition sector.
    EXPECT_EQ(secondLogical.entryOffset, 0x1BE);
    // Flags: the primary extended partition is resizable, not movable.
    const Partition& extended = *mbr.entries[1];
    EXPECT_TRUE(extended.resizable);
    EXPECT_FALSE(extended.movable);
    EXPECT_TRUE(mbr.entries[0]->movable);
    // chsValid stays set because every entry's triples agree with its sector numbers.
    EXPECT_TRUE(disk.chsValid);
}

// Names the gtest case, gives the types written to slots 0 and 1, and says whether slot 1 is
// expected to be read by its sector numbers.
struct DecodingCase {
    const char* name;
    std::uint8_t firstType;
    std::uint8_t secondType;
    bool secondReadAsLba;
};

class DecodingOrder : public PartitionScan, public ::testing::WithParamInterface<DecodingCase> {};

TEST_P(DecodingOrder, AnLbaEntryMakesEveryLaterEntryLba) {
    const DecodingCase& c = GetParam();
    TestDiskImage image(20 * kCylinder, kGeometry);
    image.setEntry(0, 0, primary(c.firstType, 0, 5));
    // The second entry's relative start disagrees with its CHS triples: read
    // as CHS it raises a mismatch warning, read as LBA it cannot.
    TestEntry second = primary(c.secondType, 5, 5);
    // Moving the start up one and shrinking the count by one keeps the end at 10080; only the
    // start disagrees, 5041 by its numbers against 5040 by its triples.
    second.relativeStart += 1;
    second.sectorCount -= 1;
    image.setEntry(0, 1, second);
    Disk& disk = attachTestDisk(image);
    ASSERT_EQ(scanAllDisks(), 1);
    const Partition& p = *disk.mbrTable->entries[1];
    if (c.secondReadAsLba) {
        // 5 * 1008 + 1 = 5041 comes from the relative start, so no mismatch is raised.
        EXPECT_EQ(p.start.lba, 5 * kCylinder + 1);
        EXPECT_TRUE(diagnosticList.empty());
    } else {
        EXPECT_EQ(p.start.lba, 5 * kCylinder);
        EXPECT_EQ(pendingRows(), (std::vector<std::uint16_t>{kRowChsMismatch, kRowChsMismatch}));
    }
    // In both instantiated cases an entry is read as LBA, and chsValid ends cleared.
    EXPECT_FALSE(disk.chsValid);
}

// Both cases expect slot 1 read as LBA: in one an LBA-typed entry comes first, in the other slot 1
// is LBA-typed itself.
INSTANTIATE_TEST_SUITE_P(Cases, DecodingOrder,
                         ::testing::Values(DecodingCase{"fat32_lba_first", 0x0C, 0x06, true},
                                           DecodingCase{"fat16_chs_first", 0x06, 0x0C, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartitionScan, ChsEntryBeforeAnLbaOneIsCheckedAsChs) {
    TestDiskImage image(20 * kCylinder, kGeometry);
    TestEntry first = primary(0x06, 0, 5);
    first.relativeStart += 1;  // disagrees with its triples
    image.setEntry(0, 0, first);
    image.setEntry(0, 1, primary(0x0C, 5, 5));
    attachTestDisk(image);
    ASSERT_EQ(scanAllDisks(), 1);
    // Only the first entry's start disagrees, and since it precedes the LBA-typed entry it is
    // still checked as CHS, giving exactly one mismatch row.
    EXPECT_EQ(pendingRows(), (std::vector<std::uint16_t>{kRowChsMismatch}));
}

struct ChsTestCase {
    const char* name;
    std::uint32_t startHeadOffset;  // tracks after the cylinder's start
    int invalidChsRows;
};

class ChsTests : public PartitionScan, public ::testing::WithParamInterface<ChsTestCase> {};

TEST_P(ChsTests, StartMustBeHeadZeroOrOne) {
    const ChsTestCase& c = GetParam();
    TestDiskImage image(20 * kCylinder, kGeometry);
    // The start is head startHeadOffset of cylinder 1, and the count keeps the end at 6048, the
    // boundary after cylinder 5; for head_two the start is 1008 + 126 = 1134 and the count 5040 -
    // 126 = 4914.
    const std::uint32_t start = kCylinder + c.startHeadOffset * kGeometry.sectorsPerTrack;
    image.setEntry(0, 0, TestEntry{0x06, start, 5 * kCylinder - (start - kCylinder), start});
    Disk& disk = attachTestDisk(image);
    ASSERT_EQ(scanAllDisks(), 1);
    int rows = 0;
    // Counts only invalid-CHS rows among the pending ones, ignoring any other kind.
    for (std::uint16_t row : pendingRows()) rows += row == kRowInvalidChs;
    EXPECT_EQ(rows, c.invalidChsRows);
    // One invalid triple is enough to make the entry incompatible and unmovable.
    EXPECT_EQ(disk.mbrTable->entries[0]->incompatible, c.invalidChsRows > 0);
    EXPECT_EQ(disk.mbrTable->entries[0]->movable, c.invalidChsRows == 0);
}

// Heads 0 and 1 pass; head 2 raises one row.
INSTANTIATE_TEST_SUITE_P(Cases, ChsTests,
                         ::testing::Values(ChsTestCase{"head_zero", 0, 0}, ChsTestCase{"head_one", 1, 0},
                                           ChsTestCase{"head_two", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Past cylinder 1023 a triple cannot name its sector: tools write 1023
// with the last head and sector there, the resize planning 1023 with the
// remainder's head and sector. Such an entry is read by its sector numbers,
// as an LBA-typed one is; one that ends in cylinder 1023 itself stays CHS.
// Two heads of four sectors make a disk of 1100 cylinders small.
struct FarCase {
    const char* name;
    std::uint32_t firstCylinder, cylinders;
    bool maximalStart;  // the start's triple 1023/1/4 rather than the remainder's
    // Whether the scan is expected to clear disk.chsValid.
    bool readAsLba;
};

// Declared beside FarCase so gtest finds it by argument-dependent lookup and prints the case name
// in failures instead of raw bytes.
void PrintTo(const FarCase& c, std::ostream* out) { *out << c.name; }

class BeyondCylinder1023 : public PartitionScan, public ::testing::WithParamInterface<FarCase> {};

TEST_P(BeyondCylinder1023, IsReadByItsSectorNumbers) {
    const FarCase& c = GetParam();
    // 2 heads of 4 sectors give 8 sectors to a cylinder, so 1100 cylinders are 8800 sectors.
    constexpr TestGeometry kSmall{2, 4};
    TestDiskImage image(1100 * kSmall.cylinderSectors(), kSmall);
    const std::uint32_t start = c.firstCylinder * kSmall.cylinderSectors();
    const std::uint32_t count = c.cylinders * kSmall.cylinderSectors();
    image.setEntry(0, 0, TestEntry{0x06, start, count, start});
    // Overwrites slot 0's start triple: head byte 1, then 0xC4 with sector 4 in its low six bits
    // and cylinder bits 8 and 9 in its top two, then low cylinder byte 0xFF, together cylinder
    // 1023.
    if (c.maximalStart) {
        image.setByte(0, 0x1BF, 1);
        image.setByte(0, 0x1C0, 0xC4);
        image.setByte(0, 0x1C1, 0xFF);
    }
    // The disk starts with chsValid set, as the assertion checks, so any clearing comes from the
    // scan.
    Disk& disk = attachTestDisk(image, true);
    ASSERT_TRUE(disk.chsValid) << "a disk whose CHS values are valid";
    ASSERT_EQ(scanAllDisks(), 1);
    EXPECT_TRUE(diagnosticList.empty()) << ::testing::PrintToString(pendingRows());
    const Partition& p = *disk.mbrTable->entries[0];
    // Start and end come out as sector numbers in every case; for past_remainder_triple they are
    // 8320 and 8320 + 320 - 1 = 8639.
    EXPECT_EQ(p.start.lba, start);
    EXPECT_EQ(p.end.lba, start + count - 1);
    EXPECT_TRUE(p.movable);
    EXPECT_EQ(disk.chsValid == 0, c.readAsLba);
}

// across ends in cylinder 1029, the two past cases lie wholly beyond 1023, and up_to_cylinder_1023
// ends in cylinder 1023 itself, so only the last one keeps chsValid.
INSTANTIATE_TEST_SUITE_P(Cases, BeyondCylinder1023,
                         ::testing::Values(FarCase{"across", 1, 1029, false, true},
                                           FarCase{"past_remainder_triple", 1040, 40, false, true},
                                           FarCase{"past_maximal_triple", 1040, 40, true, true},
                                           FarCase{"up_to_cylinder_1023", 1, 1023, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartitionScan, LinkPointingAtItsOwnRecordIsRejectedWithoutLooping) {
    TestDiskImage image(20 * kCylinder, kGeometry);
    // The extended partition spans cylinders 1 to 10, so its first record sits at sector 1008.
    image.setEntry(0, 0, primary(0x05, 1, 10));
    const std::uint32_t ebr = kCylinder;
    image.setEntry(ebr, 0, TestEntry{0x01, 63, kCylinder - 63, ebr + 63});
    // A link with relative start 0 names the extended start, which is this same record; the scan
    // must stop with a bad-chain row for sector 1008 rather than follow it again.
    image.setEntry(ebr, 1, TestEntry{0x05, 0, kCylinder, ebr});
    Disk& disk = attachTestDisk(image);
    // The disk still counts as scanned after a chain fault.
    EXPECT_EQ(scanAllDisks(), 1);
    EXPECT_TRUE(disk.faulty);
    ASSERT_FALSE(diagnosticList.empty());
    EXPECT_EQ(diagnosticList.front().rowIndex, kRowBadChain);
    EXPECT_EQ(diagnosticList.front().sector, ebr);
}

TEST_F(PartitionScan, PrimariesSharingACylinderAreReportedByBothChecks) {
    TestDiskImage image(20 * kCylinder, kGeometry);
    image.setEntry(0, 0, primary(0x06, 0, 5));
    // Starts at head 1 of cylinder 4, the last cylinder of the first.
    image.setEntry(0, 1, TestEntry{0x06, 4 * kCylinder + 63, 6 * kCylinder - 63, 4 * kCylinder + 63});
    Disk& disk = attachTestDisk(image);
    EXPECT_EQ(scanAllDisks(), 1);
    // The first partition covers sectors 63 to 5039 and the second starts at 4095, so they share
    // sectors and cylinder 4; each check gives one overlap row, the first naming partition 1 and,
    // as the other, partition 2.
    EXPECT_EQ(pendingRows(), (std::vector<std::uint16_t>{kRowOverlap, kRowOverlap}));
    EXPECT_TRUE(disk.faulty);
    EXPECT_EQ(diagnosticList.front().partition->number, 1);
    EXPECT_EQ(diagnosticList.front().otherPartition->number, 2);
}

TEST_F(PartitionScan, LogicalInTheCylinderOfItsRecordIsAccepted) {
    TestDiskImage image = classicLayout();
    Disk& disk = attachTestDisk(image);
    ASSERT_EQ(scanAllDisks(), 1);
    // Logicals here start at head 1 of their record's cylinder, so sharing a cylinder, a fault
    // between two primaries, is no fault between a logical and its record.
    EXPECT_FALSE(disk.faulty);
    EXPECT_TRUE(diagnosticList.empty());
}

struct RejectedTableCase {
    const char* name;
    void (*damage)(TestDiskImage&);
    std::uint16_t row;
};

// Each damage is applied to a fresh classicLayout and gives the row expected first. The type byte
// sits at offset 4 of a 16-byte slot, so 0x1BE + 4 retypes slot 0 and 0x1CE + 4 retypes slot 1,
// while 0x1FE is the first signature byte.
const RejectedTableCase kRejected[] = {
    {"second_extended_entry",
     [](TestDiskImage& image) { image.setEntry(0, 3, primary(0x0F, 35, 2)); }, kRowTwoExtended},
    {"record_without_signature", [](TestDiskImage& image) { image.setByte(20 * kCylinder, 0x1FE, 0); },
     kRowNoSignature},
    {"extended_entry_in_slot_zero",
     [](TestDiskImage& image) { image.setByte(20 * kCylinder, 0x1BE + 4, 0x05); }, kRowBadChain},
    {"logical_entry_in_slot_one",
     [](TestDiskImage& image) { image.setByte(10 * kCylinder, 0x1CE + 4, 0x06); }, kRowBadChain},
};

class RejectedTables : public PartitionScan, public ::testing::WithParamInterface<RejectedTableCase> {};

TEST_P(RejectedTables, MarkTheDiskFaulty) {
    TestDiskImage image = classicLayout();
    // The damage is applied before attaching, so the scan reads the damaged sectors.
    GetParam().damage(image);
    Disk& disk = attachTestDisk(image);
    EXPECT_EQ(scanAllDisks(), 1);
    EXPECT_TRUE(disk.faulty);
    ASSERT_FALSE(diagnosticList.empty());
    EXPECT_EQ(diagnosticList.front().rowIndex, GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedTables, ::testing::ValuesIn(kRejected),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartitionScan, EntryBeyondTheDiskIsIncompatible) {
    TestDiskImage image(20 * kCylinder, kGeometry);
    // The entry runs to 2048 + 30240 = 32288, past the disk's 20160 sectors; it is kept but marked
    // incompatible with a single outside-disk row, not a chain fault.
    image.setEntry(0, 0, TestEntry{0x0C, 2048, 30 * kCylinder, 2048, ChsStyle::AllFf});
    Disk& disk = attachTestDisk(image);
    ASSERT_EQ(scanAllDisks(), 1);
    const Partition& p = *disk.mbrTable->entries[0];
    EXPECT_TRUE(p.incompatible);
    EXPECT_FALSE(p.movable);
    EXPECT_EQ(pendingRows(), (std::vector<std::uint16_t>{kRowOutsideDisk}));
}

TEST_F(PartitionScan, CountThatWrapsIsAChainFault) {
    TestDiskImage image(20 * kCylinder, kGeometry);
    // 2048 + 0xFFFFFFF0 overflows 32 bits and wraps to 2032, below the start; this is treated as a
    // chain fault, not as an entry outside the disk.
    image.setEntry(0, 0, TestEntry{0x0C, 2048, 0xFFFFFFF0u, 2048, ChsStyle::AllFf});
    Disk& disk = attachTestDisk(image);
    EXPECT_EQ(scanAllDisks(), 1);
    EXPECT_TRUE(disk.faulty);
    EXPECT_EQ(diagnosticList.front().rowIndex, kRowBadChain);
}

TEST_F(PartitionScan, EndlessChainIsCutAtItsBound) {
    // Records three sectors apart, each with a two-sector logical partition.
    const std::uint32_t records = kMostExtendedRecords + 10;
    // Ten records more than kMostExtendedRecords make the chain run past the scanner's bound; the
    // disk is sized to hold all of them with slack.
    TestDiskImage image(3 * records + 4096, kGeometry);
    const std::uint32_t first = 2048;
    image.setEntry(0, 0, TestEntry{0x0F, first, 3 * records + 10, first, ChsStyle::AllFf});
    for (std::uint32_t i = 0; i < records; ++i) {
        const std::uint32_t record = first + 3 * i;
        // Each logical fills the two sectors between its record and the next.
        image.setEntry(record, 0, TestEntry{0x0C, 1, 2, record + 1, ChsStyle::AllFf});
        // The link counts from the extended start, so 3 * (i + 1) points at the next record; each
        // step moves forward and no record repeats, leaving only the bound to stop the walk.
        image.setEntry(record, 1, TestEntry{0x0F, 3 * (i + 1), 3, record + 3, ChsStyle::AllFf});
    }
    Disk& disk = attachTestDisk(image);
    EXPECT_EQ(scanAllDisks(), 1);
    EXPECT_TRUE(disk.faulty);
    EXPECT_EQ(diagnosticList.front().rowIndex, kRowBadChain);
    freeScan();  // thousands of tables are freed without deep recursion
}

}  // namespace
