// The surface scan: which sectors each check reads and writes back, in which
// pieces, that it leaves the data as it was, and how it stops at the first
// sector that fails.
#include "exec/surface_scan.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/journal_scene.h"

namespace {

// Drive number given to every check in this file; ScanScene attaches its pattern disk under it and
// finds it again through recordingDisk.
constexpr std::uint8_t kDrive = 0x80;
// 3024 sectors, so every range below, up to 2000 + 500 = 2500, lies on the disk.
constexpr std::uint32_t kDiskSectors = 16 * 63 * 3;

// A pattern disk as 80h; the scan's lines reach screen and log as under the
// executor.
struct ScanScene : JournalScene {
    // The optional keys go to JournalScene; only the scan-buffer test passes one, for its "press
    // any key" prompt.
    explicit ScanScene(std::string keys = "") : JournalScene(std::move(keys)) {
        addPatternDisk(kDiskSectors);
        // The snapshot is taken after the pattern is in place, so unchanged() compares against the
        // pattern and not an empty disk.
        before = disk().bytes();
        outputMode = ScreenAndLog;
    }
    RecordingDisk& disk() { return recordingDisk(kDrive); }
    bool unchanged() { return disk().bytes() == before; }

    std::vector<std::uint8_t> before;
};

struct AreaCase {
    const char* name;
    std::function<bool()> check;
    // Transfers as takeEvents spells them: "R" or "W", the first sector, "+", the count, separated
    // by spaces.
    const char* transfers;
};

// A move reads the part of the source outside the destination, then reads and writes back the
// destination in pieces of at most 92. For example, 1000 to 1050 by 100 reads 1000..1049, then
// 1050+92 and 1142+8. Without overlap the whole source is read, 500 = 5 x 92 + 40.
// checkRangeReadWrite takes a start and an end, so 100..300 is 200 sectors, 92 + 92 + 16.
const AreaCase kAreaCases[] = {
    {"MoveUpReadsOnlyWhatItWillNotOverwrite", [] { return checkMoveArea(kDrive, 1000, 1050, 100); },
     "R1000+50 R1050+92 W1050+92 R1142+8 W1142+8"},
    {"MoveDownReadsTheTopOfTheSource", [] { return checkMoveArea(kDrive, 1050, 1000, 100); },
     "R1100+50 R1000+92 W1000+92 R1092+8 W1092+8"},
    {"MoveWithoutOverlapReadsTheWholeSource", [] { return checkMoveArea(kDrive, 2000, 1000, 500); },
     "R2000+92 R2092+92 R2184+92 R2276+92 R2368+92 R2460+40 R1000+92 W1000+92 R1092+92 W1092+92 R1184+92 "
     "W1184+92 R1276+92 W1276+92 R1368+92 W1368+92 R1460+40 W1460+40"},
    {"MoveByExactlyItsCount", [] { return checkMoveArea(kDrive, 100, 110, 10); }, "R100+10 R110+10 W110+10"},
    {"MoveOntoItselfChecksNothing", [] { return checkMoveArea(kDrive, 700, 700, 50); }, ""},
    {"EmptyZeroRunChecksNothing", [] { return checkRangeReadWrite(kDrive, 10, 10); }, ""},
    {"RangeInPiecesOf92", [] { return checkRangeReadWrite(kDrive, 100, 300); },
     "R100+92 W100+92 R192+92 W192+92 R284+16 W284+16"},
    {"OneSectorOfAPatch", [] { return checkSectorsReadWrite(kDrive, 7, 1); }, "R7+1 W7+1"},
    {"TheWholeScanBuffer", [] { return checkSectorsReadWrite(kDrive, 63, 92); }, "R63+92 W63+92"},
};

class SurfaceScanArea : public ::testing::TestWithParam<AreaCase> {};

TEST_P(SurfaceScanArea, ReadsWhatIsReadAndWritesBackWhatIsWritten) {
    ScanScene scene;
    EXPECT_TRUE(GetParam().check());
    // Besides the transfers, each case must leave the data as it was and write nothing to the log.
    EXPECT_EQ(takeEvents(), GetParam().transfers);
    EXPECT_TRUE(scene.unchanged()) << "the scan changed the data";
    EXPECT_EQ(scene.log(), "");
}

void PrintTo(const AreaCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Areas, SurfaceScanArea, ::testing::ValuesIn(kAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SurfaceScan, ProgressLinesOverwriteEachOtherOnTheScreenOnly) {
    ScanScene scene;
    EXPECT_TRUE(checkMoveArea(kDrive, 1000, 1050, 100));
    // Each progress line ends in a carriage return so the next one overwrites it. The source piece
    // is marked (r) and the destination pieces (r/w).
    EXPECT_EQ(scene.takeScreen(),
              "Checking (r) 50 sectors starting from 1000          \r"
              "Checking (r/w) 92 sectors starting from 1050             \r"
              "Checking (r/w) 8 sectors starting from 1142             \r");
    EXPECT_EQ(scene.log(), "");
}

struct FailureCase {
    const char* name;
    // Sector 0 means none: it lies outside the move used here.
    std::uint64_t unreadable;
    std::uint64_t unwritable;
    const char* transfers;
    const char* line;
};

// 1030 falls in the first source piece, so the check stops after it. 1100 falls in the destination
// piece 1050+92, which is read but not written. 1145 lets every transfer run and fails the last
// write.
const FailureCase kFailureCases[] = {
    {"UnreadableSourceStopsBeforeTheDestination", 1030, 0, "R1000+50", "\nError reading sectors!\n"},
    {"UnreadableDestination", 1100, 0, "R1000+50 R1050+92", "\nError reading sectors!\n"},
    {"UnwritableDestinationStopsAtItsPiece", 0, 1145, "R1000+50 R1050+92 W1050+92 R1142+8 W1142+8",
     "\nError writing sectors!\n"},
};

class SurfaceScanFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SurfaceScanFailure, FirstFailingPieceEndsTheCheck) {
    const FailureCase& c = GetParam();
    ScanScene scene;
    if (c.unreadable != 0) scene.disk().unreadable.insert(c.unreadable);
    if (c.unwritable != 0) scene.disk().unwritable.insert(c.unwritable);
    // Every case runs the same move, 1000 to 1050 by 100 sectors, as
    // MoveUpReadsOnlyWhatItWillNotOverwrite.
    EXPECT_FALSE(checkMoveArea(kDrive, 1000, 1050, 100));
    EXPECT_EQ(takeEvents(), c.transfers);
    // The sector routine's own report comes first.
    const std::string log = scene.log();
    EXPECT_NE(log.find("routine returned error!"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(c.line)) << log;
    EXPECT_TRUE(scene.unchanged());
}

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Failures, SurfaceScanFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SurfaceScan, MoreThanTheScanBufferIsAnInternalError) {
    ScanScene scene(" ");
    // 93 is one sector more than the 92-sector scan buffer, so the check refuses before any
    // transfer, shows the message and waits for a key; the single key given is consumed, as
    // keysLeft shows.
    EXPECT_FALSE(checkSectorsReadWrite(kDrive, 100, 93));
    EXPECT_EQ(takeEvents(), "");
    EXPECT_EQ(scene.takeScreen(),
              "\nAn internal error has occured. This means that you cannot\n"
              "perform a surface scan. Please try again without surface\n"
              "scanning this time. Press any key.\n");
    EXPECT_EQ(scene.log(), "Internal error in surface scan\n");
    EXPECT_EQ(scene.keysLeft(), 0u);
}

TEST(SurfaceScan, ReadOnlySwitchTestsOnlyTheReads) {
    ScanScene scene;
    // With readOnly set, the destination pieces are read but not written back, so the unwritable
    // sector 1060 is never hit and the check succeeds.
    options.readOnly = 1;
    scene.disk().unwritable.insert(1060);
    EXPECT_TRUE(checkMoveArea(kDrive, 1000, 1050, 100));
    EXPECT_EQ(takeEvents(), "R1000+50 R1050+92 R1142+8");
}

}  // namespace
