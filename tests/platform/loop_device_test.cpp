// A block device as a BIOS disk, through a loop device. Needs root and a
// working losetup; skipped with the reason where the machine has neither.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/little_endian.h"
#include "platform/bios_disk.h"
#include "platform/durability.h"
#include "platform/file_disk.h"
#include "platform/machine.h"
#include "support/bios_disks.h"
#include "exec/rescue_file.h"
#include "support/journal_files.h"
#include "support/loop_device.h"
#include "support/program_run.h"

namespace {

class LoopDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDiskLayer();
        if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root; running as uid " << ::geteuid();
        if (!commandExists("losetup")) GTEST_SKIP() << "losetup is not installed (util-linux)";
        image_ = directory_.file("loop.img");
        writePatternImage(image_, 64ull * 1024 * 1024);
        loop_ = std::make_unique<LoopDevice>(image_, "--partscan");
        device_ = loop_->device();
        if (!loop_->attached()) {
            GTEST_SKIP() << "losetup could not set up a loop device here (no /dev/loop*, or not permitted)";
        }
    }
    void TearDown() override {
        resetDiskLayer();
        releaseLoopDevice();
    }
    // Its last writes are in the file once the kernel has let go of it.
    void releaseLoopDevice() {
        if (loop_) loop_->detach();
    }
    std::string name() const { return loop_->name(); }

    TemporaryDirectory directory_;
    std::string image_;
    std::string device_;
    std::unique_ptr<LoopDevice> loop_;
};

TEST_F(LoopDeviceTest, ABlockDeviceIsADurableBiosDisk) {
    DiskSpec request;
    request.path = device_;
    std::string error;
    ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
    EXPECT_STREQ(durabilityModeName(), "durable");
    BiosDisk* disk = attachedDisk(0x80);
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(disk->isBlockDevice());
    EXPECT_EQ(disk->sectorCount(), 131072u);

    std::vector<std::uint8_t> buffer(127 * 512);
    ASSERT_EQ(disk->read(1000, 127, buffer.data()), BiosOk);
    EXPECT_EQ(buffer[0], (1000 + 1000 * 512 % 7) & 0xFF);  // the pattern of writePatternImage
    std::fill(buffer.begin(), buffer.end(), 0x5A);
    ASSERT_EQ(disk->write(131072 - 127, 127, buffer.data()), BiosOk);
    EXPECT_EQ(disk->write(131072 - 126, 127, buffer.data()), BiosSectorNotFound);
    EXPECT_TRUE(diskBarrier());
    detachAllBiosDisks();
    // The loop driver may still be passing the writes on to the file; its
    // detach waits for them.
    releaseLoopDevice();
    const std::string bytes = readFile(image_);
    EXPECT_EQ(bytes.substr(bytes.size() - 127 * 512), std::string(127 * 512, '\x5A'));
}

// Block devices have no in-kernel copy: the copy goes through the disk's
// own buffer, in several rounds.
TEST_F(LoopDeviceTest, TheHostCopyWorksOnABlockDevice) {
    std::string expected = readFile(image_);
    expected.replace(50000 * 512, 20000 * 512, expected.substr(1000 * 512, 20000 * 512));
    DiskSpec request;
    request.path = device_;
    std::string error;
    ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
    EXPECT_EQ(biosCopySectors(0x80, 1000, 50000, 20000), BiosOk);
    EXPECT_TRUE(diskBarrier());
    detachAllBiosDisks();
    releaseLoopDevice();
    EXPECT_TRUE(readFile(image_) == expected);
}

TEST_F(LoopDeviceTest, ABlockDeviceInUseIsRefusedBeforeTheProgramStarts) {
    const int holder = ::open(device_.c_str(), O_RDONLY | O_EXCL);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    TemporaryDirectory programDirectory;
    const ProgramRun run = runProgram({{"--dir=" + programDirectory.path(), "--disk=" + device_}, "", {}});
    ::close(holder);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.errors, "tolvane: cannot use disk " + device_ +
                              ": the device is in use (a partition of it is mounted, or another program has it "
                              "open)\n");
    // And the other way round: while the program's disk holds it, nobody
    // else gets it exclusively.
    std::string error;
    auto disk = FileDisk::open(device_, DiskAccess::ReadWrite, error);
    ASSERT_TRUE(disk) << error;
    EXPECT_LT(::open(device_.c_str(), O_RDONLY | O_EXCL), 0);
    EXPECT_EQ(FileDisk::open(device_, DiskAccess::ReadOnly, error), nullptr);
}

TEST_F(LoopDeviceTest, TheRestartHookHasTheKernelReadTheNewTable) {
    DiskSpec request;
    request.path = device_;
    std::string error;
    ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
    const std::string partition = "/sys/block/" + name() + "/" + name() + "p1";
    struct stat info {};
    ASSERT_NE(::stat(partition.c_str(), &info), 0) << "the image already had a partition";

    // A master boot record with one partition, written through the BIOS.
    std::uint8_t mbr[512] = {};
    std::uint8_t* entry = mbr + 0x1BE;
    entry[4] = 0x06;
    storeLe32(entry, 8, 2048);
    storeLe32(entry, 12, 20480);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    ASSERT_EQ(attachedDisk(0x80)->write(0, 1, mbr), BiosOk);
    attachedDisk(0x80)->rereadPartitionTable();
    if (::stat(partition.c_str(), &info) != 0) {
        // BLKRRPART itself succeeded (the hook reports failures on stderr).
        GTEST_SKIP() << "the kernel shows no " << partition << " after re-reading the table: this kernel does "
                     << "not scan MBR partitions of loop devices";
    }
    EXPECT_EQ(commandOutput("cat " + partition + "/start"), "2048");
    EXPECT_EQ(commandOutput("cat " + partition + "/size"), "20480");
}

// A block device is known by its device number and size, which another
// stick of the same size in the same slot shares: only the change's mark on
// the disk tells them apart.
TEST_F(LoopDeviceTest, AnotherDiskOfTheSameSizeInTheSameSlotIsRefusedForRecovery) {
    TemporaryDirectory program;
    writeJournal(program.path(), {zeroRecord(1000, 1010)});
    writeJournalIdentity(program.path(), {device_});
    const std::string other = directory_.file("other.img");
    writePatternImage(other, 64ull * 1024 * 1024);
    const std::string before = readFile(other);
    ASSERT_TRUE(loop_->replaceBacking(other));
    ASSERT_EQ(loop_->device(), device_);
    const ProgramRun run = runOnImages({device_}, program.path(), kRecoveryKeys);
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_NE(plainText(run.output).find("does not\nhold the mark the change wrote on it"), std::string::npos)
        << plainText(run.output);
    EXPECT_TRUE(fileExists(program.file(kRescueFileName)));
    releaseLoopDevice();
    EXPECT_EQ(readFile(other), before);
}

}  // namespace
