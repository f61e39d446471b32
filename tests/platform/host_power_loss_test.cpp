// The host power-loss model: what it may drop, what a barrier protects, and
// the clock's marker that reaches its memory in one piece.
#include "platform/host_power_loss.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/cmos.h"
#include "platform/memory_disk.h"
#include "run/cmos_marker.h"
#include "support/opened_directory.h"
#include "support/program_run.h"

namespace {

std::vector<std::uint8_t> sectorOf(std::uint8_t value) { return std::vector<std::uint8_t>(512, value); }

std::uint8_t firstByte(MemoryDisk& disk, std::uint64_t sector) {
    std::uint8_t buffer[512];
    EXPECT_EQ(disk.read(sector, 1, buffer), BiosOk);
    return buffer[0];
}

// Writes sector 5 with 1, 2, 3 and sectors 6-7 with 9 over a disk of zeros.
void writeVersions(UnsyncedWrites& writes, MemoryDisk& disk) {
    for (std::uint8_t value : {1, 2, 3}) {
        const auto bytes = sectorOf(value);
        writes.noteDiskWrite(disk, 5, 1, bytes.data());
        disk.write(5, 1, bytes.data());
    }
    const std::vector<std::uint8_t> two(1024, 9);
    writes.noteDiskWrite(disk, 6, 2, two.data());
    disk.write(6, 2, two.data());
}

TEST(HostPowerLoss, EachSectorKeepsOneOfItsVersionsInPartAndOutOfOrder) {
    std::set<std::uint8_t> seenAtFive;
    bool splitPair = false;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        MemoryDisk disk(10);
        UnsyncedWrites writes;
        writeVersions(writes, disk);
        writes.loseSome(seed);
        const std::uint8_t five = firstByte(disk, 5);
        ASSERT_LE(five, 3) << "only a version it held";
        seenAtFive.insert(five);
        const std::uint8_t six = firstByte(disk, 6), seven = firstByte(disk, 7);
        ASSERT_TRUE(six == 0 || six == 9);
        splitPair = splitPair || six != seven;
        EXPECT_EQ(firstByte(disk, 4), 0) << "never written, never touched";
    }
    // An earlier write may outlive a later one, and a write of two sectors
    // may land in part.
    EXPECT_EQ(seenAtFive, (std::set<std::uint8_t>{0, 1, 2, 3}));
    EXPECT_TRUE(splitPair);
}

TEST(HostPowerLoss, WhatABarrierSyncedStays) {
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        MemoryDisk disk(10);
        UnsyncedWrites writes;
        writeVersions(writes, disk);
        writes.diskSynced(disk);
        const auto later = sectorOf(7);
        writes.noteDiskWrite(disk, 6, 1, later.data());
        disk.write(6, 1, later.data());
        writes.loseSome(seed);
        EXPECT_EQ(firstByte(disk, 5), 3);
        EXPECT_TRUE(firstByte(disk, 6) == 9 || firstByte(disk, 6) == 7);
        EXPECT_EQ(firstByte(disk, 7), 9);
    }
}

TEST(HostPowerLoss, TheClockMemoryGoesBackToAnUnsyncedVersionOrStays) {
    std::set<std::uint8_t> seen;
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        auto memory = std::make_unique<InMemoryCmos>();
        InMemoryCmos& inner = *memory;
        RecordedCmos recorded(std::move(memory));
        recorded.write(1, 0x11);
        recorded.sync();
        const std::uint8_t block[3] = {0x22, 0, 0x33};
        recorded.writeBlock(1, block, 3);
        unsyncedWrites().loseSome(seed);
        seen.insert(inner.bytes[1]);
        // Registers written in one piece stay together.
        EXPECT_EQ(inner.bytes[1] == 0x22, inner.bytes[3] == 0x33);
        EXPECT_NE(inner.bytes[1], 0) << "synced before";
    }
    EXPECT_EQ(seen, (std::set<std::uint8_t>{0x11, 0x22}));
}

// A clock that counts how its registers are written.
class CountingCmos : public InMemoryCmos {
public:
    void write(std::uint8_t index, std::uint8_t value) override {
        ++singleWrites;
        InMemoryCmos::write(index, value);
    }
    void writeBlock(std::uint8_t first, const std::uint8_t* bytes, std::size_t count) override {
        ++blockWrites;
        std::memcpy(this->bytes.data() + first, bytes, count);
    }
    int singleWrites = 0;
    int blockWrites = 0;
};

TEST(MarkerWrite, ReachesTheClockInOnePiece) {
    CountingCmos clock;
    clock.bytes[2] = 0x5A;  // between the marker's registers: kept
    useCmos(&clock);
    cmosFailed = 0;
    writeCmosMarker(0x0201FF);
    EXPECT_EQ(clock.singleWrites, 0);
    EXPECT_EQ(clock.blockWrites, 1);
    EXPECT_EQ(readCmosMarker(), 0x0201FFu);
    EXPECT_EQ(clock.bytes[2], 0x5A);
    useCmos(nullptr);
}

// A run killed between writing the self-test's value and putting the old
// one back left the test value as the user's marker (found by the crash
// campaign). A clock in a file is tested without changing a byte.
TEST(ClockSelfTest, AFileClockIsTestedWithoutChangingIt) {
    TemporaryDirectory directory;
    const std::string path = directory.file(kCmosFileName);
    const OpenedProgramDirectory opened(directory.path());
    std::unique_ptr<NvramFileCmos> clock = NvramFileCmos::open(kCmosFileName);
    ASSERT_TRUE(clock);
    clock->write(kMarkerRegisterLow, 0xC3);
    clock->write(kMarkerRegisterHigh, 0xA1);
    const std::string before = readFile(path);
    useCmos(clock.get());
    cmosFailed = 0;
    testCmos();
    EXPECT_EQ(cmosFailed, 0);
    EXPECT_TRUE(readFile(path) == before);

    DeadCmos dead;
    useCmos(&dead);
    testCmos();
    EXPECT_EQ(cmosFailed, 1) << "a clock that does not answer still fails";
    useCmos(nullptr);
    cmosFailed = 0;
}

}  // namespace
