// A write the host fails in the middle of a change: a sparse image on a
// file system that fills up. The change stops there as a power loss stops
// it (journal and marker kept, exit status 3, the cause on standard
// error); once there is room again, the next start completes it, byte for
// byte as an uninterrupted run does.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/fixture_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"
#include "support/small_tmpfs.h"

namespace {

using namespace std::string_view_literals;

constexpr int kPowerLost = 3;

const char* const kLayout =
    "disk 16M geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\n"
    "dir p /SUB\nfile p /SUB/A.TXT 300K\nfile p /B.TXT 600K\ndelete p /SUB/A.TXT\nfile p /SUB/C.TXT 400K\n";

// Operation 1 on partition 1: Tab to Moving, one cylinder up, Enter, yes,
// no surface test, a key after "Ready", Exit, a key at the restart.
const std::string kMoveKeys = std::string(" 11\r\t\0M\ryn 4  "sv);

class FullFileSystem : public FixtureImageTest {};

TEST_F(FullFileSystem, StopsTheChangeAndTheNextStartCompletesIt) {
    const FixtureImage built = build(kLayout);
    const std::string original = readFile(built.path);

    // The uninterrupted run, on a copy where there is room.
    TemporaryDirectory referenceRun;
    writeFile(referenceRun.file("disk.img"), original);
    const ProgramRun uninterrupted =
        runOnImages({referenceRun.file("disk.img")}, referenceRun.path(), kMoveKeys, "", {"/textmode"});
    ASSERT_EQ(uninterrupted.exitStatus, 0) << uninterrupted.errors;
    const std::string reference = readFile(referenceRun.file("disk.img"));
    ASSERT_NE(reference, original);

    SmallTmpfs storage(directory.file("full"), 32 << 20);
    if (!storage.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    storage.copySparse(built.path, "disk.img");
    const std::string image = storage.file("disk.img");
    // Less room than the first step of the move needs to fill the holes it
    // writes into: the host fails a write half-way through it.
    storage.fillLeaving(300 << 10);

    TemporaryDirectory programDirectory;
    const ProgramRun cut = runOnImages({image}, programDirectory.path(), kMoveKeys, "", {"/textmode"});
    EXPECT_EQ(cut.exitStatus, kPowerLost) << cut.errors;
    EXPECT_EQ(countOccurrences(cut.errors, "the file system holding " + image + " is full"), 1) << cut.errors;
    EXPECT_NE(cut.errors.find("start tolvane again"), std::string::npos) << cut.errors;
    EXPECT_EQ(plainText(cut.output).find("Ready."), std::string::npos);
    EXPECT_TRUE(readFile(programDirectory.file("rescue.dat")).starts_with("{")) << "the journal is not kept";
    const std::string log = readFile(programDirectory.file("kestravo.log"));
    EXPECT_NE(log.find("Performing changes:\r\nMoving "), std::string::npos) << log;
    EXPECT_EQ(log.find("Requested changes performed"), std::string::npos) << log;
    EXPECT_NE(readFile(image), original) << "stopped before its first write: the case shows less than it should";

    storage.makeRoom();
    const ProgramRun recovery = runOnImages({image}, programDirectory.path(), kRecoveryKeys, "", {"/textmode"});
    ASSERT_EQ(recovery.exitStatus, 0) << recovery.errors;
    EXPECT_EQ(recovery.errors, "");
    EXPECT_FALSE(fileExists(programDirectory.file("rescue.dat")));
    EXPECT_TRUE(readFile(image) == reference) << "the completed image differs from the uninterrupted run's";

    const std::vector<TablePartition> table = readPartitionTable(image);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].start, 1008u);
    const ToolRun fsck = checkFatFileSystem(image, table[0].start, table[0].sectors);
    EXPECT_EQ(fsck.exitStatus, 0) << fsck.output << fsck.errors;
    EXPECT_EQ(readFatFile(image, table[0].start, "/B.TXT"), fixtureFileContent("/B.TXT", 600 * 1024));
    EXPECT_EQ(readFatFile(image, table[0].start, "/SUB/C.TXT"), fixtureFileContent("/SUB/C.TXT", 400 * 1024));
}

}  // namespace
