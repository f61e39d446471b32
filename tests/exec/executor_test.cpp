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

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>

#include "base/little_endian.h"
#include "exec/saved_sectors.h"
#include "exec/sector_operations.h"
#include "platform/journal_disks.h"
#include "run/cmos_marker.h"
#include "shell/screen_reporter.h"
#include "shell/startup.h"
#include "support/journal_files.h"
#include "support/journal_scene.h"

namespace {

// The drive number the scene's pattern disk is attached as; the counter place, the saved-sector
// records and the saved copy all name it.
constexpr std::uint8_t kDrive = 0x80;
// 16 * 63 * 4 = 4032 sectors. MovePastTheDisk starts a 50-sector move 10 sectors before this end,
// so it would run 40 sectors past the disk.
constexpr std::uint32_t kDiskSectors = 16 * 63 * 4;

// A pattern disk as 80h whose counter holds 0, as closing a journal leaves
// it; the journal is written into the scene's directory, the current one.
struct ExecutorScene : JournalScene {
    // changesMade is reset here so that CompleteRunGivesTheClockBackAndRemovesTheJournal can
    // expect exactly 1, counted by that run alone. The counter starts at 0, the value a closed
    // journal leaves.
    explicit ExecutorScene(std::string keys = "") : JournalScene(std::move(keys)) {
        addPatternDisk(kDiskSectors);
        setCounter(0);
        changesMade = 0;
    }
    // Gives the tests the disk itself, so that they can mark sectors unreadable and compare its
    // bytes before and after a run.
    RecordingDisk& disk() { return recordingDisk(kDrive); }
    // Stores the value little-endian at the counter's offset, straight in the sector's bytes, so
    // the executor finds it as the counter it would have left.
    void setCounter(std::uint32_t value) {
        storeLe32(sectorBytes(kDrive, kTestCounterSector), kTestCounterOffset, value);
    }
    // Reads back the same four bytes that setCounter stores.
    std::uint32_t counter() { return loadLe32(sectorBytes(kDrive, kTestCounterSector), kTestCounterOffset); }
    // A copy of one sector's bytes, so that it compares with vectors such as patternSector's or a
    // zero sector.
    std::vector<std::uint8_t> sector(std::uint32_t number) {
        const std::uint8_t* bytes = sectorBytes(kDrive, number);
        return {bytes, bytes + kSectorSize};
    }
};

// The rescue file is looked for in the current directory, which is the scene's.
bool journalThere() { return fileExists(kRescueFileName); }

// Only the marker writes ("M...") of the events.
std::string markerWrites(const std::string& events) {
    // Splits the events at whitespace and keeps only the words that begin with "M", joined by
    // single spaces. For example, "R62+1 W62+1 M6 R104+1 M7" gives "M6 M7", and events without any
    // marker write give "".
    std::istringstream words(events);
    std::string result;
    for (std::string word; words >> word;) {
        if (word.starts_with("M")) result += (result.empty() ? "" : " ") + word;
    }
    return result;
}

// --- the surface-test question ----------------------------------------------------------

struct QuestionCase {
    const char* name;
    // The keys the scene hands out in order, as if typed.
    const char* keys;
    // The expected start of the screen, up to the heading of the changes.
    const char* screenStart;
    // Whether the log must begin with the surface-scan request.
    bool scanned;
};

// "x" is neither answer, so the question is asked again, and an upper-case "N" is taken as no.
// With "Y", the scan covers just the one sector that the journal's patch touches, sector 500.
const QuestionCase kQuestionCases[] = {
    {"OtherKeysAreAskedAgain", "xN",
     "Would you like to perform surface test (y/n)? x\n\nPlease enter 'y' or 'n':N\n\nPerforming changes:\n\n", false},
    {"NoGoesStraightToTheChanges", "n", "Would you like to perform surface test (y/n)? n\n\nPerforming changes:\n\n",
     false},
    {"YesScansFirst", "Y",
     "Would you like to perform surface test (y/n)? Y\n\nChecking sector integrity...\n\n"
     "Checking (r/w) 1 sectors starting from 500             \r\n\nPerforming changes:\n\n",
     true},
};

class SurfaceQuestion : public ::testing::TestWithParam<QuestionCase> {};

// Whatever the answer, the fresh journal's patch must end up applied: the two bytes at offset 4 of
// sector 500 must read BEEFh.
TEST_P(SurfaceQuestion, AskedBeforeTheFirstStepOfAFreshJournal) {
    const QuestionCase& c = GetParam();
    ExecutorScene scene(c.keys);
    writeJournal(".", {patchRecord(500, 4, 2, 0xBEEF)});
    EXPECT_TRUE(executeRescueFile(screenReporter()).done());
    const std::string screen = scene.takeScreen();
    EXPECT_TRUE(screen.starts_with(c.screenStart)) << screen;
    EXPECT_EQ(scene.log().starts_with("Surface scanning requested\n"), c.scanned) << scene.log();
    EXPECT_EQ(loadLe16(scene.sector(500).data(), 4), 0xBEEF);
}

// Lets gtest print a case by its name in failure messages.
void PrintTo(const QuestionCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Keys, SurfaceQuestion, ::testing::ValuesIn(kQuestionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the resume position -----------------------------------------------------------------

struct ResumeCase {
    const char* name;
    // The value the recorded marker holds before the load.
    std::uint32_t marker;
    // The value stored in the counter on disk.
    std::uint32_t counter;
    std::uint32_t step;
    std::int32_t wraps;
};

// With the marker at 800000h, a counter of 2 and a counter of FFFFFFFDh (-3 when read as signed)
// both give three wraps. So the position comes out the same whether or not the counter's change of
// sign reached the disk. The last two cases show that FFFFFFFFh yields one wrap instead of being
// taken as an error.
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

class ResumePoint : public ::testing::TestWithParam<ResumeCase> {};

// The marker and the counter are set first, then loadResumePoint fills the globals resumeStep and
// resumeWraps, which are compared with the case.
TEST_P(ResumePoint, FromTheMarkerAndTheCounter) {
    const ResumeCase& c = GetParam();
    ExecutorScene scene;
    setRecordedMarker(c.marker);
    scene.setCounter(c.counter);
    // loadResumePoint reads the counter from the place given here, so the place must be set before
    // the load.
    setCounterPlace(kDrive, kTestCounterSector, kTestCounterOffset);
    ASSERT_TRUE(loadResumePoint());
    EXPECT_EQ(resumeStep, c.step);
    EXPECT_EQ(resumeWraps, c.wraps);
}

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Positions, ResumePoint, ::testing::ValuesIn(kResumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// When the counter's sector cannot be read, loadResumePoint must fail instead of guessing a
// position, even though the marker holds 5.
TEST(Executor, UnreadableCounterIsNoPosition) {
    ExecutorScene scene;
    setRecordedMarker(5);
    scene.disk().unreadable.insert(kTestCounterSector);
    setCounterPlace(kDrive, kTestCounterSector, kTestCounterOffset);
    EXPECT_FALSE(loadResumePoint());
}

struct ResumedJournalCase {
    const char* name;
    std::uint32_t marker;
    // Events are written as R or W with the first sector and a count, M with the marker in hex,
    // and C with the counter's value.
    const char* events;  // after the counter's read
};

// Ten one-sector steps walking down from the top, then a patch (step 11).
// Each step's number reaches the marker after its write; at the end the
// marker gets back what the journal saved (0) and the counter is cleared.
const ResumedJournalCase kResumedJournalCases[] = {
    {"CutOffInTheMove", 5,
     "R105+1 W106+1 M6 R104+1 W105+1 M7 R103+1 W104+1 M8 R102+1 W103+1 M9 R101+1 W102+1 MA R100+1 W101+1 MB "
     "R900+1 W900+1 MC M0 R62+1 W62+1 C0"},
    {"CutOffInTheLastStep", 11, "R900+1 W900+1 MC M0 R62+1 W62+1 C0"},
    {"EveryStepDone", 12, "M0 R62+1 W62+1 C0"},
};

// No fixture state of its own: each case builds its own scene.
class ResumedJournal : public ::testing::TestWithParam<ResumedJournalCase> {};

// The move of 10 sectors from 100 to 101 overlaps its own target. It is therefore done one sector
// at a time from the top: step k copies sector 110-k to 111-k, so marker 5 resumes with 105 to
// 106, the step that was cut off.
TEST_P(ResumedJournal, SkipsTheFinishedStepsAndRedoesTheCutOne) {
    const ResumedJournalCase& c = GetParam();
    ExecutorScene scene;
    writeJournal(".", {moveRecord(100, 101, 10), patchRecord(900, 0, 1, 0x5A)});
    setRecordedMarker(c.marker);
    // Drops the events of the setup, so that the comparison starts at the executor's first disk
    // access, the counter's read.
    takeEvents();
    EXPECT_TRUE(executeRescueFile(screenReporter()).done());
    // No question for a journal already started; every record is shown.
    const std::string screen = scene.takeScreen();
    // A journal that has already begun shows the heading at once, with no surface-test question,
    // and lists even the steps it skips.
    EXPECT_TRUE(screen.starts_with("\n\nPerforming changes:\n\nMoving 10 sectors from 100 to 101\n")) << screen;
    EXPECT_NE(screen.find("Patching sector 900"), std::string::npos);
    EXPECT_EQ(takeEvents(), std::string("R62+1 ") + c.events);
}

void PrintTo(const ResumedJournalCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Markers, ResumedJournal, ::testing::ValuesIn(kResumedJournalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With cmosFailed set, the recorded marker of 5 is ignored. The journal starts from its first
// step, the question is asked again, and no marker write at all is made.
TEST(Executor, FailedClockStartsEveryJournalAfreshAndAsks) {
    ExecutorScene scene("n");
    writeJournal(".", {patchRecord(900, 0, 1, 0x5A)});
    setRecordedMarker(5);
    cmosFailed = 1;
    takeEvents();
    EXPECT_TRUE(executeRescueFile(screenReporter()).done());
    EXPECT_TRUE(scene.takeScreen().starts_with("Would you like to perform surface test (y/n)? "));
    EXPECT_EQ(markerWrites(takeEvents()), "");
}

// --- the failures --------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    // std::nullopt leaves the rescue file absent.
    std::optional<std::string> file;      // the journal's bytes; none: no journal
    // 0 means no sector is made unreadable, so sector 0 itself can never be chosen here.
    std::uint64_t unreadable;             // a sector that cannot be read, 0: none
    const char* keys;
    ChangeOutcome outcome;
    // Only has to occur somewhere on the screen, not match it whole.
    const char* screen;                   // a part of what is shown
    // Must match the end of the log, so earlier lines do not matter.
    const char* log;                      // what the log ends with
    bool journalKept;
    bool diskChanged;
};

// The header states count records whatever the list holds, so a count larger than the list makes a
// journal shorter than its header says.
std::string bytesOf(std::uint32_t count, const std::vector<RescueRecord>& records) {
    return journalBytes(completeHeader(count), records);
}

// A header whose first byte is set to 0 is what the JournalStillBeingWritten case and the deletion
// test both treat as an unfinished journal.
std::string incompleteJournal(const std::vector<RescueRecord>& records) {
    std::string bytes = bytesOf(static_cast<std::uint32_t>(records.size()), records);
    bytes[0] = 0;
    return bytes;
}

// A zero record carrying kind 9. The failure table expects the scan to reject it, while a run
// without a scan passes over it.
RescueRecord invalidKind() {
    RescueRecord record = zeroRecord(0, 0);
    record.kind = 9;
    return record;
}

// 50 sectors from 1000 to 1100, so the last one written is 1149, which holds sector 1049's
// pattern.
const RescueRecord kMove = moveRecord(1000, 1100, 50);
// The log shows "from 2000 to 2009", so the second number is one past the last sector zeroed: 10
// sectors in all.
const RescueRecord kZero = zeroRecord(2000, 2010);
// Four bytes at offset 8 of sector 3000. 0x01020304 is 16909060, which is how the screen and the
// log show it.
const RescueRecord kPatch = patchRecord(3000, 8, 4, 0x01020304);

// Every refusal except the scan failure and the invalid kind found by the scan keeps the journal.
// Only the case where the invalid kind is passed over changes the disk.
const FailureCase kFailureCases[] = {
    {"NoJournal", std::nullopt, 0, " ", ChangeOutcome::Refused, "Cannot open rescue file. Aborting...\n",
     "Rescue file opening failed\n", false, false},
    {"JournalStillBeingWritten", incompleteJournal({kPatch}), 0, "  ", ChangeOutcome::Refused,
     "Invalid rescue file. No changes made.\nCannot delete rescue file! File MUST be deleted!\n",
     "Rescue file deletion failed\nRescue file found invalid\n", true, false},
    {"ShorterThanItsHeader", std::string(1, '\x7B'), 0, "  ", ChangeOutcome::Refused, "Invalid rescue file. No changes made.\n",
     "Rescue file deletion failed\nRescue file found invalid\n", true, false},
    {"SurfaceScanFailsInTheLastRecord", bytesOf(3, {kMove, kZero, kPatch}), 3000, "y ", ChangeOutcome::Refused,
     "\nSurface scan failed! No changes made!\n", "\nError reading sectors!\nSurface scan failed\n", false, false},
    // A record the program never writes for its disk is damage, found
    // before anything is asked or changed.
    {"FatAreaPastTheLastSectorNumber", bytesOf(1, {fatRecord(KindFat16To12, 0xFFFFFFF0, 100, 0x20)}), 0, " ",
     ChangeOutcome::Refused, "\nThe rescue file holds a change that does not fit its disk: it is damaged.\n",
     "Rescue file damaged, rescue file kept\n", true, false},
    {"MovePastTheDisk", bytesOf(2, {kZero, moveRecord(100, kDiskSectors - 10, 50)}), 0, " ", ChangeOutcome::Refused,
     "\nThe rescue file holds a change that does not fit its disk: it is damaged.\n",
     "Rescue file damaged, rescue file kept\n", true, false},
    {"FatEntriesOverflowTheirArea", bytesOf(1, {fatRecord(KindFat12To16, 100, 0x7FFFFFFF, 4)}), 0, " ", ChangeOutcome::Refused,
     "\nThe rescue file holds a change that does not fit its disk: it is damaged.\n",
     "Rescue file damaged, rescue file kept\n", true, false},
    {"InvalidKindFoundByTheScan", bytesOf(2, {kZero, invalidKind()}), 0, "y ", ChangeOutcome::Refused,
     "Fatal!!! Invalid rescue file!\n", "Rescue file found invalid\n", false, false},
    {"InvalidKindPassedOverWhilePerforming", bytesOf(2, {invalidKind(), kPatch}), 0, "n", ChangeOutcome::Done,
     "\n\nPerforming changes:\n\nPatching sector 3000 at offset 8 with value 16909060 (0x1020304)\n",
     "Requested changes performed\n", false, true},
    {"FewerRecordsThanTheHeaderSays", bytesOf(3, {kMove, kZero}), 0, " ", ChangeOutcome::Refused,
     "The rescue file holds fewer records than its header says.", "Rescue file truncated, rescue file kept\n",
     true, false},
    {"CounterCannotBeRead", bytesOf(3, {kMove, kZero, kPatch}), kTestCounterSector, " ", ChangeOutcome::StoppedJournalKept,
     "Cannot read the counter overdraught", "Counter overdraught unreadable, rescue file kept\n", true, false},
};

class ExecutorFailure : public ::testing::TestWithParam<FailureCase> {};

// Each row is checked for its outcome, its screen text, the end of the log, whether the journal
// stays, whether the disk changed and the output mode.
TEST_P(ExecutorFailure, ReportedAndLeftAsTheTableSays) {
    const FailureCase& c = GetParam();
    ExecutorScene scene(c.keys);
    if (c.file) {
        // The raw bytes bypass writeJournal, so the journal's bond to the current directory is
        // recorded separately.
        writeFile(kRescueFileName, *c.file);
        recordJournalBond(".");
    }
    if (c.unreadable != 0) scene.disk().unreadable.insert(c.unreadable);
    // A snapshot taken before the run, compared afterwards to decide whether the disk changed.
    const std::vector<std::uint8_t> before = scene.disk().bytes();
    // Discards the setup's events, so the marker check below sees only what the run itself wrote.
    takeEvents();
    EXPECT_EQ(executeRescueFile(screenReporter()).outcome, c.outcome);
    EXPECT_NE(scene.takeScreen().find(c.screen), std::string::npos);
    EXPECT_TRUE(scene.log().ends_with(c.log)) << scene.log();
    EXPECT_EQ(journalThere(), c.journalKept);
    EXPECT_EQ(scene.disk().bytes() != before, c.diskChanged);
    // A journal that stays must find the marker where it was left, so no marker write may have
    // happened.
    if (c.journalKept) {
        EXPECT_EQ(markerWrites(takeEvents()), "") << "the marker belongs to the journal that stays";
    }
    // Whatever the failure, the run must end with output going to the screen only.
    EXPECT_EQ(outputMode, ScreenOnly);
}

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, ExecutorFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The file cannot be changed (an immutable file, as only root can make).
class ImmutableFile {
public:
    // set_ records whether the flag was really set, so the destructor clears only a flag that this
    // object put there.
    explicit ImmutableFile(const std::string& path) : path_(path) { set_ = setFlag(true); }
    ~ImmutableFile() {
        if (set_) setFlag(false);
    }
    bool set() const { return set_; }

private:
    // Reads the inode flags, sets or clears the immutable bit in them and writes them back. It
    // returns false if the open or either ioctl fails, and it closes the descriptor in every case
    // where the open succeeded.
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

// The rescue file is made immutable, so it cannot be deleted once the changes are done. The run
// must still report them performed and tell the user that the file must be deleted.
TEST(Executor, DeletionThatFailsAfterTheChangesStillReportsThemPerformed) {
    ExecutorScene scene("n ");
    writeJournal(".", {kPatch}, 0x123456);
    const ImmutableFile locked(scene.path(kRescueFileName));
    if (!locked.set()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
    EXPECT_TRUE(executeRescueFile(screenReporter()).done());
    EXPECT_NE(scene.takeScreen().find("Cannot delete rescue file! File MUST be deleted!\n"), std::string::npos);
    EXPECT_TRUE(scene.log().ends_with("Rescue file deletion failed\nRequested changes performed\n")) << scene.log();
    // The journal stays complete, so the marker must keep its position.
    EXPECT_EQ(recordedMarker(), 2u);
}

// --- what a run leaves behind --------------------------------------------------------------

TEST(Executor, CompleteRunGivesTheClockBackAndRemovesTheJournal) {
    // The keys answer no to the surface test. The journal saves 00ABCDEFh as the clock value to
    // give back.
    ExecutorScene scene("n");
    writeJournal(".", {kMove, kZero, kPatch}, 0x00ABCDEF);
    writeJournalIdentity(".", {});
    EXPECT_TRUE(executeRescueFile(screenReporter()).done());
    EXPECT_EQ(recordedMarker(), 0x00ABCDEFu);
    EXPECT_FALSE(journalThere());
    EXPECT_FALSE(fileExists(kJournalIdentityFileName));
    EXPECT_EQ(changesMade, 1);
    // Checks the last sector of each change rather than every sector: 1149 for the move, 2009 for
    // the zeroing and the patched bytes of 3000.
    EXPECT_EQ(scene.sector(1100 + 49), patternSector(1049));
    EXPECT_EQ(scene.sector(2009), std::vector<std::uint8_t>(kSectorSize, 0));
    EXPECT_EQ(loadLe32(scene.sector(3000).data(), 8), 0x01020304u);
    EXPECT_EQ(scene.log(),
              "Performing changes:\n"
              "Moving 50 sectors from 1000 to 1100\n"
              "Zeroing sectors from 2000 to 2009\n"
              "Patching sector 3000 at offset 8 with value 16909060 (0x1020304)\n"
              "Requested changes performed\n");
}

// With options.readOnly set, every step runs and the marker is written as in a real run (M2 M3 M4,
// then 42h given back), the journal is deleted, and yet no disk byte changes.
TEST(Executor, ReadOnlyRunsEveryStepWithoutChangingTheDisk) {
    ExecutorScene scene("n");
    options.readOnly = 1;
    writeJournal(".", {kMove, kZero, kPatch}, 0x42);
    const std::vector<std::uint8_t> before = scene.disk().bytes();
    takeEvents();
    EXPECT_TRUE(executeRescueFile(screenReporter()).done());
    EXPECT_TRUE(scene.disk().bytes() == before);
    EXPECT_EQ(markerWrites(takeEvents()), "M2 M3 M4 M42") << "as in a real run";
    EXPECT_FALSE(journalThere());
    EXPECT_NE(scene.takeScreen().find("Patching sector 3000"), std::string::npos);
}

// JournalEnd::LeaveAsFound makes the rehearsal write no marker, keep the marker at 3 and the
// journal in place, and leave cmosFailed at 0.
TEST(Executor, RehearsalLeavesJournalAndMarkerAsFound) {
    ExecutorScene scene;
    options.readOnly = 1;
    writeJournal(".", {kZero, kZero, kPatch, kPatch}, 0x42);
    setRecordedMarker(3);
    const std::vector<std::uint8_t> before = scene.disk().bytes();
    takeEvents();
    EXPECT_TRUE(executeRescueFile(screenReporter(), JournalEnd::LeaveAsFound).done());
    EXPECT_TRUE(scene.disk().bytes() == before);
    EXPECT_EQ(markerWrites(takeEvents()), "");
    EXPECT_EQ(recordedMarker(), 3u);
    EXPECT_TRUE(journalThere());
    EXPECT_EQ(cmosFailed, 0);
}

// --- the deletion ----------------------------------------------------------------------------

int openDescriptors() {
    // Counts the entries of /proc/self/fd, including "." and ".." and the listing's own
    // descriptor. Those extras are the same in both counts, so only a file left open changes the
    // difference.
    int count = 0;
    DIR* directory = ::opendir("/proc/self/fd");
    while (::readdir(directory) != nullptr) ++count;
    ::closedir(directory);
    return count;
}

// Deleting an unfinished journal must fail without touching its bytes or the marker, and must
// close the file it opened.
TEST(Executor, DeletionRefusesAnIncompleteJournalAndClosesIt) {
    ExecutorScene scene(" ");
    const std::string bytes = incompleteJournal({kPatch});
    writeFile(kRescueFileName, bytes);
    setRecordedMarker(7);
    const int before = openDescriptors();
    EXPECT_FALSE(deleteRescueFile(screenReporter()));
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(scene.takeScreen(), "Cannot delete rescue file! File MUST be deleted!\n");
    EXPECT_EQ(scene.log(), "Rescue file deletion failed\n");
    EXPECT_EQ(readFile(kRescueFileName), bytes);
    EXPECT_EQ(recordedMarker(), 7u);
}

// A successful deletion gives the marker the journal's saved value and clears the counter from 3
// to 0. It removes the identity file as well and shows nothing.
TEST(Executor, DeletionGivesBackTheClockAndClearsTheCounter) {
    ExecutorScene scene;
    writeJournal(".", {kPatch}, 0x00654321);
    writeJournalIdentity(".", {});
    setRecordedMarker(2);
    scene.setCounter(3);
    EXPECT_TRUE(deleteRescueFile(screenReporter()));
    EXPECT_EQ(recordedMarker(), 0x00654321u);
    EXPECT_EQ(scene.counter(), 0u);
    EXPECT_FALSE(journalThere());
    EXPECT_FALSE(fileExists(kJournalIdentityFileName));
    EXPECT_EQ(scene.takeScreen(), "");
}

// The header names drive 81h for the counter, and the scene has no such disk. Only the marker is
// written, back to 0, and no sector is read for the counter.
TEST(Executor, DeletionWithoutTheCountersDiskLeavesTheCounter) {
    ExecutorScene scene;
    std::string bytes = bytesOf(1, {onDrive(kPatch, 0x81)});
    bytes[16] = static_cast<char>(0x81);  // the counter's drive: not detected
    writeFile(kRescueFileName, bytes);
    takeEvents();
    EXPECT_TRUE(deleteRescueFile(screenReporter()));
    EXPECT_EQ(recordedMarker(), 0u);
    EXPECT_EQ(takeEvents(), "M0");
    EXPECT_EQ(scene.log(), "") << "no sector routine report for a disk that is not there";
}

// --- without the screens ----------------------------------------------------------------

// A front end without keys: it answers the questions itself and keeps what
// it is told.
struct ScriptedReporter final : ChangeReporter {
    // The answer confirm gives to every question.
    bool scan = false;
    // Every question asked, in order.
    std::vector<Question> asked;
    // All text passed to acknowledge and message, concatenated.
    std::string told;
    // How many texts needed acknowledging, that is, failures reported.
    int acknowledged = 0;
    // Bytes done and in total, from the last progress report only.
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    // Records the question and answers with scan, without reading any key.
    bool confirm(Question question, std::string_view) override {
        asked.push_back(question);
        return scan;
    }
    void acknowledge(std::string_view text) override {
        told += text;
        ++acknowledged;
    }
    void message(std::string_view text) override { told += text; }
    void progress(const ChangeProgress& progress) override {
        done = progress.doneBytes;
        total = progress.totalBytes;
    }
    void newPage() override {}
};

// Run once without a scan and once with one. Progress must reach 51 * 512 bytes: the move's 50
// sectors plus the patch's one. The three keys must stay unread, which shows that the executor
// asks only through the reporter.
TEST(ExecutorWithoutScreens, AsksAndTellsThroughItsReporterOnly) {
    for (const bool scan : {false, true}) {
        ExecutorScene scene("xyz");  // keys nobody may read
        writeJournal(".", {kMove, kPatch});
        ScriptedReporter reporter;
        reporter.scan = scan;
        EXPECT_TRUE(executeRescueFile(reporter).done());
        EXPECT_EQ(reporter.asked, std::vector<Question>{Question::SurfaceScan});
        EXPECT_EQ(reporter.told.find("Checking sector integrity...") != std::string::npos, scan) << reporter.told;
        EXPECT_NE(reporter.told.find("Performing changes:"), std::string::npos);
        EXPECT_EQ(reporter.acknowledged, 0);
        EXPECT_EQ(reporter.done, 51u * 512);
        EXPECT_EQ(reporter.total, 51u * 512);
        EXPECT_EQ(scene.keysLeft(), 3u);
        EXPECT_FALSE(journalThere());
    }
}

// The counter cannot be read, so the run stops before the question and keeps the journal. The
// failure is acknowledged exactly once and comes with a reason.
TEST(ExecutorWithoutScreens, AFailureIsAcknowledgedAndNamed) {
    ExecutorScene scene("xyz");
    writeJournal(".", {kMove, kZero});
    scene.disk().unreadable.insert(kTestCounterSector);
    ScriptedReporter reporter;
    const ChangeResult result = executeRescueFile(reporter);
    EXPECT_EQ(result.outcome, ChangeOutcome::StoppedJournalKept);
    EXPECT_NE(std::string(result.reason), "");
    EXPECT_EQ(reporter.acknowledged, 1);
    EXPECT_NE(reporter.told.find("Cannot read the counter overdraught"), std::string::npos);
    EXPECT_TRUE(reporter.asked.empty());
    EXPECT_EQ(scene.keysLeft(), 3u);
    EXPECT_TRUE(journalThere());
}

// --- sectors written from the saved copy --------------------------------------------------

namespace saved {

// 3 sectors from 500 on, taken from the saved copy starting at its sector 1: sectors 500, 501 and
// 502 receive the copy's sectors 1, 2 and 3.
const RescueRecord kFirst = savedRecord(kDrive, 500, 3, 1);
// One sector, 700, taken from the copy's sector 4. So the two records need a copy of at least 5
// sectors, and 4 falls short.
const RescueRecord kSecond = savedRecord(kDrive, 700, 1, 4);

// Byte i is (i / 512 * 37 + i % 251) truncated to 8 bits, so that sectors differ from one another.
// For example, the first byte of sector 1 is 37 + 512 % 251 = 47.
std::vector<std::uint8_t> patternSectors(std::uint32_t count) {
    std::vector<std::uint8_t> bytes(std::size_t{count} * kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / kSectorSize * 37 + i % 251);
    return bytes;
}

// The copy is bound to boundTo's records through their hash, so a copy made for other records
// fails its check. A failing ASSERT leaves the helper early, with no copy finished.
void writeSavedCopy(const std::vector<RescueRecord>& boundTo, std::uint32_t sectors) {
    SavedSectorsWriter writer;
    ASSERT_TRUE(writer.begin(kDrive));
    ASSERT_TRUE(writer.append(patternSectors(sectors).data(), sectors));
    ASSERT_TRUE(writer.finish(recordsHash(boundTo)));
}

// Flips the lowest bit of a single byte of the saved file in place, leaving its length as it was.
void flipSavedByte(std::size_t offset) {
    std::string bytes = readFile(kSavedSectorsFileName);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 1);
    writeFile(kSavedSectorsFileName, bytes);
}

struct SavedCase {
    const char* name;
    // Called after the journal is written and before the run, to lay down or spoil the saved copy.
    std::function<void()> prepare;  // after the journal, before the run
    // Whether the run must perform the changes, or refuse and keep everything.
    bool performed;
};

void PrintTo(const SavedCase& c, std::ostream* out) { *out << c.name; }

const std::vector<RescueRecord> kRecords = {kFirst, kSecond};

// Only Whole may be written. The others lack the copy, damage a sector or the header, bind it to
// other records, make it one sector too short, or add one byte after its end.
const SavedCase kSavedCases[] = {
    {"Whole", [] { writeSavedCopy(kRecords, 5); }, true},
    {"Missing", [] {}, false},
    {"SectorDamaged", [] { writeSavedCopy(kRecords, 5); flipSavedByte(3 * kSectorSize + 7); }, false},
    {"HeaderDamaged", [] { writeSavedCopy(kRecords, 5); flipSavedByte(0); }, false},
    {"MadeForOtherRecords", [] { writeSavedCopy({kFirst}, 5); }, false},
    {"ShorterThanTheRecordsNeed", [] { writeSavedCopy(kRecords, 4); }, false},
    {"LongerThanItSays", [] { writeSavedCopy(kRecords, 5); writeFile(kSavedSectorsFileName, readFile(kSavedSectorsFileName) + "x"); }, false},
};

class SavedSectorsRun : public ::testing::TestWithParam<SavedCase> {};

// The copy is checked whole before the first write: a journal whose copy
// is missing or damaged writes nothing and stays.
TEST_P(SavedSectorsRun, WrittenOnlyFromAWholeCopy) {
    const SavedCase& c = GetParam();
    ExecutorScene scene("n ");
    // The raw journal bytes state two records, and the bond is recorded before prepare lays down
    // the copy.
    writeFile(kRescueFileName, bytesOf(2, kRecords));
    recordJournalBond(".");
    c.prepare();
    const std::vector<std::uint8_t> before = scene.disk().bytes();
    const ChangeResult result = executeRescueFile(screenReporter());
    // A refused run must keep the journal and leave every byte of the disk as it was.
    if (!c.performed) {
        EXPECT_EQ(result.outcome, ChangeOutcome::Refused);
        EXPECT_NE(scene.takeScreen().find("missing from it or\ndamaged. No changes made; the rescue file is kept."),
                  std::string::npos);
        EXPECT_TRUE(scene.log().ends_with("Saved sectors missing or damaged, rescue file kept\n")) << scene.log();
        EXPECT_TRUE(journalThere());
        EXPECT_TRUE(scene.disk().bytes() == before);
        return;
    }
    ASSERT_TRUE(result.done());
    const std::vector<std::uint8_t> file = patternSectors(5);
    // Sectors 500 to 502 must equal the copy's sectors 1 to 3, byte for byte.
    for (std::uint32_t s = 0; s < 3; ++s) {
        EXPECT_TRUE(std::equal(file.begin() + (1 + s) * kSectorSize, file.begin() + (2 + s) * kSectorSize,
                               scene.sector(500 + s).begin()))
            << "sector " << 500 + s;
    }
    // Sector 700 must equal the copy's last sector, its sector 4.
    EXPECT_TRUE(std::equal(file.begin() + 4 * kSectorSize, file.end(), scene.sector(700).begin()));
    EXPECT_FALSE(journalThere());
    // A finished run must delete the saved copy together with its journal.
    EXPECT_FALSE(fileExists(kSavedSectorsFileName)) << "the copy goes with its journal";
}

INSTANTIATE_TEST_SUITE_P(Table, SavedSectorsRun, ::testing::ValuesIn(kSavedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace saved

}  // namespace
