// A finished change taken back: changes run with --undo on disks made by
// the standard tools, then `tolvane undo`, which must leave every byte as
// it was before the change, refuse a disk changed since, and complete a
// cut-off undo at the next start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <string>
#include <vector>

#include "support/fixture_image.h"
#include "support/journal_files.h"
#include "support/program_run.h"
#include "support/small_tmpfs.h"

namespace {

const char kGrowable[] = "disk 40M geometry=16/63 table=chs\n"
                         "primary p 06 8M fat=16 cluster=1\n"
                         "file p /KEEP.BIN 300000\n";

// A logical partition at the end of its extended partition, with room
// behind both.
const char kLogicalWithRoom[] = "disk 40M geometry=16/63 table=chs\n"
                                "primary p 06 4M fat=16 cluster=1\n"
                                "extended ext 05\n"
                                "logical l 06 8M fat=16 cluster=1 hidden=rel\n"
                                "file l /KEEP.BIN 200000\n";

class Undo : public FixtureImageTest {
protected:
    ProgramRun tolvane(std::vector<std::string> arguments, const std::string& faults = "") {
        arguments.push_back("--dir=" + state());
        std::map<std::string, std::string> environment;
        if (!faults.empty()) environment["TOLVANE_FAULTS"] = faults;
        return runProgram({arguments, "", environment});
    }
    // Run from the test's directory, so that names may be relative to it.
    ToolRun tolvaneHere(const std::vector<std::string>& arguments) {
        std::vector<std::string> shell = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", directory.path(),
                                          TOLVANE_BINARY};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        shell.push_back("--dir=" + state());
        return runTool(shell);
    }
    std::string state() const { return directory.file("state"); }
    std::string undoFile() const { return directory.file("change.undo"); }
};

unsigned modeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 07777) : 0;
}

// Flips one byte of the image at `offset`.
void flipByte(const std::string& path, std::size_t offset) {
    std::string bytes = readFile(path);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
    writeFile(path, bytes);
}

// Every change kind taken back to the bytes it found; the undo finds its
// disk by the path the file recorded, or by --disk. Names relative to the
// working directory hold, though the run works in its program directory.
TEST_F(Undo, TakesEachChangeBackToTheBytesBefore) {
    struct Case {
        const char* name;
        const char* layout;
        std::vector<std::string> change;
        bool giveDisk;
    };
    const Case cases[] = {
        {"grow", kGrowable, {"resize", "IMG", "1", "+10MiB"}, false},
        {"shrink", kGrowable, {"resize", "IMG", "1", "-2MiB"}, true},
        {"logical moved past its extended partition", kLogicalWithRoom, {"move", "IMG", "5", "+4MiB"}, false},
        {"cluster-size", kGrowable, {"cluster-size", "IMG", "1", "4"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string imageName = std::string(c.name) + ".img";
        const FixtureImage image = build(c.layout, imageName);
        const std::string before = readFile(image.path);
        const std::vector<TablePartition> tableBefore = readPartitionTable(image.path);
        const std::string undoName = std::string(c.name) + ".undo";
        const std::string undo = directory.file(undoName);
        std::vector<std::string> change = c.change;
        change[1] = imageName;
        for (const std::string& word : {std::string("--yes"), std::string("--undo"), undoName}) change.push_back(word);
        const ToolRun changed = tolvaneHere(change);
        ASSERT_EQ(changed.exitStatus, 0) << changed.errors;
        EXPECT_NE(changed.errors.find("Undo file " + undo + ": "), std::string::npos) << changed.errors;
        ASSERT_NE(readFile(image.path), before);
        EXPECT_EQ(modeOf(undo), 0600u);
        EXPECT_FALSE(fileExists(state() + "/rescue.und"));
        if (c.change[0] == "move") {
            // The extended partition followed its logical one.
            const std::vector<TablePartition> tableAfter = readPartitionTable(image.path);
            ASSERT_EQ(tableAfter.size(), tableBefore.size());
            EXPECT_EQ(tableAfter[1].number, 2u);
            EXPECT_NE(tableAfter[1].start + tableAfter[1].sectors, tableBefore[1].start + tableBefore[1].sectors);
        }

        std::vector<std::string> back = {"undo", undoName, "--yes", "--quiet"};
        if (c.giveDisk) back.insert(back.end(), {"--disk", imageName});
        const ToolRun undone = tolvaneHere(back);
        ASSERT_EQ(undone.exitStatus, 0) << undone.errors;
        EXPECT_EQ(undone.output.find("undo of " + undo + ": "), 0u) << undone.output;
        EXPECT_TRUE(readFile(image.path) == before);
        EXPECT_FALSE(fileExists(state() + "/rescue.dat"));
        EXPECT_FALSE(fileExists(state() + "/rescue.und"));
    }
}

// Nothing is written when the disk no longer holds what the change left,
// is another disk, or the undo file is damaged; a change whose undo file
// cannot be made is not begun.
TEST_F(Undo, RefusalsWriteNothing) {
    const FixtureImage image = build(kGrowable);
    const std::string original = readFile(image.path);
    ASSERT_EQ(tolvane({"resize", image.path, "1", "+10MiB", "--yes", "--quiet", "--undo", undoFile()}).exitStatus, 0);
    const std::string changed = readFile(image.path);
    const std::string undo = readFile(undoFile());

    // An undo file is never written over, nor written through a link.
    const std::string victim = directory.file("victim");
    writeFile(victim, "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), directory.file("link.undo").c_str()), 0);
    for (const std::string& taken : {undoFile(), directory.file("link.undo")}) {
        const ProgramRun again = tolvane({"resize", image.path, "1", "-1MiB", "--yes", "--undo", taken});
        EXPECT_EQ(again.exitStatus, 1) << again.errors;
        EXPECT_NE(again.errors.find("exists already"), std::string::npos) << again.errors;
        EXPECT_EQ(readFile(image.path), changed);
        EXPECT_FALSE(fileExists(state() + "/rescue.dat"));
    }
    EXPECT_EQ(readFile(undoFile()), undo);
    EXPECT_EQ(readFile(victim), "keep me");

    const FixtureImage other = build("disk 20M geometry=16/63 table=chs\nprimary p 06 8M fat=16 cluster=1\n",
                                     "other.img");
    struct Case {
        const char* name;
        std::size_t flipped;  // in the image (or, past its size, in the undo file)
        bool otherDisk;
        std::string error;
    };
    // The last byte the change wrote, far from the table.
    std::size_t lastWritten = changed.size() - 1;
    while (lastWritten > 0 && changed[lastWritten] == original[lastWritten]) --lastWritten;
    ASSERT_GT(lastWritten, 63u * 512);
    const Case cases[] = {
        {"the partition table changed since", 0x1BE + 12, false, "no longer holds what the change left"},
        {"a sector the change wrote changed since", lastWritten, false, "no longer holds what the change left"},
        {"another disk", 0, true, "is not the disk"},
        {"the undo file damaged", changed.size() + 4096, false, "is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(image.path, changed);
        writeFile(undoFile(), undo);
        if (c.flipped != 0) {
            if (c.flipped < changed.size()) flipByte(image.path, c.flipped);
            else flipByte(undoFile(), c.flipped - changed.size());
        }
        const std::string target = c.otherDisk ? other.path : image.path;
        const std::string before = readFile(target);
        const ProgramRun run = tolvane({"undo", undoFile(), "--disk", target, "--yes"});
        EXPECT_EQ(run.exitStatus, 1) << run.errors;
        EXPECT_NE(run.errors.find(c.error), std::string::npos) << run.errors;
        EXPECT_TRUE(readFile(target) == before);
        EXPECT_FALSE(fileExists(state() + "/rescue.dat"));
    }
    writeFile(image.path, changed);
    writeFile(undoFile(), undo);
    // A dry run checks and writes nothing; --undo belongs to a change.
    const ProgramRun dry = tolvane({"undo", undoFile(), "--dry-run"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.errors;
    EXPECT_EQ(dry.output.find("undo of " + undoFile() + ": "), 0u) << dry.output;
    EXPECT_EQ(readFile(image.path), changed);
    const ProgramRun misplaced = tolvane({"info", image.path, "--undo", directory.file("info.undo")});
    EXPECT_EQ(misplaced.exitStatus, 2);
    EXPECT_NE(misplaced.errors.find("--undo goes with a change"), std::string::npos) << misplaced.errors;

    ASSERT_EQ(tolvane({"undo", undoFile(), "--yes", "--quiet"}).exitStatus, 0);
    EXPECT_TRUE(readFile(image.path) == original);
}

// The undo file of a change that never completed (its journal discarded
// part-way) takes nothing back.
TEST_F(Undo, UnfinishedChangeIsNotUndone) {
    const FixtureImage image = build(kGrowable);
    ASSERT_EQ(tolvane({"resize", image.path, "1", "+10MiB", "--yes", "--quiet", "--undo", undoFile()},
                      "reset-after-writes=6")
                  .exitStatus,
              3);
    ASSERT_EQ(tolvane({"recover", image.path, "--discard", "--yes"}).exitStatus, 0);
    EXPECT_FALSE(fileExists(state() + "/rescue.und"));
    const std::string halfway = readFile(image.path);
    const ProgramRun run = tolvane({"undo", undoFile(), "--yes"});
    EXPECT_EQ(run.exitStatus, 1) << run.errors;
    EXPECT_NE(run.errors.find("never completed"), std::string::npos) << run.errors;
    EXPECT_TRUE(readFile(image.path) == halfway);
}

// --undo is a host option: a change made at the screens saves its undo
// file too.
TEST_F(Undo, ChangeAtTheScreensSavesItsUndoFile) {
    const FixtureImage image = build(kGrowable);
    const std::string original = readFile(image.path);
    // Operation 1 on partition 1: Tab to Moving, one cylinder up, Enter,
    // yes, no surface test, a key after "Ready", Exit, a key at the restart.
    const ProgramRun moved = runOnImages({image.path}, state(), std::string(" 11\r\t\0M\ryn 4  ", 14), "",
                                         {"/textmode", "--undo=" + undoFile()});
    ASSERT_EQ(moved.exitStatus, 0) << moved.errors;
    EXPECT_NE(plainText(moved.output).find("Undo file " + undoFile() + ": "), std::string::npos);
    ASSERT_NE(readFile(image.path), original);
    ASSERT_EQ(tolvane({"undo", undoFile(), "--yes", "--quiet"}).exitStatus, 0);
    EXPECT_TRUE(readFile(image.path) == original);
}

// An undo cut off by a reset is completed by the next start, as a change
// is; so is a change that saves an undo file, whose checksums the
// completing start then records.
TEST_F(Undo, CutUndoIsCompletedAtTheNextStart) {
    const FixtureImage image = build(kGrowable);
    const std::string original = readFile(image.path);
    const ProgramRun cutChange =
        tolvane({"resize", image.path, "1", "+10MiB", "--yes", "--quiet", "--undo", undoFile()}, "reset-after-writes=6");
    ASSERT_EQ(cutChange.exitStatus, 3) << cutChange.errors;
    ASSERT_TRUE(fileExists(state() + "/rescue.und"));
    const ProgramRun refusedEarly = tolvane({"undo", undoFile(), "--yes"});
    EXPECT_EQ(refusedEarly.exitStatus, 1) << refusedEarly.errors;
    EXPECT_NE(refusedEarly.errors.find("an interrupted change waits"), std::string::npos) << refusedEarly.errors;
    ASSERT_EQ(tolvane({"recover", image.path, "--yes", "--quiet"}).exitStatus, 0);
    EXPECT_FALSE(fileExists(state() + "/rescue.und"));
    const std::string changed = readFile(image.path);
    ASSERT_NE(changed, original);

    // Cut among the partition table's entries, and among the sectors
    // written back.
    for (const char* cut : {"reset-after-writes=5", "reset-after-writes=24"}) {
        SCOPED_TRACE(cut);
        writeFile(image.path, changed);
        const ProgramRun cutUndo = tolvane({"undo", undoFile(), "--yes", "--quiet"}, cut);
        ASSERT_EQ(cutUndo.exitStatus, 3) << cutUndo.errors;
        ASSERT_TRUE(fileExists(state() + "/rescue.dat"));
        ASSERT_NE(readFile(image.path), changed);
        ASSERT_NE(readFile(image.path), original);
        const ProgramRun recovered = runOnImages({image.path}, state(), kRecoveryKeys);
        ASSERT_EQ(recovered.exitStatus, 0) << recovered.errors;
        EXPECT_FALSE(fileExists(state() + "/rescue.dat"));
        EXPECT_FALSE(fileExists(state() + "/rescue.und"));
        EXPECT_TRUE(readFile(image.path) == original);
    }
}

// The undo file's size is known before the change: one that would not fit
// the file system holding it is refused before the disk is touched.
TEST_F(Undo, UndoFileThatWouldNotFitIsRefusedFirst) {
    const SmallTmpfs small(directory.file("small"), 1 << 20);
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    small.fillLeaving(8192);
    const FixtureImage image = build(kGrowable);
    const std::string before = readFile(image.path);
    const ProgramRun run = tolvane({"resize", image.path, "1", "+10MiB", "--yes", "--undo", small.file("big.undo")});
    EXPECT_EQ(run.exitStatus, 1) << run.errors;
    EXPECT_NE(run.errors.find("the file system holding it has"), std::string::npos) << run.errors;
    EXPECT_TRUE(readFile(image.path) == before);
    EXPECT_FALSE(fileExists(small.file("big.undo")));
    EXPECT_FALSE(fileExists(state() + "/rescue.dat"));
}

// A directory nobody may add to (chattr +i), until the end of its scope.
class ImmutableDirectory {
public:
    explicit ImmutableDirectory(std::string path) : path_(std::move(path)) {
        made_ = runTool({"mkdir", "-p", path_}).exitStatus == 0 && runTool({"chattr", "+i", path_}).exitStatus == 0;
    }
    ~ImmutableDirectory() {
        if (made_) runTool({"chattr", "-i", path_});
    }
    ImmutableDirectory(const ImmutableDirectory&) = delete;
    ImmutableDirectory& operator=(const ImmutableDirectory&) = delete;
    bool made() const { return made_; }

private:
    std::string path_;
    bool made_ = false;
};

// There is room, but the undo file cannot be made: the change stops before
// its first write and leaves no journal, nor its mark on the disk.
TEST_F(Undo, UndoFileThatCannotBeMadeStopsTheChange) {
    const ImmutableDirectory locked(directory.file("locked"));
    if (!locked.made()) GTEST_SKIP() << "no chattr +i here";
    const FixtureImage image = build(kGrowable);
    const std::string before = readFile(image.path);
    const ProgramRun run =
        tolvane({"move", image.path, "1", "5MiB", "--yes", "--undo", directory.file("locked/move.undo")});
    EXPECT_EQ(run.exitStatus, 1) << run.errors;
    EXPECT_NE(run.errors.find("Cannot create the undo file"), std::string::npos) << run.errors;
    EXPECT_TRUE(readFile(image.path) == before);
    EXPECT_FALSE(fileExists(state() + "/rescue.dat"));
    EXPECT_FALSE(fileExists(state() + "/rescue.und"));
}

}  // namespace
