// A disk that cannot be synced before a progress mark stops the machine on
// the spot instead of letting the marker fall behind later steps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "disk/sector_io.h"
#include "platform/bios_disk.h"
#include "platform/durability.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "platform/memory_disk.h"
#include "support/bios_disks.h"

namespace {

// A disk whose reads and writes go to a 2048-sector MemoryDisk, but whose flush always reports
// failure.
class UnsyncableDisk final : public BiosDisk {
public:
    std::uint64_t sectorCount() const override { return inner_.sectorCount(); }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override {
        return inner_.read(first, count, buffer);
    }
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) override {
        return inner_.write(first, count, buffer);
    }
    // Always fails, so any sync that reaches this disk fails.
    bool flush() override { return false; }

private:
    MemoryDisk inner_{2048};
};

// exitStatus stays -1 unless the child exits normally; errors gathers everything the child wrote
// to stderr.
struct ChildResult {
    int exitStatus = -1;
    std::string errors;
};

// Runs the body in a child process, whose power loss must not end the test.
template <typename Body>
ChildResult inChild(Body body) {
    // If pipe fails, the default result is returned, with exitStatus -1 and no errors.
    int errorPipe[2];
    if (::pipe(errorPipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errorPipe[1], STDERR_FILENO);
        body();
        ::_exit(0);
    }
    ::close(errorPipe[1]);
    ChildResult result;
    // Reading to end of file works only because the parent closed its write end above; the loop
    // ends once the child exits and its copy closes.
    char buffer[512];
    ssize_t n;
    while ((n = ::read(errorPipe[0], buffer, sizeof buffer)) > 0) result.errors.append(buffer, static_cast<std::size_t>(n));
    ::close(errorPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal leaves exitStatus at -1.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}

class DiskSync : public ::testing::Test {
protected:
    // The disk layer is reset before and after each test, so attached disks and the durability
    // mode do not carry over.
    void SetUp() override { resetDiskLayer(); }
    void TearDown() override { resetDiskLayer(); }
};

TEST_F(DiskSync, FailedSyncInDurableModeStopsTheMachine) {
    // The disk and the mode are set in the parent before the fork, so the child inherits them.
    attachBiosDisk(std::make_unique<UnsyncableDisk>(), BiosDiskSettings{});
    setDurabilityMode(Durability::Durable);
    const ChildResult result = inChild([] {
        std::array<std::uint8_t, 512> sector{};
        // One sector written to drive 0x80 at sector 7 leaves something that needs syncing.
        extendedWrite(0x80, 7, 1, sector.data());
        syncDisksOrStop();
    });
    // The child must end with kPowerLossExitStatus and not reach its _exit(0).
    EXPECT_EQ(result.exitStatus, kPowerLossExitStatus);
    EXPECT_NE(result.errors.find("could not be synced"), std::string::npos) << result.errors;
}

TEST_F(DiskSync, OrderedModeAndUnwrittenDisksNeedNoSync) {
    attachBiosDisk(std::make_unique<UnsyncableDisk>(), BiosDiskSettings{});
    setDurabilityMode(Durability::Durable);
    EXPECT_TRUE(syncDisksOrStop());  // nothing written since the last mark
    // In Ordered mode the failing flush is no reason to stop, even after a write.
    setDurabilityMode(Durability::Ordered);
    std::array<std::uint8_t, 512> sector{};
    extendedWrite(0x80, 7, 1, sector.data());
    EXPECT_TRUE(syncDisksOrStop());
}

}  // namespace
