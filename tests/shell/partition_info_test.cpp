/*
 * Tests partitionTypeName and the partition information pages built from ModelBuilder partitions.
 * On screen the pages are separated by "Press any key" pauses, each answered by one key from the
 * CapturedOutput script. In LogOnly mode the same text goes only to the log, with no pauses and a
 * single FAT heading. The tests cover entry fields, FAT16 and FAT32 pages, logical partitions
 * together with their container, and partitions whose FAT pages are left out.
 */
#include "shell/partition_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "run/output.h"
#include "support/captured_output.h"
#include "support/model_builder.h"
#include "support/program_run.h"

namespace {

TEST(PartitionTypeName, KnownAndUnknownIds) {
    // Known ids give their names, while both 0x1C and 0x00 give "Unknown Partition Type".
    char buffer[kTypeNameSize];
    EXPECT_STREQ(partitionTypeName(0x07, buffer), "OS/2 HPFS / Windows NT NTFS");
    EXPECT_STREQ(partitionTypeName(0x0F, buffer), "Extended Partition (LBA)");
    EXPECT_STREQ(partitionTypeName(0x64, buffer), "Novell");
    EXPECT_STREQ(partitionTypeName(0x1C, buffer), "Unknown Partition Type");
    EXPECT_STREQ(partitionTypeName(0x00, buffer), "Unknown Partition Type");
}

class PartitionInfo : public ::testing::Test {
protected:
    ModelBuilder model;
};

// The entry page, the FAT page and the next page are reached through two named pauses, and the
// three keys in the script cover every key read. On screen the FAT heading tops both FAT pages,
// which is why it is counted twice.
TEST_F(PartitionInfo, Fat16PrimaryOnScreenIsThreePages) {
    Partition& p = model.primary(0, 0x06, 63, 20097);
    FatInfo& f = model.fat(p, 16);
    f.maxSizeKb = 131311;
    f.driveLetter = 'C';
    std::strcpy(f.fileSystemId, "FAT16   ");
    CapturedOutput out("abc");
    showPartitionInfo(p);
    const std::string screen = out.screen();
    EXPECT_EQ(countOccurrences(screen, "Press any key for FAT info"), 1);
    EXPECT_EQ(countOccurrences(screen, "Press any key for next page"), 1);
    EXPECT_EQ(countOccurrences(screen, "FAT16 Partition Boot Sector Info:"), 2);
    EXPECT_EQ(countOccurrences(screen, "extended partition info"), 0);
    EXPECT_NE(screen.find("   Maximum size allowed for this partition: 131311K\n"), std::string::npos);
    EXPECT_NE(screen.find("   Maximum root directory entries: 0\n"), std::string::npos);
    // These lines belong to the FAT32 page and must be absent for FAT16.
    EXPECT_EQ(screen.find("Filesystem version number"), std::string::npos);
    EXPECT_EQ(screen.find("FAT Mirroring"), std::string::npos);
    // In screen mode nothing reaches the log.
    EXPECT_EQ(out.log(), "");
}

TEST_F(PartitionInfo, LogGetsNoPausesAndTheFatHeadingOnce) {
    Partition& p = model.primary(0, 0x06, 63, 20097);
    model.fat(p, 16);
    CapturedOutput out;
    outputMode = LogOnly;
    showPartitionInfo(p);
    const std::string log = out.log();
    EXPECT_EQ(out.screen(), "");
    EXPECT_EQ(countOccurrences(log, "Press any key"), 0);
    EXPECT_EQ(countOccurrences(log, "FAT16 Partition Boot Sector Info:"), 1);
    // The offset is 0x1BE plus 16 per table slot: slot 0 gives 0x1BE here, and slot 1 gives 0x1CE
    // in the next test.
    EXPECT_NE(log.find("   Offset of information block in sector: 0x1BE\n\nFAT16 Partition") , std::string::npos)
        << "the heading follows an empty line: " << log;
}

TEST_F(PartitionInfo, EntryPageLines) {
    Partition& p = model.primary(1, 0x1C, 1008, 2016);
    p.bootIndicator = 0x80;
    p.start.cylinder = 1;
    p.start.head = 0;
    p.start.sector = 1;
    p.end.cylinder = 2;
    p.end.head = 15;
    p.end.sector = 63;
    // With chsValid cleared the page says the CHS values are not effective, and with useExtensions
    // set it says LBA translation is effective.
    model.disk().chsValid = 0;
    model.disk().useExtensions = 1;
    CapturedOutput out;
    outputMode = LogOnly;
    showPartitionInfo(p);
    EXPECT_EQ(out.log(),
              "Partition Info (partition #1):\n\n"
              "   Bootable: yes\n"
              "   Physical drive number: 0x80\n"
              "   System ID byte: 0x1C (Unknown Partition Type)\n"
              "   Starting at Cylinder: 1   Head: 0   Sector: 1\n"
              "   Ending at Cylinder: 2   Head: 15   Sector: 63\n"
              "   CHS Values are NOT EFFECTIVE\n"
              "   Relative starting sector: 1008\n"
              "   Number of sectors: 2016\n"
              "   Sector containing partition information: 0\n"
              "   Offset of information block in sector: 0x1CE\n"
              "   LBA Translation effective\n");
}

// A logical partition also gets its container's entry page first, so four pages take three pauses.
// The "Sector containing partition information" line is 10080, the extended partition's start,
// where the logical entry's table lies.
TEST_F(PartitionInfo, LogicalFatPartitionHasFourPagesWithItsContainer) {
    Partition& extended = model.primary(1, 0x05, 10080, 20160);
    Partition& logical = model.logical(extended, 10080, 0x01, 10143, 10017);
    model.fat(logical, 12);
    CapturedOutput out("abcd");
    showPartitionInfo(logical);
    const std::string screen = out.screen();
    EXPECT_EQ(countOccurrences(screen, "Press any key"), 3);
    EXPECT_NE(screen.find("Extended Partition Info (partition #1):"), std::string::npos);
    EXPECT_NE(screen.find("Partition Info (partition #2):"), std::string::npos);
    EXPECT_NE(screen.find("   Sector containing partition information: 10080\n"), std::string::npos);
}

// The second logical lies inside a link entry, and the container page shown is that link's,
// numbered 3, not the extended partition's.
TEST_F(PartitionInfo, SecondLogicalShowsTheLinkEntryAsItsContainer) {
    Partition& extended = model.primary(1, 0x05, 10080, 20160);
    model.logical(extended, 10080, 0x01, 10143, 5000);
    Partition& link = model.link(15120, 5040);
    Partition& second = model.logical(link, 15120, 0x06, 15183, 4977);
    CapturedOutput out;
    outputMode = LogOnly;
    showPartitionInfo(second);
    EXPECT_NE(out.log().find("\nExtended Partition Info (partition #3):"), std::string::npos) << out.log();
}

// Neither the incompatible FAT partition nor the extended partition gets a FAT page, so no pause
// is shown and an empty key script is enough.
TEST_F(PartitionInfo, IncompatibleOrNonFatShowsOnlyTheEntry) {
    Partition& p = model.primary(0, 0x06, 63, 20097);
    model.fat(p, 16);
    p.incompatible = 1;
    Partition& extended = model.primary(1, 0x05, 30240, 20160);
    CapturedOutput out("");
    showPartitionInfo(p);
    showPartitionInfo(extended);
    EXPECT_EQ(out.screen().find("Press any key"), std::string::npos);
}

TEST_F(PartitionInfo, Fat32SecondPage) {
    Partition& p = model.primary(0, 0x0C, 2048, 200000);
    // No maximum size is set here, and the expected line reads Unlimited. A backup sector of
    // 0xFFFF reads as no backup, and active FAT 1 appears next to mirroring Disabled.
    FatInfo& f = model.fat(p, 32);
    f.fsVersionMajor = 0;
    f.fsVersionMinor = 0;
    f.backupBootSector = 0xFFFF;
    f.activeFat = 1;
    f.occupiedSectors = 77;
    CapturedOutput out;
    outputMode = LogOnly;
    showPartitionInfo(p);
    const std::string log = out.log();
    EXPECT_NE(log.find("   Root directory starting cluster: 0\n"), std::string::npos);
    EXPECT_NE(log.find("   Occupied sectors: 77\n"
                       "   Maximum size allowed for this partition: Unlimited\n"
                       "   Filesystem version number: 0.0\n"
                       "   Backup boot record sector (relative): No backup boot record exists\n"
                       "   FAT Mirroring: Disabled\n"
                       "   Active FAT number (0-based): 1\n"),
              std::string::npos)
        << log;
}

// driveLetter is left unset, and the letter line then shows a dash.
TEST_F(PartitionInfo, LetterNotPredictedShowsADash) {
    Partition& p = model.primary(0, 0x06, 63, 20097);
    model.fat(p, 16);
    CapturedOutput out;
    outputMode = LogOnly;
    showPartitionInfo(p);
    EXPECT_NE(out.log().find("   DOS Assigned drive letter: -\n"), std::string::npos);
}

// A non-FAT partition shows only its entry page before "Ready". The single key "x" answers that
// last wait, and the operation returns 0.
TEST_F(PartitionInfo, OperationWaitsOnceMoreAfterReady) {
    Partition& p = model.primary(0, 0x83, 63, 20097);
    CapturedOutput out("x");
    EXPECT_EQ(partitionInformation(p), 0);
    EXPECT_NE(out.screen().find("\n\nReady. Press any key to continue..."), std::string::npos);
}

}  // namespace
