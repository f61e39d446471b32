// GUID partition tables made by sfdisk, read by the scan: the partitions
// with their types, names and GUIDs as sfdisk dumps them, their FAT file
// systems analysed, and tables damaged in one copy or in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/gpt_layout.h"
#include "base/little_endian.h"
#include "disk/diagnostic_rows.h"
#include "disk/drive_detection.h"
#include "disk/fat_analysis.h"
#include "disk/gpt_scan.h"
#include "disk/layout_copy.h"
#include "disk/partition_scan.h"
#include "platform/file_disk.h"
#include "support/bios_disks.h"
#include "support/gpt_image.h"

namespace {

using Sector = std::array<std::uint8_t, 512>;

// Resets the disk layer, attaches the image read-only as a BIOS disk and detects it as drive 80h
// through probeDisk before scanning every disk. A failed ASSERT here returns from this helper
// only, and the calling test then goes on.
void attachAndScan(const std::string& path) {
    // Reset first so that no disk, table or diagnostic from an earlier test or an earlier call is
    // still attached or listed when this image is scanned.
    resetDiskLayer();
    std::string error;
    auto file = FileDisk::open(path, DiskAccess::ReadOnly, error);
    ASSERT_TRUE(file) << error;
    attachBiosDisk(std::move(file), BiosDiskSettings{});
    // Detected as the program detects it: a GUID-table disk in MiB units.
    auto disk = std::make_unique<Disk>();
    disk->driveNumber = 0x80;
    bool lastDrive = false;
    // probeDisk must report 1 for the detection to count; lastDrive is an out-parameter these
    // tests do not check.
    ASSERT_EQ(probeDisk(*disk, lastDrive), 1);
    addDisk(std::move(disk));
    // The scan must report 1 over the whole disk set, or the partition list the tests read is not
    // the scan's result.
    ASSERT_EQ(scanAllDisks(), 1);
}

// Walks partitionList through each partition's next link from the head, so the order is the scan's
// order; the tests compare it with sfdisk's dump row by row.
std::vector<Partition*> listed() {
    std::vector<Partition*> partitions;
    for (Partition* p = partitionList; p != nullptr; p = p->next) partitions.push_back(p);
    return partitions;
}

// Only the row index of each event, in diagnosticList's order; model_test shows that this order is
// newest first.
std::vector<std::uint16_t> raisedRows() {
    std::vector<std::uint16_t> rows;
    for (const DiagnosticEvent& event : diagnosticList) rows.push_back(event.rowIndex);
    return rows;
}

// The table in its two copies, edited in a test and written back with the
// CRCs that make each edit the only fault (unless the case breaks a CRC).
struct TableCopies {
    // The image file that every load and store in this struct reads and writes.
    std::string path;
    // The backup header's LBA, taken from the primary header's alternate-LBA field before any case
    // edits it.
    std::uint64_t backupHeader = 0;
    Sector primary{};
    Sector backup{};
    std::vector<std::uint8_t> primaryArray;
    std::vector<std::uint8_t> backupArray;
    // Where sfdisk put the arrays: written back there whatever a case
    // makes the headers say.
    std::uint64_t primaryArrayLba = 0;
    std::uint64_t backupArrayLba = 0;

    // Reads everything before a case edits it: the primary header at LBA 1, the backup header at
    // the LBA the primary names, and each array at the LBA its own header names. write() therefore
    // puts the bytes back where sfdisk placed them.
    explicit TableCopies(const std::string& image) : path(image) {
        primary = loadSector(path, 1);
        backupHeader = loadLe64(primary.data(), kGptAlternateLba);
        backup = loadSector(path, backupHeader);
        primaryArrayLba = loadLe64(primary.data(), kGptEntriesLba);
        backupArrayLba = loadLe64(backup.data(), kGptEntriesLba);
        primaryArray = loadArray(primaryArrayLba);
        backupArray = loadArray(backupArrayLba);
    }

    // Reads 32 sectors from first, which is 16384 bytes: room for 128 entries of 128 bytes each.
    std::vector<std::uint8_t> loadArray(std::uint64_t first) const {
        std::vector<std::uint8_t> array;
        for (std::uint64_t s = first; s < first + 32; ++s) {
            const Sector bytes = loadSector(path, s);
            array.insert(array.end(), bytes.begin(), bytes.end());
        }
        return array;
    }

    // The array CRC is stored first because the header CRC covers the field that holds it. The
    // header CRC is taken over as many bytes as the header-size field states, so a case that sets
    // that field to 91 is sealed over 91 bytes.
    static void sealHeader(Sector& header, const std::vector<std::uint8_t>& array) {
        storeLe32(header.data(), kGptEntriesCrc, gptArrayCrc(array.data(), array.size()));
        storeLe32(header.data(), kGptHeaderCrc, gptHeaderCrc(header.data(), loadLe32(header.data(), kGptHeaderSize)));
    }

    void seal() {
        sealHeader(primary, primaryArray);
        sealHeader(backup, backupArray);
    }

    // Headers go to LBA 1 and to backupHeader, and the arrays go to the LBAs recorded at
    // construction, not to the ones an edited header may now name.
    void write() const {
        storeSector(path, 1, primary);
        storeSector(path, backupHeader, backup);
        writeArray(primaryArrayLba, primaryArray);
        writeArray(backupArrayLba, backupArray);
    }

    // Stores array.size() / 512 whole sectors; with the 16384-byte arrays read here that is 32,
    // and nothing is left over.
    void writeArray(std::uint64_t first, const std::vector<std::uint8_t>& array) const {
        for (std::size_t i = 0; i < array.size() / 512; ++i) {
            Sector bytes{};
            std::copy_n(array.begin() + static_cast<std::ptrdiff_t>(i * 512), 512, bytes.begin());
            storeSector(path, first + i, bytes);
        }
    }
};

// TearDown resets the disk layer so the next test starts without this image attached.
class GptScan : public FixtureImageTest {
protected:
    void TearDown() override { resetDiskLayer(); }

    // Three partitions: an EFI system partition and a basic data partition, which the tests below
    // find holding FAT32 and FAT16, and a Linux partition, which has no FAT.
    GptDump makeDisk() {
        return buildGptImage(directory.file("gpt.img"), 64,
                             {{kEspType, 40, "EFI system partition", 32, 20000, 0},
                              {kBasicDataType, 8, "Shared", 16, 3000, 0},
                              {kLinuxType, 4, "root", 0, 0, 0}});
    }
};

TEST_F(GptScan, PartitionsAreWhatSfdiskDumps) {
    const GptDump dump = makeDisk();
    attachAndScan(directory.file("gpt.img"));
    ASSERT_EQ(analyzeAllFat(), 1);
    // A sound table with sound file systems raises no diagnostic at all.
    EXPECT_EQ(raisedRows(), std::vector<std::uint16_t>{});
    Disk& disk = *diskTable.front();
    EXPECT_EQ(disk.faulty, 0);
    ASSERT_NE(disk.gpt, nullptr);
    // The disk GUID read from the header matches the label-id in sfdisk's dump.
    EXPECT_EQ(guidText(loadGuid(disk.gpt->header.data(), kGptDiskGuid)), dump.labelId);
    EXPECT_TRUE(inMibUnits(disk));
    const std::vector<Partition*> partitions = listed();
    ASSERT_EQ(partitions.size(), dump.rows.size());
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const Partition& p = *partitions[i];
        const GptRow& row = dump.rows[i];
        EXPECT_EQ(p.start.lba, row.start);
        EXPECT_EQ(p.sectorCount, row.sectors);
        EXPECT_EQ(guidText(p.gptType), row.type);
        EXPECT_EQ(guidText(p.gptUnique), row.uuid);
        EXPECT_EQ(p.gptName, row.name);
        // gptIndex is the entry's slot in the array, and it equals i because sfdisk filled the
        // slots in the same order as the listed partitions.
        EXPECT_EQ(p.gptIndex, static_cast<std::int32_t>(i));
        EXPECT_EQ(p.movable, 1);
    }
    // completeFatInfo gives non-null only for a partition whose FAT analysis succeeded; fatBits is
    // then read from it.
    ASSERT_NE(completeFatInfo(*partitions[0]), nullptr);
    EXPECT_EQ(partitions[0]->fatInfo->fatBits, 32);
    EXPECT_EQ(partitions[0]->resizable, 1);
    ASSERT_NE(completeFatInfo(*partitions[1]), nullptr);
    EXPECT_EQ(partitions[1]->fatInfo->fatBits, 16);
    // The Linux partition was never given FAT information.
    EXPECT_EQ(partitions[2]->fatInfo, nullptr);
    EXPECT_STREQ(gptTypeName(partitions[0]->gptType), "EFI System");
    EXPECT_STREQ(gptTypeName(partitions[1]->gptType), "Basic data");
    // No change writes below the first partition, nor into the table.
    EXPECT_EQ(tableSectorsOf(disk), 2048u);
    // The usable end is one past the last usable LBA that sfdisk reports.
    EXPECT_EQ(usableEndOf(disk), dump.lastLba + 1);
}

// The planning works on a copy: the table and its partitions are copied
// whole, each partition's table the copy's master boot record.
TEST_F(GptScan, LayoutCopyHoldsTheWholeTable) {
    makeDisk();
    attachAndScan(directory.file("gpt.img"));
    ASSERT_EQ(analyzeAllFat(), 1);
    const Disk& disk = *diskTable.front();
    // The copy is built from the scanned disk; the assertions below check that none of its table
    // state is shared with the original.
    const LayoutCopy copy(disk);
    const Disk& copied = copy.disk();
    ASSERT_NE(copied.gpt, nullptr);
    EXPECT_EQ(copied.gpt->header, disk.gpt->header);
    EXPECT_EQ(copied.gpt->entries, disk.gpt->entries);
    EXPECT_EQ(copied.gpt->backup.myLba, disk.gpt->backup.myLba);
    EXPECT_EQ(copied.gpt->mirrors, disk.gpt->mirrors);
    EXPECT_EQ(tableSectorsOf(copied), tableSectorsOf(disk));
    EXPECT_EQ(usableEndOf(copied), usableEndOf(disk));
    for (Partition* p : listed()) {
        // counterpart maps a partition of the original disk to its twin in the copy; a null result
        // would mean the copy lost the partition.
        const Partition* twin = copy.counterpart(*p);
        ASSERT_NE(twin, nullptr);
        // A distinct object, so planning changes made to the twin leave the scanned partition
        // untouched.
        EXPECT_NE(twin, p);
        EXPECT_EQ(twin->table, copied.mbrTable.get());
        EXPECT_EQ(twin->gptIndex, p->gptIndex);
        EXPECT_EQ(twin->gptType, p->gptType);
        EXPECT_EQ(twin->gptUnique, p->gptUnique);
        EXPECT_EQ(twin->gptName, p->gptName);
        EXPECT_EQ(twin->start.lba, p->start.lba);
        EXPECT_EQ(twin->sectorCount, p->sectorCount);
        // Only the presence of FAT information is compared, not its contents.
        EXPECT_EQ(twin->fatInfo != nullptr, p->fatInfo != nullptr);
    }
}

// A basic data partition may hold another file system: then it is no FAT
// partition, and nothing is wrong with it.
TEST_F(GptScan, BasicDataWithoutFatIsPlain) {
    // A single basic data partition that the FAT analysis must leave without fatInfo and without
    // raising anything.
    buildGptImage(directory.file("gpt.img"), 16, {{kBasicDataType, 8, "data", 0, 0, 0}});
    attachAndScan(directory.file("gpt.img"));
    ASSERT_EQ(analyzeAllFat(), 1);
    EXPECT_TRUE(diagnosticList.empty());
    ASSERT_EQ(listed().size(), 1u);
    EXPECT_EQ(listed()[0]->fatInfo, nullptr);
}

// One way of damaging the table. primaryUsed says whether the primary copy is expected to be the
// one trusted; withheld says whether the disk is expected to be marked faulty, with no table or
// partitions kept.
struct DamageCase {
    const char* name;
    std::function<void(TableCopies&)> damage;
    std::vector<std::uint16_t> rows;  // raised, newest first
    bool primaryUsed;
    bool withheld;
};

// gtest prints a failing parameter through PrintTo, so a failure shows the case's name rather than
// its raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// XOR with 40h always changes the byte, and flipping the same byte twice restores it.
void flip(std::uint8_t& byte) { byte = static_cast<std::uint8_t>(byte ^ 0x40); }

// Changes a field, the CRCs then made right again: only the field is wrong.
std::function<void(TableCopies&)> sealed(std::function<void(TableCopies&)> change) {
    // The change is captured by value, because the lambdas in the static case table live on after
    // the call that built them.
    return [change](TableCopies& t) {
        change(t);
        t.seal();
    };
}

// Entry 1 sits at offset 128, and its first LBA is set to entry 0's last LBA, so the two
// partitions share that one sector.
void overlapEntries(std::vector<std::uint8_t>& array) {
    // The second partition starts inside the first.
    storeLe64(array.data(), 128 + kGptEntryFirstLba, loadLe64(array.data(), kGptEntryLastLba));
}

// Entry 2 starts at offset 2 × 128 = 256; its last LBA becomes one past the last usable LBA that
// is passed in.
void entryPastUsable(std::vector<std::uint8_t>& array, std::uint64_t lastUsable) {
    storeLe64(array.data(), 2 * 128 + kGptEntryLastLba, lastUsable + 1);
}

// Cases built without sealed also leave a CRC wrong. Damage to the primary alone makes the scan
// use the backup and raise kRowGptPrimaryDamaged. Damage to the backup alone makes it use the
// primary. Damage to both withholds the disk, and when both headers are sound but their entries
// conflict the row raised is kRowGptEntries.
const DamageCase kDamageCases[] = {
    {"PrimarySignature", [](TableCopies& t) { flip(t.primary[0]); }, {kRowGptPrimaryDamaged}, false, false},
    {"PrimaryHeaderCrc", [](TableCopies& t) { flip(t.primary[kGptDiskGuid]); }, {kRowGptPrimaryDamaged}, false, false},
    {"PrimaryRevision", sealed([](TableCopies& t) { storeLe32(t.primary.data(), kGptRevision, 0x00020000); }),
     {kRowGptPrimaryDamaged}, false, false},
    {"PrimaryHeaderSize", sealed([](TableCopies& t) { storeLe32(t.primary.data(), kGptHeaderSize, 91); }),
     {kRowGptPrimaryDamaged}, false, false},
    {"PrimaryMyLba", sealed([](TableCopies& t) { storeLe64(t.primary.data(), kGptMyLba, 2); }),
     {kRowGptPrimaryDamaged}, false, false},
    {"PrimaryUsableOverArray", sealed([](TableCopies& t) { storeLe64(t.primary.data(), kGptFirstUsable, 20); }),
     {kRowGptPrimaryDamaged}, false, false},
    {"PrimaryArrayCrc", [](TableCopies& t) { flip(t.primaryArray[kGptEntryName]); }, {kRowGptPrimaryDamaged}, false,
     false},
    {"PrimaryOverlap", sealed([](TableCopies& t) { overlapEntries(t.primaryArray); }), {kRowGptPrimaryDamaged}, false,
     false},
    {"BackupSignature", [](TableCopies& t) { flip(t.backup[3]); }, {kRowGptBackupDamaged}, true, false},
    {"BackupAlternate", sealed([](TableCopies& t) { storeLe64(t.backup.data(), kGptAlternateLba, 7); }),
     {kRowGptBackupDamaged}, true, false},
    {"BackupArrayCrc", [](TableCopies& t) { flip(t.backupArray[kGptEntryFirstLba]); }, {kRowGptBackupDamaged}, true,
     false},
    {"BackupOtherEntries", sealed([](TableCopies& t) { flip(t.backupArray[kGptEntryName]); }),
     {kRowGptBackupDamaged}, true, false},
    {"BothSignatures", [](TableCopies& t) { flip(t.primary[0]); flip(t.backup[0]); }, {kRowGptBothDamaged}, false,
     true},
    {"BothPastTheDisk",
     sealed([](TableCopies& t) {
         // Both headers claim a last usable LBA of 200000, which this case expects to lie past the
         // end of the disk.
         storeLe64(t.primary.data(), kGptLastUsable, 200000);
         storeLe64(t.backup.data(), kGptLastUsable, 200000);
     }),
     {kRowGptBothDamaged}, false, true},
    {"BothArraysPastTheEnd",
     sealed([](TableCopies& t) {
         // The entries LBA is 8 below the largest 64-bit value, so adding the array's 32 sectors
         // wraps past zero; the scan has to reject this without reading at a wrapped address.
         storeLe64(t.primary.data(), kGptEntriesLba, ~std::uint64_t{0} - 8);
         storeLe64(t.backup.data(), kGptEntriesLba, ~std::uint64_t{0} - 8);
     }),
     {kRowGptBothDamaged}, false, true},
    {"BothArraysHuge",
     sealed([](TableCopies& t) {
         // An entry count of all ones times the entry size is far larger than any array the scan
         // could read, and both headers make that claim.
         storeLe32(t.primary.data(), kGptEntryCount, 0xFFFFFFFF);
         storeLe32(t.backup.data(), kGptEntryCount, 0xFFFFFFFF);
     }),
     {kRowGptBothDamaged}, false, true},
    {"BothOverlap",
     sealed([](TableCopies& t) {
         // With the CRCs resealed both headers are sound, so only the overlapping entries are
         // wrong in each copy.
         overlapEntries(t.primaryArray);
         overlapEntries(t.backupArray);
     }),
     {kRowGptEntries}, false, true},
    {"BothOutsideUsable",
     sealed([](TableCopies& t) {
         // Both copies move entry 2's end one sector past the last usable LBA stated in the
         // primary header.
         entryPastUsable(t.primaryArray, loadLe64(t.primary.data(), kGptLastUsable));
         entryPastUsable(t.backupArray, loadLe64(t.primary.data(), kGptLastUsable));
     }),
     {kRowGptEntries}, false, true},
};

class GptDamage : public GptScan, public testing::WithParamInterface<DamageCase> {};

// The case's damage goes into the file before the attach, so the scan reads the damaged table from
// the image.
TEST_P(GptDamage, SoundCopyUsedOrDiskWithheld) {
    const DamageCase& c = GetParam();
    const GptDump dump = makeDisk();
    TableCopies copies(directory.file("gpt.img"));
    c.damage(copies);
    copies.write();
    attachAndScan(directory.file("gpt.img"));
    EXPECT_EQ(raisedRows(), c.rows);
    const Disk& disk = *diskTable.front();
    // A disk is marked faulty exactly when the case expects it to be withheld.
    EXPECT_EQ(disk.faulty != 0, c.withheld);
    if (c.withheld) {
        EXPECT_EQ(disk.gpt, nullptr);
        EXPECT_EQ(partitionList, nullptr);
        return;
    }
    ASSERT_NE(disk.gpt, nullptr);
    // Exactly one copy counts as sound: the primary when the backup was damaged, and the backup
    // otherwise.
    EXPECT_EQ(disk.gpt->primarySound != 0, c.primaryUsed);
    EXPECT_EQ(disk.gpt->backupSound == 0, c.primaryUsed);
    // Either way the partitions are the sound copy's, that is sfdisk's.
    const std::vector<Partition*> partitions = listed();
    ASSERT_EQ(partitions.size(), dump.rows.size());
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        EXPECT_EQ(partitions[i]->start.lba, dump.rows[i].start);
        EXPECT_EQ(partitions[i]->gptName, dump.rows[i].name);
    }
    // Where the damaged copy goes when a change rewrites it.
    EXPECT_EQ(disk.gpt->primary.entriesLba, 2u);
    // The backup keeps the location that the undamaged primary header gave at construction.
    EXPECT_EQ(disk.gpt->backup.myLba, copies.backupHeader);
}

// Each instance takes its case's name, so a failure names the damage, for example
// PrimarySignature.
INSTANTIATE_TEST_SUITE_P(Tables, GptDamage, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// An image grown at its end keeps its backup where the end was: sound, and
// found through the primary header.
TEST_F(GptScan, GrownImageKeepsItsBackupInPlace) {
    const GptDump dump = makeDisk();
    // truncate extends the file to 80 MiB and leaves sfdisk's backup header and array where the
    // old end was.
    ASSERT_EQ(runTool({"truncate", "-s", "80M", directory.file("gpt.img")}).exitStatus, 0);
    attachAndScan(directory.file("gpt.img"));
    EXPECT_TRUE(diagnosticList.empty());
    const Disk& disk = *diskTable.front();
    ASSERT_NE(disk.gpt, nullptr);
    EXPECT_TRUE(gptBackupBeforeEnd(disk));
    EXPECT_EQ(usableEndOf(disk), dump.lastLba + 1);
    // With true, the end is measured to the grown disk: 80 × 2048 = 163840 sectors, less 33 for a
    // backup array of 32 sectors and its header, which gives 163807.
    EXPECT_EQ(usableEndOf(disk, true), 80u * 2048 - 33);
}

// On a table of the master boot record, type EFh is a FAT of any width:
// analysed as FAT, with no complaint that the type does not name the width.
TEST_F(GptScan, EfiSystemTypeInMasterBootRecordIsFat) {
    // An image with a master boot record holding one primary partition of type EFh that carries a
    // FAT16 file system.
    const FixtureImage image = build("disk table=lba\nprimary esp ef 8M fat=16 cluster=1\n");
    attachAndScan(image.path);
    ASSERT_EQ(analyzeAllFat(), 1);
    // No diagnostic: type EFh raises nothing about the FAT width.
    EXPECT_EQ(raisedRows(), std::vector<std::uint16_t>{});
    ASSERT_NE(partitionList, nullptr);
    ASSERT_NE(completeFatInfo(*partitionList), nullptr);
    EXPECT_EQ(partitionList->fatInfo->fatBits, 16);
    EXPECT_EQ(partitionList->resizable, 1);
}

}  // namespace
