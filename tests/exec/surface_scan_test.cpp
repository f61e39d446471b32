// The surface scan: which sectors each check reads and writes back, in which
// pieces, that it leaves the data as it was, and how it stops at the first
// sector that fails.
#include "exec/surface_scan.h"

#include <gtest/gtest.h>

#include <functional>

#include "shell/output.h"
#include "shell/switches.h"
#include "support/bios_disks.h"
#include "support/captured_output.h"
#include "support/journal_files.h"

namespace {

constexpr std::uint8_t kDrive = 0x80;
constexpr std::uint32_t kDiskSectors = 16 * 63 * 3;

class SurfaceScan : public ::testing::Test {
protected:
    void SetUp() override {
        resetDiskLayer();
        disk = attachRecordingDisk(patternDiskBytes(kDiskSectors));
        before = disk->bytes();
    }
    void TearDown() override { resetDiskLayer(); }

    RecordingDisk* disk = nullptr;
    std::vector<std::uint8_t> before;
};

// The screen's bytes with the terminal control sequences taken out and the
// carriage returns kept.
std::string withoutControlSequences(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\x1b') {
            text += raw[i];
            continue;
        }
        i += 2;
        while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
    }
    return text;
}

struct AreaCase {
    const char* name;
    std::function<bool()> check;
    const char* transfers;
};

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
    {"RangeInPiecesOf92", [] { return checkRangeReadWrite(kDrive, 100, 300); }, "R100+92 W100+92 R192+92 W192+92 R284+16 W284+16"},
    {"OneSectorOfAPatch", [] { return checkSectorsReadWrite(kDrive, 7, 1); }, "R7+1 W7+1"},
    {"TheWholeScanBuffer", [] { return checkSectorsReadWrite(kDrive, 63, 92); }, "R63+92 W63+92"},
};

class SurfaceScanArea : public SurfaceScan, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(SurfaceScanArea, ReadsWhatIsReadAndWritesBackWhatIsWritten) {
    CapturedOutput output;
    EXPECT_TRUE(GetParam().check());
    EXPECT_EQ(disk->takeEvents(), GetParam().transfers);
    EXPECT_TRUE(disk->bytes() == before) << "the scan changed the data";
    EXPECT_EQ(output.log(), "");
}

void PrintTo(const AreaCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Areas, SurfaceScanArea, ::testing::ValuesIn(kAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SurfaceScan, ProgressLinesOverwriteEachOtherOnTheScreenOnly) {
    CapturedOutput output;
    outputMode = ScreenAndLog;
    EXPECT_TRUE(checkMoveArea(kDrive, 1000, 1050, 100));
    EXPECT_EQ(withoutControlSequences(output.rawScreen()),
              "Checking (r) 50 sectors starting from 1000          \r"
              "Checking (r/w) 92 sectors starting from 1050             \r"
              "Checking (r/w) 8 sectors starting from 1142             \r");
    EXPECT_EQ(output.log(), "");
}

struct FailureCase {
    const char* name;
    std::uint64_t unreadable;
    std::uint64_t unwritable;
    const char* transfers;
    const char* line;
};

const FailureCase kFailureCases[] = {
    {"UnreadableSourceStopsBeforeTheDestination", 1030, 0, "R1000+50", "\nError reading sectors!\n"},
    {"UnreadableDestination", 1100, 0, "R1000+50 R1050+92", "\nError reading sectors!\n"},
    {"UnwritableDestinationStopsAtItsPiece", 0, 1145, "R1000+50 R1050+92 W1050+92 R1142+8 W1142+8",
     "\nError writing sectors!\n"},
};

class SurfaceScanFailure : public SurfaceScan, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SurfaceScanFailure, FirstFailingPieceEndsTheCheck) {
    const FailureCase& c = GetParam();
    if (c.unreadable != 0) disk->unreadable.insert(c.unreadable);
    if (c.unwritable != 0) disk->unwritable.insert(c.unwritable);
    CapturedOutput output;
    outputMode = ScreenAndLog;
    EXPECT_FALSE(checkMoveArea(kDrive, 1000, 1050, 100));
    EXPECT_EQ(disk->takeEvents(), c.transfers);
    // The sector routine's own report comes first.
    const std::string log = output.log();
    EXPECT_NE(log.find("routine returned error!"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(c.line)) << log;
    EXPECT_TRUE(disk->bytes() == before);
}

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Failures, SurfaceScanFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SurfaceScan, MoreThanTheScanBufferIsAnInternalError) {
    CapturedOutput output(" ");
    EXPECT_FALSE(checkSectorsReadWrite(kDrive, 100, 93));
    EXPECT_EQ(disk->takeEvents(), "");
    EXPECT_EQ(output.screen(),
              "\nAn internal error has occured. This means that you cannot\n"
              "perform a surface scan. Please try again without surface\n"
              "scanning this time. Press any key.\n");
    EXPECT_EQ(output.log(), "Internal error in surface scan\n");
}

TEST_F(SurfaceScan, ReadOnlySwitchTestsOnlyTheReads) {
    options.readOnly = 1;
    CapturedOutput output;
    disk->unwritable.insert(1060);
    EXPECT_TRUE(checkMoveArea(kDrive, 1000, 1050, 100));
    EXPECT_EQ(disk->takeEvents(), "R1000+50 R1050+92 R1142+8");
}

}  // namespace
