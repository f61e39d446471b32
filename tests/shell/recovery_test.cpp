// The start-up check for an interrupted run, through the real program: a
// journal left on disk is found, the user is asked, the journal is
// completed and the machine restarted; or it is thrown away, left alone,
// or refused because it belongs to other disks.
#include "shell/recovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/little_endian.h"
#include "exec/fat_stash.h"
#include "exec/rescue_file.h"
#include "platform/journal_disks.h"
#include "support/fixture_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"

namespace {

constexpr std::uint32_t kImageSectors = 2048;
const std::vector<RescueRecord> kJournal = {moveRecord(300, 302, 40), patchRecord(1000, 16, 4, 0xCAFEF00D)};
constexpr std::uint32_t kSavedCmos = 0x00012345;

std::string imageBytes() { return patternImage(kImageSectors); }

std::string sectorOf(const std::string& image, std::uint32_t sector) { return image.substr(sector * 512, 512); }

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        image = scratch.file("disk.img");
        writeFile(image, imageBytes());
    }
    // A complete journal for the image, with the record of its disk, and
    // the marker at `marker`.
    void leaveJournal(std::uint32_t marker = 0, bool readOnlyRun = false) {
        writeJournal(directory.path(), kJournal, kSavedCmos);
        writeJournalIdentity(directory.path(), {image}, readOnlyRun);
        setNvramMarker(directory.path(), marker);
        // With the change's mark in its first track.
        leftAsFound = readFile(image);
    }
    void leaveIncompleteJournal() {
        std::string bytes = journalBytes(completeHeader(2, kSavedCmos), kJournal);
        bytes[0] = 0;
        writeFile(journalPath(), bytes);
    }
    std::string journalPath() const { return directory.file(kRescueFileName); }
    std::string log() const { return readFile(directory.file("kestravo.log")); }
    bool completed() const {
        const std::string now = readFile(image);
        const std::string before = imageBytes();
        return sectorOf(now, 341) == sectorOf(before, 339) && sectorOf(now, 302) == sectorOf(before, 300) &&
               loadLe32(reinterpret_cast<const std::uint8_t*>(now.data()) + 1000 * 512, 16) == 0xCAFEF00D;
    }
    bool unchanged() const { return readFile(image) == leftAsFound; }

    TemporaryDirectory directory;
    std::string leftAsFound = imageBytes();
    TemporaryDirectory scratch;
    std::string image;
};

TEST_F(Recovery, NothingToRecoverIsNeitherShownNorLogged) {
    for (const bool withFile : {false, true}) {
        if (withFile) leaveIncompleteJournal();
        const ProgramRun run = runOnImages({image}, directory.path(), " ");
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(plainText(run.output).find("previous session"), std::string::npos);
        EXPECT_EQ(log().find("interrupt"), std::string::npos);
        EXPECT_EQ(fileExists(journalPath()), withFile) << "a journal cut off while written stays";
        EXPECT_TRUE(unchanged());
    }
}

// Closing a journal sets the marker to 0 before the header says complete,
// and deleting one clears the header before the marker is given back; a
// cut in either gap must not leave the clock's alarm registers so.
TEST_F(Recovery, AJournalCutOffWhileClosedOrDeletedGivesTheMarkerBack) {
    for (const std::uint32_t marker : {0u, 0x000015u}) {
        leaveIncompleteJournal();
        setNvramMarker(directory.path(), marker);
        const ProgramRun readOnly = runOnImages({image}, directory.path(), " ", "", {"/readonly"});
        EXPECT_EQ(readOnly.exitStatus, 0);
        EXPECT_EQ(nvramMarker(directory.path()), marker) << "a read-only run writes nothing";
        const ProgramRun run = runOnImages({image}, directory.path(), " ");
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(nvramMarker(directory.path()), kSavedCmos);
        EXPECT_TRUE(fileExists(journalPath()));
        EXPECT_TRUE(unchanged());
    }
}

TEST_F(Recovery, AcceptedJournalIsCompletedAndTheMachineRestarted) {
    leaveJournal();
    const ProgramRun run = runOnImages({image}, directory.path(), " qyn  ");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("It seems that a previous session of Tolvane did not end normally. Do\n"),
              std::string::npos);
    EXPECT_NE(screen.find("was reset). If you answer 'No', you will\nexit the program"), std::string::npos)
        << "a space after the sentence, and no line of 80 characters that the screen would wrap";
    EXPECT_NE(screen.find("Please make your choice (Y/N):q\n\nPlease enter 'y' or 'n':y"), std::string::npos);
    EXPECT_NE(screen.find("Would you like to perform surface test (y/n)? "), std::string::npos)
        << "a journal cut off in its first step is offered the scan again";
    EXPECT_NE(screen.find("\n\nReady. Press any key to continue..."), std::string::npos);
    EXPECT_NE(screen.find("Press any key to reboot..."), std::string::npos);
    EXPECT_TRUE(completed());
    EXPECT_FALSE(fileExists(journalPath()));
    EXPECT_FALSE(fileExists(directory.file(kJournalIdentityFileName)));
    EXPECT_EQ(nvramMarker(directory.path()), kSavedCmos);
    const std::string text = log();
    EXPECT_NE(text.find("Found interrupt session\r\nUser accepted interrupt warning\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Requested changes performed\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nRebooting...\r\n"), std::string::npos);
}

TEST_F(Recovery, DeclinedJournalStaysAndTheProgramEnds) {
    leaveJournal(5);
    const ProgramRun run = runOnImages({image}, directory.path(), " n");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(plainText(run.output).find("Please read GRAVOLT.DOC IMMEDIATELY!!!\n"), std::string::npos);
    EXPECT_NE(log().find("User ignored interrupt warning\r\n"), std::string::npos);
    EXPECT_NE(log().find("Closing KESTRAVO"), std::string::npos);
    EXPECT_TRUE(fileExists(journalPath()));
    EXPECT_EQ(nvramMarker(directory.path()), 5u);
    EXPECT_TRUE(unchanged());
}

TEST_F(Recovery, ResumedJournalAsksNoQuestion) {
    leaveJournal(3);
    const ProgramRun run = runOnImages({image}, directory.path(), " y  ");
    EXPECT_EQ(plainText(run.output).find("surface test"), std::string::npos);
    EXPECT_FALSE(fileExists(journalPath()));
}

TEST_F(Recovery, EveryDiskIsDetectedWhateverTheDriveSwitch) {
    const std::string other = scratch.file("other.img");
    writeFile(other, imageBytes());
    // The journal and its counter on the second disk.
    RescueHeader header = completeHeader(1, kSavedCmos);
    header.counterDrive = 0x81;
    writeFile(journalPath(), journalBytes(header, {onDrive(patchRecord(1000, 16, 4, 0xCAFEF00D), 0x81)}));
    writeJournalIdentity(directory.path(), {other, image});
    const ProgramRun run = runOnImages({other, image}, directory.path(), kRecoveryKeys, "", {"/drive:0"});
    EXPECT_EQ(loadLe32(reinterpret_cast<const std::uint8_t*>(readFile(image).data()) + 1000 * 512, 16), 0xCAFEF00D);
    EXPECT_FALSE(fileExists(journalPath()));
}

// The marker is the only record of which steps are done; replayed from
// step 1, a move over its own source would copy what it already wrote.
TEST_F(Recovery, WithoutTheClocksMemoryTheJournalWaitsForIt) {
    leaveJournal();
    const ProgramRun refused = runOnImages({image}, directory.path(), " y   ", "cmos");
    EXPECT_EQ(refused.exitStatus, 0);
    const std::string screen = plainText(refused.output);
    EXPECT_NE(screen.find("cannot be used now."), std::string::npos) << screen;
    EXPECT_NE(screen.find("No changes made. Press any key..."), std::string::npos);
    EXPECT_EQ(screen.find("Performing changes"), std::string::npos);
    EXPECT_EQ(screen.find("Please make your choice"), screen.rfind("Please make your choice"))
        << "the run ends there, before the menu";
    EXPECT_NE(log().find("CMOS marker unusable, recovery refused, rescue file kept\r\n"), std::string::npos);
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(fileExists(journalPath()));
    EXPECT_TRUE(fileExists(directory.file(kJournalIdentityFileName)));

    // Once the clock works again the journal is completed as usual.
    runOnImages({image}, directory.path(), kRecoveryKeys);
    EXPECT_TRUE(completed());
    EXPECT_FALSE(fileExists(journalPath()));
}

// A FAT conversion keeps its first sectors in "rescue.fat" before it writes
// anything; where that cannot be done it must not start.
// Root writes a directory whatever its mode; the immutable attribute stops
// root too.
bool makeImmutable(const std::string& path, bool immutable) {
    return runTool({"chattr", immutable ? "+i" : "-i", path}).exitStatus == 0;
}

TEST_F(Recovery, FatConversionWithoutItsCopyStopsAndKeepsTheJournal) {
    // A run before leaves the directory's other files, which the immutable
    // directory keeps writable.
    runOnImages({image}, directory.path(), " 4 ");
    writeJournal(directory.path(), {fatRecord(KindFat16To12, 100, 256, 2)}, kSavedCmos);
    writeJournalIdentity(directory.path(), {image});
    leftAsFound = readFile(image);
    if (!makeImmutable(directory.path(), true)) GTEST_SKIP() << "chattr +i does not work here";
    const ProgramRun stopped = runOnImages({image}, directory.path(), kRecoveryKeys);
    makeImmutable(directory.path(), false);
    EXPECT_EQ(stopped.exitStatus, 0);
    EXPECT_NE(plainText(stopped.output).find("Cannot keep a copy of the first FAT sectors in \"rescue.fat\""),
              std::string::npos)
        << plainText(stopped.output);
    EXPECT_NE(log().find("FAT copy cannot be kept, rescue file kept\r\n"), std::string::npos);
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(fileExists(journalPath()));

    runOnImages({image}, directory.path(), kRecoveryKeys);
    EXPECT_FALSE(unchanged());
    EXPECT_FALSE(fileExists(journalPath()));
}

// The copy's name must be on the device before the first write it guards,
// or a power loss could leave the written FAT without its copy.
TEST_F(Recovery, FatCopyAndItsNameAreCommittedBeforeTheFirstDiskWrite) {
    if (runTool({"strace", "-V"}).exitStatus != 0) GTEST_SKIP() << "strace is not installed";
    writeJournal(directory.path(), {fatRecord(KindFat16To12, 100, 256, 2)}, kSavedCmos);
    writeJournalIdentity(directory.path(), {image});
    const std::string trace = scratch.file("trace");
    // The leak checker of a sanitizer build cannot run under a tracer.
    const ToolRun run = runTool({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", trace, "-e",
                                 "trace=openat,fsync,fdatasync,pwrite64,rename,renameat,renameat2", TOLVANE_BINARY, "--disk=" + image,
                                 "--dir=" + directory.path()},
                                kRecoveryKeys);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    ASSERT_FALSE(unchanged());
    // The events in order: the copy made under a temporary name and synced,
    // renamed into place, the directory opened and synced, then the image
    // written.
    const std::string lines = readFile(trace);
    const auto descriptorOf = [&](const std::string& opened, std::size_t from) {
        const auto at = lines.find(opened, from);
        if (at == std::string::npos) return std::make_pair(std::string::npos, std::string());
        const auto end = lines.find('\n', at);
        const auto equals = lines.rfind("= ", end);
        return std::make_pair(end, lines.substr(equals + 2, end - equals - 2));
    };
    const auto [copyOpened, copy] = descriptorOf(".rescue.fat.", 0);
    ASSERT_NE(copyOpened, std::string::npos) << lines;
    const auto copySynced = lines.find("fsync(" + copy + ")", copyOpened);
    const auto renamed = lines.find("\"rescue.fat\"", copySynced);
    ASSERT_NE(renamed, std::string::npos) << lines;
    const auto [directoryOpened, folder] = descriptorOf("\".\", O_RDONLY|O_CLOEXEC|O_DIRECTORY", renamed);
    ASSERT_NE(directoryOpened, std::string::npos) << lines;
    const auto directorySynced = lines.find("fsync(" + folder + ")", directoryOpened);
    const auto [imageOpened, disk] = descriptorOf(image + "\", O_RDWR", 0);
    const auto firstWrite = lines.find("pwrite64(" + disk + ",", imageOpened);
    EXPECT_LT(copySynced, directoryOpened);
    EXPECT_NE(directorySynced, std::string::npos);
    EXPECT_LT(directorySynced, firstWrite) << lines;
}

TEST_F(Recovery, KillRescueThrowsACompleteJournalAway) {
    leaveJournal(7);
    const ProgramRun run = runOnImages({image}, directory.path(), " ", "", {"/killrescue"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(plainText(run.output).find("previous session"), std::string::npos);
    EXPECT_FALSE(fileExists(journalPath()));
    EXPECT_FALSE(fileExists(directory.file(kJournalIdentityFileName)));
    EXPECT_EQ(nvramMarker(directory.path()), kSavedCmos);
    // The change's mark goes with it: no later run takes the disk for one
    // part-way through a change.
    EXPECT_EQ(readFile(image), imageBytes());
    TemporaryDirectory other;
    EXPECT_EQ(runOnImages({image}, other.path(), " 4 ").exitStatus, 0);
}

TEST_F(Recovery, KillRescueRefusesAJournalStillBeingWritten) {
    leaveIncompleteJournal();
    const ProgramRun run = runOnImages({image}, directory.path(), "  ", "", {"-KILLRESCUE"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(plainText(run.output).find("Cannot delete rescue file! File MUST be deleted!\n"), std::string::npos);
    EXPECT_TRUE(fileExists(journalPath()));
}

struct OtherDisksCase {
    const char* name;
    bool sameInode;     // the journal's image attached again (else a copy of it)
    bool identity;      // "rescue.id" there
    const char* diskOptions;
    const char* screen;
};

const OtherDisksCase kOtherDisksCases[] = {
    {"ACopyOfTheImage", false, true, "", "It was written for these disks:\n\n   80h  "},
    {"TheImageAttachedReadOnly", true, true, ",ro", "It was written for these disks:\n\n   80h  "},
    {"RecordOfItsDisksMissing", true, false, "", "\"rescue.id\", is missing or damaged."},
};

class RecoveryOnOtherDisks : public Recovery, public ::testing::WithParamInterface<OtherDisksCase> {};

TEST_P(RecoveryOnOtherDisks, RefusedWithNothingChanged) {
    const OtherDisksCase& c = GetParam();
    leaveJournal(4);
    if (!c.identity) {
        // Nor the mark it would name: an image that holds a mark nobody
        // records is refused before the program starts.
        std::remove(directory.file(kJournalIdentityFileName).c_str());
        writeFile(image, imageBytes());
        leftAsFound = imageBytes();
    }
    std::string attached = image;
    if (!c.sameInode) {
        attached = scratch.file("copy.img");
        writeFile(attached, imageBytes());
    }
    const ProgramRun run = runOnImages({attached + c.diskOptions}, directory.path(), " y  ");
    EXPECT_EQ(run.exitStatus, 0);
    const std::string screen = plainText(run.output);
    EXPECT_NE(screen.find("cannot be completed on the disks attached now."), std::string::npos) << screen;
    EXPECT_NE(screen.find(c.screen), std::string::npos) << screen;
    if (c.identity) {
        EXPECT_NE(screen.find(image), std::string::npos) << "names the disk it expects";
    }
    EXPECT_NE(log().find("Rescue file not for the attached disks, recovery refused\r\n"), std::string::npos);
    EXPECT_EQ(screen.find("Do\nyou want to recover?"), std::string::npos);
    EXPECT_TRUE(fileExists(journalPath()));
    EXPECT_EQ(nvramMarker(directory.path()), 4u);
    EXPECT_EQ(readFile(attached), c.sameInode ? leftAsFound : imageBytes());
}

void PrintTo(const OtherDisksCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, RecoveryOnOtherDisks, ::testing::ValuesIn(kOtherDisksCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recovery, JournalOfAReadOnlyRunIsThrownAway) {
    // Cut off under /readonly: its marker names steps that never reached
    // the disk, and completing it would do only the rest of them.
    leaveJournal(2, true);
    const ProgramRun run = runOnImages({image}, directory.path(), " ");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_NE(plainText(run.output).find("It changed nothing;\nits rescue file was deleted.\n"), std::string::npos);
    EXPECT_FALSE(fileExists(journalPath()));
    EXPECT_EQ(nvramMarker(directory.path()), kSavedCmos);
    EXPECT_TRUE(unchanged());
}

TEST_F(Recovery, ReadOnlyRecoveryRehearsesAndLeavesEverythingForARealOne) {
    leaveJournal(3);
    const std::string nvram = readFile(directory.file("cmos.nvram"));
    const ProgramRun rehearsal = runOnImages({image}, directory.path(), " y  ", "", {"/readonly"});
    EXPECT_EQ(rehearsal.exitStatus, 0);
    EXPECT_NE(plainText(rehearsal.output).find("Patching sector 1000"), std::string::npos);
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(fileExists(journalPath()));
    EXPECT_EQ(readFile(directory.file("cmos.nvram")), nvram);

    // The real run then does what a run without the rehearsal would do:
    // steps 1 and 2 count as done, so sector 341 keeps its old content.
    runOnImages({image}, directory.path(), " y  ");
    const std::string now = readFile(image);
    EXPECT_EQ(sectorOf(now, 341), sectorOf(imageBytes(), 341));
    EXPECT_EQ(sectorOf(now, 302), sectorOf(imageBytes(), 300));
    EXPECT_FALSE(fileExists(journalPath()));
}

}  // namespace
