// The five journal operations on a disk held in memory: which sectors they
// read and write in which order, where the step marker advances, what the
// disk holds afterwards, and how a resumed run skips what was done.
#include <gtest/gtest.h>

#include <random>

#include "base/little_endian.h"
#include "exec/rescue_file.h"
#include "exec/sector_operations.h"
#include "platform/cmos.h"
#include "platform/durability.h"
#include "shell/screen_reporter.h"
#include "support/journal_scene.h"

namespace {

constexpr std::uint8_t kDrive = 0x80;

// A scene whose operations report to the screen and the log, as under the
// executor.
struct OperationScene : JournalScene {
    OperationScene() { outputMode = ScreenAndLog; }
};

// A move as the executor runs it for the screens.
bool screenMove(std::uint32_t source, std::uint32_t destination, std::uint32_t count) {
    ProgressTracker progress(screenReporter(), count);
    return moveRun(kDrive, source, destination, count, progress);
}

bool sectorHoldsPattern(std::uint32_t sector, std::uint32_t patternOf) {
    const auto expected = patternSector(patternOf);
    return std::equal(expected.begin(), expected.end(), sectorBytes(kDrive, sector));
}

// --- moves ------------------------------------------------------------------------------

struct MoveCase {
    const char* name;
    std::uint32_t source, destination, count;
    const char* events;
    const char* screen;  // nullptr: not compared
};

const MoveCase kMoveCases[] = {
    {"BackwardInStepsOfTheDistance", 5000, 5300, 1000,
     "R5700+92 W6000+92 R5792+92 W6092+92 R5884+92 W6184+92 R5976+24 W6276+24 M2 "
     "R5400+92 W5700+92 R5492+92 W5792+92 R5584+92 W5884+92 R5676+24 W5976+24 M3 "
     "R5100+92 W5400+92 R5192+92 W5492+92 R5284+92 W5584+92 R5376+24 W5676+24 M4 "
     "R5000+92 W5300+92 R5092+8 W5392+8 M5",
     nullptr},
    {"ForwardInStepsOfTheDistance", 5300, 5000, 1000,
     "R5300+92 W5000+92 R5392+92 W5092+92 R5484+92 W5184+92 R5576+24 W5276+24 M2 "
     "R5600+92 W5300+92 R5692+92 W5392+92 R5784+92 W5484+92 R5876+24 W5576+24 M3 "
     "R5900+92 W5600+92 R5992+92 W5692+92 R6084+92 W5784+92 R6176+24 W5876+24 M4 "
     "R6200+92 W5900+92 R6292+8 W5992+8 M5",
     nullptr},
    {"DistanceAtLeastTheCountIsOneStep", 100, 400, 150, "R100+92 W400+92 R192+58 W492+58 M2", nullptr},
    {"TenSectorsByOneAreTenSteps", 100, 101, 10,
     "R109+1 W110+1 M2 R108+1 W109+1 M3 R107+1 W108+1 M4 R106+1 W107+1 M5 R105+1 W106+1 M6 "
     "R104+1 W105+1 M7 R103+1 W104+1 M8 R102+1 W103+1 M9 R101+1 W102+1 MA R100+1 W101+1 MB",
     "Moving 10 sectors from 100 to 101\n"
     "\r   Percent completed:  10%\r   Percent completed:  20%\r   Percent completed:  30%"
     "\r   Percent completed:  40%\r   Percent completed:  50%\r   Percent completed:  60%"
     "\r   Percent completed:  70%\r   Percent completed:  80%\r   Percent completed:  90%"
     "\r   Percent completed: 100%\r   Percent completed: 100%\n"},
    {"SameSourceAndDestinationOnlyTellsTheMove", 7, 7, 5, "", "Moving 5 sectors from 7 to 7\n"},
    {"NothingToMove", 7, 9, 0, "", "Moving 0 sectors from 7 to 9\n"},
};

class SectorMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(SectorMove, CopiesStepByStepWithoutOverwritingItsSource) {
    const MoveCase& c = GetParam();
    OperationScene scene;
    addPatternDisk(6400);
    EXPECT_TRUE(screenMove(c.source, c.destination, c.count));
    EXPECT_EQ(takeEvents(), c.events);
    for (std::uint32_t i = 0; i < c.count; ++i) {
        ASSERT_TRUE(sectorHoldsPattern(c.destination + i, c.source + i)) << "sector " << c.destination + i;
    }
    const std::string screen = scene.takeScreen();
    if (c.screen != nullptr) {
        EXPECT_EQ(screen, c.screen);
    }
    EXPECT_EQ(scene.log(), screen.substr(0, screen.find('\n') + 1));
}

INSTANTIATE_TEST_SUITE_P(Table, SectorMove, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A piece that cannot be read must not carry the previous piece's bytes
// onto the disk; every sector that can be read is still copied.
TEST(SectorMove, UnreadableSectorIsNotWrittenAndTheRestOfItsPieceIsCopied) {
    OperationScene scene;
    addPatternDisk(3000);
    recordingDisk(kDrive).unreadable.insert(1050);
    screenMove(1000, 2000, 200);
    for (std::uint32_t i = 0; i < 200; ++i) {
        const std::uint32_t destination = 2000 + i;
        const std::uint32_t expected = i == 50 ? destination : 1000 + i;  // the unreadable one keeps its own
        ASSERT_TRUE(sectorHoldsPattern(destination, expected)) << "sector " << destination;
    }
    EXPECT_EQ(recordedMarker(), 2u);  // the step still counts as done
}

// Where the host offers to copy inside the disk, a step's bytes go in one
// call per block of whole pieces; the steps and marks stay the same.
TEST(SectorMove, TheHostCopiesAStepInBlocksOfWholePieces) {
    struct HostCase {
        std::uint32_t source, destination, count;
        const char* events;
    };
    const HostCase cases[] = {
        {5000, 5300, 1000, "K5700>6000+300 M2 K5400>5700+300 M3 K5100>5400+300 M4 K5000>5300+100 M5"},
        {5300, 5000, 1000, "K5300>5000+300 M2 K5600>5300+300 M3 K5900>5600+300 M4 K6200>5900+100 M5"},
        // One step longer than a block: 16376 sectors are 178 pieces of 92.
        {100, 20000, 17000, "K100>20000+16376 K16476>36376+624 M2"},
    };
    for (const HostCase& c : cases) {
        OperationScene scene;
        addPatternDisk(40000);
        recordingDisk(kDrive).offersCopy = true;
        EXPECT_TRUE(screenMove(c.source, c.destination, c.count));
        EXPECT_EQ(takeEvents(), c.events);
        for (std::uint32_t i = 0; i < c.count; ++i) {
            ASSERT_TRUE(sectorHoldsPattern(c.destination + i, c.source + i)) << "sector " << c.destination + i;
        }
    }
}

// In durable mode every MiB copied starts its write-out at once, so the
// flush before the mark has less to wait for.
TEST(SectorMove, DurableHostCopiesStartTheirWriteOutPerMiB) {
    OperationScene scene;
    addPatternDisk(10000);
    recordingDisk(kDrive).offersCopy = true;
    setDurabilityMode(Durability::Durable);
    setCmosDurability(Durability::Durable);
    screenMove(100, 5000, 4500);
    EXPECT_EQ(takeEvents(), "K100>5000+2048 S5000+2048 K2148>7048+2048 S7048+2048 K4196>9096+404 S9096+404 F M2");
    setDurabilityMode(Durability::Ordered);
    setCmosDurability(Durability::Ordered);
}

// A block the host could not copy whole is copied again through the BIOS,
// piece by piece, so the unreadable sector is found, reported and skipped.
TEST(SectorMove, AFailedHostCopyIsDoneAgainInPieces) {
    OperationScene scene;
    addPatternDisk(3000);
    recordingDisk(kDrive).offersCopy = true;
    recordingDisk(kDrive).unreadable.insert(1050);
    screenMove(1000, 2000, 200);
    // The first piece fails whole and goes sector by sector.
    std::string events = "K1000>2000+200 R1000+92 ";
    for (std::uint32_t s = 1000; s < 1092; ++s) {
        events += "R" + std::to_string(s) + "+1 ";
        if (s != 1050) events += "W" + std::to_string(s + 1000) + "+1 ";
    }
    EXPECT_EQ(takeEvents(), events + "R1092+92 W2092+92 R1184+16 W2184+16 M2");
    for (std::uint32_t i = 0; i < 200; ++i) {
        const std::uint32_t destination = 2000 + i;
        const std::uint32_t expected = i == 50 ? destination : 1000 + i;
        ASSERT_TRUE(sectorHoldsPattern(destination, expected)) << "sector " << destination;
    }
    EXPECT_NE(scene.log().find("Disk reading routine returned error!"), std::string::npos);
}

// --- the step position and a resumed run ---------------------------------------------------------

struct StepCase {
    std::int32_t wraps;
    std::uint32_t step;
    std::int32_t resumeWraps;
    std::uint32_t resumeStep;
    bool perform;
    std::int32_t wrapsAfter;
    std::uint32_t stepAfter;
};

const StepCase kStepCases[] = {
    {0, 1, 0, 0, true, 0, 1},
    {0, 3, 0, 3, true, 0, 3},
    {0, 2, 0, 3, false, 0, 3},
    {1, 0, 0, 0x7FFFF0, true, 1, 0},
    {0, 0x7FFFF0, 1, 2, false, 0, 0x7FFFF1},
    {0, 0x7FFFFF, 1, 5, false, 1, 0},
    {2, 4, 2, 9, false, 2, 5},
};

class StepPosition : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepPosition, ComparesWrapCountFirstAndPassesDoneSteps) {
    const StepCase& c = GetParam();
    OperationScene scene;
    wrapCount = c.wraps;
    stepNumber = c.step;
    resumeWraps = c.resumeWraps;
    resumeStep = c.resumeStep;
    EXPECT_EQ(shouldPerformStep(), c.perform);
    EXPECT_EQ(wrapCount, c.wrapsAfter);
    EXPECT_EQ(stepNumber, c.stepAfter);
    EXPECT_EQ(takeEvents(), "");  // nothing reaches the marker for a passed step
}

INSTANTIATE_TEST_SUITE_P(Table, StepPosition, ::testing::ValuesIn(kStepCases));

struct WrapCase {
    const char* name;
    Durability durability;
    const char* events;
};

// Step 7FFFFFh done: bit 23 shows in the marker, the counter takes -1, the
// marker drops to 0, the counter takes 1, and the next step is (1, 0). A
// durable machine flushes the disk before each marker write.
const WrapCase kWrapCases[] = {
    {"Ordered", Durability::Ordered, "W1+1 M800000 R62+1 W62+1 CFFFFFFFF M0 R62+1 W62+1 C1"},
    {"Durable", Durability::Durable, "W1+1 F M800000 R62+1 W62+1 CFFFFFFFF F M0 R62+1 W62+1 C1"},
};

class StepWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(StepWrap, IsRecordedInThatOrder) {
    OperationScene scene;
    setDurabilityMode(GetParam().durability);
    setCmosDurability(GetParam().durability);
    addFilledDisk(64, 0);
    setCounterPlace(kDrive, 62, 508);
    stepNumber = 0x7FFFFF;
    zeroRun(kDrive, 1, 2);
    EXPECT_EQ(takeEvents(), GetParam().events);
    EXPECT_EQ(wrapCount, 1);
    EXPECT_EQ(stepNumber, 0u);
    zeroRun(kDrive, 1, 2);
    EXPECT_EQ(recordedMarker(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, StepWrap, ::testing::ValuesIn(kWrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ResumeCase {
    std::uint32_t resumeStep;
    const char* events;
};

// A journal of a three-step move (steps 1-3), a zeroing (4) and a patch (5).
const ResumeCase kResumeCases[] = {
    {0, "R102+1 W103+1 M2 R101+1 W102+1 M3 R100+1 W101+1 M4 W200+10 M5 R50+1 W50+1 M6"},
    {1, "R102+1 W103+1 M2 R101+1 W102+1 M3 R100+1 W101+1 M4 W200+10 M5 R50+1 W50+1 M6"},
    {3, "R100+1 W101+1 M4 W200+10 M5 R50+1 W50+1 M6"},
    {5, "R50+1 W50+1 M6"},
    {6, ""},
};

class ResumedRun : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumedRun, SkipsDoneStepsButTellsEveryRecord) {
    OperationScene scene;
    addPatternDisk(400);
    resumeStep = GetParam().resumeStep;
    screenMove(100, 101, 3);
    zeroRun(kDrive, 200, 210);
    patchValue(kDrive, 50, 0, 1, 0x41);
    EXPECT_EQ(takeEvents(), GetParam().events);
    EXPECT_EQ(scene.log(),
              "Moving 3 sectors from 100 to 101\n"
              "Zeroing sectors from 200 to 209\n"
              "Patching sector 50 at offset 0 with value 65 (0x41)\n");
}

INSTANTIATE_TEST_SUITE_P(Table, ResumedRun, ::testing::ValuesIn(kResumeCases));

// A little journal carried out with the power cut after each of its writes
// in turn; the next start resumes at the marker and must leave the disk as
// a run that was never cut.
void runLittleJournal() {
    screenMove(5000, 5300, 1000);
    screenMove(5400, 5100, 700);
    zeroRun(kDrive, 6000, 6200);
    patchValue(kDrive, 5100, 20, 4, 0xA1B2C3D4);
    screenMove(100, 101, 5);
}

class ResumedRunOverHost : public ::testing::TestWithParam<bool> {};

TEST_P(ResumedRunOverHost, EveryPowerCutEndsWithTheSameDisk) {
    OperationScene scene;
    addPatternDisk(6400);
    recordingDisk(kDrive).offersCopy = GetParam();
    const std::vector<std::uint8_t> original = recordingDisk(kDrive).bytes();
    runLittleJournal();
    const std::vector<std::uint8_t> expected = recordingDisk(kDrive).bytes();
    const std::string events = takeEvents();
    // A host copy counts as one write.
    const auto writes = static_cast<std::uint64_t>(std::count(events.begin(), events.end(), 'W') +
                                                   std::count(events.begin(), events.end(), 'K'));

    for (std::uint64_t cut = 1; cut <= writes; ++cut) {
        recordingDisk(kDrive).bytes() = original;
        resetSectorOperations();
        setRecordedMarker(0);
        recordingDisk(kDrive).cutPowerAfter(cut);
        EXPECT_THROW(runLittleJournal(), PowerCut);
        resetSectorOperations();
        resumeStep = recordedMarker();
        runLittleJournal();
        ASSERT_TRUE(recordingDisk(kDrive).bytes() == expected) << "power cut after write " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(CopiedBy, ResumedRunOverHost, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TheHost" : "BiosCalls"; });

// --- the percentage ---------------------------------------------------------------------------

struct PercentCase {
    const char* name;
    std::uint32_t total, doneBefore;
    unsigned pieces;  // of 92 sectors each
    const char* screen;
};

const PercentCase kPercentCases[] = {
    {"HalfOfFourBillion", 4000000000u, 2000000000u - 92, 1, "\r   Percent completed:  50%"},
    {"AllOfTheLargestMove", 0xFFFFFFFFu, 0xFFFFFFFFu - 92, 1, "\r   Percent completed: 100%"},
    {"JustPastWhereHundredTimesOverflows", 50000000, 42949673 - 92, 1, "\r   Percent completed:  85%"},
    {"UnchangedIsNotShownAgain", 50000000, 42949673 - 184, 2, "\r   Percent completed:  85%"},
};

class MovePercentage : public ::testing::TestWithParam<PercentCase> {};

TEST_P(MovePercentage, NeverOverflows) {
    const PercentCase& c = GetParam();
    OperationScene scene;
    addPatternDisk(400);
    ProgressTracker progress(screenReporter(), c.total);
    progress.move(ChangeProgress::Point::MoveBegins);
    progressTotal = c.total;
    progressDone = c.doneBefore;
    for (unsigned i = 0; i < c.pieces; ++i) moveChunk(kDrive, i * 92, 200 + i * 92, 92, progress);
    EXPECT_EQ(scene.takeScreen(), c.screen);
}

INSTANTIATE_TEST_SUITE_P(Table, MovePercentage, ::testing::ValuesIn(kPercentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A front end that writes down what it is told of a change's progress.
struct ProgressLog final : ChangeReporter {
    std::string told;
    bool confirm(Question, std::string_view) override { return false; }
    void acknowledge(std::string_view) override {}
    void message(std::string_view) override {}
    void newPage() override {}
    void progress(const ChangeProgress& p) override {
        static const char* const kPoints[] = {"begins", "piece", "ends", "record"};
        told += std::string(kPoints[static_cast<int>(p.point)]) + " " + std::to_string(p.moveDone) + "/" +
                std::to_string(p.moveTotal) + " " + std::to_string(p.doneBytes / 512) + "/" +
                std::to_string(p.totalBytes / 512) + "\n";
    }
};

// Every block the host copies is told, counted into the whole change after
// the records done before the move.
TEST(MoveProgress, EveryPieceIsToldWithTheWholeChange) {
    OperationScene scene;
    addPatternDisk(40000);
    ProgressLog log;
    ProgressTracker progress(log, 20010);
    progress.recordDone(10);
    EXPECT_TRUE(moveRun(kDrive, 0, 20000, 20000, progress));
    progress.recordDone(20000);
    EXPECT_EQ(log.told,
              "record 0/0 10/20010\n"
              "begins 0/20000 10/20010\n"
              "piece 16376/20000 16386/20010\n"
              "piece 20000/20000 20010/20010\n"
              "ends 20000/20000 20010/20010\n"
              "record 0/0 20010/20010\n");
    EXPECT_EQ(scene.takeScreen(), "Moving 20000 sectors from 0 to 20000\n") << "no percentage but the reporter's";
}

// --- zeroing and patching ------------------------------------------------------------------------

struct ZeroCase {
    const char* name;
    std::uint32_t first, end;
    const char* events;
    const char* log;
};

const ZeroCase kZeroCases[] = {
    {"PiecesOf92", 100, 300, "W100+92 W192+92 W284+16 M2", "Zeroing sectors from 100 to 299\n"},
    {"EmptyRunIsStillAStep", 100, 100, "M2", "Zeroing sectors from 100 to 99\n"},
    // Past the disk the writes fail, but the run must end and never wrap
    // around to the sectors at the start of the disk.
    {"RunEndingAtTheLastSectorNumber", 0xFFFFFF00, 0xFFFFFFFF, "M2",
     "Zeroing sectors from 4294967040 to 4294967294\n"
     "\nDisk writing routine returned error!\n   Error code: 04 Drive: 80\n"
     "   Absolute sector: 4294967040 Length: 92\n\n"
     "\nDisk writing routine returned error!\n   Error code: 04 Drive: 80\n"
     "   Absolute sector: 4294967132 Length: 92\n\n"
     "\nDisk writing routine returned error!\n   Error code: 04 Drive: 80\n"
     "   Absolute sector: 4294967224 Length: 71\n\n"},
};

class ZeroRun : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroRun, WritesZeroPiecesInOneStep) {
    const ZeroCase& c = GetParam();
    OperationScene scene;
    addPatternDisk(400);
    zeroRun(kDrive, c.first, c.end);
    EXPECT_EQ(takeEvents(), c.events);
    EXPECT_EQ(scene.log(), c.log);
    for (std::uint32_t s = 0; s < 400; ++s) {
        const bool zeroed = s >= c.first && s < c.end;
        ASSERT_EQ(std::all_of(sectorBytes(kDrive, s), sectorBytes(kDrive, s) + kSectorSize,
                              [](std::uint8_t b) { return b == 0; }),
                  zeroed)
            << "sector " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ZeroRun, ::testing::ValuesIn(kZeroCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PatchCase {
    const char* name;
    std::uint16_t offset, width;
    std::uint32_t value;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> changes;  // byte offset, new value
    const char* events;
    bool unreadable = false;
};

const PatchCase kPatchCases[] = {
    {"Byte", 0, 1, 0x1234ABCD, {{0, 0xCD}}, "R50+1 W50+1 M2"},
    {"Word", 22, 2, 0xA1B2C3D4, {{22, 0xD4}, {23, 0xC3}}, "R50+1 W50+1 M2"},
    {"DoubleWordAtTheEnd", 508, 4, 0xA1B2C3D4, {{508, 0xD4}, {509, 0xC3}, {510, 0xB2}, {511, 0xA1}},
     "R50+1 W50+1 M2"},
    {"OnlyTheLowByteOfTheWidthCounts", 10, 0x0102, 0xBEEF, {{10, 0xEF}, {11, 0xBE}}, "R50+1 W50+1 M2"},
    {"OtherWidthRewritesTheSectorUnchanged", 10, 3, 0xFFFFFFFF, {}, "R50+1 W50+1 M2"},
    {"ValuePastTheSectorEndChangesNothing", 510, 4, 0xFFFFFFFF, {}, "R50+1 W50+1 M2"},
    {"UnreadableSectorIsNotWritten", 0, 4, 0xFFFFFFFF, {}, "R50+1 M2", true},
};

class SectorPatch : public ::testing::TestWithParam<PatchCase> {};

TEST_P(SectorPatch, StoresTheValueLittleEndian) {
    const PatchCase& c = GetParam();
    OperationScene scene;
    addPatternDisk(64);
    if (c.unreadable) recordingDisk(kDrive).unreadable.insert(50);
    scanBuffer.fill(0xEE);  // what an earlier operation left behind
    patchValue(kDrive, 50, c.offset, c.width, c.value);
    auto expected = patternSector(50);
    for (const auto& [offset, value] : c.changes) expected[offset] = value;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sectorBytes(kDrive, 50)));
    EXPECT_EQ(takeEvents(), c.events);
}

INSTANTIATE_TEST_SUITE_P(Table, SectorPatch, ::testing::ValuesIn(kPatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SectorPatch, TellsTheValueInDecimalAndHex) {
    OperationScene scene;
    addPatternDisk(64);
    patchValue(kDrive, 4000000000u, 446, 4, 0xDEADBEEF);
    EXPECT_TRUE(scene.log().starts_with(
        "Patching sector 4000000000 at offset 446 with value 3735928559 (0xDEADBEEF)\n"));
}

}  // namespace
