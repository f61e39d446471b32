// The change executor on a disk in memory: the surface-test question, the
// resume position taken from the marker and the counter, every failure it
// reports, what it leaves behind, and the deletion of the journal.
#include "exec/executor.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "disk/little_endian.h"
#include "exec/cmos_marker.h"
#include "exec/sector_operations.h"
#include "platform/cmos.h"
#include "platform/journal_disks.h"
#include "shell/output.h"
#include "shell/startup.h"
#include "shell/switches.h"
#include "support/bios_disks.h"
#include "support/captured_output.h"
#include "support/journal_files.h"
#include "support/program_run.h"

namespace {

constexpr std::uint32_t kDiskSectors = 16 * 63 * 4;
constexpr std::uint32_t kCounterByte = kTestCounterSector * kSectorSize + kTestCounterOffset;

// A clock in memory that remembers every value the marker was given.
class RecordingCmos : public InMemoryCmos {
public:
    void write(std::uint8_t index, std::uint8_t value) override {
        InMemoryCmos::write(index, value);
        // The high register is written last: the marker is whole then.
        if (index == 0x05) markers.push_back(bytes[1] | bytes[3] << 8 | bytes[5] << 16);
    }
    std::vector<std::uint32_t> markers;
};

class Executor : public ::testing::Test {
protected:
    void SetUp() override {
        resetDiskLayer();
        resetRescueFile();
        resetSectorOperations();
        disk = attachRecordingDisk(patternDiskBytes(kDiskSectors));
        useCmos(&clock);
        cmosFailed = 0;
        changesMade = 0;
        previousDirectory = std::filesystem::current_path();
        std::filesystem::current_path(directory.path());
    }
    void TearDown() override {
        std::filesystem::current_path(previousDirectory);
        useCmos(nullptr);
        cmosFailed = 0;
        resetRescueFile();
        resetSectorOperations();
        resetDiskLayer();
    }

    void setMarker(std::uint32_t value) {
        writeCmosMarker(value);
        clock.markers.clear();
    }
    void setCounter(std::uint32_t value) { storeLe32(disk->bytes().data(), kCounterByte, value); }
    std::uint32_t counter() { return loadLe32(disk->bytes().data(), kCounterByte); }
    bool journalThere() const { return fileExists(directory.file(kRescueFileName)); }
    std::vector<std::uint8_t> sector(std::uint32_t number) {
        const auto begin = disk->bytes().begin() + static_cast<std::ptrdiff_t>(number) * kSectorSize;
        return {begin, begin + kSectorSize};
    }

    TemporaryDirectory directory;
    std::filesystem::path previousDirectory;
    RecordingDisk* disk = nullptr;
    RecordingCmos clock;
};

// --- the surface-test question ----------------------------------------------------------

struct QuestionCase {
    const char* name;
    const char* keys;
    const char* screenStart;
    bool scanned;
};

const QuestionCase kQuestionCases[] = {
    {"OtherKeysAreAskedAgain", "xN",
     "Would you like to perform surface test (y/n)? x\n\nPlease enter 'y' or 'n':N\n\nPerforming changes:\n\n", false},
    {"NoGoesStraightToTheChanges", "n", "Would you like to perform surface test (y/n)? n\n\nPerforming changes:\n\n",
     false},
    {"YesScansFirst", "Y",
     "Would you like to perform surface test (y/n)? Y\n\nChecking sector integrity...\n\n"
     "Checking (r/w) 1 sectors starting from 500             \n\nPerforming changes:\n\n",
     true},
};

class SurfaceQuestion : public Executor, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(SurfaceQuestion, AskedBeforeTheFirstStepOfAFreshJournal) {
    const QuestionCase& c = GetParam();
    writeJournal(directory.path(), {patchRecord(500, 4, 2, 0xBEEF)});
    CapturedOutput output(c.keys);
    EXPECT_TRUE(executeRescueFile());
    const std::string screen = output.screen();
    EXPECT_TRUE(screen.starts_with(c.screenStart)) << screen;
    EXPECT_EQ(output.log().starts_with("Surface scanning requested\n"), c.scanned) << output.log();
    EXPECT_EQ(loadLe16(sector(500).data(), 4), 0xBEEF);
}

void PrintTo(const QuestionCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Keys, SurfaceQuestion, ::testing::ValuesIn(kQuestionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the resume position -----------------------------------------------------------------

struct ResumeCase {
    const char* name;
    std::uint32_t marker;
    std::uint32_t counter;
    std::uint32_t step;
    std::int32_t wraps;
};

const ResumeCase kResumeCases[] = {
    {"NothingPerformed", 0, 0, 0, 0},
    {"CutOffInStepFive", 5, 0, 5, 0},
    {"AfterAWrap", 7, 1, 7, 1},
    {"WrapBegunCounterNotYetNegative", 0x800000, 2, 0, 3},
    {"WrapBegunCounterAlreadyNegative", 0x800000, 0xFFFFFFFD, 0, 3},
    {"WrapOnlyLastCounterWriteMissing", 0, 0xFFFFFFFD, 0, 3},
    // FFFFFFFFh is a real counter value, not a failed read.
    {"FirstWrapBeingRecorded", 0x800000, 0xFFFFFFFF, 0, 1},
    {"FirstWrapMarkerAlreadyCleared", 0, 0xFFFFFFFF, 0, 1},
};

class ResumePoint : public Executor, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumePoint, FromTheMarkerAndTheCounter) {
    const ResumeCase& c = GetParam();
    setMarker(c.marker);
    setCounter(c.counter);
    setCounterPlace(kFirstHardDisk, kTestCounterSector, kTestCounterOffset);
    CapturedOutput output;
    ASSERT_TRUE(loadResumePoint());
    EXPECT_EQ(resumeStep, c.step);
    EXPECT_EQ(resumeWraps, c.wraps);
}

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Positions, ResumePoint, ::testing::ValuesIn(kResumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Executor, UnreadableCounterIsNoPosition) {
    setMarker(5);
    disk->unreadable.insert(kTestCounterSector);
    setCounterPlace(kFirstHardDisk, kTestCounterSector, kTestCounterOffset);
    CapturedOutput output;
    EXPECT_FALSE(loadResumePoint());
}

struct ResumedRunCase {
    const char* name;
    std::uint32_t marker;
    const char* transfers;  // between the counter's read and its clearing
    std::vector<std::uint32_t> markers;
};

// Ten one-sector steps walking down from the top, then a patch (step 11).
const ResumedRunCase kResumedRunCases[] = {
    {"CutOffInTheMove", 5,
     "R105+1 W106+1 R104+1 W105+1 R103+1 W104+1 R102+1 W103+1 R101+1 W102+1 R100+1 W101+1 R900+1 W900+1",
     {6, 7, 8, 9, 10, 11, 12, 0}},
    {"CutOffInTheLastStep", 11, "R900+1 W900+1", {12, 0}},
    {"EveryStepDone", 12, "", {0}},
};

class ResumedRun : public Executor, public ::testing::WithParamInterface<ResumedRunCase> {};

TEST_P(ResumedRun, SkipsTheFinishedStepsAndRedoesTheCutOne) {
    const ResumedRunCase& c = GetParam();
    writeJournal(directory.path(), {moveRecord(100, 101, 10), patchRecord(900, 0, 1, 0x5A)});
    setMarker(c.marker);
    CapturedOutput output;
    EXPECT_TRUE(executeRescueFile());
    // No question for a journal already started; every record is shown.
    EXPECT_TRUE(output.screen().starts_with("\n\nPerforming changes:\n\nMoving 10 sectors from 100 to 101\n"));
    EXPECT_NE(output.screen().find("Patching sector 900"), std::string::npos);
    const std::string transfers = std::string("R62+1 ") + c.transfers + (*c.transfers != 0 ? " " : "") + "R62+1 W62+1";
    EXPECT_EQ(disk->takeEvents(), transfers);
    EXPECT_EQ(clock.markers, c.markers);
}

void PrintTo(const ResumedRunCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Markers, ResumedRun, ::testing::ValuesIn(kResumedRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Executor, FailedClockStartsEveryJournalAfreshAndAsks) {
    writeJournal(directory.path(), {patchRecord(900, 0, 1, 0x5A)});
    setMarker(5);
    cmosFailed = 1;
    CapturedOutput output("n");
    EXPECT_TRUE(executeRescueFile());
    EXPECT_TRUE(output.screen().starts_with("Would you like to perform surface test (y/n)? "));
    EXPECT_TRUE(clock.markers.empty());
}

// --- the failures --------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::optional<std::string> file;      // the journal's bytes; none: no journal
    std::uint64_t unreadable;             // a sector that cannot be read, 0: none
    const char* keys;
    bool result;
    const char* screen;                   // a part of what is shown
    const char* log;                      // what the log ends with
    bool journalKept;
    bool diskChanged;
};

std::string bytesOf(std::uint32_t count, const std::vector<RescueRecord>& records) {
    return journalBytes(completeHeader(count), records);
}

RescueRecord invalidKind() {
    RescueRecord record = zeroRecord(0, 0);
    record.kind = 9;
    return record;
}

const RescueRecord kMove = moveRecord(1000, 1100, 50);
const RescueRecord kZero = zeroRecord(2000, 2010);
const RescueRecord kPatch = patchRecord(3000, 8, 4, 0x01020304);

const FailureCase kFailureCases[] = {
    {"NoJournal", std::nullopt, 0, " ", false, "Cannot open rescue file. Aborting...\n",
     "Rescue file opening failed\n", false, false},
    {"JournalStillBeingWritten",
     [] {
         std::string bytes = bytesOf(1, {kPatch});
         bytes[0] = 0;
         return bytes;
     }(),
     0, "  ", false,
     "Invalid rescue file. No changes made.\nCannot delete rescue file! File MUST be deleted!\n",
     "Rescue file deletion failed\nRescue file found invalid\n", true, false},
    {"ShorterThanItsHeader", std::string(1, '\x7B'), 0, "  ", false, "Invalid rescue file. No changes made.\n",
     "Rescue file deletion failed\nRescue file found invalid\n", true, false},
    {"SurfaceScanFailsInTheLastRecord", bytesOf(3, {kMove, kZero, kPatch}), 3000, "y ", false,
     "\nSurface scan failed! No changes made!\n", "\nError reading sectors!\nSurface scan failed\n", false, false},
    {"InvalidKindFoundByTheScan", bytesOf(2, {kZero, invalidKind()}), 0, "y ", false,
     "Fatal!!! Invalid rescue file!\n", "Rescue file found invalid\n", false, false},
    {"FatAreaPastTheLastSectorNumber", bytesOf(1, {fatRecord(KindFat16To12, 0xFFFFFFF0, 100, 0x20)}), 0, "y ",
     false, "\nSurface scan failed! No changes made!\n", "Surface scan failed\n", false, false},
    {"InvalidKindPassedOverWhilePerforming", bytesOf(2, {invalidKind(), kPatch}), 0, "n", true,
     "\n\nPerforming changes:\n\nPatching sector 3000 at offset 8 with value 16909060 (0x1020304)\n",
     "Requested changes performed\n", false, true},
    {"FewerRecordsThanTheHeaderSays", bytesOf(3, {kMove, kZero}), 0, " ", false,
     "The rescue file holds fewer records than its header says.", "Rescue file truncated, rescue file kept\n",
     true, false},
    {"CounterCannotBeRead", bytesOf(3, {kMove, kZero, kPatch}), kTestCounterSector, " ", false,
     "Cannot read the counter overdraught", "Counter overdraught unreadable, rescue file kept\n", true, false},
};

class ExecutorFailure : public Executor, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExecutorFailure, ReportedAndLeftAsTheTableSays) {
    const FailureCase& c = GetParam();
    if (c.file) writeFile(directory.file(kRescueFileName), *c.file);
    if (c.unreadable != 0) disk->unreadable.insert(c.unreadable);
    setMarker(0);
    const std::vector<std::uint8_t> before = disk->bytes();
    CapturedOutput output(c.keys);
    EXPECT_EQ(executeRescueFile(), c.result);
    EXPECT_NE(output.screen().find(c.screen), std::string::npos) << output.screen();
    EXPECT_TRUE(output.log().ends_with(c.log)) << output.log();
    EXPECT_EQ(journalThere(), c.journalKept);
    EXPECT_EQ(disk->bytes() != before, c.diskChanged);
    if (c.journalKept) {
        EXPECT_TRUE(clock.markers.empty()) << "the marker belongs to the journal that stays";
    }
    EXPECT_EQ(outputMode, ScreenOnly);
}

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, ExecutorFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file cannot be changed (an immutable file, as only root can make).
class ImmutableFile {
public:
    explicit ImmutableFile(const std::string& path) : path_(path) { set_ = setFlag(true); }
    ~ImmutableFile() {
        if (set_) setFlag(false);
    }
    bool set() const { return set_; }

private:
    bool setFlag(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    std::string path_;
    bool set_ = false;
};

TEST_F(Executor, DeletionThatFailsAfterTheChangesStillReportsThemPerformed) {
    writeJournal(directory.path(), {kPatch}, 0x123456);
    setMarker(0);
    const ImmutableFile locked(directory.file(kRescueFileName));
    if (!locked.set()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
    CapturedOutput output("n ");
    EXPECT_TRUE(executeRescueFile());
    EXPECT_NE(output.screen().find("Cannot delete rescue file! File MUST be deleted!\n"), std::string::npos);
    EXPECT_TRUE(output.log().ends_with("Rescue file deletion failed\nRequested changes performed\n")) << output.log();
    // The journal stays complete, so the marker must keep its position.
    EXPECT_EQ(readCmosMarker(), 2u);
}

// --- what a run leaves behind --------------------------------------------------------------

TEST_F(Executor, CompleteRunGivesTheClockBackAndRemovesTheJournal) {
    writeJournal(directory.path(), {kMove, kZero, kPatch}, 0x00ABCDEF);
    writeJournalIdentity(directory.path(), {});
    setMarker(0);
    CapturedOutput output("n");
    EXPECT_TRUE(executeRescueFile());
    EXPECT_EQ(readCmosMarker(), 0x00ABCDEFu);
    EXPECT_FALSE(journalThere());
    EXPECT_FALSE(fileExists(directory.file(kJournalIdentityFileName)));
    EXPECT_EQ(changesMade, 1);
    EXPECT_EQ(sector(1100 + 49), patternSector(1049));
    EXPECT_EQ(sector(2009), std::vector<std::uint8_t>(kSectorSize, 0));
    EXPECT_EQ(loadLe32(sector(3000).data(), 8), 0x01020304u);
    EXPECT_EQ(output.log(),
              "Performing changes:\n"
              "Moving 50 sectors from 1000 to 1100\n"
              "Zeroing sectors from 2000 to 2009\n"
              "Patching sector 3000 at offset 8 with value 16909060 (0x1020304)\n"
              "Requested changes performed\n");
}

TEST_F(Executor, ReadOnlyRunsEveryStepWithoutChangingTheDisk) {
    options.readOnly = 1;
    writeJournal(directory.path(), {kMove, kZero, kPatch}, 0x42);
    setMarker(0);
    const std::vector<std::uint8_t> before = disk->bytes();
    CapturedOutput output("n");
    EXPECT_TRUE(executeRescueFile());
    EXPECT_TRUE(disk->bytes() == before);
    EXPECT_EQ(clock.markers, (std::vector<std::uint32_t>{2, 3, 4, 0x42})) << "as in a real run";
    EXPECT_FALSE(journalThere());
    EXPECT_NE(output.screen().find("Patching sector 3000"), std::string::npos);
}

TEST_F(Executor, RehearsalLeavesJournalAndMarkerAsFound) {
    options.readOnly = 1;
    writeJournal(directory.path(), {kZero, kZero, kPatch, kPatch}, 0x42);
    setMarker(3);
    const std::vector<std::uint8_t> before = disk->bytes();
    CapturedOutput output;
    EXPECT_TRUE(executeRescueFile(JournalEnd::LeaveAsFound));
    EXPECT_TRUE(disk->bytes() == before);
    EXPECT_TRUE(clock.markers.empty());
    EXPECT_EQ(readCmosMarker(), 3u);
    EXPECT_TRUE(journalThere());
    EXPECT_EQ(cmosFailed, 0);
}

// --- the deletion ----------------------------------------------------------------------------

int openDescriptors() {
    int count = 0;
    DIR* directory = ::opendir("/proc/self/fd");
    while (::readdir(directory) != nullptr) ++count;
    ::closedir(directory);
    return count;
}

TEST_F(Executor, DeletionRefusesAnIncompleteJournalAndClosesIt) {
    std::string bytes = bytesOf(1, {kPatch});
    bytes[0] = 0;
    writeFile(directory.file(kRescueFileName), bytes);
    setMarker(7);
    CapturedOutput output(" ");
    const int before = openDescriptors();
    EXPECT_FALSE(deleteRescueFile());
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(output.screen(), "Cannot delete rescue file! File MUST be deleted!\n");
    EXPECT_EQ(output.log(), "Rescue file deletion failed\n");
    EXPECT_EQ(readFile(directory.file(kRescueFileName)), bytes);
    EXPECT_EQ(readCmosMarker(), 7u);
}

TEST_F(Executor, DeletionGivesBackTheClockAndClearsTheCounter) {
    writeJournal(directory.path(), {kPatch}, 0x00654321);
    writeJournalIdentity(directory.path(), {});
    setMarker(2);
    setCounter(3);
    CapturedOutput output;
    EXPECT_TRUE(deleteRescueFile());
    EXPECT_EQ(readCmosMarker(), 0x00654321u);
    EXPECT_EQ(counter(), 0u);
    EXPECT_FALSE(journalThere());
    EXPECT_FALSE(fileExists(directory.file(kJournalIdentityFileName)));
    EXPECT_EQ(output.screen(), "");
}

TEST_F(Executor, DeletionWithoutTheCountersDiskLeavesTheCounter) {
    writeJournal(directory.path(), {onDrive(kPatch, 0x81)}, 0x11);
    std::string bytes = readFile(directory.file(kRescueFileName));
    bytes[16] = static_cast<char>(0x81);  // the counter's drive: not detected
    writeFile(directory.file(kRescueFileName), bytes);
    CapturedOutput output;
    EXPECT_TRUE(deleteRescueFile());
    EXPECT_EQ(readCmosMarker(), 0x11u);
    EXPECT_EQ(disk->takeEvents(), "");
    EXPECT_EQ(output.log(), "") << "no sector routine report for a disk that is not there";
}

}  // namespace
