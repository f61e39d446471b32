/*
 * Checks that detectDisks measures the attached BIOS disks, fills diskTable and diskIndexByDrive,
 * and queues diagnostic rows for faulty disks, for no disks and for a failing clock. Each test
 * attaches ScriptedDisk objects through attachBiosDisk, may set options, then calls detectDisks
 * and inspects the globals it leaves behind. The fixture resets the disk layer and installs an
 * in-memory CMOS before each test. Afterwards it resets the disk layer, the CMOS and options, so
 * no state carries into the next test.
 */
#include "disk/drive_detection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "disk/diagnostic_rows.h"
#include "platform/bios_disk.h"
#include "platform/cmos.h"
#include "run/cmos_marker.h"
#include "run/switches.h"
#include "shell/startup.h"
#include "support/bios_disks.h"
#include "support/test_disks.h"

namespace {

// A disk of any size that reads as zeros, except for the sectors it is told
// to fail; nothing is stored.
class ScriptedDisk final : public BiosDisk {
public:
    // The unreadable set is moved in; the default empty set lets every in-range sector read.
    ScriptedDisk(std::uint64_t sectors, std::set<std::uint64_t> unreadable = {})
        : sectors_(sectors), unreadable_(std::move(unreadable)) {}
    std::uint64_t sectorCount() const override { return sectors_; }
    // A read past the end fails with BiosSectorNotFound before any sector is checked for an
    // unreadable mark. For example, with 20160 sectors, first 20159 and count 2 reach 20161 >
    // 20160.
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override {
        if (first + count > sectors_) return BiosSectorNotFound;
        // One unreadable sector anywhere in the range fails the whole read, and the buffer is left
        // untouched.
        for (std::uint64_t s = first; s < first + count; ++s) {
            if (unreadable_.count(s)) return BiosReadError;
        }
        std::memset(buffer, 0, count * kBiosSectorSize);
        return BiosOk;
    }
    // Writes are accepted and dropped and flush always succeeds, so reads are the only calls that
    // can fail.
    std::uint8_t write(std::uint64_t, std::uint32_t, const std::uint8_t*) override { return BiosOk; }
    bool flush() override { return true; }

private:
    std::uint64_t sectors_;
    std::set<std::uint64_t> unreadable_;
};

// 20 × 16 × 63 = 20160, so a 16-head, 63-sector geometry divides it with no remainder.
constexpr std::uint64_t kSmallDisk = 20160;  // 20 cylinders of 16 x 63

class DriveDetection : public ::testing::Test {
protected:
    // cmosFailed is zeroed so that each test sees only what its own detectDisks call does to it.
    void SetUp() override {
        resetDiskLayer();
        useCmos(&clock);
        cmosFailed = 0;
    }
    // The CMOS pointer is cleared because clock is destroyed with the fixture. Options go back to
    // defaults because several tests set drive or ignSectSize.
    void TearDown() override {
        resetDiskLayer();
        useCmos(nullptr);
        options = Options{};
    }
    // Disks get drive numbers in the order they are attached: the first is 80h and the second 81h,
    // as TwoDisksInOrder checks.
    static std::uint8_t attach(std::uint64_t sectors, BiosDiskSettings settings = {},
                               std::set<std::uint64_t> unreadable = {}) {
        return attachBiosDisk(std::make_unique<ScriptedDisk>(sectors, std::move(unreadable)), settings);
    }
    InMemoryCmos clock;
};

// With extensions, totalSectors is the whole count. The 16×63 geometry gives 20 cylinders of 1008
// sectors, so chsTotalSectors comes out equal to it. A sound disk queues no row and leaves
// dosDriveList empty.
TEST_F(DriveDetection, ExtendedDiskIsMeasuredByBothGeometries) {
    attach(kSmallDisk);
    ASSERT_EQ(detectDisks(), 1);
    ASSERT_EQ(diskTable.size(), 1u);
    const Disk& disk = *diskTable[0];
    EXPECT_EQ(disk.driveNumber, 0x80);
    EXPECT_TRUE(disk.useExtensions);
    EXPECT_TRUE(disk.chsValid);
    EXPECT_EQ(disk.heads, 16);
    EXPECT_EQ(disk.sectorsPerTrack, 63);
    EXPECT_EQ(disk.cylinders, 20);
    EXPECT_EQ(disk.totalSectors, kSmallDisk);
    EXPECT_EQ(disk.chsTotalSectors, kSmallDisk);
    EXPECT_EQ(disk.cylinderSectors, 1008u);
    EXPECT_FALSE(disk.faulty);
    EXPECT_TRUE(diagnosticList.empty());
    EXPECT_TRUE(dosDriveList.empty());
    EXPECT_EQ(cmosFailed, 0);
}

// Without extensions, the total comes from the given 19×16×63 geometry: 19152 sectors, fewer than
// the 20160 the disk holds.
TEST_F(DriveDetection, ChsOnlyDiskTakesItsTotalFromTheGeometry) {
    BiosDiskSettings settings;
    settings.noExtensions = true;
    settings.chs = DiskGeometry{19, 16, 63};
    attach(kSmallDisk, settings);
    ASSERT_EQ(detectDisks(), 1);
    const Disk& disk = *diskTable[0];
    EXPECT_FALSE(disk.useExtensions);
    EXPECT_EQ(disk.totalSectors, 19u * 16 * 63);
    EXPECT_EQ(disk.realCylinders, 19u);
}

// With CHS marked invalid, the 255-head, 63-sector geometry is used. For 40320 sectors, 40320 /
// 16065 gives 2 cylinders, so chsTotalSectors is 32130.
TEST_F(DriveDetection, DiskWhoseChsValuesAreNotValidGetsTheLargeDiskGeometry) {
    BiosDiskSettings settings;
    settings.chsValid = false;
    attach(kSmallDisk * 2, settings);
    ASSERT_EQ(detectDisks(), 1);
    const Disk& disk = *diskTable[0];
    EXPECT_FALSE(disk.chsValid);
    EXPECT_EQ(disk.heads, 255);
    EXPECT_EQ(disk.sectorsPerTrack, 63);
    EXPECT_EQ(disk.cylinders, kSmallDisk * 2 / 16065);
    EXPECT_EQ(disk.chsTotalSectors, 2u * 16065);
}

struct SectorSizeCase {
    const char* name;
    bool ignore;
    bool faulty;
};

class SectorSize : public DriveDetection, public ::testing::WithParamInterface<SectorSizeCase> {};

// options is set after attach but before detectDisks, which is when it is read. A 4096-byte sector
// then gives either one kRowSectorSize row or none.
TEST_P(SectorSize, OtherThan512IsAFaultUnlessIgnored) {
    BiosDiskSettings settings;
    settings.sectorSize = 4096;
    attach(kSmallDisk, settings);
    options.ignSectSize = GetParam().ignore;
    ASSERT_EQ(detectDisks(), 1);
    EXPECT_EQ(diskTable[0]->faulty, GetParam().faulty);
    EXPECT_EQ(pendingRows(), GetParam().faulty ? std::vector<std::uint16_t>{kRowSectorSize} : std::vector<std::uint16_t>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SectorSize,
                         ::testing::Values(SectorSizeCase{"reported", false, true},
                                           SectorSizeCase{"ignored", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnreadableCase {
    const char* name;
    bool extensions;
    std::uint64_t sector;
};

class Unreadable : public DriveDetection, public ::testing::WithParamInterface<UnreadableCase> {};

// An unreadable first or last sector yields one kRowReadVerification row that points at the disk,
// whether reads go through extensions or through CHS.
TEST_P(Unreadable, FirstOrLastSectorMakesTheDiskFaulty) {
    BiosDiskSettings settings;
    settings.noExtensions = !GetParam().extensions;
    settings.chs = DiskGeometry{20, 16, 63};
    attach(kSmallDisk, settings, {GetParam().sector});
    ASSERT_EQ(detectDisks(), 1);
    EXPECT_TRUE(diskTable[0]->faulty);
    EXPECT_EQ(pendingRows(), std::vector<std::uint16_t>{kRowReadVerification});
    EXPECT_EQ(diagnosticList.front().disk, diskTable[0].get());
}

INSTANTIATE_TEST_SUITE_P(Cases, Unreadable,
                         ::testing::Values(UnreadableCase{"last_extended", true, kSmallDisk - 1},
                                           UnreadableCase{"first_extended", true, 0},
                                           UnreadableCase{"last_chs", false, kSmallDisk - 1},
                                           UnreadableCase{"first_chs", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every sector of this disk reads, yet a count just past 2^32 still makes it faulty with a
// read-verification row.
TEST_F(DriveDetection, DiskOfTwoToTheThirtySecondSectorsIsFaulty) {
    attach((std::uint64_t{1} << 32) + 2048);
    ASSERT_EQ(detectDisks(), 1);
    EXPECT_TRUE(diskTable[0]->faulty);
    EXPECT_EQ(pendingRows(), std::vector<std::uint16_t>{kRowReadVerification});
}

// findDisk maps a drive number to its diskTable entry and gives null for 82h, which was never
// attached.
TEST_F(DriveDetection, TwoDisksInOrder) {
    attach(kSmallDisk);
    attach(kSmallDisk * 2);
    ASSERT_EQ(detectDisks(), 1);
    ASSERT_EQ(diskTable.size(), 2u);
    EXPECT_EQ(diskTable[1]->driveNumber, 0x81);
    EXPECT_EQ(findDisk(0x81), diskTable[1].get());
    EXPECT_EQ(findDisk(0x82), nullptr);
}

// With options.drive at 81h, only that disk enters diskTable, at index 0. diskIndexByDrive still
// has two entries, and findDisk(80h) gives null.
TEST_F(DriveDetection, DriveSwitchProbesOnlyThatDisk) {
    attach(kSmallDisk);
    attach(kSmallDisk * 2);
    options.drive = 0x81;
    ASSERT_EQ(detectDisks(), 1);
    ASSERT_EQ(diskTable.size(), 1u);
    EXPECT_EQ(diskTable[0]->driveNumber, 0x81);
    EXPECT_EQ(diskIndexByDrive.size(), 2u);
    EXPECT_EQ(findDisk(0x80), nullptr);
    EXPECT_EQ(findDisk(0x81), diskTable[0].get());
}

// With nothing attached, detectDisks returns 0, queues one plain kRowNoDisks row and leaves
// diskTable empty.
TEST_F(DriveDetection, NoDiskIsFatalAndSkipsTheClockTest) {
    clock.bytes[1] = 0xAA;  // a clock whose test would pass leaves its marker alone
    ASSERT_EQ(detectDisks(), 0);
    EXPECT_EQ(pendingRows(), std::vector<std::uint16_t>{kRowNoDisks});
    EXPECT_EQ(diagnosticList.front().kind, DiagPlain);
    EXPECT_TRUE(diskTable.empty());
}

// A drive switch naming 83h, which no attach made, counts the same as having no disks at all.
TEST_F(DriveDetection, DriveSwitchNamingAMissingDiskFindsNothing) {
    attach(kSmallDisk);
    options.drive = 0x83;
    EXPECT_EQ(detectDisks(), 0);
    EXPECT_EQ(pendingRows(), std::vector<std::uint16_t>{kRowNoDisks});
}

// DeadCmos takes the place of the fixture's clock. The disk is still found, and cmosFailed becomes
// 1.
TEST_F(DriveDetection, FailingClockIsNotedAfterTheDisksAreFound) {
    DeadCmos dead;
    useCmos(&dead);
    attach(kSmallDisk);
    ASSERT_EQ(detectDisks(), 1);
    EXPECT_EQ(cmosFailed, 1);
}

}  // namespace
