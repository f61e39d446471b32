// The sector routines, the conversions and the INT 13h wrappers,
// over the emulated BIOS disks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/little_endian.h"
#include "disk/sector_io.h"
#include "platform/bios_disk.h"
#include "platform/file_disk.h"
#include "platform/memory_disk.h"
#include "run/switches.h"
#include "support/bios_disks.h"
#include "support/program_run.h"

namespace {

class SectorIoTest : public ::testing::Test {
protected:
    // Resetting before and after each test lets each test's first attached disk be drive 80h, as
    // the tests assume.
    void SetUp() override { resetDiskLayer(); }
    void TearDown() override { resetDiskLayer(); }

    // A MemoryDisk of `sectors` sectors with the 08h geometry given; each
    // sector's bytes hold its number's low byte.
    MemoryDisk* attachMemory(std::uint64_t sectors, DiskGeometry geometry, bool noExtensions = false,
                             MemoryDisk::Access access = MemoryDisk::Access::ReadWrite) {
        auto disk = std::make_unique<MemoryDisk>(sectors, access);
        for (std::uint64_t s = 0; s < sectors; ++s) {
            // Every byte of a sector holds its number mod 256; sector 1000 holds 0xE8 (232), so
            // one byte per sector verifies which sector a read returned.
            std::memset(disk->bytes().data() + s * 512, static_cast<int>(s & 0xFF), 512);
        }
        // The raw pointer is taken before ownership moves into attachBiosDisk.
        MemoryDisk* raw = disk.get();
        BiosDiskSettings settings;
        settings.chs = geometry;
        settings.noExtensions = noExtensions;
        attachBiosDisk(std::move(disk), settings);
        return raw;
    }
};

// Only heads and sectorsPerTrack are set, which is enough for the conversion tests.
std::unique_ptr<Disk> geometryDisk(std::uint16_t heads, std::uint16_t sectorsPerTrack) {
    auto disk = std::make_unique<Disk>();
    disk->heads = heads;
    disk->sectorsPerTrack = sectorsPerTrack;
    return disk;
}

// --- the conversions -------------------------------------------------------------

struct ChsCase {
    std::uint16_t heads, sectorsPerTrack;
    std::uint32_t lba;
    std::uint16_t cylinder, head, sector;
};

// The Part's edge cases on 255 x 63, and the same walk on 16 x 63.
const ChsCase kLbaToChs[] = {
    {255, 63, 0, 0, 0, 1},
    {255, 63, 62, 0, 0, 63},
    {255, 63, 63, 0, 1, 1},
    {255, 63, 16064, 0, 254, 63},
    {255, 63, 16065, 1, 0, 1},
    {255, 63, 16450559, 1023, 254, 63},
    {255, 63, 16450560, 1023, 0, 1},       // 1024 x 16065: clamped cylinder, true remainder
    {255, 63, 20000000, 1023, 240, 21},    // 20000000 mod 16065 = 15140
    {255, 63, 0xFFFFFFFFu, 1023, 89, 4},   // 4294967295 mod 16065 = 5610
    {16, 63, 1007, 0, 15, 63},
    {16, 63, 1008, 1, 0, 1},
    {16, 63, 1032191, 1023, 15, 63},
    {16, 63, 1032192, 1023, 0, 1},
    {1, 1, 5, 5, 0, 1},
    {256, 63, 16127, 0, 255, 63},          // 256 heads: the head clamp is never passed
};

// Past cylinder 1023 the cylinder sticks at 1023 while head and sector come from lba mod (heads *
// sectorsPerTrack): 20000000 mod 16065 = 15140 = 240 * 63 + 20 gives head 240, sector 21.
TEST(ChsConversion, LbaToChsTable) {
    for (const ChsCase& c : kLbaToChs) {
        const auto disk = geometryDisk(c.heads, c.sectorsPerTrack);
        ChsAddress address;
        address.disk = disk.get();
        address.lba = c.lba;
        lbaToChs(address);
        EXPECT_EQ(address.cylinder, c.cylinder) << c.heads << "x" << c.sectorsPerTrack << " lba " << c.lba;
        EXPECT_EQ(address.head, c.head) << c.heads << "x" << c.sectorsPerTrack << " lba " << c.lba;
        EXPECT_EQ(address.sector, c.sector) << c.heads << "x" << c.sectorsPerTrack << " lba " << c.lba;
        // The conversion leaves lba as it was given.
        EXPECT_EQ(address.lba, c.lba);
    }
}

TEST(ChsConversion, ChsToLbaTable) {
    // Every unclamped row converts back.
    for (const ChsCase& c : kLbaToChs) {
        // Rows at or past 1024 cylinders are skipped, since their clamped triple names another
        // sector; on 255 x 63 that limit is 1024 * 16065 = 16450560.
        if (c.lba >= 1024u * c.heads * c.sectorsPerTrack) continue;
        const auto disk = geometryDisk(c.heads, c.sectorsPerTrack);
        ChsAddress address;
        address.disk = disk.get();
        address.cylinder = c.cylinder;
        address.head = c.head;
        address.sector = c.sector;
        chsToLba(address);
        // lba = (cylinder * heads + head) * sectorsPerTrack + sector - 1; for example 1/0/1 on 255
        // x 63 gives 16065.
        EXPECT_EQ(address.lba, c.lba) << c.cylinder << "/" << c.head << "/" << c.sector;
    }
    // The Part's case, and no range test: values past the geometry still
    // give the formula's result (32-bit).
    const auto disk = geometryDisk(255, 63);
    ChsAddress address;
    address.disk = disk.get();
    address.cylinder = 1023;
    address.head = 254;
    address.sector = 63;
    chsToLba(address);
    EXPECT_EQ(address.lba, 16450559u);
    address.cylinder = 0;
    address.head = 300;
    address.sector = 70;
    chsToLba(address);
    // (0 * 255 + 300) * 63 + 70 - 1 = 18969, even though head 300 and sector 70 exceed the
    // geometry.
    EXPECT_EQ(address.lba, 300u * 63 + 69);
}

TEST(ChsConversion, NoGeometryGivesAnImpossibleTriple) {
    Disk empty;
    ChsAddress address;
    address.disk = &empty;
    address.lba = 1234;
    lbaToChs(address);
    // Sector numbers start at 1, so 0 marks that no triple could be computed.
    EXPECT_EQ(address.sector, 0);
    address.disk = nullptr;
    lbaToChs(address);
    EXPECT_EQ(address.sector, 0);
    // The 16-bit product of 1024 heads x 64 sectors is 0: no division by it.
    const auto wrapped = geometryDisk(1024, 64);
    address.disk = wrapped.get();
    lbaToChs(address);
    EXPECT_EQ(address.sector, 0);
}

// --- the sector routines -----------------------------------------------------------------

TEST_F(SectorIoTest, ReadsAndWritesThroughBothAddressings) {
    // The geometry is cylinders, heads and sectors per track, matching the 4 * 16 * 63 sectors.
    // Both disks hold the same pattern: 80h is used with CHS transfers, 81h with extended ones.
    attachMemory(4 * 16 * 63, {4, 16, 63});
    attachMemory(4 * 16 * 63, {4, 16, 63});
    addDetectedDisk(0x80, Addressing::Chs);
    addDetectedDisk(0x81, Addressing::Extended);
    for (std::uint16_t drive : {0x80, 0x81}) {
        // Across a track and a head boundary.
        std::vector<std::uint8_t> buffer(92 * 512);
        // Sector 1000 is cylinder 0, head 15, sector 56 (15 * 63 + 55); the read crosses into
        // cylinder 1 at 1008 and into head 1 at 1071.
        ASSERT_EQ(readSectors(drive, 1000, 92, buffer.data()), 0);
        for (std::uint32_t i = 0; i < 92; ++i) EXPECT_EQ(buffer[i * 512], (1000 + i) & 0xFF) << i;
        std::vector<std::uint8_t> pattern(3 * 512, 0xA5);
        ASSERT_EQ(writeSectors(drive, 2000, 3, pattern.data()), 0);
        std::vector<std::uint8_t> back(3 * 512);
        ASSERT_EQ(readSectors(drive, 2000, 3, back.data()), 0);
        EXPECT_EQ(back, pattern);
    }
    // attachedDisk exposes the backing MemoryDisk, showing that the write reached its bytes and
    // stopped after three sectors: 2003 keeps its pattern.
    const auto& first = static_cast<MemoryDisk*>(attachedDisk(0x80))->bytes();
    EXPECT_EQ(first[2000 * 512], 0xA5);
    EXPECT_EQ(first[2003 * 512], 2003 & 0xFF);
}

TEST_F(SectorIoTest, FailedReadOnAnExtendedDiskReportsTheFullSectorNumber) {
    attachMemory(1008, {1, 16, 63});
    addDetectedDisk(0x80, Addressing::Extended);
    CapturedLog log;
    std::vector<std::uint8_t> buffer(2 * 512);
    // A two-sector read at 4000000000 on a 1008-sector disk returns 04, and the log prints the
    // absolute sector in full decimal.
    EXPECT_EQ(readSectors(0x80, 4000000000u, 2, buffer.data()), 0x04);
    EXPECT_EQ(log.text(),
              "\nDisk reading routine returned error!\n"
              "   Error code: 04 Drive: 80\n"
              "   Absolute sector: 4000000000 Length: 2\n\n");
}

TEST_F(SectorIoTest, FailedTransfersOnACHSDiskReportTheTriple) {
    // 2 * 16 * 63 = 2016 sectors, read-only, so 2015 is the last one.
    attachMemory(2 * 16 * 63, {2, 16, 63}, false, MemoryDisk::Access::ReadOnly);
    addDetectedDisk(0x80, Addressing::Chs);
    CapturedLog log;
    std::vector<std::uint8_t> buffer(512);
    // The last sector of the geometry is fine; one past it is not found.
    EXPECT_EQ(readSectors(0x80, 2015, 1, buffer.data()), 0);
    // 2015 = 1008 + 15 * 63 + 62, so the log shows the failing read's start as cylinder 1, head
    // 15, sector 63.
    EXPECT_EQ(readSectors(0x80, 2015, 2, buffer.data()), 0x04);
    // Writing the read-only disk returns 03; 1071 = 1008 + 63 is cylinder 1, head 1, sector 1.
    EXPECT_EQ(writeSectors(0x80, 1071, 1, buffer.data()), 0x03);
    EXPECT_EQ(log.text(),
              "\nDisk reading routine returned error!\n"
              "   Error code: 04 Drive: 80\n"
              "   Cylinder: 1 Head: 15 Sector: 63 Length: 2\n\n"
              "\nDisk writing routine returned error!\n"
              "   Error code: 03 Drive: 80\n"
              "   Cylinder: 1 Head: 1 Sector: 1 Length: 1\n\n");
}

TEST_F(SectorIoTest, ExtendedStatusCodesBeyondTheEndAndWriteProtected) {
    attachMemory(100, {1, 1, 63}, false, MemoryDisk::Access::ReadOnly);
    addDetectedDisk(0x80, Addressing::Extended);
    CapturedLog log;
    std::vector<std::uint8_t> buffer(2 * 512);
    EXPECT_EQ(readSectors(0x80, 99, 1, buffer.data()), 0);
    EXPECT_EQ(readSectors(0x80, 99, 2, buffer.data()), 0x04);
    EXPECT_EQ(readSectors(0x80, 100, 1, buffer.data()), 0x04);
    EXPECT_EQ(writeSectors(0x80, 0, 1, buffer.data()), 0x03);
    // A write past the end reports 04, not the write-protect 03, even on this read-only disk.
    EXPECT_EQ(writeSectors(0x80, 100, 1, buffer.data()), 0x04);
    EXPECT_NE(log.text().find("Disk writing routine returned error!\n   Error code: 03 Drive: 80\n"
                              "   Absolute sector: 0 Length: 1\n\n"),
              std::string::npos);
}

TEST_F(SectorIoTest, UnknownDriveAnswersBadCommandWithoutACrash) {
    attachMemory(100, {1, 1, 63});
    addDetectedDisk(0x80, Addressing::Extended);
    CapturedLog log;
    std::vector<std::uint8_t> buffer(512);
    // Drives that were not detected answer 01 from both routines and from seekSector, and the
    // failure is still logged with its drive number.
    EXPECT_EQ(readSectors(0x81, 0, 1, buffer.data()), 0x01);
    EXPECT_EQ(readSectors(0x00, 0, 1, buffer.data()), 0x01);
    EXPECT_EQ(writeSectors(0xFF, 0, 1, buffer.data()), 0x01);
    EXPECT_EQ(seekSector(0x85, 0), 0x01);
    EXPECT_NE(log.text().find("   Error code: 01 Drive: 81\n   Absolute sector: 0 Length: 1\n\n"), std::string::npos);
    // A gap in diskIndexByDrive (drive 81h not detected, 82h detected) is
    // not taken for disk 0.
    attachMemory(100, {1, 1, 63});
    attachMemory(100, {1, 1, 63});
    addDetectedDisk(0x82, Addressing::Extended);
    EXPECT_EQ(findDisk(0x81), nullptr);
    EXPECT_EQ(readSectors(0x81, 0, 1, buffer.data()), 0x01);
    EXPECT_EQ(readSectors(0x82, 0, 1, buffer.data()), 0);
}

TEST_F(SectorIoTest, ReadOnlySwitchLeavesTheImageByteIdentical) {
    TemporaryDirectory directory;
    const std::string image = directory.file("disk.img");
    // 2048 whole sectors plus 100 bytes beyond a sector boundary.
    writePatternImage(image, 2048 * 512 + 100);
    const std::string before = readFile(image);
    std::string error;
    auto disk = FileDisk::open(image, DiskAccess::ReadWrite, error);
    ASSERT_TRUE(disk) << error;
    attachBiosDisk(std::move(disk), BiosDiskSettings{});
    attachBiosDisk(std::make_unique<MemoryDisk>(2048), BiosDiskSettings{});
    addDetectedDisk(0x80, Addressing::Extended);
    addDetectedDisk(0x81, Addressing::Chs);
    // Set after the disks are attached and detected, so only the writes below are affected.
    options.readOnly = 1;
    CapturedLog log;
    std::vector<std::uint8_t> zeros(92 * 512, 0);
    // Sector 5000 lies past both disks and 90h is no drive at all, yet every write returns 0 and
    // logs nothing, where without readOnly an unknown drive answers 01.
    for (std::uint32_t sector : {0u, 1u, 1000u, 2047u, 5000u}) {
        EXPECT_EQ(writeSectors(0x80, sector, 92, zeros.data()), 0) << sector;
        EXPECT_EQ(writeSectors(0x81, sector, 1, zeros.data()), 0) << sector;
        EXPECT_EQ(writeSectors(0x90, sector, 1, zeros.data()), 0) << sector;
    }
    EXPECT_EQ(log.text(), "");
    // Reads still work under /readonly.
    std::vector<std::uint8_t> sector(512);
    ASSERT_EQ(readSectors(0x80, 3, 1, sector.data()), 0);
    EXPECT_EQ(std::string(sector.begin(), sector.end()), before.substr(3 * 512, 512));
    // The disks are detached before the file is reread, so the comparison sees the image after the
    // file disk is released.
    detachAllBiosDisks();
    EXPECT_EQ(readFile(image), before);
}

TEST_F(SectorIoTest, SeekSectorOnlyOnExtendedDisks) {
    attachMemory(100, {1, 1, 63});
    // The second disk is attached without extensions and detected as CHS.
    attachMemory(100, {1, 1, 63}, true);
    addDetectedDisk(0x80, Addressing::Extended);
    addDetectedDisk(0x81, Addressing::Chs);
    EXPECT_EQ(seekSector(0x80, 99), 0);
    EXPECT_EQ(seekSector(0x80, 100), 0x04);
    // On the CHS disk the seek returns 0 without any range check, even past the 100-sector end.
    EXPECT_EQ(seekSector(0x81, 5000), 0);  // does nothing
}

// --- the wrappers ------------------------------------------------------------------

TEST_F(SectorIoTest, WrappersReportWhatTheBiosSays) {
    attachMemory(20000, {19, 16, 63});
    attachMemory(20000, {19, 16, 63}, true);
    // 0 means extensions are present; 81h was attached without them and 82h not at all, and both
    // answer 01.
    EXPECT_EQ(checkExtensions(0x80), 0);
    EXPECT_EQ(checkExtensions(0x81), 0x01);
    EXPECT_EQ(checkExtensions(0x82), 0x01);

    DriveParameters table;
    ASSERT_EQ(getExtendedParams(0x80, table), 0);
    // The first word is the table's size, 1Ah = 26 bytes, which reaches up to the bytes-per-sector
    // word at offset 24.
    EXPECT_EQ(loadLe16(table.bytes.data(), 0), 0x1A);
    // Flag bit 1 says that the cylinder, head and sector fields that follow are valid.
    EXPECT_EQ(loadLe16(table.bytes.data(), 2) & 2, 2);
    // 20000 / 1008 = 19 cylinders by integer division, so the 848 sectors past 19152 are left out
    // there, while the 64-bit total at offset 16 holds all 20000, with a high half of 0.
    EXPECT_EQ(loadLe32(table.bytes.data(), 4), 20000u / 1008);
    EXPECT_EQ(loadLe32(table.bytes.data(), 8), 16u);
    EXPECT_EQ(loadLe32(table.bytes.data(), 12), 63u);
    EXPECT_EQ(loadLe32(table.bytes.data(), 16), 20000u);
    EXPECT_EQ(loadLe32(table.bytes.data(), 20), 0u);
    EXPECT_EQ(loadLe16(table.bytes.data(), 24), 512);
    EXPECT_EQ(getExtendedParams(0x81, table), 0x01);

    std::uint16_t cx = 0, dx = 0;
    ASSERT_TRUE(getDriveGeometry(0x80, cx, dx));
    EXPECT_EQ(cx, (18 << 8) | 63);  // last cylinder 18, 63 sectors
    EXPECT_EQ(dx, (15 << 8) | 2);   // last head 15, two hard disks
    // 82h is not attached and 00h is a floppy number, so both fail.
    EXPECT_FALSE(getDriveGeometry(0x82, cx, dx));
    EXPECT_FALSE(getDriveGeometry(0x00, cx, dx));

    std::vector<std::uint8_t> buffer(2 * 512);
    EXPECT_EQ(extendedRead(0x80, 19999, 1, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 19999 & 0xFF);
    // 19999 is the last sector, so a two-sector read from it goes past the end.
    EXPECT_EQ(extendedRead(0x80, 19999, 2, buffer.data()), 0x04);
    // 81h has no extensions, so the extended read answers 01.
    EXPECT_EQ(extendedRead(0x81, 0, 1, buffer.data()), 0x01);
    EXPECT_EQ(extendedWrite(0x80, 5, 1, buffer.data()), 0);
    EXPECT_EQ(extendedSeek(0x80, 19999), 0);
    EXPECT_EQ(extendedSeek(0x80, 20000), 0x04);
    // Cylinder 18, head 15, sector 63 is sector 19151; sector 0 of a
    // track does not exist.
    EXPECT_EQ(chsTransfer(0x02, 0x81, 15, 18, 63, 1, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 19151 & 0xFF);
    EXPECT_EQ(chsTransfer(0x02, 0x81, 0, 0, 0, 1, buffer.data()), 0x04);
    // Head 16 exceeds the last head, 15, and cylinder 19 exceeds the last cylinder, 18; both
    // answer 04, so sectors 19152 to 19999 cannot be reached this way.
    EXPECT_EQ(chsTransfer(0x02, 0x81, 16, 0, 1, 1, buffer.data()), 0x04);
    EXPECT_EQ(chsTransfer(0x02, 0x81, 0, 19, 1, 1, buffer.data()), 0x04);
}

TEST_F(SectorIoTest, ChsTransferEncodesCylinderBitsEightAndNine) {
    // 1024 cylinders of 2 x 1: cylinder 1023 is sector 2046.
    attachMemory(2048, {1024, 2, 1});
    std::vector<std::uint8_t> buffer(512);
    // Cylinder 1023 needs bits 8 and 9, which travel in the top two bits of the sector byte.
    EXPECT_EQ(chsTransfer(0x02, 0x80, 0, 1023, 1, 1, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 2046 & 0xFF);
    // 513 = 200h + 1 sets bit 9 but not bit 8, so swapping the two bits would read another sector;
    // with head 1 the sector is 513 * 2 + 1 = 1027.
    EXPECT_EQ(chsTransfer(0x02, 0x80, 1, 513, 1, 1, buffer.data()), 0);
    EXPECT_EQ(buffer[0], 1027 & 0xFF);
}

}  // namespace
