// The disk model's operations.
#include <gtest/gtest.h>

#include "disk/model.h"
#include "support/bios_disks.h"

namespace {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDiskLayer();
    }
    void TearDown() override { resetDiskLayer(); }

    // A disk of 255 x 63 with `cylinders` cylinders, in diskTable.
    Disk* addDisk(std::uint16_t driveNumber, std::uint16_t cylinders, std::uint16_t heads = 255,
                  std::uint16_t sectorsPerTrack = 63) {
        auto disk = std::make_unique<Disk>();
        disk->driveNumber = driveNumber;
        disk->cylinders = cylinders;
        disk->heads = heads;
        disk->sectorsPerTrack = sectorsPerTrack;
        disk->trackSectors = sectorsPerTrack;
        disk->cylinderSectors = std::uint32_t{heads} * sectorsPerTrack;
        disk->chsTotalSectors = disk->cylinderSectors * cylinders;
        disk->totalSectors = disk->chsTotalSectors;
        disk->chsValid = 1;
        return &::addDisk(std::move(disk));
    }

    // A table without a parent becomes the disk's master boot record; any other becomes its
    // parent's single child, which forms a chain. The returned pointer is owned by the disk or by
    // the parent.
    static PartitionTable* addTable(Disk* disk, std::uint32_t sectorLba, PartitionTable* parent) {
        auto table = std::make_unique<PartitionTable>();
        table->sectorLba = table->targetLba = sectorLba;
        table->disk = disk;
        table->parent = parent;
        PartitionTable* raw = table.get();
        if (parent == nullptr) disk->mbrTable = std::move(table);
        else parent->child = std::move(table);
        return raw;
    }

    // Puts a partition in the given slot, freeing whatever the slot held before. An extended entry
    // also records its slot as the table's extendedIndex, and its type is 05h instead of 06h.
    static Partition* addEntry(PartitionTable* table, int slot, std::uint32_t startLba, std::uint32_t endLba,
                               bool extended = false) {
        auto partition = std::make_unique<Partition>();
        partition->start.lba = startLba;
        partition->end.lba = endLba;
        partition->start.disk = partition->end.disk = table->disk;
        partition->isExtended = extended ? 1 : 0;
        partition->type = extended ? 0x05 : 0x06;
        partition->entryIndex = static_cast<std::uint16_t>(slot);
        partition->table = table;
        if (extended) table->extendedIndex = static_cast<std::int16_t>(slot);
        Partition* raw = partition.get();
        table->entries[static_cast<std::size_t>(slot)] = std::move(partition);
        return raw;
    }

private:
};

// One cylinder of 255 heads × 63 sectors.
constexpr std::uint32_t kCylinder = 16065;

// --- lifetimes ------------------------------------------------------------------------

TEST_F(ModelTest, LongChainsAreFreedWithoutRecursion) {
    Disk* disk = addDisk(0x80, 1024);
    PartitionTable* table = addTable(disk, 0, nullptr);
    // Each pass fills slot 0 and then chains one more table below, giving 200000 nested tables.
    // Freeing them one owner inside another would run that many destructors deep on the stack.
    for (int i = 0; i < 200000; ++i) {
        Partition* partition = addEntry(table, 0, 1, 2);
        // Every thousandth partition also holds FAT information, so freeing releases that as well.
        if (i % 1000 == 0) partition->fatInfo = std::make_unique<FatInfo>();
        table = addTable(disk, static_cast<std::uint32_t>(i + 1), table);
    }
    freeScan();
    EXPECT_EQ(disk->mbrTable, nullptr);
}

TEST_F(ModelTest, FreeScanEmptiesTheScanAndKeepsDisksAndDosDrives) {
    Disk* first = addDisk(0x80, 100);
    Disk* second = addDisk(0x81, 100);  // no mbrTable: nothing to do for it
    PartitionTable* mbr = addTable(first, 0, nullptr);
    Partition* primary = addEntry(mbr, 0, 63, kCylinder * 10 - 1);
    primary->fatInfo = std::make_unique<FatInfo>();
    Partition* extended = addEntry(mbr, 1, kCylinder * 10, kCylinder * 50 - 1, true);
    PartitionTable* ebr = addTable(first, kCylinder * 10, mbr);
    Partition* logical = addEntry(ebr, 0, kCylinder * 10 + 63, kCylinder * 20 - 1);
    // partitionList is linked by hand in scan order: primary, extended, logical.
    primary->next = extended;
    extended->next = logical;
    partitionList = primary;
    auto drive = std::make_unique<DosDrive>();
    drive->letter = 'C';
    drive->partition = primary;
    dosDriveList.push_back(std::move(drive));

    freeScan();
    EXPECT_EQ(partitionList, nullptr);
    EXPECT_EQ(first->mbrTable, nullptr);
    EXPECT_EQ(second->mbrTable, nullptr);
    ASSERT_EQ(diskTable.size(), 2u);
    EXPECT_EQ(findDisk(0x80), first);
    EXPECT_EQ(findDisk(0x81), second);
    ASSERT_EQ(dosDriveList.size(), 1u);
    EXPECT_EQ(dosDriveList[0]->letter, 'C');
    // The drive is kept but loses its partition, so it cannot point into freed memory.
    EXPECT_EQ(dosDriveList[0]->partition, nullptr);

    // A second freeScan finds nothing to free.
    freeScan();
    EXPECT_EQ(diskTable.size(), 2u);
}

TEST_F(ModelTest, FindDiskGoesThroughTheIndex) {
    Disk* first = addDisk(0x80, 10);
    // 81h is never added, which leaves a gap in diskIndexByDrive.
    Disk* third = addDisk(0x82, 10);  // 81h not detected
    EXPECT_EQ(findDisk(0x80), first);
    EXPECT_EQ(findDisk(0x81), nullptr);
    EXPECT_EQ(findDisk(0x82), third);
    EXPECT_EQ(findDisk(0x83), nullptr);
    EXPECT_EQ(findDisk(0x7F), nullptr);
    EXPECT_EQ(findDisk(0x00), nullptr);
    // Drive numbers far outside the index also give nullptr.
    EXPECT_EQ(findDisk(0xFFFF), nullptr);
    // Even when detection leaves a gap's element 0 it does not point at
    // disk 0.
    diskIndexByDrive[1] = 0;
    EXPECT_EQ(findDisk(0x81), nullptr);
}

TEST_F(ModelTest, ResetDiskModelEmptiesEverything) {
    Disk* disk = addDisk(0x80, 10);
    addEntry(addTable(disk, 0, nullptr), 0, 63, 100);
    raiseDiagnostic(1, disk);
    dosDriveList.push_back(std::make_unique<DosDrive>());
    // Set away from its start so the reset can be seen putting it back to 1.
    partitionCounter = 7;
    resetDiskModel();
    EXPECT_TRUE(diskTable.empty());
    EXPECT_TRUE(diskIndexByDrive.empty());
    EXPECT_TRUE(dosDriveList.empty());
    EXPECT_TRUE(diagnosticList.empty());
    EXPECT_EQ(partitionList, nullptr);
    EXPECT_EQ(partitionCounter, 1);
}

// --- diagnostics --------------------------------------------------------------------------

TEST_F(ModelTest, DiagnosticsAreNewestFirstWithTheirKinds) {
    Disk* disk = addDisk(0x80, 10);
    PartitionTable* mbr = addTable(disk, 0, nullptr);
    Partition* a = addEntry(mbr, 0, 63, 1000);
    Partition* b = addEntry(mbr, 1, 2000, 3000);
    raiseDiagnostic(0);
    raiseDiagnostic(1, disk);
    // 4000000000 needs all 32 bits, so a narrower sector field would show here.
    raiseDiagnostic(3, disk, 4000000000u);
    raiseDiagnostic(9, a);
    raiseDiagnostic(11, a, 1234u);
    raiseDiagnostic(13, a, b);

    ASSERT_EQ(diagnosticList.size(), 6u);
    struct Expected {
        std::uint16_t row;
        std::uint16_t kind;
        Disk* disk;
        Partition* partition;
        Partition* other;
        std::uint32_t sector;
    };
    // Listed in reverse order of raising, since the list holds the newest first.
    const Expected expected[] = {
        {13, DiagPartitionPair, nullptr, a, b, 0},
        {11, DiagPartitionSector, nullptr, a, nullptr, 1234},
        {9, DiagPartition, nullptr, a, nullptr, 0},
        {3, DiagDiskSector, disk, nullptr, nullptr, 4000000000u},
        {1, DiagDisk, disk, nullptr, nullptr, 0},
        {0, DiagPlain, nullptr, nullptr, nullptr, 0},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        const DiagnosticEvent& event = diagnosticList[i];
        EXPECT_EQ(event.rowIndex, expected[i].row) << i;
        EXPECT_EQ(event.kind, expected[i].kind) << i;
        EXPECT_EQ(event.disk, expected[i].disk) << i;
        EXPECT_EQ(event.partition, expected[i].partition) << i;
        EXPECT_EQ(event.otherPartition, expected[i].other) << i;
        EXPECT_EQ(event.sector, expected[i].sector) << i;
    }
}

TEST_F(ModelTest, AfterThreeRaisesTheThirdIsFirst) {
    raiseDiagnostic(4);
    raiseDiagnostic(5);
    raiseDiagnostic(6);
    ASSERT_EQ(diagnosticList.size(), 3u);
    EXPECT_EQ(diagnosticList.front().rowIndex, 6);
    EXPECT_EQ(diagnosticList.back().rowIndex, 4);
}

// --- the map ---------------------------------------------------------------------------------

TEST_F(ModelTest, MapEntriesAscendAndEqualStartsKeepTheirOrder) {
    Disk* disk = addDisk(0x80, 1000);
    PartitionTable* mbr = addTable(disk, 0, nullptr);
    Partition* late = addEntry(mbr, 0, kCylinder * 500, kCylinder * 600 - 1);
    Partition* early = addEntry(mbr, 1, 63, kCylinder * 100 - 1);
    Partition* sameA = addEntry(mbr, 2, kCylinder * 200, kCylinder * 200 + 100);
    Partition* sameB = addEntry(mbr, 3, kCylinder * 200 + 200, kCylinder * 300 - 1);  // same start cylinder

    MapEntryList list;
    addMapEntry(list, late, 0);
    addMapEntry(list, sameA, 1);
    addMapEntry(list, early, 0);
    addMapEntry(list, sameB, 0);
    std::vector<Partition*> order;
    for (const MapEntry& entry : list) order.push_back(entry.partition);
    EXPECT_EQ(order, (std::vector<Partition*>{early, sameA, sameB, late}));

    const MapEntry& first = list.front();
    // early starts at 63 / 16065 = cylinder 0 and ends at (100 × 16065 − 1) / 16065 = cylinder 99.
    EXPECT_EQ(first.startCylinder, 0u);
    EXPECT_EQ(first.endCylinder, 99u);
    // sameA is second in the list and was added with selected set to 1.
    EXPECT_EQ(std::next(list.begin())->selected, 1);
    EXPECT_EQ(list.back().startCylinder, 500u);

    freeMapEntries(list);
    EXPECT_TRUE(list.empty());
}

// With no cylinders and a cylinder size of 0, dividing by the cylinder size would fault, so both
// cylinders come out as 0 instead.
TEST_F(ModelTest, MapEntryDivisionsAreGuarded) {
    Disk* disk = addDisk(0x80, 0);  // no cylinders
    PartitionTable* mbr = addTable(disk, 0, nullptr);
    Partition* partition = addEntry(mbr, 0, 63, 5000);
    MapEntryList list;
    disk->cylinderSectors = 0;  // and no cylinder size
    addMapEntry(list, partition, 0);
    EXPECT_EQ(list.back().startCylinder, 0u);
    EXPECT_EQ(list.back().endCylinder, 0u);
}

// side is 1 for entries that start before or at the extended partition's end, the extended
// partition included; -1 for entries that start after its end; and 0 for logical partitions.
// atTheEnd starts on the extended partition's last sector, so it still counts as 1.
TEST_F(ModelTest, SideComparesWithTheExtendedPartition) {
    Disk* disk = addDisk(0x80, 1000);
    PartitionTable* mbr = addTable(disk, 0, nullptr);
    Partition* before = addEntry(mbr, 0, 63, kCylinder * 100 - 1);
    Partition* extended = addEntry(mbr, 1, kCylinder * 100, kCylinder * 500 - 1, true);
    Partition* after = addEntry(mbr, 2, kCylinder * 500, kCylinder * 600 - 1);
    Partition* atTheEnd = addEntry(mbr, 3, kCylinder * 500 - 1, kCylinder * 500 + 10);  // starts on X's end
    PartitionTable* ebr = addTable(disk, kCylinder * 100, mbr);
    Partition* logical = addEntry(ebr, 0, kCylinder * 100 + 63, kCylinder * 200 - 1);

    MapEntryList list;
    for (Partition* partition : {before, extended, after, atTheEnd, logical}) addMapEntry(list, partition, 0);
    auto sideOf = [&](Partition* partition) {
        for (const MapEntry& entry : list) {
            if (entry.partition == partition) return entry.side;
        }
        return std::int16_t{99};
    };
    EXPECT_EQ(sideOf(before), 1);
    EXPECT_EQ(sideOf(extended), 1);
    EXPECT_EQ(sideOf(after), -1);
    EXPECT_EQ(sideOf(atTheEnd), 1);
    EXPECT_EQ(sideOf(logical), 0);
}

// With no extended partition, every entry's side is 1.
TEST_F(ModelTest, SideWithoutAnExtendedPartitionIsOne) {
    Disk* disk = addDisk(0x80, 1000);
    PartitionTable* mbr = addTable(disk, 0, nullptr);
    Partition* first = addEntry(mbr, 0, 63, kCylinder * 100 - 1);
    Partition* second = addEntry(mbr, 1, kCylinder * 500, kCylinder * 600 - 1);
    MapEntryList list;
    addMapEntry(list, first, 1);
    addMapEntry(list, second, 0);
    for (const MapEntry& entry : list) EXPECT_EQ(entry.side, 1);
    // An extendedIndex that names an empty slot counts as none.
    mbr->extendedIndex = 3;
    addMapEntry(list, first, 0);
    EXPECT_EQ(list.front().side, 1);
}

}  // namespace
