// The Linux disks: opening, locking, sparse images, and the refusals the
// program gives before it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/bios_disk.h"
#include "platform/file_disk.h"
#include "platform/machine.h"
#include "support/bios_disks.h"
#include "support/program_run.h"

namespace {

// Runs resetDiskLayer both before and after every test, so a test that stops early at a failed
// ASSERT still has it called before the next test starts.
class FileDiskTest : public ::testing::Test {
protected:
    void SetUp() override { resetDiskLayer(); }
    void TearDown() override { resetDiskLayer(); }
    TemporaryDirectory directory_;
};

// The locks another program may hold on an image: another run's flock, the
// POSIX and OFD record locks of PC emulators and other tools.
enum class HeldLock { Flock, PosixWrite, PosixReadRange, OfdReadRange };

// Takes the lock without waiting. Flock is a whole-file exclusive flock. The other kinds are fcntl
// record locks: a write lock over the whole file, or a read lock on bytes 100 and 101. A
// conflicting lock makes the call fail and the function return false.
bool takeLock(int descriptor, HeldLock kind) {
    if (kind == HeldLock::Flock) return ::flock(descriptor, LOCK_EX) == 0;
    // Zero-initialised, so l_start and l_len are 0, which covers the whole file for PosixWrite.
    // l_pid is also 0, which F_OFD_SETLK requires.
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    lock.l_type = kind == HeldLock::PosixWrite ? F_WRLCK : F_RDLCK;
    // A range, as emulators lock a few bytes of their images.
    if (kind != HeldLock::PosixWrite) {
        lock.l_start = 100;
        lock.l_len = 2;
    }
    // OFD locks belong to the open file description. F_SETLK locks belong to the process and are
    // released when it exits.
    return ::fcntl(descriptor, kind == HeldLock::OfdReadRange ? F_OFD_SETLK : F_SETLK, &lock) == 0;
}

// A child process that holds a lock on the image until it is told to let
// go (or the test ends).
class LockHolder {
public:
    // The constructor returns only after the child has tried to lock and reported 'y' or 'n' over
    // the ready pipe, so the lock is in place before the test goes on. The child then blocks on
    // the release pipe until the parent closes its end.
    explicit LockHolder(const std::string& path, HeldLock kind = HeldLock::Flock) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Opened for writing only for PosixWrite, because F_WRLCK needs a descriptor open for
            // writing, while read locks and flock work on a read-only one.
            const int descriptor = ::open(path.c_str(), kind == HeldLock::PosixWrite ? O_RDWR : O_RDONLY);
            const char status = descriptor >= 0 && takeLock(descriptor, kind) ? 'y' : 'n';
            [[maybe_unused]] ssize_t ignored = ::write(ready[1], &status, 1);
            char byte;
            // Returns 0 at end of file once the parent closes release_. That works because the
            // child closed its own copy of the write end above. _exit then skips the exit handlers
            // and stdio buffers the child inherited through fork.
            ignored = ::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Kept open for the holder's lifetime; closing it is the only signal that tells the child
        // to exit.
        release_ = release[1];
        char status = 'n';
        // The parent closed its copy of ready[1], so a child that dies without writing makes read
        // return 0 and locked_ stays false instead of blocking forever.
        locked_ = ::read(ready[0], &status, 1) == 1 && status == 'y';
        ::close(ready[0]);
    }
    // The child never outlives the holder, even when an ASSERT leaves the test early.
    ~LockHolder() { letGo(); }
    bool locked() const { return locked_; }
    pid_t pid() const { return child_; }
    // waitpid makes the lock gone before letGo returns, so the test's next open cannot race the
    // child's exit. Setting child_ to -1 makes a second call, such as the destructor after an
    // explicit letGo, do nothing.
    void letGo() {
        if (child_ <= 0) return;
        ::close(release_);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// Whether another process can take a lock of that kind on the image now.
bool anotherCanLock(const std::string& path, HeldLock kind) {
    // The check runs in a child because a process's POSIX record locks never conflict with its own
    // locks; a new fcntl call in the test process would just replace them.
    const pid_t child = ::fork();
    if (child == 0) {
        const int descriptor = ::open(path.c_str(), O_RDWR);
        ::_exit(descriptor >= 0 && takeLock(descriptor, kind) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal counts as not having got the lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FileDiskTest, AnImageLockedByAnotherProcessIsRefused) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 100 * 512);
    LockHolder holder(image);
    ASSERT_TRUE(holder.locked());
    std::string error;
    // The same error string is reused by every open below; only the messages checked with find are
    // tested.
    EXPECT_EQ(FileDisk::open(image, DiskAccess::ReadWrite, error), nullptr);
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
    EXPECT_EQ(FileDisk::open(image, DiskAccess::ReadOnly, error), nullptr);
    // After the lock is released the same file opens, so the refusals above came from the lock and
    // not from the file.
    holder.letGo();
    EXPECT_NE(FileDisk::open(image, DiskAccess::ReadWrite, error), nullptr) << error;
}

TEST_F(FileDiskTest, TwoRunsNeverShareAnImage) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 100 * 512);
    std::string error;
    auto first = FileDisk::open(image, DiskAccess::ReadWrite, error);
    ASSERT_TRUE(first) << error;
    // The second open is refused even though it comes from the same process as the first.
    EXPECT_EQ(FileDisk::open(image, DiskAccess::ReadWrite, error), nullptr);
    // Destroying the first disk is enough to free the image for the next open.
    first.reset();
    EXPECT_NE(FileDisk::open(image, DiskAccess::ReadWrite, error), nullptr) << error;
}

TEST_F(FileDiskTest, TheProgramRefusesALockedImageBeforeItStarts) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 100 * 512);
    LockHolder holder(image);
    ASSERT_TRUE(holder.locked());
    const ProgramRun run = runProgram({{"--dir=" + directory_.path(), "--disk=" + image}, "", {}});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.errors, "tolvane: cannot use disk " + image +
                              ": the image is locked by another program (another run of tolvane?)\n");
    EXPECT_EQ(run.output, "");
    // The log file is never created, so the refusal comes before the program writes anything into
    // --dir.
    EXPECT_FALSE(fileExists(directory_.file("kestravo.log")));
}

TEST_F(FileDiskTest, AnImageUnderAnotherProgramsRecordLockIsRefused) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 100 * 512);
    struct Case {
        HeldLock kind;
        bool namesProcess;  // an OFD lock belongs to an open file, not to a process
    };
    for (const Case& c : {Case{HeldLock::PosixWrite, true}, Case{HeldLock::PosixReadRange, true},
                          Case{HeldLock::OfdReadRange, false}}) {
        // Prints the enum's ordinal on failure: 1, 2 or 3 for the three kinds tested here.
        SCOPED_TRACE(static_cast<int>(c.kind));
        LockHolder holder(image, c.kind);
        ASSERT_TRUE(holder.locked());
        std::string error;
        EXPECT_EQ(FileDisk::open(image, DiskAccess::ReadWrite, error), nullptr);
        EXPECT_NE(error.find("holds a lock on it"), std::string::npos) << error;
        // Compared as a bool against namesProcess, so the check covers both that the holder's pid
        // appears for POSIX locks and that it is absent for the OFD lock.
        EXPECT_EQ(error.find("process " + std::to_string(holder.pid())) != std::string::npos, c.namesProcess)
            << error;
        // Its holder may write, so read-only is refused as well.
        EXPECT_EQ(FileDisk::open(image, DiskAccess::ReadOnly, error), nullptr);
        holder.letGo();
        EXPECT_NE(FileDisk::open(image, DiskAccess::ReadWrite, error), nullptr) << error;
    }
}

TEST_F(FileDiskTest, AnAttachedImageIsUnderARecordLockForTheWholeRun) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 100 * 512);
    std::string error;
    auto disk = FileDisk::open(image, DiskAccess::ReadWrite, error);
    ASSERT_TRUE(disk) << error;
    // Even a two-byte read lock elsewhere in the file is refused, so a read-write disk keeps every
    // other locker out while it stays open.
    EXPECT_FALSE(anotherCanLock(image, HeldLock::PosixReadRange));
    EXPECT_FALSE(anotherCanLock(image, HeldLock::OfdReadRange));
    EXPECT_FALSE(anotherCanLock(image, HeldLock::PosixWrite));
    disk.reset();
    // A whole-file write lock conflicts with any lock on any byte, so its success shows that
    // destroying the disk left no lock behind.
    EXPECT_TRUE(anotherCanLock(image, HeldLock::PosixWrite));
    // Read-only, the run only keeps writers out.
    disk = FileDisk::open(image, DiskAccess::ReadOnly, error);
    ASSERT_TRUE(disk) << error;
    EXPECT_FALSE(anotherCanLock(image, HeldLock::PosixWrite));
    // The read lock is refused by a writer's lock but allowed here, so a read-only disk leaves
    // other readers' read locks possible.
    EXPECT_TRUE(anotherCanLock(image, HeldLock::OfdReadRange));
}

TEST_F(FileDiskTest, TheProgramRefusesAnImageAnEmulatorHasLocked) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 100 * 512);
    LockHolder holder(image, HeldLock::OfdReadRange);
    ASSERT_TRUE(holder.locked());
    const ProgramRun run = runProgram({{"--dir=" + directory_.path(), "--disk=" + image}, "", {}});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.errors, "tolvane: cannot use disk " + image +
                              ": another program holds a lock on it (a PC emulator running on it?)\n");
    EXPECT_EQ(run.output, "");
}

TEST_F(FileDiskTest, AttachFailsAsAWholeAndLeavesNothingAttached) {
    const std::string good = directory_.file("good.img");
    writePatternImage(good, 100 * 512);
    DiskSpec first;
    first.path = good;
    DiskSpec missing;
    missing.path = directory_.file("missing.img");
    std::string error;
    // The first image is good and only the second is missing, yet the call fails as a whole with
    // the missing path in the message.
    EXPECT_FALSE(attachHostDisks({first, missing}, false, error));
    EXPECT_NE(error.find("missing.img"), std::string::npos) << error;
    // No disk stays attached after the failure.
    EXPECT_EQ(attachedDiskCount(), 0u);
    // The first image is free again.
    EXPECT_TRUE(attachHostDisks({first}, false, error)) << error;
}

TEST_F(FileDiskTest, OpenRefusesWhatIsNoDisk) {
    std::string error;
    EXPECT_EQ(FileDisk::open(directory_.file("none"), DiskAccess::ReadWrite, error), nullptr);
    // The message carries the system's text for a missing file.
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_EQ(FileDisk::open(directory_.path(), DiskAccess::ReadWrite, error), nullptr);
    EXPECT_NE(error.find("not an image file or a block device"), std::string::npos) << error;
    writeFile(directory_.file("short.img"), std::string(511, 'x'));
    EXPECT_EQ(FileDisk::open(directory_.file("short.img"), DiskAccess::ReadWrite, error), nullptr);
    // 511 bytes is one short of a sector.
    EXPECT_NE(error.find("less than one 512-byte sector"), std::string::npos) << error;
    // A character device is refused even for read-only use; its message is not checked here.
    EXPECT_EQ(FileDisk::open("/dev/null", DiskAccess::ReadOnly, error), nullptr);
}

TEST_F(FileDiskTest, ATrailingPartialSectorIsNeverWritten) {
    const std::string image = directory_.file("disk.img");
    // The file is 3 × 512 + 300 = 1836 bytes, so it holds three whole sectors and a 300-byte tail.
    writeFile(image, std::string(3 * 512 + 300, 'q'));
    std::string error;
    auto disk = FileDisk::open(image, DiskAccess::ReadWrite, error);
    ASSERT_TRUE(disk) << error;
    EXPECT_EQ(disk->sectorCount(), 3u);
    std::vector<std::uint8_t> zeros(2 * 512, 0);
    // Sectors 2 and 3 are requested, and sector 3 would reach into the 300-byte tail, so the whole
    // request is refused.
    EXPECT_EQ(disk->write(2, 2, zeros.data()), BiosSectorNotFound);
    EXPECT_EQ(disk->write(3, 1, zeros.data()), BiosSectorNotFound);
    EXPECT_EQ(disk->write(2, 1, zeros.data()), BiosOk);
    disk.reset();
    const std::string after = readFile(image);
    ASSERT_EQ(after.size(), 3u * 512 + 300);
    // The tail still holds its 300 'q' bytes, and the file size at 230 is unchanged.
    EXPECT_EQ(after.substr(3 * 512), std::string(300, 'q'));
    EXPECT_EQ(after.substr(2 * 512, 512), std::string(512, '\0'));
}

TEST_F(FileDiskTest, SparseImagesStaySparse) {
    const std::string image = directory_.file("sparse.img");
    // A 2 GiB file with no allocated blocks: 2^31 / 512 = 4194304 sectors.
    ASSERT_EQ(runCommand("truncate -s 2G " + image), 0);
    DiskSpec request;
    request.path = image;
    std::string error;
    ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
    std::vector<std::uint8_t> buffer(127 * 512);
    // Reads at the start, in the middle and at the last 127 sectors, which begin at 4194177.
    for (std::uint64_t sector : {0ull, 1000000ull, 4194304ull - 127}) {
        ASSERT_EQ(attachedDisk(0x80)->read(sector, 127, buffer.data()), BiosOk);
    }
    detachAllBiosDisks();
    struct stat info {};
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    // Zero allocated blocks after attach, three reads and detach shows that none of them wrote to
    // the file.
    EXPECT_EQ(info.st_blocks, 0);
}

TEST_F(FileDiskTest, ReadOnlyDisksOpenReadOnlyFiles) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 10 * 512);
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    DiskSpec request;
    request.path = image;
    request.readOnly = true;
    std::string error;
    ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
    std::vector<std::uint8_t> buffer(512);
    // The write is refused with the BIOS write-protect status rather than a sector or I/O error,
    // and the read still succeeds.
    EXPECT_EQ(attachedDisk(0x80)->write(0, 1, buffer.data()), BiosWriteProtected);
    EXPECT_EQ(attachedDisk(0x80)->read(0, 1, buffer.data()), BiosOk);
}

// The owner's write bit says whether an image may be written, for root too:
// root gets the words a user gets when the open is refused.
TEST_F(FileDiskTest, AnImageItsOwnerMayNotWriteIsRefusedUnlessReadOnly) {
    struct ModeCase {
        mode_t mode;
        bool writable;
    };
    // 0466 leaves the owner read-only while group and others may write, so only the owner's bit
    // decides.
    const ModeCase cases[] = {{0644, true}, {0444, false}, {0466, false}};
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 10 * 512);
    const std::string before = readFile(image);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(image.c_str(), c.mode), 0);
        const ProgramRun run = runProgram({{"--dir=" + directory_.path(), "--disk=" + image, "/textmode"}, "", {}});
        if (c.writable) {
            EXPECT_EQ(run.exitStatus, 0) << run.errors;
            continue;
        }
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.errors, "tolvane: cannot use disk " + image +
                                  ": Permission denied (add ,ro to attach it read-only)\n");
        std::string error;
        // The open itself refuses read-write, while a read-only open of the same file succeeds.
        EXPECT_EQ(FileDisk::open(image, DiskAccess::ReadWrite, error), nullptr);
        EXPECT_NE(FileDisk::open(image, DiskAccess::ReadOnly, error), nullptr) << error;
        const ProgramRun readOnly =
            runProgram({{"--dir=" + directory_.path(), "--disk=" + image + ",ro", "/textmode"}, "", {}});
        EXPECT_EQ(readOnly.exitStatus, 0) << readOnly.errors;
    }
    // The file's bytes are unchanged after every run, including the run in writable mode.
    EXPECT_EQ(readFile(image), before);
}

}  // namespace

namespace {

// The copy a step's bytes travel by on an image file: what the bytes are
// afterwards, and what it refuses as a BIOS call would.
TEST_F(FileDiskTest, TheHostCopyMovesWholeSectorsInsideTheImage) {
    struct CopyCase {
        const char* name;
        std::uint64_t from, to, count;
        std::uint8_t status;
    };
    const CopyCase cases[] = {
        {"UpLongerThanItsBuffer", 1000, 25000, 20000, BiosOk},
        {"Down", 30000, 10, 5000, BiosOk},
        {"OntoTheLastSector", 0, 50000 - 300, 300, BiosOk},
        {"PastTheEnd", 0, 50000 - 299, 300, BiosSectorNotFound},
        {"FromPastTheEnd", 50000 - 10, 0, 11, BiosSectorNotFound},
        {"Overlapping", 100, 150, 100, BiosBadCommand},
    };
    for (const CopyCase& c : cases) {
        const std::string image = directory_.file("copy.img");
        // The image is rewritten for each case, so every case starts from the same pattern.
        writePatternImage(image, 50000ull * 512);
        std::string expected = readFile(image);
        // substr copies the source bytes before replace runs, so overlapping ranges would still
        // use the original data. Failing cases expect the file untouched. With 50000 sectors,
        // OntoTheLastSector ends exactly at sector 49999, while PastTheEnd (49701 + 300) and
        // FromPastTheEnd (49990 + 11) each end one sector past it.
        if (c.status == BiosOk) expected.replace(c.to * 512, c.count * 512, expected.substr(c.from * 512, c.count * 512));
        DiskSpec request;
        request.path = image;
        std::string error;
        ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
        // The arguments are the drive, the source sector, the destination sector and the count, as
        // the expected bytes above show. Sectors 100–199 and 150–249 overlap, so that case gives
        // BiosBadCommand.
        EXPECT_EQ(biosCopySectors(0x80, c.from, c.to, c.count), c.status) << c.name;
        detachAllBiosDisks();
        // Comparing with == inside EXPECT_TRUE means a failure reports only the case name, not
        // 25,600,000 bytes of contents.
        EXPECT_TRUE(readFile(image) == expected) << c.name;
    }
}

TEST_F(FileDiskTest, TheHostCopyWritesNothingOnAReadOnlyDiskOrNoDisk) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 100 * 512);
    const std::string before = readFile(image);
    // No disk is attached yet, so a copy on drive 0x80 is a bad command.
    EXPECT_EQ(biosCopySectors(0x80, 0, 50, 10), BiosBadCommand);
    DiskSpec request;
    request.path = image;
    request.readOnly = true;
    std::string error;
    ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
    EXPECT_EQ(biosCopySectors(0x80, 0, 50, 10), BiosWriteProtected);
    detachAllBiosDisks();
    EXPECT_TRUE(readFile(image) == before);
}

}  // namespace

namespace {

// Copied past the end of an image cut short while in use, the image would
// grow again with a hole of zeros where its sectors were.
TEST_F(FileDiskTest, TheHostCopyNeverGrowsAnImageCutShort) {
    const std::string image = directory_.file("copy.img");
    writePatternImage(image, 1000ull * 512);
    DiskSpec request;
    request.path = image;
    std::string error;
    ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
    // The file shrinks to 500 sectors behind the attached disk's back.
    ASSERT_EQ(::truncate(image.c_str(), 500 * 512), 0);
    // A destination range of 600–699 would still fit in the 1000 sectors present at attach, so the
    // refusal shows the bounds are checked against the file as it is now.
    EXPECT_EQ(biosCopySectors(0x80, 0, 600, 100), BiosSectorNotFound);
    EXPECT_EQ(biosCopySectors(0x80, 600, 0, 100), BiosSectorNotFound);
    // A destination range of 300–399 lies inside the 500 sectors that remain.
    EXPECT_EQ(biosCopySectors(0x80, 0, 300, 100), BiosOk);
    detachAllBiosDisks();
    struct stat info {};
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    // The size stays 500 × 512 = 256000 bytes after all three copies.
    EXPECT_EQ(info.st_size, 500 * 512);
}

}  // namespace
