// The record of a journal's disks: what counts as the same disks again,
// what a damaged record means, and that closing a journal writes it.
#include "platform/journal_disks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "exec/rescue_file.h"
#include "platform/bios_disk.h"
#include "run/cmos_marker.h"
#include "shell/screen_reporter.h"
#include "support/journal_files.h"
#include "support/journal_scene.h"
#include "support/test_disks.h"

namespace {

// Sixty-four sectors of 512 bytes (32768 bytes); ImageGrown rewrites an image one sector longer
// than this.
constexpr std::size_t kImageBytes = 64 * 512;

DiskSpec specOf(const std::string& path, bool readOnly = false) {
    DiskSpec request;
    request.path = path;
    request.readOnly = readOnly;
    return request;
}

// Two images, a and b, in the scene's directory (the current one).
struct DiskScene : JournalScene {
    DiskScene() {
        writeFile("a.img", std::string(kImageBytes, 'a'));
        writeFile("b.img", std::string(kImageBytes, 'b'));
        a = std::filesystem::absolute("a.img").string();
        b = std::filesystem::absolute("b.img").string();
    }
    // Notes an empty list of disks, so the next test does not start with this scene's disks still
    // noted.
    ~DiskScene() { noteAttachedDisks({}); }
    std::string a, b;
};

// A bond whose mark is on the first BIOS disk, as a journal's writer
// leaves it.
JournalBond markedBond() {
    addFilledDisk(200, 0);
    const JournalBond bond = testJournalBond({{100, 150}});
    std::uint8_t sector[512] = {};
    std::copy(bond.mark.begin(), bond.mark.end(), sector + bond.markOffset);
    attachedDisk(0x80)->write(bond.markSector, 1, sector);
    return bond;
}

// then gives the disks noted when the record is written, now gives those noted when it is checked,
// and same is the sameDisks the check must report.
struct MatchCase {
    const char* name;
    std::function<std::vector<DiskSpec>(DiskScene&)> then;  // attached when the journal was closed: a, b
    std::function<std::vector<DiskSpec>(DiskScene&)> now;
    bool same;
};

// A rename or an extra disk keeps the match. Swapped drive numbers, a missing disk, a copy, a
// grown image or a disk now read-only each break it.
const MatchCase kMatchCases[] = {
    {"SameImages", [](DiskScene& s) { return std::vector{specOf(s.a), specOf(s.b)}; },
     [](DiskScene& s) { return std::vector{specOf(s.a), specOf(s.b)}; }, true},
    {"AnotherDiskAttachedToo", [](DiskScene& s) { return std::vector{specOf(s.a)}; },
     [](DiskScene& s) { return std::vector{specOf(s.a), specOf(s.b)}; }, true},
    {"ImageRenamed",
     [](DiskScene& s) { return std::vector{specOf(s.a)}; },
     [](DiskScene& s) {
         // After the rename nothing exists at s.a, yet the case expects a match, so the check does
         // not go by the path.
         std::filesystem::rename(s.a, "renamed.img");
         return std::vector{specOf("renamed.img")};
     },
     true},
    {"DriveNumbersSwapped", [](DiskScene& s) { return std::vector{specOf(s.a), specOf(s.b)}; },
     [](DiskScene& s) { return std::vector{specOf(s.b), specOf(s.a)}; }, false},
    {"OneDiskMissing", [](DiskScene& s) { return std::vector{specOf(s.a), specOf(s.b)}; },
     [](DiskScene& s) { return std::vector{specOf(s.a)}; }, false},
    {"ACopyOfTheImage",
     [](DiskScene& s) { return std::vector{specOf(s.a)}; },
     [](DiskScene& s) {
         // The copy has the same bytes and size as a but is another file, and it must not match.
         std::filesystem::copy_file(s.a, "copy.img");
         return std::vector{specOf("copy.img")};
     },
     false},
    {"ImageGrown",
     [](DiskScene& s) { return std::vector{specOf(s.a)}; },
     [](DiskScene& s) {
         // Rewrites a with 32768 + 512 = 33280 bytes, so only its size tells it apart.
         writeFile(s.a, std::string(kImageBytes + 512, 'a'));
         return std::vector{specOf(s.a)};
     },
     false},
    {"NowReadOnly", [](DiskScene& s) { return std::vector{specOf(s.a)}; },
     [](DiskScene& s) { return std::vector{specOf(s.a, true)}; }, false},
};

class JournalDisks : public ::testing::TestWithParam<MatchCase> {};

// Writes the record while then's disks are noted, then switches to now's disks before checking.
// The check must always report a record and a run that was not read-only.
TEST_P(JournalDisks, RecoveredOnlyOntoTheDisksItWasWrittenFor) {
    const MatchCase& c = GetParam();
    DiskScene scene;
    noteAttachedDisks(c.then(scene));
    ASSERT_TRUE(writeJournalDiskIdentity(false, markedBond()));
    noteAttachedDisks(c.now(scene));
    const JournalDiskCheck check = checkJournalDiskIdentity();
    EXPECT_TRUE(check.recorded);
    EXPECT_FALSE(check.readOnlyRun);
    EXPECT_EQ(check.sameDisks, c.same);
    // The expected text keeps drive 80h with a's path as it was at writing, even after a rename or
    // a swap.
    EXPECT_NE(check.expected.find("   80h  " + scene.a + "\n"), std::string::npos) << check.expected;
}

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

// Each case's name becomes its test name, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, JournalDisks, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Rejected texts: an empty file, a malformed disk line, a foreign file, a header alone, a disk
// without a journal line, format 1, a trailing unknown line, and a mark that is not hex. Each must
// report neither a record nor a match.
TEST(JournalDiskRecord, MissingOrDamagedRecordsNothing) {
    DiskScene scene;
    noteAttachedDisks({specOf(scene.a)});
    const std::string disk = "disk 80 file 1 2 64 rw " + scene.a + "\n";
    const std::string bond = "journal 80 counter 62 508 mark 61 0 " + std::string(32, '0') + "\n";
    const std::string format = "tolvane-rescue-id 2 readwrite\n";
    for (const std::string& text :
         {std::string(), format + "disk 80 file x\n", std::string("some other file\n"), format, "tolvane-rescue-id 2 readwrite\n" + disk,
          "tolvane-rescue-id 1 readwrite\n" + disk, "tolvane-rescue-id 2 readwrite\n" + disk + bond + "area 9 9\n",
          "tolvane-rescue-id 2 readwrite\n" + disk + "journal 80 counter 62 508 mark 61 0 xyz\n",
          "tolvane-rescue-id 2 readwrite\n" + disk + bond + "remove everything\n"}) {
        writeFile(kJournalIdentityFileName, text);
        const JournalDiskCheck check = checkJournalDiskIdentity();
        EXPECT_FALSE(check.recorded) << text;
        EXPECT_FALSE(check.sameDisks) << text;
    }
    // Once the record is removed, the check must report that none was recorded.
    removeJournalDiskIdentity();
    EXPECT_FALSE(checkJournalDiskIdentity().recorded);
}

// Runs once per mode, because the record written at closing must carry the run's read-only setting
// back to the check.
TEST(JournalDiskRecord, ClosingAJournalRecordsItsDisksAndTheRunsMode) {
    for (const bool readOnly : {false, true}) {
        DiskScene scene;
        options.readOnly = readOnly ? 1 : 0;
        noteAttachedDisks({specOf(scene.a)});
        ASSERT_TRUE(createRescueFile(OpResizeMove, addFilledDisk(200, 0), screenReporter()));
        ASSERT_TRUE(journalPatch(0x80, 100, 0, 1, 7));
        ASSERT_TRUE(closeRescueFile());
        const JournalDiskCheck check = checkJournalDiskIdentity();
        EXPECT_TRUE(check.sameDisks);
        EXPECT_EQ(check.readOnlyRun, readOnly);
    }
}

// Shows that a failed record write fails the whole close: the screen reports the abort, the rescue
// file is gone and the recorded marker stays 1234h.
TEST(JournalDiskRecord, ARecordThatCannotBeWrittenFailsTheClose) {
    DiskScene scene;
    noteAttachedDisks({specOf(scene.a)});
    setRecordedMarker(0x1234);
    ASSERT_TRUE(createRescueFile(OpResizeMove, addFilledDisk(200, 0), screenReporter()));
    // The record made at the creation cannot be replaced at the close.
    std::filesystem::remove(kJournalIdentityFileName);
    // A directory, kept non-empty by keep, now stands where the record file goes, so no file can
    // take its place.
    std::filesystem::create_directory(kJournalIdentityFileName);
    std::filesystem::create_directory(std::string(kJournalIdentityFileName) + "/keep");
    EXPECT_FALSE(closeRescueFile());
    EXPECT_TRUE(scene.takeScreen().ends_with("Cannot close rescue file. Aborting..."));
    EXPECT_FALSE(fileExists(kRescueFileName));
    EXPECT_EQ(recordedMarker(), 0x1234u);
}

}  // namespace
