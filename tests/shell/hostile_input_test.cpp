// Bad input at every door of the real program: an image cut short before
// or while it runs, journals that claim more than they hold, a program
// directory that is full or cannot be written, and the input ending at
// every prompt. Each gets a clear word and loses nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/fixture_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"
#include "support/small_tmpfs.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr int kPowerLost = 3;

// A FAT16 partition with files and room to move.
const char* const kLayout =
    "disk 16M geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\n"
    "dir p /SUB\nfile p /SUB/A.TXT 300K\nfile p /B.TXT 600K\ndelete p /SUB/A.TXT\nfile p /SUB/C.TXT 400K\n";

// Operation 1 on partition 1: Tab to Moving, one cylinder up, Enter, yes,
// no surface test, a key after "Ready", Exit, a key at the restart.
const std::string kMoveKeys = std::string(" 11\r\t\0M\ryn 4  "sv);

class HostileInput : public FixtureImageTest {
protected:
    ProgramRun run(const std::string& keys, const std::string& faults = "") {
        return runOnImages({image.path}, directory.path(), keys, faults, {"/textmode"});
    }
    void SetUp() override {
        FixtureImageTest::SetUp();
        if (IsSkipped()) return;
        image = build(kLayout);
        original = readFile(image.path);
    }
    bool untouched() const { return readFile(image.path) == original; }
    // The record of the journal's disk, and its mark on the image, which
    // the journal's writer left there.
    void leaveJournalIdentity() {
        writeJournalIdentity(directory.path(), {image.path});
        original = readFile(image.path);
    }
    // The moved partition, checked by the tools.
    void expectMovedAndClean() {
        const std::vector<TablePartition> table = readPartitionTable(image.path);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].start, 1008u);
        const ToolRun fsck = checkFatFileSystem(image.path, table[0].start, table[0].sectors);
        EXPECT_EQ(fsck.exitStatus, 0) << fsck.output;
        EXPECT_EQ(readFatFile(image.path, table[0].start, "/B.TXT"), fixtureFileContent("/B.TXT", 600 * 1024));
    }

    FixtureImage image;
    std::string original;
};

// --- images cut short -----------------------------------------------------------------

TEST_F(HostileInput, ATruncatedImageIsReportedAndNeverWritten) {
    std::filesystem::resize_file(image.path, 2 * 1024 * 1024);  // the partition runs past the end
    const std::string before = readFile(image.path);
    // The warning, ignore the errors, operation 1 on partition 1 and a move
    // attempt, Exit.
    const ProgramRun attempt = run(" y11\r\t\0M\ryn 4  "s);
    EXPECT_EQ(attempt.exitStatus, 0) << attempt.errors;
    const std::string screen = plainText(attempt.output);
    EXPECT_NE(screen.find("Error"), std::string::npos) << screen;
    EXPECT_TRUE(readFile(image.path) == before) << "a disk cut short is not changed";
    EXPECT_FALSE(fileExists(directory.file("rescue.dat")));
}

// The program runs with its input open; the image is cut short while it
// waits for the confirmation, then the rest of the keys follow.
ProgramRun runAndShrinkAt(const std::vector<std::string>& arguments, const std::string& before,
                          const std::string& prompt, const std::function<void()>& shrink, const std::string& after) {
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
        std::vector<char*> argv{const_cast<char*>(TOLVANE_BINARY)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(TOLVANE_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    ::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] ssize_t written = ::write(input[1], before.data(), before.size());
    ProgramRun result;
    bool shrunk = false;
    for (char buffer[4096];;) {
        pollfd ready{output[0], POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0) break;
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
        if (!shrunk && plainText(result.output).find(prompt) != std::string::npos) {
            shrink();
            shrunk = true;
            written = ::write(input[1], after.data(), after.size());
            ::close(input[1]);
        }
    }
    if (!shrunk) ::close(input[1]);
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

TEST_F(HostileInput, AnImageCutShortWhileInUseIsNamedAndNotGrownBack) {
    const auto shrunkTo = std::uintmax_t{1} * 1024 * 1024;  // inside the data the move copies
    const ProgramRun run = runAndShrinkAt(
        {"--dir=" + directory.path(), "--disk=" + image.path, "/textmode"}, " 11\r\t\0M\r"s,
        "Please confirm operation (y/n):", [&] { std::filesystem::resize_file(image.path, shrunkTo); }, "yn 4  ");
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == kPowerLost) << run.exitStatus;
    const std::string text = plainText(run.output);
    const std::string said = "was cut short while in use: it holds " + std::to_string(shrunkTo / 512) + " of its " +
                             std::to_string(original.size() / 512) + " sectors now";
    EXPECT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::file_size(image.path), shrunkTo) << "nothing is written past the new end";
}

// --- journals that claim more than they hold ------------------------------------------------

TEST_F(HostileInput, AJournalWithRecordsPastItsEndIsKeptAndNothingDone) {
    // Five records announced, two there.
    writeFile(directory.file("rescue.dat"),
              journalBytes(completeHeader(5), {zeroRecord(100, 200), patchRecord(300, 0, 4, 0xDEADBEEF)}));
    leaveJournalIdentity();
    const ProgramRun recovery = run(kRecoveryKeys);
    EXPECT_EQ(recovery.exitStatus, 0);
    EXPECT_NE(plainText(recovery.output).find("The rescue file holds fewer records than its header says."),
              std::string::npos);
    EXPECT_TRUE(untouched());
    EXPECT_TRUE(fileExists(directory.file("rescue.dat")));
}

TEST_F(HostileInput, AJournalReachingPastTheDiskIsKeptAndNothingDone) {
    const std::uint32_t sectors = static_cast<std::uint32_t>(original.size() / 512);
    writeJournal(directory.path(), {zeroRecord(100, 200), moveRecord(2000, sectors - 10, 50)});
    leaveJournalIdentity();
    const ProgramRun recovery = run(kRecoveryKeys);
    EXPECT_EQ(recovery.exitStatus, 0) << recovery.errors;
    EXPECT_NE(plainText(recovery.output).find("The rescue file holds a change that does not fit its disk"),
              std::string::npos);
    EXPECT_TRUE(untouched()) << "not even the records before it";
    EXPECT_TRUE(fileExists(directory.file("rescue.dat")));
}

// --- the program directory -----------------------------------------------------------------

// A program directory on a file system that is full: the journal's record of
// its disks cannot be written, so nothing begins.
TEST_F(HostileInput, AFullProgramDirectorySaysSoAndChangesNothing) {
    const SmallTmpfs full(directory.file("full"), 1024 * 1024);
    if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string program = directory.file("full");
    // A run before leaves the lock, the clock's memory and the documents.
    ASSERT_EQ(runOnImages({image.path}, program, " 4  ", "", {"/textmode"}).exitStatus, 0);
    full.fillLeaving(0);
    const ProgramRun change = runOnImages({image.path}, program, kMoveKeys, "", {"/textmode"});
    EXPECT_EQ(change.exitStatus, 0) << change.errors;
    EXPECT_NE(plainText(change.output).find("Cannot create rescue file. Aborting..."), std::string::npos)
        << plainText(change.output);
    EXPECT_TRUE(untouched());
    EXPECT_FALSE(fileExists(full.file("rescue.dat")));
}

// Root writes a directory whatever its mode; the immutable attribute stops
// root too.
bool makeImmutable(const std::string& path, bool immutable) {
    return runTool({"chattr", immutable ? "+i" : "-i", path}).exitStatus == 0;
}

TEST_F(HostileInput, AReadOnlyProgramDirectoryIsRefusedOrChangesNothing) {
    TemporaryDirectory fresh;
    if (!makeImmutable(fresh.path(), true)) GTEST_SKIP() << "chattr +i does not work here";
    const ProgramRun refused = runOnImages({image.path}, fresh.path(), kMoveKeys, "", {"/textmode"});
    makeImmutable(fresh.path(), false);
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.errors.find("cannot lock the program directory " + fresh.path()), std::string::npos)
        << refused.errors;
    EXPECT_TRUE(untouched());

    // A directory used before keeps its lock and log, but takes no journal.
    ASSERT_EQ(run(" 4  ").exitStatus, 0);
    ASSERT_TRUE(makeImmutable(directory.path(), true));
    const ProgramRun change = run(kMoveKeys);
    makeImmutable(directory.path(), false);
    EXPECT_EQ(change.exitStatus, 0);
    EXPECT_NE(plainText(change.output).find("Cannot create rescue file. Aborting..."), std::string::npos);
    EXPECT_TRUE(untouched());
}

// --- the end of the input at every prompt -----------------------------------------------------------

struct FlowCase {
    const char* name;
    std::string keys;
};

void PrintTo(const FlowCase& c, std::ostream* out) { *out << c.name; }

class EndOfInput : public HostileInput, public ::testing::WithParamInterface<FlowCase> {};

// Ending after any key, the run leaves either the disk as it was or the
// change done; a journal it leaves complete is completed by the next start.
TEST_P(EndOfInput, AtEveryPromptLeavesTheDiskWholeOrTheChangeDone) {
    const std::string& keys = GetParam().keys;
    ASSERT_EQ(run(keys).exitStatus, 0);
    const std::string changed = readFile(image.path);
    ASSERT_NE(changed, original);
    for (std::size_t length = 0; length < keys.size(); ++length) {
        SCOPED_TRACE("input ends after " + std::to_string(length) + " keys");
        writeFile(image.path, original);
        std::filesystem::remove(directory.file("rescue.dat"));
        const ProgramRun cut = run(keys.substr(0, length));
        ASSERT_EQ(cut.signal, 0);
        ASSERT_EQ(cut.exitStatus, 0) << cut.errors;
        const std::string journal = directory.file("rescue.dat");
        if (fileExists(journal) && readFile(journal).starts_with("{")) {
            ASSERT_EQ(run(kRecoveryKeys).exitStatus, 0);
        }
        const std::string now = readFile(image.path);
        ASSERT_TRUE(now == original || now == changed) << "the disk is half changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, EndOfInput,
    ::testing::Values(FlowCase{"Move", kMoveKeys},
                      // Operation 2: yes, no size, one size up, Enter, yes.
                      FlowCase{"ClusterSizeChange", " 21\ry\n+\ryn    4  "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileInput, EndOfInputAtTheRecoveryQuestionKeepsTheJournal) {
    writeJournal(directory.path(), {patchRecord(300, 0, 4, 0xDEADBEEF)}, 0x00ABCDEF);
    leaveJournalIdentity();
    for (const char* keys : {"", " "}) {
        const ProgramRun cut = run(keys);
        EXPECT_EQ(cut.exitStatus, 0);
        EXPECT_TRUE(untouched());
        EXPECT_TRUE(readFile(directory.file("rescue.dat")).starts_with("{")) << "kept for the next start";
    }
    ASSERT_EQ(run(kRecoveryKeys).exitStatus, 0);
    EXPECT_FALSE(untouched());
    EXPECT_EQ(nvramMarker(directory.path()), 0x00ABCDEFu);
}

}  // namespace
