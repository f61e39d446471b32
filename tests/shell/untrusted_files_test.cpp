// The program runs as root on other people's disks and trusts nothing in its
// directory it did not make itself: links and FIFOs planted in its files'
// places, a directory or journal another user owns or may write, journals
// edited to write where their change never meant to, and journals replayed
// onto a disk that is not the one the change was begun on. Each is refused,
// and nothing is written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/change_mark.h"
#include "exec/fat_stash.h"
#include "exec/rescue_file.h"
#include "platform/cmos.h"
#include "platform/journal_disks.h"
#include "platform/program_lock.h"
#include "support/fixture_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"

namespace {

using namespace std::string_view_literals;

constexpr int kRefused = 2;
constexpr std::uint32_t kImageSectors = 2048;
constexpr uid_t kOtherUser = 4321;

// A FAT16 partition with files and room to move.
const char* const kLayout =
    "disk 16M geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\nfile p /B.TXT 600K\n";
// Operation 1 on partition 1: Tab to Moving, one cylinder up, Enter, yes,
// no surface test, a key after "Ready", Exit, a key at the restart.
const std::string kMoveKeys = std::string(" 11\r\t\0M\ryn 4  "sv);

mode_t modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// --- files planted in the program's directory ---------------------------------------------------

enum class Plant { Link, Fifo };

struct PlantCase {
    const char* file;
    Plant plant;
};

std::string nameOf(const PlantCase& c) {
    std::string name = c.file;
    for (char& ch : name) {
        if (ch == '.') ch = '_';
    }
    return name + (c.plant == Plant::Link ? "_Link" : "_Fifo");
}

class PlantedFile : public FixtureImageTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedFile, RefusesTheRunAndWritesNothing) {
    const PlantCase& c = GetParam();
    const FixtureImage image = build(kLayout);
    const std::string original = readFile(image.path);
    TemporaryDirectory program;
    // What a root run would have truncated or overwritten through the link.
    TemporaryDirectory elsewhere;
    const std::string victim = elsewhere.file("root-only");
    writeFile(victim, "precious\n");
    const std::string planted = program.file(c.file);
    if (c.plant == Plant::Link) {
        std::filesystem::create_symlink(victim, planted);
    } else {
        ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    }
    const ProgramRun run = runOnImages({image.path}, program.path(), kMoveKeys, "", {"/textmode"});
    EXPECT_EQ(run.exitStatus, kRefused);
    const std::string why = c.plant == Plant::Link ? " is a symbolic link" : " is not a regular file";
    EXPECT_NE(run.errors.find(std::filesystem::canonical(program.path()).string() + "/" + c.file + why),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_EQ(readFile(image.path), original);
    // Left as it was planted, for its owner to look at.
    const auto status = std::filesystem::symlink_status(planted).type();
    EXPECT_EQ(status, c.plant == Plant::Link ? std::filesystem::file_type::symlink : std::filesystem::file_type::fifo);
}

std::vector<PlantCase> plantCases() {
    std::vector<PlantCase> cases;
    for (const char* file : {kProgramLockFileName, kCmosFileName, "kestravo.log", kRescueFileName,
                             kJournalIdentityFileName, kFatStashFileName, "ZONDRA.1ST"}) {
        cases.push_back({file, Plant::Link});
        cases.push_back({file, Plant::Fifo});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedFile, ::testing::ValuesIn(plantCases()),
                         [](const auto& info) { return nameOf(info.param); });

// --- who owns and may write the directory and the journal ---------------------------------------

struct TrustCase {
    const char* name;
    const char* path;  // "" for the directory itself, else a file in it
    uid_t owner;
    mode_t mode;
    const char* reason;
};

const TrustCase kTrustCases[] = {
    {"DirectoryOfAnotherUser", "", kOtherUser, 0700, "belongs to user 4321"},
    {"DirectoryAnyoneMayWrite", "", 0, 01777, "may be written by other users (mode 1777)"},
    {"DirectoryItsGroupMayWrite", "", 0, 0770, "may be written by other users (mode 0770)"},
    {"JournalOfAnotherUser", "rescue.dat", kOtherUser, 0600, "belongs to user 4321"},
    {"JournalAnyoneMayWrite", "rescue.dat", 0, 0666, "may be written by other users (mode 0666)"},
    {"RecordOfItsDisksOfAnotherUser", "rescue.id", kOtherUser, 0600, "belongs to user 4321"},
};

class Trust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(Trust, AnythingSomeoneElseCouldHavePlantedIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    const TrustCase& c = GetParam();
    TemporaryDirectory scratch;
    TemporaryDirectory program;
    const std::string image = scratch.file("disk.img");
    writeFile(image, patternImage(kImageSectors));
    writeJournal(program.path(), {patchRecord(1000, 16, 4, 0xCAFEF00D)});
    writeJournalIdentity(program.path(), {image});
    const std::string before = readFile(image);
    const std::string target = *c.path == '\0' ? program.path() : program.file(c.path);
    ASSERT_EQ(::chown(target.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const ProgramRun run = runOnImages({image}, program.path(), kRecoveryKeys);
    ::chmod(program.path().c_str(), 0700);
    EXPECT_EQ(run.exitStatus, kRefused);
    EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
    EXPECT_EQ(readFile(image), before);
    EXPECT_TRUE(fileExists(program.file(kRescueFileName)));
}

INSTANTIATE_TEST_SUITE_P(Owners, Trust, ::testing::ValuesIn(kTrustCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramDirectory, TheDefaultOneIsMadePrivate) {
    TemporaryDirectory home;
    ProgramInvocation invocation;
    invocation.arguments = {"/textmode"};
    invocation.input = " 4 ";
    invocation.environment["HOME"] = home.path();
    const ProgramRun run = runProgram(invocation);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    for (const char* made : {"/.local", "/.local/state", "/.local/state/tolvane"}) {
        EXPECT_EQ(modeOf(home.path() + made), 0700u) << made;
    }
}

// --- what the program makes, and how ------------------------------------------------------------

TEST(ProgramDirectory, FilesAreMadeWithTheirOwnModesWhateverTheUmask) {
    TemporaryDirectory directory;
    const std::string image = directory.file("disk.img");
    const FixtureImage built = buildImage(kLayout, image);
    TemporaryDirectory program;
    const mode_t umask = ::umask(0);
    // Cut off in the middle of the change: the journal stays to be looked at.
    const ProgramRun cut = runOnImages({image}, program.path(), kMoveKeys, "reset-after-writes=6", {"/textmode"});
    ::umask(umask);
    ASSERT_EQ(cut.exitStatus, 3) << cut.errors;
    for (const char* own : {kRescueFileName, kJournalIdentityFileName, kCmosFileName, kProgramLockFileName}) {
        EXPECT_EQ(modeOf(program.file(own)), 0600u) << own;
    }
    for (const char* shared : {"kestravo.log", "ZONDRA.1ST", "KESTRAVO.DOC"}) {
        EXPECT_EQ(modeOf(program.file(shared)), 0644u) << shared;
    }
    // What led to the change was in the log before the disk was touched.
    EXPECT_NE(readFile(program.file("kestravo.log")).find("Resizing partition 1:"), std::string::npos);
    // The next start completes it.
    const ProgramRun recovered = runOnImages({image}, program.path(), kRecoveryKeys);
    EXPECT_EQ(recovered.exitStatus, 0);
    EXPECT_FALSE(fileExists(program.file(kRescueFileName)));
}

// --- journals their writer could not have written -----------------------------------------------

class EditedJournal : public ::testing::Test {
protected:
    void SetUp() override {
        image = scratch.file("disk.img");
        other = scratch.file("other.img");
        writeFile(image, patternImage(kImageSectors));
        writeFile(other, patternImage(kImageSectors));
    }
    // The change may write sectors 1000-1099 of the first disk; the journal
    // says otherwise.
    void leave(const std::string& journal) {
        writeFile(program.file(kRescueFileName), journal);
        writeJournalIdentity(program.path(), {image, other}, testJournalBond({{1000, 1100}}));
        before = readFile(image);
    }
    ProgramRun recover() { return runOnImages({image, other}, program.path(), kRecoveryKeys); }

    TemporaryDirectory scratch;
    TemporaryDirectory program;
    std::string image;
    std::string other;
    std::string before;
};

struct EditCase {
    const char* name;
    RescueHeader header;
    std::vector<RescueRecord> records;
    std::string trailing;
};

RescueHeader withCounterAt(std::uint32_t sector) {
    RescueHeader header = completeHeader(1);
    header.counterSector = sector;
    return header;
}

const EditCase kEditCases[] = {
    {"InsideItsAreas", completeHeader(1), {zeroRecord(1000, 1100)}, ""},
    {"ZeroRunIntoAnotherPartition", completeHeader(1), {zeroRecord(1500, 1600)}, ""},
    {"MoveOutOfItsAreas", completeHeader(1), {moveRecord(1000, 1200, 50)}, ""},
    {"SectorZeroZeroed", completeHeader(1), {zeroRecord(0, 1)}, ""},
    {"BootCodePatched", completeHeader(1), {patchRecord(0, 0, 4, 0)}, ""},
    {"RecordOnAnotherDisk", completeHeader(1), {onDrive(zeroRecord(1000, 1010), 0x81)}, ""},
    {"CountAboveSixteenBits", completeHeader(0x10001), {zeroRecord(1000, 1010)}, ""},
    {"CounterMovedIntoTheData", withCounterAt(1050), {zeroRecord(1000, 1010)}, ""},
    {"BytesAfterTheLastRecord", completeHeader(1), {zeroRecord(1000, 1010)}, std::string(18, '\x02')},
    {"SectorsWrittenBackByNoUndo", completeHeader(1), {restoreRecord(0x80, 1000, 10, 0)}, ""},
};

class EditedJournals : public EditedJournal, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditedJournals, AreRefusedWholeAndKept) {
    const EditCase& c = GetParam();
    leave(journalBytes(c.header, c.records) + c.trailing);
    const ProgramRun run = recover();
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    const std::string screen = plainText(run.output);
    const bool sound = std::string_view(c.name) == "InsideItsAreas";
    EXPECT_EQ(screen.find("could not have planned") == std::string::npos, sound) << screen;
    if (sound) {
        EXPECT_FALSE(fileExists(program.file(kRescueFileName)));
        return;
    }
    EXPECT_EQ(readFile(image), before);
    EXPECT_EQ(readFile(other), patternImage(kImageSectors));
    EXPECT_TRUE(fileExists(program.file(kRescueFileName)));
    EXPECT_NE(readFile(program.file("kestravo.log")).find("Rescue file breaks its bond"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Journals, EditedJournals, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the disk the change was begun on -----------------------------------------------------------

TEST_F(EditedJournal, TheRecoveryQuestionNamesTheChangeAndItsDisk) {
    leave(journalBytes(completeHeader(1), {zeroRecord(1000, 1010)}));
    const ProgramRun run = runOnImages({image, other}, program.path(), " n");
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("The interrupted change: a test change,\non drive 80h, " +
                          std::filesystem::canonical(image).string() + ".\n\nPlease make your choice (Y/N):"),
              std::string::npos)
        << screen;
}

TEST_F(EditedJournal, ABackupRestoredOverTheSameFileIsNotTheDisk) {
    leave(journalBytes(completeHeader(1), {zeroRecord(1000, 1010)}));
    // cp backup.img disk.img: the same inode, size and device.
    const std::string backup = patternImage(kImageSectors);
    writeFile(image, backup);
    const ProgramRun run = recover();
    EXPECT_EQ(run.exitStatus, 0);
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("does not\nhold the mark the change wrote on it"), std::string::npos) << screen;
    EXPECT_EQ(readFile(image), backup);
    EXPECT_TRUE(fileExists(program.file(kRescueFileName)));
    EXPECT_NE(readFile(program.file("kestravo.log")).find("Disk without the change's mark, recovery refused"),
              std::string::npos);
}

TEST_F(EditedJournal, AnotherDirectorySeesTheChangeUnderWay) {
    leave(journalBytes(completeHeader(1), {zeroRecord(1000, 1010)}));
    TemporaryDirectory elsewhere;
    const ProgramRun refused = runOnImages({image, other}, elsewhere.path(), kMoveKeys);
    EXPECT_EQ(refused.exitStatus, kRefused);
    EXPECT_NE(refused.errors.find("holds the mark of an unfinished change (at byte 512)"), std::string::npos)
        << refused.errors;
    EXPECT_NE(refused.errors.find("with that run's --dir"), std::string::npos);
    EXPECT_EQ(readFile(image), before);
    // Read-only, it may be looked at.
    const ProgramRun looked = runOnImages({image + ",ro", other}, elsewhere.path(), " 4 ");
    EXPECT_EQ(looked.exitStatus, 0);
    EXPECT_NE(looked.errors.find("warning:"), std::string::npos);
    EXPECT_EQ(readFile(image), before);
}

TEST_F(EditedJournal, AMarkWhoseJournalNeverBeganIsCleared) {
    std::string journal = journalBytes(completeHeader(1), {zeroRecord(1000, 1010)});
    journal[0] = 0;  // cut off while it was written, before any change
    leave(journal);
    for (const bool readOnly : {true, false}) {
        const std::vector<std::string> switches = readOnly ? std::vector<std::string>{"/readonly"} : std::vector<std::string>{};
        const ProgramRun run = runOnImages({image, other}, program.path(), " 4 ", "", switches);
        EXPECT_EQ(run.exitStatus, 0) << run.errors;
        EXPECT_EQ(readFile(image), readOnly ? before : patternImage(kImageSectors)) << "read-only: " << readOnly;
    }
}

}  // namespace
