// A write the host fails is told apart from an emulated bad sector: the
// host disk names the failure and its cause to the machine, which stops a
// change under way on it; a bad sector of TOLVANE_FAULTS answers 10h as a
// PC's disk does and is never taken for the host's failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/file_disk.h"
#include "platform/host_write_failure.h"
#include "support/bios_disks.h"
#include "support/program_run.h"
#include "support/small_tmpfs.h"

namespace {

std::vector<HostWriteFailure>& stops() {
    static std::vector<HostWriteFailure> seen;
    return seen;
}

// Stands in for the machine's stop, which would end the process.
void recordStop(const HostWriteFailure& failure) { stops().push_back(failure); }

class HostWriteFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDiskLayer();
        stops().clear();
        setHostWriteFailureStop(recordStop);
    }
    void TearDown() override {
        setChangeUnderWay(false);
        setHostWriteFailureStop(nullptr);
        resetDiskLayer();
    }

    // An image of holes on a file system with no block left.
    std::unique_ptr<FileDisk> imageOnFullFileSystem(SmallTmpfs& storage) {
        const std::string path = storage.file("disk.img");
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        EXPECT_EQ(::ftruncate(fd, 256 * 512), 0);
        ::close(fd);
        storage.fillLeaving(0);
        std::string error;
        std::unique_ptr<FileDisk> disk = FileDisk::open(path, DiskAccess::ReadWrite, error);
        EXPECT_TRUE(disk) << error;
        return disk;
    }

    std::vector<std::uint8_t> sector_ = std::vector<std::uint8_t>(512, 0xA5);
    TemporaryDirectory directory_;
};

TEST_F(HostWriteFailureTest, AFullFileSystemStopsOnlyAChangeUnderWay) {
    SmallTmpfs storage(directory_.file("fs"), 1 << 20);
    if (!storage.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    std::unique_ptr<FileDisk> disk = imageOnFullFileSystem(storage);
    ASSERT_TRUE(disk);

    // Outside a change the caller gets its status, as before.
    EXPECT_NE(disk->write(3, 1, sector_.data()), BiosOk);
    EXPECT_TRUE(stops().empty());

    setChangeUnderWay(true);
    EXPECT_NE(disk->write(3, 1, sector_.data()), BiosOk);
    ASSERT_EQ(stops().size(), 1u);
    EXPECT_EQ(stops()[0].path, disk->path());
    EXPECT_EQ(stops()[0].error, ENOSPC);
    EXPECT_FALSE(stops()[0].blockDevice);
    EXPECT_EQ(hostWriteFailureCause(stops()[0]), "the file system holding " + disk->path() + " is full");
    EXPECT_EQ(hostWriteFailureRemedy(stops()[0]), "Free space on that file system");

    // Room again: the same write goes through.
    storage.makeRoom();
    EXPECT_EQ(disk->write(3, 1, sector_.data()), BiosOk);
    EXPECT_EQ(stops().size(), 1u);
}

TEST_F(HostWriteFailureTest, AnEmulatedBadSectorIsNeverTheHostsFailure) {
    SmallTmpfs storage(directory_.file("fs"), 1 << 20);
    if (!storage.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
    std::unique_ptr<FileDisk> disk = imageOnFullFileSystem(storage);
    ASSERT_TRUE(disk);
    FaultPlan plan;
    plan.writeFaults.push_back({0x80, 3, 3});
    FaultyDisk faulty(std::move(disk), 0x80, std::make_shared<FaultInjector>(plan));
    setChangeUnderWay(true);
    EXPECT_EQ(faulty.write(3, 1, sector_.data()), BiosReadError);
    EXPECT_TRUE(stops().empty());
    // Sector 2 is no bad sector: the host's failure under the fault layer
    // still stops.
    EXPECT_NE(faulty.write(2, 2, sector_.data()), BiosOk);
    ASSERT_EQ(stops().size(), 1u);
    EXPECT_EQ(stops()[0].error, ENOSPC);
}

TEST_F(HostWriteFailureTest, AnImageMadeImmutableWhileInUseIsNamed) {
    const std::string image = directory_.file("disk.img");
    writePatternImage(image, 64 * 512);
    std::string error;
    std::unique_ptr<FileDisk> disk = FileDisk::open(image, DiskAccess::ReadWrite, error);
    ASSERT_TRUE(disk) << error;
    if (runCommand("chattr +i " + image + " 2>/dev/null") != 0) GTEST_SKIP() << "no chattr +i here";
    setChangeUnderWay(true);
    EXPECT_EQ(disk->write(1, 1, sector_.data()), BiosWriteProtected);
    runCommand("chattr -i " + image);
    ASSERT_EQ(stops().size(), 1u);
    EXPECT_EQ(stops()[0].error, EPERM);
    EXPECT_EQ(hostWriteFailureCause(stops()[0]),
              image + " may no longer be written (it was made immutable or append-only, or its access changed)");
}

}  // namespace
