// Disks that the kernel reaches another way: a loop device over the image or
// the device, a second loop device over a loop device's image, a mount, a
// device-mapper layer, and two disk arguments that reach the same bytes.
// Needs root and losetup; a case skips with the reason where the machine
// cannot set it up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bios_disks.h"
#include "support/loop_device.h"
#include "support/program_run.h"

namespace {

// losetup options for a window that starts at 1 MiB and is 8 MiB long, inside the 16 MiB image.
constexpr const char* kSecondMiB = "-o 1048576 --sizelimit 8388608";

// A file system made on the device and mounted for as long as the object
// lives; not mounted when this kernel or machine cannot.
class Mount {
public:
    // mkdir's result is ignored, so an existing directory is fine; mounted_ is true only if
    // mkfs.ext2 exists and both format and mount succeed, and && skips the mount after a failed
    // format.
    Mount(const std::string& device, const std::string& directory) : directory_(directory) {
        ::mkdir(directory.c_str(), 0755);
        mounted_ = commandExists("mkfs.ext2") && runCommand("mkfs.ext2 -q -F " + device + " >/dev/null 2>&1") == 0 &&
                   runCommand("mount " + device + " " + directory + " 2>/dev/null") == 0;
    }
    // Unmounts only what this object mounted.
    ~Mount() {
        if (mounted_) runCommand("umount " + directory_);
    }
    // Not copyable, so one mount is never unmounted twice.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string directory_;
    bool mounted_ = false;
};

class DiskUsersTest : public ::testing::Test {
protected:
    // Skips in order of cost: root first, then losetup, then a real read-only trial attach, which
    // is detached again when the if statement ends.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root; running as uid " << ::geteuid();
        if (!commandExists("losetup")) GTEST_SKIP() << "losetup is not installed (util-linux)";
        image_ = directory_.file("disk.img");
        // The image is written before the probe, since losetup needs an existing file.
        writePatternImage(image_, 16ull * 1024 * 1024);
        if (LoopDevice probe(image_, "-r"); probe.device().empty()) {
            GTEST_SKIP() << "losetup could not set up a loop device here (no /dev/loop*, or not permitted)";
        }
    }

    // Each disk becomes its own --disk= argument after the program directory and /textmode; the
    // request's other two fields are left empty.
    ProgramRun run(const std::vector<std::string>& disks) {
        std::vector<std::string> arguments{"--dir=" + programDirectory_.path(), "/textmode"};
        for (const std::string& disk : disks) arguments.push_back("--disk=" + disk);
        return runProgram({arguments, "", {}});
    }

    // The one line a refused run writes.
    static std::string refusal(const std::string& disk, const std::string& why) {
        // Tests compare the whole stderr with this line, so any wording change breaks them;
        // refusal("a.img", "it is given twice") gives "tolvane: cannot use disk a.img: it is given
        // twice\n".
        return "tolvane: cannot use disk " + disk + ": " + why + "\n";
    }

    // Names the loop device twice; with loop at /dev/loopN, attachedTo("the image is", loop, "the
    // image") gives "the image is attached to /dev/loopN; detach it with losetup -d /dev/loopN, or
    // attach the image read-only there".
    static std::string attachedTo(const std::string& subject, const LoopDevice& loop, const std::string& object) {
        return subject + " attached to " + loop.device() + "; detach it with losetup -d " + loop.device() +
               ", or attach " + object + " read-only there";
    }

    TemporaryDirectory directory_;
    TemporaryDirectory programDirectory_;
    std::string image_;
};

TEST_F(DiskUsersTest, AnImageAttachedToAWritableLoopDeviceIsRefused) {
    // Both links reach the image's bytes under another name, so the refusal has to see through
    // them.
    const std::string hardLink = directory_.file("hard.img");
    const std::string symbolicLink = directory_.file("symbolic.img");
    ASSERT_EQ(::link(image_.c_str(), hardLink.c_str()), 0);
    ASSERT_EQ(::symlink(image_.c_str(), symbolicLink.c_str()), 0);
    struct Case {
        const char* name;
        std::string losetupOptions;
        std::string disk;
        bool refused;
    };
    // A writable loop device over any part of the image refuses it under any of its names, while a
    // read-only one does not.
    const Case cases[] = {
        {"whole", "", image_, true},
        {"at an offset, as a partition", kSecondMiB, image_, true},
        {"through a hard link", "", hardLink, true},
        {"through a symbolic link", "", symbolicLink, true},
        {"whole, read-only", "-r", image_, false},
        {"at an offset, read-only", std::string("-r ") + kSecondMiB, image_, false},
    };
    // A snapshot of the image: no case, whether refused or allowed, may change its bytes.
    const std::string before = readFile(image_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's loop device lives for one iteration and is detached before the next case
        // attaches its own.
        LoopDevice loop(image_, c.losetupOptions);
        ASSERT_FALSE(loop.device().empty());
        const ProgramRun result = run({c.disk});
        if (!c.refused) {
            EXPECT_EQ(result.exitStatus, 0) << result.errors;
            continue;
        }
        EXPECT_EQ(result.exitStatus, 2);
        // The message starts with the name given on the command line, so a link is reported as the
        // link.
        EXPECT_EQ(result.errors, refusal(c.disk, attachedTo("the image is", loop, "the image")));
        // A refused run writes nothing to standard output.
        EXPECT_EQ(result.output, "");
    }
    EXPECT_EQ(readFile(image_), before);
}

// O_EXCL keeps out mounts and other exclusive openers only; a plain writer
// is found in /proc.
TEST_F(DiskUsersTest, ABlockDeviceAnotherProcessHasOpenForWritingIsRefused) {
    // A writable loop device; the writers below open it from this test process, so its pid is the
    // one reported.
    LoopDevice loop(image_, "");
    ASSERT_FALSE(loop.device().empty());
    const std::string self = std::to_string(::getpid());
    // The process name goes into the expected message exactly as commandOutput returns it.
    const std::string name = commandOutput("cat /proc/" + self + "/comm");
    // Read-write and write-only opens both count as writers.
    for (const int access : {O_RDWR, O_WRONLY}) {
        // O_CLOEXEC closes the descriptor in any program executed from here, so only this process
        // holds it.
        const int writer = ::open(loop.device().c_str(), access | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        // The writer stays open across the whole run and is closed only afterwards.
        const ProgramRun result = run({loop.device()});
        ::close(writer);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.errors, refusal(loop.device(), loop.device() + " is open for writing in process " + self +
                                                            " (" + name + "); close it there first"));
    }
    // A reader cannot change the disk under the run.
    const int reader = ::open(loop.device().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // With only a reader open, the run goes ahead.
    const ProgramRun result = run({loop.device()});
    ::close(reader);
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.errors.find("cannot use disk"), std::string::npos) << result.errors;
}

TEST_F(DiskUsersTest, TwoDisksThatReachTheSameBytesAreRefused) {
    // Two read-only loop devices over one image, the second covering the window at 1 MiB.
    LoopDevice whole(image_, "-r");
    LoopDevice partition(image_, std::string("-r ") + kSecondMiB);
    ASSERT_FALSE(whole.device().empty());
    ASSERT_FALSE(partition.device().empty());
    struct stat device {};
    ASSERT_EQ(::stat(whole.device().c_str(), &device), 0);
    const std::string node = directory_.file("node");
    // A block device node with `whole`'s device number: a second name for the same device.
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, device.st_rdev), 0);
    const std::string hardLink = directory_.file("hard.img");
    // The hard link gives the image a second name.
    ASSERT_EQ(::link(image_.c_str(), hardLink.c_str()), 0);
    struct Case {
        const char* name;
        std::vector<std::string> disks;
        std::string error;
    };
    const auto sameBytes = [](const std::string& disk, const std::string& first) {
        return refusal(disk, "it reaches the same bytes as disk " + first);
    };
    // The later disk is always the one refused and the earlier one is named; overlapping bytes are
    // reported as reaching the same bytes, and one device or file under two names as given twice.
    const Case cases[] = {
        {"a loop device, then its image", {whole.device() + ",ro", image_}, sameBytes(image_, whole.device())},
        {"an image, then a loop device over it", {image_ + ",ro", whole.device() + ",ro"},
         sameBytes(whole.device(), image_)},
        {"two loop devices over one image", {whole.device() + ",ro", partition.device() + ",ro"},
         sameBytes(partition.device(), whole.device())},
        {"one device under two names", {whole.device() + ",ro", node + ",ro"}, refusal(node, "it is given twice")},
        {"one image under two names", {image_, hardLink}, refusal(hardLink, "it is given twice")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun result = run(c.disks);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.errors, c.error);
    }
}

TEST_F(DiskUsersTest, ALoopDeviceIsRefusedWhileAnotherLoopDeviceMayWriteItsBytes) {
    // A writable loop over the whole image, kept for the whole test.
    LoopDevice whole(image_, "");
    ASSERT_FALSE(whole.device().empty());
    {
        // A second writable loop over part of the image refuses `whole`, and the message names the
        // image by its canonical path.
        LoopDevice partition(image_, kSecondMiB);
        ASSERT_FALSE(partition.device().empty());
        const ProgramRun result = run({whole.device()});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.errors,
                  refusal(whole.device(), attachedTo("its image " + std::filesystem::canonical(image_).string() +
                                                         " is also",
                                                     partition, "the image")));
    }
    {
        // A writable loop device stacked on `whole` itself.
        LoopDevice over(whole.device(), "");
        ASSERT_FALSE(over.device().empty());
        const ProgramRun result = run({whole.device()});
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.errors, refusal(whole.device(), attachedTo("the device is", over, "the device")));
    }
    // With the other loop devices detached when their scopes ended, a read-only loop over `whole`
    // does not block it.
    LoopDevice readOnly(whole.device(), "-r");
    ASSERT_FALSE(readOnly.device().empty());
    const ProgramRun result = run({whole.device()});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
}

TEST_F(DiskUsersTest, APartitionMountedThroughAnotherLoopDeviceKeepsItsImageOut) {
    LoopDevice partition(image_, kSecondMiB);
    ASSERT_FALSE(partition.device().empty());
    // The file system is made on the window only, and the image must still be refused through the
    // partition's writable loop device.
    Mount mount(partition.device(), directory_.file("mnt"));
    if (!mount.mounted()) GTEST_SKIP() << "cannot make and mount a file system on " << partition.device() << " here";
    const ProgramRun result = run({image_});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.errors, refusal(image_, attachedTo("the image is", partition, "the image")));
}

TEST_F(DiskUsersTest, AMountedDeviceIsRefusedNamingItsMountPoint) {
    LoopDevice loop(image_, "");
    ASSERT_FALSE(loop.device().empty());
    const std::string mountPoint = directory_.file("mnt");
    Mount mount(loop.device(), mountPoint);
    if (!mount.mounted()) GTEST_SKIP() << "cannot make and mount a file system on " << loop.device() << " here";
    const ProgramRun result = run({loop.device()});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.errors, refusal(loop.device(), loop.device() + " is mounted on " + mountPoint +
                                                        "; unmount it first (umount " + mountPoint + ")"));
}

TEST_F(DiskUsersTest, ADeviceHeldByADeviceMapperLayerIsRefusedNamingTheHolder) {
    if (!commandExists("dmsetup")) GTEST_SKIP() << "dmsetup is not installed";
    LoopDevice loop(image_, "");
    ASSERT_FALSE(loop.device().empty());
    // The pid in the mapping name keeps test runs in separate processes from clashing.
    const std::string mapping = "tolvane-test-" + std::to_string(::getpid());
    // A linear mapping of the loop device's first 2048 sectors, which makes the mapping a holder
    // of the loop device.
    if (runCommand("dmsetup create " + mapping + " --table '0 2048 linear " + loop.device() + " 0' 2>/dev/null") != 0) {
        GTEST_SKIP() << "this kernel has no device-mapper";
    }
    // The holder is read from sysfs while the mapping exists, and the listing is used as one name.
    const std::string holder = commandOutput("ls /sys/block/" + loop.name() + "/holders");
    const ProgramRun result = run({loop.device()});
    // The mapping is removed right after the run, before any expectation is checked.
    runCommand("dmsetup remove " + mapping);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.errors, refusal(loop.device(), loop.device() + " is held by /dev/" + holder + "; stop /dev/" +
                                                        holder + " first (with dmsetup, cryptsetup, mdadm or "
                                                                 "vgchange, whichever set it up)"));
}

TEST_F(DiskUsersTest, APartitionAndItsWholeDiskAreOneDisk) {
    // A DOS label with one partition from sector 2048 (1 MiB) for 16384 sectors (8 MiB), the same
    // window as kSecondMiB.
    ASSERT_EQ(runCommand("printf 'label: dos\\nstart=2048, size=16384, type=83\\n' | sfdisk -q " + image_), 0);
    // --partscan is there so the kernel creates the p1 node for the partition.
    LoopDevice loop(image_, "--partscan");
    ASSERT_FALSE(loop.device().empty());
    const std::string partition = loop.device() + "p1";
    struct stat info {};
    // Both the sysfs entry and the device node must exist before the partition is used.
    if (::stat(("/sys/block/" + loop.name() + "/" + loop.name() + "p1").c_str(), &info) != 0 ||
        ::stat(partition.c_str(), &info) != 0) {
        GTEST_SKIP() << "this kernel shows no partitions of loop devices";
    }
    // Partition first, then the whole disk: the whole disk, given second, is refused for reaching
    // the partition's bytes.
    const ProgramRun both = run({partition + ",ro", loop.device() + ",ro"});
    EXPECT_EQ(both.exitStatus, 2);
    EXPECT_EQ(both.errors, refusal(loop.device(), "it reaches the same bytes as disk " + partition));

    const std::string mountPoint = directory_.file("mnt");
    // Once the partition is mounted, the whole disk on its own is refused, naming the partition's
    // mount point.
    Mount mount(partition, mountPoint);
    if (!mount.mounted()) GTEST_SKIP() << "cannot make and mount a file system on " << partition << " here";
    const ProgramRun mounted = run({loop.device()});
    EXPECT_EQ(mounted.exitStatus, 2);
    EXPECT_EQ(mounted.errors, refusal(loop.device(), partition + " is mounted on " + mountPoint +
                                                         "; unmount it first (umount " + mountPoint + ")"));
}

}  // namespace
