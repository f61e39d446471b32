// A change on a GUID-table disk may write the table's headers and arrays
// (both copies, and where a grown image's backup goes) and, of the other
// table sectors, only the master boot record's entries: the writer refuses
// anything else, and the reader's check finds the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/journal_bond.h"
#include "exec/rescue_file.h"
#include "shell/screen_reporter.h"
#include "support/journal_scene.h"

namespace {

constexpr std::uint8_t kDrive = 0x80;

// Partition at 2048-4095 moving to 4096-6143; the table at 1, 2-33 and its
// backup at 8159-8190, 8191.
JournalBond gptBond() {
    JournalBond bond;
    bond.drive = kDrive;
    bond.areas = {{2048, 4096}, {4096, 6144}};
    bond.gptTables = {{1, 2}, {2, 34}, {8191, 8192}, {8159, 8191}};
    bond.tableSectors = {0};
    return bond;
}

struct BondCase {
    const char* name;
    RescueRecord record;
    BondBreach breach;
};

const BondCase kCases[] = {
    {"HeaderField", patchRecord(kDrive, 1, 48, 4, 8158), BondBreach::None},
    {"HeaderCrc", patchRecord(kDrive, 8191, 16, 4, 0x12345678), BondBreach::None},
    {"EntryInPrimaryArray", patchRecord(kDrive, 2, 32, 4, 4096), BondBreach::None},
    {"EntryInLastArraySector", patchRecord(kDrive, 33, 508, 4, 1), BondBreach::None},
    {"HeaderZeroedWhole", zeroRecord(kDrive, 8191, 8192), BondBreach::None},
    {"ArrayCopiedToBackup", moveRecord(kDrive, 2, 8159, 32), BondBreach::None},
    {"ProtectiveEntry", patchRecord(kDrive, 0, 0x1CA, 4, 8191), BondBreach::None},
    {"ContentsInsideTheAreas", moveRecord(kDrive, 2048, 4096, 2048), BondBreach::None},
    {"ArrayCopiedPastItsEnd", moveRecord(kDrive, 2, 8160, 32), BondBreach::OutsideAreas},
    {"ArrayCopiedIntoData", moveRecord(kDrive, 2, 100, 32), BondBreach::OutsideAreas},
    {"DataCopiedIntoArray", moveRecord(kDrive, 2048, 2, 32), BondBreach::OutsideAreas},
    {"TwoTableSectorsZeroed", zeroRecord(kDrive, 1, 3), BondBreach::OutsideAreas},
    {"SectorAfterTheArray", patchRecord(kDrive, 34, 0, 4, 1), BondBreach::OutsideAreas},
    {"TableBytesOfAnotherSector", patchRecord(kDrive, 100, 0x1BE, 4, 1), BondBreach::OutsideAreas},
    {"BootCodeOfSectorZero", patchRecord(kDrive, 0, 0x10, 4, 1), BondBreach::SectorZero},
    {"OtherDisk", patchRecord(0x81, 1, 48, 4, 1), BondBreach::OtherDisk},
};

class GptBond : public ::testing::TestWithParam<BondCase> {};

TEST_P(GptBond, OnlyTheTablesSectorsBesideTheAreas) {
    const BondCase& c = GetParam();
    JournalBond bond = gptBond();
    // The reader knows table sectors from the bond the writer recorded.
    bond.tableSectors.push_back(100);
    EXPECT_EQ(checkRecord(c.record, bond), c.breach) << breachText(checkRecord(c.record, bond));
}

INSTANTIATE_TEST_SUITE_P(Records, GptBond, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer records the table's sectors in the bond, refuses the table
// bytes of any sector but the master boot record's, and the recorded bond
// reads back as written.
TEST(GptBondWriter, RecordsTheTablesAndRefusesOtherTableSectors) {
    JournalScene scene;
    Disk& disk = addFilledDisk(8192, 0);
    disk.trackSectors = 63;
    JournalScope scope{"resize or move of partition 1", {{2048, 4096}, {4096, 6144}}, true, gptBond().gptTables};
    setJournalScope(scope);
    ASSERT_TRUE(createRescueFile(OpResizeMove, disk, screenReporter()));
    EXPECT_TRUE(journalPatch(kDrive, 2, 32, 4, 4096));
    EXPECT_TRUE(journalMove(kDrive, 2, 8159, 32));
    EXPECT_TRUE(journalPatch(kDrive, 0, 0x1CA, 4, 8191));
    ASSERT_TRUE(closeRescueFile());
    const JournalDiskCheck recorded = checkJournalDiskIdentity();
    ASSERT_TRUE(recorded.bonded);
    ASSERT_EQ(recorded.bond.gptTables.size(), scope.gptTables.size());
    for (std::size_t i = 0; i < scope.gptTables.size(); ++i) {
        EXPECT_EQ(recorded.bond.gptTables[i].first, scope.gptTables[i].first);
        EXPECT_EQ(recorded.bond.gptTables[i].end, scope.gptTables[i].end);
    }
    EXPECT_EQ(recorded.bond.tableSectors, std::vector<std::uint32_t>{0});

    setJournalScope(scope);
    std::remove(scene.path(kRescueFileName).c_str());
    ASSERT_TRUE(createRescueFile(OpResizeMove, disk, screenReporter()));
    EXPECT_FALSE(journalPatch(kDrive, 100, 0x1BE, 4, 1));
    EXPECT_EQ(scene.takeScreen().find("Refused to write outside the partition being changed on drive 80h."), 0u);
}

}  // namespace
