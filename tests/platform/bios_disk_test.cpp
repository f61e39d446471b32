// The BiosDisk seam (one suite for every implementation) and the emulated
// INT 13h over it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <fstream>
#include <functional>
#include <vector>

#include "base/little_endian.h"
#include "platform/bios_disk.h"
#include "platform/durability.h"
#include "platform/faults.h"
#include "platform/file_disk.h"
#include "platform/host_options.h"
#include "platform/machine.h"
#include "platform/memory_disk.h"
#include "platform/restart.h"
#include "support/bios_disks.h"
#include "support/program_run.h"

namespace {

// --- one suite for every implementation of the seam -------------------------------

// Makes a disk of `bytes` bytes (byte i = (i / 512 + i % 7) & FF).
struct DiskMaker {
    // Label shown by PrintTo and used as the suffix of each test name.
    const char* name;
    // Builds a disk of the given byte count. The directory is for implementations that need a
    // backing file, and readOnly selects the refusing access mode.
    std::function<std::unique_ptr<BiosDisk>(const TemporaryDirectory&, std::uint64_t bytes, bool readOnly)> make;
};

// Sector index plus i mod 7, so neighbouring sectors differ and bytes vary within a sector. For
// example, byte 513 is sector 1 plus 513 mod 7 = 2, giving 3; byte 1 of sector 0 is 1.
std::vector<std::uint8_t> patternBytes(std::uint64_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (std::uint64_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>((i / 512 + i % 7) & 0xFF);
    return data;
}

// The contract tests compare what this disk reads with patternBytes, so the image written here
// must hold the same bytes. A failed open is recorded as a test failure and null is returned.
std::unique_ptr<BiosDisk> makeFileDisk(const TemporaryDirectory& directory, std::uint64_t bytes, bool readOnly) {
    const std::string path = directory.file("disk.img");
    writePatternImage(path, bytes);
    std::string error;
    auto disk = FileDisk::open(path, readOnly ? DiskAccess::ReadOnly : DiskAccess::ReadWrite, error);
    if (!disk) ADD_FAILURE() << error;
    return disk;
}

// The directory goes unused: the bytes live in memory.
std::unique_ptr<BiosDisk> makeMemoryDisk(const TemporaryDirectory&, std::uint64_t bytes, bool readOnly) {
    return std::make_unique<MemoryDisk>(patternBytes(bytes),
                                        readOnly ? MemoryDisk::Access::ReadOnly : MemoryDisk::Access::ReadWrite);
}

std::unique_ptr<BiosDisk> makeQuietFaultyDisk(const TemporaryDirectory& directory, std::uint64_t bytes,
                                              bool readOnly) {
    // Faults on another drive only: this one must behave like the disk it wraps.
    FaultPlan plan;
    plan.readFaults.push_back({0x85, 0, 1000000});
    plan.writeFaults.push_back({0x85, 0, 1000000});
    // The wrapped disk comes from makeFileDisk, so this maker is held to the same pattern and the
    // same read-only rules as the file disk.
    return std::make_unique<FaultyDisk>(makeFileDisk(directory, bytes, readOnly), 0x80,
                                        std::make_shared<FaultInjector>(plan));
}

void PrintTo(const DiskMaker& maker, std::ostream* stream) { *stream << maker.name; }

// Each test builds disks through the current parameter's factory. directory_ is a fixture member,
// so image files outlast the disks a test body creates and destroys.
class BiosDiskContract : public ::testing::TestWithParam<DiskMaker> {
protected:
    std::unique_ptr<BiosDisk> make(std::uint64_t bytes, bool readOnly = false) {
        return GetParam().make(directory_, bytes, readOnly);
    }
    TemporaryDirectory directory_;
};

// Only whole sectors count: 10 x 512 + 511 bytes still gives 10.
TEST_P(BiosDiskContract, ATrailingPartSectorIsNotPartOfTheDisk) {
    EXPECT_EQ(make(10 * 512)->sectorCount(), 10u);
    EXPECT_EQ(make(10 * 512 + 511)->sectorCount(), 10u);
    EXPECT_EQ(make(512)->sectorCount(), 1u);
}

// The image is 300 sectors plus 100 stray bytes. The test reads 127 sectors from 100 and writes
// the last three sectors, 297-299. It reads them back and checks that sector 296, just before
// them, kept its pattern.
TEST_P(BiosDiskContract, ReadsWhatIsThereAndWritesWhatItIsGiven) {
    auto disk = make(300 * 512 + 100);
    const std::vector<std::uint8_t> expected = patternBytes(300 * 512);
    std::vector<std::uint8_t> buffer(127 * 512);
    ASSERT_EQ(disk->read(100, 127, buffer.data()), BiosOk);
    EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data() + 100 * 512, buffer.size()));
    std::vector<std::uint8_t> data(3 * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    ASSERT_EQ(disk->write(297, 3, data.data()), BiosOk);
    std::vector<std::uint8_t> back(3 * 512);
    ASSERT_EQ(disk->read(297, 3, back.data()), BiosOk);
    EXPECT_EQ(back, data);
    ASSERT_EQ(disk->read(296, 1, back.data()), BiosOk);
    EXPECT_EQ(0, std::memcmp(back.data(), expected.data() + 296 * 512, 512));
    EXPECT_TRUE(disk->flush());
}

// Sector 10 is one past the end, and 8+3 runs onto it. A first sector of 2^64 - 1 would wrap if
// first + count were summed. The buffer must still hold EEh afterwards, so a refused read
// transfers no part. The refused write at 9+2 leaves sector 9 as it was.
TEST_P(BiosDiskContract, BeyondTheEndIsSectorNotFoundAndTransfersNothing) {
    auto disk = make(10 * 512);
    std::vector<std::uint8_t> buffer(4 * 512, 0xEE);
    EXPECT_EQ(disk->read(10, 1, buffer.data()), BiosSectorNotFound);
    EXPECT_EQ(disk->read(8, 3, buffer.data()), BiosSectorNotFound);
    EXPECT_EQ(disk->read(0xFFFFFFFFFFFFFFFFull, 2, buffer.data()), BiosSectorNotFound);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4 * 512, 0xEE));
    EXPECT_EQ(disk->write(9, 2, buffer.data()), BiosSectorNotFound);
    std::vector<std::uint8_t> last(512);
    ASSERT_EQ(disk->read(9, 1, last.data()), BiosOk);
    const std::vector<std::uint8_t> expected = patternBytes(10 * 512);
    EXPECT_EQ(0, std::memcmp(last.data(), expected.data() + 9 * 512, 512));
}

// Byte 1 of sector 0 is 1 in the pattern, so the read shows the refused write of zeros changed
// nothing; flush still succeeds on a read-only disk.
TEST_P(BiosDiskContract, AReadOnlyDiskRefusesWritesAsWriteProtected) {
    auto disk = make(10 * 512, true);
    std::vector<std::uint8_t> buffer(512, 0);
    EXPECT_EQ(disk->write(0, 1, buffer.data()), BiosWriteProtected);
    ASSERT_EQ(disk->read(0, 1, buffer.data()), BiosOk);
    EXPECT_EQ(buffer[1], 1);
    EXPECT_TRUE(disk->flush());
}

// Each TEST_P above runs once for each of the three implementations.
INSTANTIATE_TEST_SUITE_P(Implementations, BiosDiskContract,
                         ::testing::Values(DiskMaker{"FileDisk", makeFileDisk},
                                           DiskMaker{"MemoryDisk", makeMemoryDisk},
                                           DiskMaker{"FaultyDisk", makeQuietFaultyDisk}),
                         [](const ::testing::TestParamInfo<DiskMaker>& info) { return std::string(info.param.name); });

// --- the emulated INT 13h ----------------------------------------------------------------

// A disk of any size that holds zeros and forgets what is written: for
// the answers that depend only on the size.
class BlankDisk final : public BiosDisk {
public:
    explicit BlankDisk(std::uint64_t sectors) : sectors_(sectors) {}
    std::uint64_t sectorCount() const override { return sectors_; }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override {
        // Written as count > sectors_ - first, after first > sectors_ is ruled out, so no sum can
        // overflow for a first sector near 2^64.
        if (first > sectors_ || count > sectors_ - first) return BiosSectorNotFound;
        // count is widened to size_t before the multiplication by 512.
        std::memset(buffer, 0, std::size_t{count} * 512);
        return BiosOk;
    }
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t*) override {
        return first > sectors_ || count > sectors_ - first ? BiosSectorNotFound : BiosOk;
    }
    bool flush() override { return true; }

private:
    std::uint64_t sectors_;
};

// resetDiskLayer runs before and after each test so attached drives, and with them the next drive
// number, do not carry over between tests.
class Int13Test : public ::testing::Test {
protected:
    void SetUp() override { resetDiskLayer(); }
    void TearDown() override { resetDiskLayer(); }

    // Returns the drive number the disk layer assigned to the new disk.
    static std::uint8_t attach(std::uint64_t sectors, BiosDiskSettings settings = {},
                               MemoryDisk::Access access = MemoryDisk::Access::ReadWrite) {
        return attachBiosDisk(std::make_unique<MemoryDisk>(sectors, access), settings);
    }
    static std::uint8_t attachBlank(std::uint64_t sectors, BiosDiskSettings settings = {}) {
        return attachBiosDisk(std::make_unique<BlankDisk>(sectors), settings);
    }

    // dx holds the drive in its low byte, so DL is the drive and DH, the head, is 0.
    static DiskRegisters call(std::uint8_t function, std::uint8_t drive) {
        DiskRegisters registers;
        registers.ah = function;
        registers.dx = drive;
        return registers;
    }

    // Builds the 16-byte disk address packet: size 10h in byte 0 and the sector count as a
    // little-endian word at 2. The 64-bit LBA goes in two little-endian halves at 8 and 12. The
    // buffer address at 4 stays zero; these tests hand the buffer over in registers.buffer.
    static std::array<std::uint8_t, 16> packet(std::uint64_t lba, std::uint16_t count) {
        std::array<std::uint8_t, 16> bytes{};
        bytes[0] = 0x10;
        storeLe16(bytes.data(), 2, count);
        storeLe32(bytes.data(), 8, static_cast<std::uint32_t>(lba));
        storeLe32(bytes.data(), 12, static_cast<std::uint32_t>(lba >> 32));
        return bytes;
    }
};

// Hard disks are numbered from 80h in attach order. 82h was never attached and 00h is a floppy
// number, so both give null.
TEST_F(Int13Test, DrivesAreNumberedInTheOrderAttached) {
    EXPECT_EQ(attach(100), 0x80);
    EXPECT_EQ(attach(100), 0x81);
    EXPECT_EQ(attachedDiskCount(), 2u);
    EXPECT_NE(attachedDisk(0x81), nullptr);
    EXPECT_EQ(attachedDisk(0x82), nullptr);
    EXPECT_EQ(attachedDisk(0x00), nullptr);
}

TEST_F(Int13Test, Function08hReportsTheGeometryAndTheDiskCount) {
    BiosDiskSettings settings;
    settings.chs = DiskGeometry{1024, 256, 63};
    // The first disk is exactly 1024 x 256 x 63 sectors under a geometry set in the settings; the
    // other two only raise the disk count.
    attachBlank(1024ull * 256 * 63, settings);
    attach(5000);
    attach(5000);
    DiskRegisters registers = call(0x08, 0x80);
    biosDiskService(registers);
    EXPECT_FALSE(registers.carry);
    EXPECT_EQ(registers.ah, 0);
    EXPECT_EQ(registers.ch(), 0xFF);        // last cylinder 1023: low bits
    EXPECT_EQ(registers.cl(), 0xC0 | 63);   // its bits 8-9, and 63 sectors
    EXPECT_EQ(registers.dh(), 255);         // last head
    EXPECT_EQ(registers.dl(), 3);           // three hard disks

    // 83h is one past the three attached drives, so it fails with carry and AH = 01h.
    registers = call(0x08, 0x83);
    biosDiskService(registers);
    EXPECT_TRUE(registers.carry);
    EXPECT_EQ(registers.ah, 0x01);
    registers = call(0x08, 0x00);  // floppy drive A:
    biosDiskService(registers);
    EXPECT_TRUE(registers.carry);
}

TEST_F(Int13Test, ChsTransfersCheckTheirArguments) {
    attach(2016, {}, MemoryDisk::Access::ReadOnly);  // 2 x 16 x 63
    std::vector<std::uint8_t> buffer(128 * 512);
    // CX packs the CHS address as INT 13h does: CH is the low 8 bits of the cylinder, CL bits 0-5
    // the sector and bits 6-7 the cylinder's bits 8-9. DH is the head and DL the drive.
    auto chs = [&](std::uint8_t function, std::uint8_t count, std::uint16_t cx, std::uint8_t head) {
        DiskRegisters registers = call(function, 0x80);
        registers.al = count;
        registers.cx = cx;
        registers.dx = static_cast<std::uint16_t>((head << 8) | 0x80);
        registers.buffer = buffer.data();
        biosDiskService(registers);
        // For every call the carry flag must be set exactly when AH holds an error.
        EXPECT_EQ(registers.carry, registers.ah != 0);
        return registers;
    };
    // A full track of 63 sectors from 0/0/1 succeeds, and AL reports the 63 transferred.
    DiskRegisters result = chs(0x02, 63, 0x0001, 0);
    EXPECT_EQ(result.ah, 0x00);
    EXPECT_EQ(result.al, 63);
    EXPECT_EQ(chs(0x02, 0, 0x0001, 0).ah, 0x01);          // no sectors
    EXPECT_EQ(chs(0x02, 128, 0x0001, 0).ah, 0x01);        // more than 127
    // 127 sectors from the start cross track and head boundaries but stay within the 2016 sectors.
    EXPECT_EQ(chs(0x02, 127, 0x0001, 0).ah, 0x00);
    EXPECT_EQ(chs(0x02, 1, 0x0000, 0).ah, 0x04);          // sector 0
    EXPECT_EQ(chs(0x02, 1, 0x0040, 0).ah, 0x04);          // cylinder 256
    EXPECT_EQ(chs(0x02, 1, 0x0101, 15).ah, 0x00);         // cylinder 1, head 15, sector 1
    // 013Fh is cylinder 1, sector 63 with head 15, LBA (1 x 16 + 15) x 63 + 62 = 2015, the last
    // sector, so a second sector falls off the disk.
    EXPECT_EQ(chs(0x02, 2, 0x013F, 15).ah, 0x04);         // runs past the end
    EXPECT_EQ(chs(0x02, 1, 0x0001, 16).ah, 0x04);         // head 16
    EXPECT_EQ(chs(0x03, 1, 0x0001, 0).ah, 0x03);          // write protected
    EXPECT_EQ(chs(0x05, 1, 0x0001, 0).ah, 0x01);          // format: not offered
}

// Drive 80h offers the extensions; 81h is attached with noExtensions.
TEST_F(Int13Test, ExtensionsAnswerOnlyWhereTheyExist) {
    BiosDiskSettings noExtensions;
    noExtensions.noExtensions = true;
    attach(100);
    attach(100, noExtensions);
    DiskRegisters registers = call(0x41, 0x80);
    registers.bx = 0x55AA;
    biosDiskService(registers);
    EXPECT_FALSE(registers.carry);
    // 41h answers the 55AAh signature with AA55h in BX and bit 0 of CX set.
    EXPECT_EQ(registers.bx, 0xAA55);
    EXPECT_EQ(registers.cx & 1, 1);
    registers = call(0x41, 0x80);
    registers.bx = 0x1234;  // no signature: not an installation check
    biosDiskService(registers);
    EXPECT_TRUE(registers.carry);
    // On the drive without extensions, every extended function fails with AH = 01h. This holds
    // even for the installation check with its signature and for a valid packet.
    for (std::uint8_t function : {0x41, 0x42, 0x43, 0x47, 0x48}) {
        auto bytes = packet(0, 1);
        std::vector<std::uint8_t> buffer(512);
        registers = call(function, 0x81);
        registers.bx = 0x55AA;
        registers.dsSi = bytes.data();
        registers.buffer = buffer.data();
        biosDiskService(registers);
        EXPECT_TRUE(registers.carry) << std::hex << int{function};
        EXPECT_EQ(registers.ah, 0x01) << std::hex << int{function};
    }
}

TEST_F(Int13Test, PacketTransfersCheckCountSizeAndRange) {
    attach(1000);
    std::vector<std::uint8_t> buffer(128 * 512);
    // Builds a packet, optionally with another size byte and AL. Returns AH together with the
    // packet's count word, read back after the call.
    auto transfer = [&](std::uint8_t function, std::uint64_t lba, std::uint16_t count, std::uint8_t size = 0x10,
                        std::uint8_t al = 0) {
        auto bytes = packet(lba, count);
        bytes[0] = size;
        DiskRegisters registers = call(function, 0x80);
        registers.al = al;
        registers.dsSi = bytes.data();
        registers.buffer = buffer.data();
        biosDiskService(registers);
        EXPECT_EQ(registers.carry, registers.ah != 0);
        return std::make_pair(registers.ah, loadLe16(bytes.data(), 2));
    };
    // A full 127-sector read leaves the count word at 127.
    EXPECT_EQ(transfer(0x42, 0, 127), std::make_pair(std::uint8_t{0}, std::uint16_t{127}));
    EXPECT_EQ(transfer(0x42, 0, 128).first, 0x01);
    EXPECT_EQ(transfer(0x42, 0, 1, 0x0F).first, 0x01);   // packet too short
    EXPECT_EQ(transfer(0x42, 0, 1, 0x18).first, 0x00);   // a longer packet is fine
    EXPECT_EQ(transfer(0x42, 999, 1).first, 0x00);
    // 999+2 runs past the 1000-sector disk; the count word comes back 0, telling the caller no
    // sector was transferred.
    EXPECT_EQ(transfer(0x42, 999, 2), std::make_pair(std::uint8_t{0x04}, std::uint16_t{0}));
    // LBA 2^32 has a low half of 0, so only the high half puts it outside the disk.
    EXPECT_EQ(transfer(0x42, 1ull << 32, 1).first, 0x04);  // the high half counts
    EXPECT_EQ(transfer(0x43, 10, 5).first, 0x00);
    EXPECT_EQ(transfer(0x43, 10, 5, 0x10, 2).first, 0x00);  // write with verify
    // AL = 3 is neither a plain write (0) nor write with verify (2), and is refused.
    EXPECT_EQ(transfer(0x43, 10, 5, 0x10, 3).first, 0x01);
    // 47h, the extended seek, is given no count here: it passes for the last sector, 999, and
    // fails for 1000, one past the end.
    EXPECT_EQ(transfer(0x47, 999, 0).first, 0x00);
    EXPECT_EQ(transfer(0x47, 1000, 0).first, 0x04);
}

TEST_F(Int13Test, Function48hGivesThePhysicalGeometry) {
    // The first word of the table tells 48h the caller's buffer size, 1Ah = 26 bytes.
    auto parameters = [](std::uint8_t drive) {
        std::array<std::uint8_t, 26> table{};
        storeLe16(table.data(), 0, 0x1A);
        DiskRegisters registers;
        registers.ah = 0x48;
        registers.dx = drive;
        registers.dsSi = table.data();
        biosDiskService(registers);
        EXPECT_FALSE(registers.carry);
        return table;
    };
    // At 16383 x 16 x 63 = 16514064 sectors the CHS-valid flag is still set, and one sector more
    // clears it. The third disk forces the flag off and reports 4096-byte sectors.
    const std::uint64_t limit = 16383ull * 16 * 63;
    attachBlank(limit);
    attachBlank(limit + 1);
    BiosDiskSettings forced;
    forced.chsValid = false;
    forced.sectorSize = 4096;
    attach(1000, forced);

    auto table = parameters(0x80);
    // The table layout read back: the flags word at 2, where bit 1 (0002h) is CHS valid.
    // Cylinders, heads and sectors per track are dwords at 4, 8 and 12. The total sector count is
    // a qword at 16, and the sector size a word at 24.
    EXPECT_EQ(loadLe16(table.data(), 2), 0x0002);
    EXPECT_EQ(loadLe32(table.data(), 4), 16383u);
    EXPECT_EQ(loadLe32(table.data(), 8), 16u);
    EXPECT_EQ(loadLe32(table.data(), 12), 63u);
    EXPECT_EQ(loadLe32(table.data(), 16), static_cast<std::uint32_t>(limit));
    EXPECT_EQ(loadLe16(table.data(), 24), 512);

    table = parameters(0x81);
    EXPECT_EQ(loadLe16(table.data(), 2), 0x0000);
    EXPECT_EQ(loadLe32(table.data(), 4), 16383u);  // capped

    table = parameters(0x82);
    EXPECT_EQ(loadLe16(table.data(), 2), 0x0000);
    EXPECT_EQ(loadLe16(table.data(), 24), 4096);

    std::array<std::uint8_t, 26> small{};
    // A buffer declared as 18h = 24 bytes cannot take the 26-byte answer, so 48h refuses with AH =
    // 01h.
    storeLe16(small.data(), 0, 0x18);  // a table too small for the answer
    DiskRegisters registers;
    registers.ah = 0x48;
    registers.dx = 0x80;
    registers.dsSi = small.data();
    biosDiskService(registers);
    EXPECT_EQ(registers.ah, 0x01);
}

TEST_F(Int13Test, DisksBeyondTwoToTheThirtyTwoSectorsReportTheirHighHalf) {
    // A sparse image: nothing is allocated.
    TemporaryDirectory directory;
    const std::string path = directory.file("huge.img");
    ASSERT_EQ(runCommand("truncate -s 3T " + path), 0);
    std::string error;
    auto disk = FileDisk::open(path, DiskAccess::ReadOnly, error);
    ASSERT_TRUE(disk) << error;
    attachBiosDisk(std::move(disk), {});
    std::array<std::uint8_t, 26> table{};
    storeLe16(table.data(), 0, 0x1A);
    DiskRegisters registers;
    registers.ah = 0x48;
    registers.dx = 0x80;
    registers.dsSi = table.data();
    biosDiskService(registers);
    // 3 x 2^40 / 512 = 3 x 2^31 = 180000000h sectors: low dword 80000000h, high dword 1.
    const std::uint64_t sectors = 3ull * 1024 * 1024 * 1024 * 1024 / 512;
    EXPECT_EQ(loadLe32(table.data(), 16), static_cast<std::uint32_t>(sectors));
    EXPECT_EQ(loadLe32(table.data(), 20), static_cast<std::uint32_t>(sectors >> 32));
}

// --- the geometry guess ------------------------------------------------------------------

struct SizeCase {
    std::uint64_t sectors;
    DiskGeometry expected;
};

TEST(GeometryGuess, WithoutATableBySize) {
    // 1032192 = 1024 x 16 x 63 still fits 16 heads. One sector more switches to 255 x 63, and
    // 1032193 / 16065 = 64 cylinders. 2048 + 511 / 512 is 2048 in integer arithmetic, and 2048 /
    // 1008 = 2. 100000000 / 16065 = 6224 is capped at 1024. 200 sectors hold 3 whole tracks of 63,
    // hence 3 heads on 1 cylinder.
    const SizeCase cases[] = {
        {1032192, {1024, 16, 63}},           // exactly 504 MiB
        {1032193, {64, 255, 63}},            // one sector more: 255 heads
        {1008, {1, 16, 63}},
        {2048 + 511 / 512, {2, 16, 63}},
        {100000000, {1024, 255, 63}},        // capped at 1024 cylinders
        {16065 * 100 + 5, {100, 255, 63}},
        {200, {1, 3, 63}},                   // smaller than a cylinder: fewer heads
        {63, {1, 1, 63}},
        {10, {1, 1, 10}},                    // smaller than a track
        {1, {1, 1, 1}},
    };
    for (const SizeCase& c : cases) {
        const DiskGeometry geometry = guessBiosGeometry(c.sectors, nullptr);
        EXPECT_EQ(geometry.cylinders, c.expected.cylinders) << c.sectors;
        EXPECT_EQ(geometry.heads, c.expected.heads) << c.sectors;
        EXPECT_EQ(geometry.sectorsPerTrack, c.expected.sectorsPerTrack) << c.sectors;
    }
}

// An MBR entry with the CHS values of its start and end under heads x sectors.
void putEntry(std::uint8_t* mbr, int slot, std::uint8_t type, std::uint32_t start, std::uint32_t count,
              std::uint32_t heads, std::uint32_t sectors) {
    // Slot n of the MBR's four 16-byte entries starts at 1BEh + 16n. The type is at 4, the start
    // and end CHS at 1 and 5, and the start LBA and count at 8 and 12. Every call also stores the
    // 55AAh signature.
    std::uint8_t* entry = mbr + 0x1BE + 16 * slot;
    auto chs = [&](std::uint8_t* at, std::uint32_t lba) {
        // For example, LBA 100062 under 255 x 63 gives cylinder 100062 / 16065 = 6, head 1588 mod
        // 255 = 58 and sector 100062 mod 63 + 1 = 19. That is the 6/58/19 checked in the sfdisk
        // test.
        std::uint32_t cylinder = lba / (heads * sectors);
        std::uint32_t head = lba / sectors % heads;
        std::uint32_t sector = lba % sectors + 1;
        // Addresses past cylinder 1023 cannot be encoded, so they are stored as the last address,
        // 1023/heads-1/sectors.
        if (cylinder > 1023) {
            cylinder = 1023;
            head = heads - 1;
            sector = sectors;
        }
        at[0] = static_cast<std::uint8_t>(head);
        // Cylinder bits 8-9 go to bits 6-7 of the sector byte: for cylinder 1023, 1023 >> 2 = 255,
        // masked to C0h.
        at[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
        at[2] = static_cast<std::uint8_t>(cylinder);
    };
    entry[4] = type;
    chs(entry + 1, start);
    chs(entry + 5, start + count - 1);
    storeLe32(entry, 8, start);
    storeLe32(entry, 12, count);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
}

struct TableCase {
    const char* name;
    std::uint32_t heads, sectors;        // the geometry the table was written with
    std::uint64_t diskSectors;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // start, count
};

TEST(GeometryGuess, FromTheEntriesCHSValues) {
    // "16 heads, 1 GiB" has 2097152 sectors, more than 1024 x 16 x 63, so by size alone the guess
    // would be 255 heads; only its entries keep it at 16.
    const TableCase cases[] = {
        // Cylinder-aligned ends, as DOS FDISK writes them.
        {"16 heads, small disk", 16, 63, 400000, {{63, 1008 * 100 - 63}}},
        {"64 x 32 on a large disk", 64, 32, 4000000, {{32, 2048 * 300 - 32}}},
        {"128 x 63", 128, 63, 4000000, {{63, 8064 * 100 - 63}, {8064 * 100, 8064 * 50}}},
        // Ends that are not on a cylinder boundary (1 MiB alignment).
        {"255 heads, aligned to MiB", 255, 63, 2000000, {{2048, 100000}, {104448, 300000}}},
        {"16 heads, aligned to MiB", 16, 63, 2000000, {{2048, 100000}, {104448, 300000}}},
        // The first entry reaches beyond cylinder 1023 and is clamped.
        {"255 heads, big disk", 255, 63, 40000000, {{2048, 30000000}}},
        // A disk larger than 504 MiB written with 16 heads.
        {"16 heads, 1 GiB", 16, 63, 2097152, {{63, 1008 * 1000 - 63}, {1008 * 1000, 1008 * 1000}}},
    };
    for (const TableCase& c : cases) {
        std::uint8_t mbr[512] = {};
        int slot = 0;
        for (const auto& [start, count] : c.entries) putEntry(mbr, slot++, 0x06, start, count, c.heads, c.sectors);
        const DiskGeometry geometry = guessBiosGeometry(c.diskSectors, mbr);
        EXPECT_EQ(geometry.heads, c.heads) << c.name;
        EXPECT_EQ(geometry.sectorsPerTrack, c.sectors) << c.name;
        // Cylinders must be the disk size over one cylinder, at most 1024: for "255 heads, big
        // disk", 40000000 / 16065 = 2489 is capped to 1024.
        const std::uint64_t cylinders = std::min<std::uint64_t>(c.diskSectors / (c.heads * c.sectors), 1024);
        EXPECT_EQ(geometry.cylinders, cylinders) << c.name;
    }
}

TEST(GeometryGuess, TablesWithoutGeometryFallBackToTheSize) {
    std::uint8_t mbr[512] = {};
    // No signature.
    putEntry(mbr, 0, 0x06, 63, 1008 * 10, 16, 63);
    mbr[511] = 0;
    // 4000000 sectors is above 1032192, so falling back to the size gives 255 heads.
    EXPECT_EQ(guessBiosGeometry(4000000, mbr).heads, 255u);
    // LBA-only entries: CHS 0/0/0.
    std::memset(mbr, 0, sizeof mbr);
    putEntry(mbr, 0, 0x0C, 2048, 100000, 16, 63);
    // Clears the entry's start and end CHS bytes but keeps its LBA fields.
    std::memset(mbr + 0x1BE + 1, 0, 3);
    std::memset(mbr + 0x1BE + 5, 0, 3);
    EXPECT_EQ(guessBiosGeometry(4000000, mbr).heads, 255u);
    // Values that no geometry explains.
    std::memset(mbr, 0, sizeof mbr);
    putEntry(mbr, 0, 0x06, 63, 1008 * 10, 16, 63);
    // The first entry is written under 16 x 63 and this one under 32 x 63, so their CHS values
    // disagree.
    putEntry(mbr, 1, 0x06, 20000, 1000, 32, 63);
    const DiskGeometry geometry = guessBiosGeometry(4000000, mbr);
    EXPECT_EQ(geometry.heads, 255u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);
    // A geometry whose cylinder is larger than the disk is not taken: the
    // entry 0/0/2 - 0/0/51 on a 100-sector disk gives 1 x 51, not 255 x 63.
    std::memset(mbr, 0, sizeof mbr);
    putEntry(mbr, 0, 0x06, 1, 50, 255, 63);
    const DiskGeometry tiny = guessBiosGeometry(100, mbr);
    EXPECT_EQ(tiny.heads, 1u);
    EXPECT_EQ(tiny.sectorsPerTrack, 51u);
    EXPECT_EQ(tiny.cylinders, 1u);
}

// Which disks the BIOS attaches in MiB units (64 x 32, CHS-valid clear).
struct UnitCase {
    const char* name;
    std::uint32_t heads, sectors;  // the geometry the table's CHS values use
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    // Value of the unit= option: true for mib, false for cyl, unset when not given.
    std::optional<bool> unit;
    // The disk is attached without extensions.
    bool noext;
    // Whether 08h should report the MiB geometry, 64 x 32, and 48h clear CHS-valid.
    bool wantMib;
};

TEST(BiosUnits, MibLaidOutTablesAreAttachedInMibUnits) {
    // "MiB starts on the cylinders of 64 x 32" starts on MiB boundaries, yet its CHS values follow
    // 64 x 32 and it stays in cylinders. A start of 104449 breaks the MiB layout. unit= overrides
    // the layout either way, and a disk without extensions stays in cylinders.
    const UnitCase cases[] = {
        {"today's tools", 255, 63, {{2048, 100000}, {104448, 300000}}, {}, false, true},
        {"today's tools, 16 heads", 16, 63, {{2048, 100000}}, {}, false, true},
        {"DOS, cylinder-aligned", 16, 63, {{63, 1008 * 100 - 63}, {1008 * 100, 1008 * 50}}, {}, false, false},
        {"MiB starts on the cylinders of 64 x 32", 64, 32, {{2048, 2048 * 100}, {2048 * 101, 2048 * 50}}, {}, false,
         false},
        {"one entry off a MiB boundary", 255, 63, {{2048, 100000}, {104449, 300000}}, {}, false, false},
        {"unit=cyl", 255, 63, {{2048, 100000}}, false, false, false},
        {"unit=mib on a DOS table", 16, 63, {{63, 1008 * 100 - 63}}, true, false, true},
        {"no extensions", 255, 63, {{2048, 100000}}, {}, true, false},
    };
    for (const UnitCase& c : cases) {
        resetDiskLayer();
        std::uint8_t mbr[512] = {};
        int slot = 0;
        for (const auto& [start, count] : c.entries) putEntry(mbr, slot++, 0x06, start, count, c.heads, c.sectors);
        auto disk = std::make_unique<MemoryDisk>(50000);
        // The table is written to sector 0 before attaching, so the attach sees it.
        ASSERT_EQ(disk->write(0, 1, mbr), BiosOk);
        BiosDiskSettings settings;
        settings.mibUnits = c.unit;
        settings.noExtensions = c.noext;
        attachBiosDisk(std::move(disk), settings);

        DiskRegisters geometry;
        geometry.ah = 0x08;
        geometry.dx = 0x80;
        biosDiskService(geometry);
        // 64 x 32 = 2048 sectors, one MiB per cylinder, and 50000 / 2048 = 24 cylinders; otherwise
        // 08h must agree with the guess for the same table.
        const DiskGeometry want = c.wantMib ? DiskGeometry{24, 64, 32} : guessBiosGeometry(50000, mbr);
        EXPECT_EQ(geometry.dh() + 1u, want.heads) << c.name;
        EXPECT_EQ(geometry.cl() & 0x3Fu, want.sectorsPerTrack) << c.name;
        // 08h gives the last cylinder and head, hence the + 1. The cylinder's bits 8-9 come from
        // CL bits 6-7.
        EXPECT_EQ((geometry.ch() | (geometry.cl() & 0xC0) << 2) + 1u, want.cylinders) << c.name;
        // Without extensions there is no 48h to ask.
        if (c.noext) continue;
        std::array<std::uint8_t, 26> table{};
        storeLe16(table.data(), 0, 0x1A);
        DiskRegisters parameters;
        parameters.ah = 0x48;
        parameters.dx = 0x80;
        parameters.dsSi = table.data();
        biosDiskService(parameters);
        EXPECT_EQ(loadLe16(table.data(), 2) & 0x0002, c.wantMib ? 0 : 2) << c.name << ": the CHS-valid bit";
    }
    // No fixture resets the disk layer for this test, so it is cleared here for later tests.
    resetDiskLayer();
}

TEST(BiosUnits, TheUnitOptionAndWhatItCannotGoWith) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<bool> unit;
    };
    // unit=mib is refused together with an explicit chs= or with noext, while unit=cyl is accepted
    // with chs=. An unknown unit value is refused with a message.
    for (const Case& c : {Case{"d.img,unit=mib", true, true}, Case{"d.img,unit=cyl", true, false},
                          Case{"d.img", true, {}}, Case{"d.img,unit=cyl,chs=100/16/63", true, false},
                          Case{"d.img,unit=mib,chs=100/16/63", false, {}}, Case{"d.img,noext,unit=mib", false, {}},
                          Case{"d.img,unit=sectors", false, {}}}) {
        DiskSpec spec;
        std::string error;
        EXPECT_EQ(parseDiskSpec(c.text, spec, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(spec.mibUnits, c.unit) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

// Images partitioned by Debian's sfdisk. sfdisk has no geometry option: on
// an image it writes CHS values for 255 x 63, unless the table it appends
// to already shows another geometry (libfdisk guesses it from the entries);
// so the 16-head image gets its first entry from fdisk -H 16 -S 63.
class SfdiskGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body when either tool is missing.
        if (!commandExists("sfdisk") || !commandExists("fdisk")) GTEST_SKIP() << "sfdisk/fdisk not installed";
    }
    // Through the emulated BIOS, as the program sees it.
    DiskGeometry guessOf(const std::string& image) {
        std::string error;
        auto disk = FileDisk::open(image, DiskAccess::ReadOnly, error);
        EXPECT_TRUE(disk) << error;
        std::uint8_t mbr[512] = {};
        EXPECT_EQ(disk->read(0, 1, mbr), BiosOk);
        // The guess sees the image's size in whole sectors and its sector 0 as read through
        // FileDisk.
        return guessBiosGeometry(disk->sectorCount(), mbr);
    }
    static std::string firstSector(const std::string& image) {
        // Reads the raw file, not through FileDisk, to see exactly the bytes sfdisk wrote.
        std::ifstream stream(image, std::ios::binary);
        std::string sector(512, '\0');
        stream.read(sector.data(), 512);
        return sector;
    }
    TemporaryDirectory directory_;
};

TEST_F(SfdiskGeometry, TwoHundredFiftyFiveHeads) {
    const std::string image = directory_.file("255.img");
    // 2 GiB is 4194304 sectors.
    ASSERT_EQ(runCommand("truncate -s 2G " + image), 0);
    // The first entry starts at 63 and holds 100000 sectors, so its last sector is 100062.
    ASSERT_EQ(runCommand("printf 'label: dos\\nstart=63, size=100000, type=6\\nsize=300000, type=5\\n"
                         "size=200000, type=6\\n' | sfdisk -q " + image + " >/dev/null 2>&1"),
              0);
    // What sfdisk wrote: the CHS of the end of entry 1 under 255 x 63.
    const std::string bytes = firstSector(image);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x1BE + 5]), 58);  // 100062 = 6/58/19
    const DiskGeometry geometry = guessOf(image);
    EXPECT_EQ(geometry.heads, 255u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);
    EXPECT_EQ(geometry.cylinders, 261u);  // 4194304 / 16065
}

TEST_F(SfdiskGeometry, SixteenHeads) {
    const std::string image = directory_.file("16.img");
    ASSERT_EQ(runCommand("truncate -s 400M " + image), 0);
    // fdisk creates the first entry from 2048 for 50 MiB = 102400 sectors, ending at 104447, under
    // 16 x 63. sfdisk -a then appends after it.
    ASSERT_EQ(runCommand("printf 'o\\nn\\np\\n1\\n2048\\n+50M\\nw\\n' | fdisk -H 16 -S 63 " + image +
                         " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(runCommand("printf 'size=100000, type=6\\nsize=50000, type=5\\n' | sfdisk -q -a " + image +
                         " >/dev/null 2>&1"),
              0);
    // sfdisk kept 16 heads for the entries it appended: the second starts
    // at 104448, 103/9/58 (with 255 heads it would be 6/127/49).
    const std::string bytes = firstSector(image);
    // Byte 1 of the second entry is its start head: 104448 / 63 = 1657, and 1657 mod 16 = 9.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x1BE + 16 + 1]), 9) << "sfdisk changed its habits";
    const DiskGeometry geometry = guessOf(image);
    EXPECT_EQ(geometry.heads, 16u);
    EXPECT_EQ(geometry.sectorsPerTrack, 63u);
    EXPECT_EQ(geometry.cylinders, 812u);  // 819200 / 1008
}

// --- the restart ---------------------------------------------------------------------

// Leaves a file behind when asked to re-read its partition table.
class RereadRecorder final : public BiosDisk {
public:
    explicit RereadRecorder(std::string marker) : marker_(std::move(marker)) {}
    std::uint64_t sectorCount() const override { return 1; }
    std::uint8_t read(std::uint64_t, std::uint32_t, std::uint8_t*) override { return BiosOk; }
    std::uint8_t write(std::uint64_t, std::uint32_t, const std::uint8_t*) override { return BiosOk; }
    bool flush() override { return true; }
    // The marker file lets the test see the call from outside the process that makes it.
    void rereadPartitionTable() override { writeFile(marker_, "reread"); }

private:
    std::string marker_;
};

TEST(MachineRestart, RereadsThePartitionTablesOfTheAttachedDisks) {
    resetDiskLayer();
    TemporaryDirectory directory;
    auto restartWithTwoDisks = [&] {
        attachBiosDisk(std::make_unique<RereadRecorder>(directory.file("80")), {});
        attachBiosDisk(std::make_unique<RereadRecorder>(directory.file("81")), {});
        machineRestart();
    };
    // machineRestart ends the process, so it runs in a death-test child. The parent then reads the
    // markers the child left, which show both disks were asked to reread before the exit with code
    // 0.
    EXPECT_EXIT(restartWithTwoDisks(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(directory.file("80")), "reread");
    EXPECT_EQ(readFile(directory.file("81")), "reread");
}

// --- durability ------------------------------------------------------------------------

class DurabilityTest : public ::testing::Test {
protected:
    void SetUp() override { resetDiskLayer(); }
    void TearDown() override { resetDiskLayer(); }
};

TEST_F(DurabilityTest, OrderedSyncsNothingDurableSyncsWhatWasWritten) {
    auto first = std::make_unique<MemoryDisk>(100);
    auto second = std::make_unique<MemoryDisk>(100);
    // a and b keep access to the flush counts after the disks are handed to the disk layer.
    MemoryDisk* a = first.get();
    MemoryDisk* b = second.get();
    attachBiosDisk(std::move(first), {});
    attachBiosDisk(std::move(second), {});
    std::vector<std::uint8_t> buffer(512);
    // A one-sector 43h write of LBA 0 through a packet.
    auto write = [&](std::uint8_t drive) {
        std::array<std::uint8_t, 16> bytes{};
        bytes[0] = 0x10;
        storeLe16(bytes.data(), 2, 1);
        DiskRegisters registers;
        registers.ah = 0x43;
        registers.dx = drive;
        registers.dsSi = bytes.data();
        registers.buffer = buffer.data();
        biosDiskService(registers);
        ASSERT_EQ(registers.ah, 0);
    };

    // In this fixture the mode starts as Ordered, where a barrier succeeds without flushing.
    EXPECT_EQ(durabilityMode(), Durability::Ordered);
    EXPECT_STREQ(durabilityModeName(), "ordered");
    write(0x80);
    EXPECT_TRUE(diskBarrier());
    EXPECT_EQ(a->flushCount(), 0);

    // Writes are remembered in Ordered mode too. The first Durable barrier flushes 80h, written
    // before the switch, and leaves 81h, never written, alone.
    setDurabilityMode(Durability::Durable);
    EXPECT_STREQ(durabilityModeName(), "durable");
    EXPECT_TRUE(diskBarrier());  // 80h was written before
    EXPECT_EQ(a->flushCount(), 1);
    EXPECT_EQ(b->flushCount(), 0);
    EXPECT_TRUE(diskBarrier());  // nothing new
    EXPECT_EQ(a->flushCount(), 1);
    // Only a drive written since the last barrier is flushed: 81h now, not 80h again.
    write(0x81);
    EXPECT_TRUE(diskBarrier());
    EXPECT_EQ(a->flushCount(), 1);
    EXPECT_EQ(b->flushCount(), 1);
}

TEST_F(DurabilityTest, ImagesAreOrderedUnlessDurableIsAsked) {
    TemporaryDirectory directory;
    const std::string image = directory.file("a.img");
    writePatternImage(image, 100 * 512);
    DiskSpec request;
    request.path = image;
    std::string error;
    // Each call sets the mode from its flag. The second call leaves one disk attached, not two.
    ASSERT_TRUE(attachHostDisks({request}, false, error)) << error;
    EXPECT_STREQ(durabilityModeName(), "ordered");
    ASSERT_TRUE(attachHostDisks({request}, true, error)) << error;
    EXPECT_STREQ(durabilityModeName(), "durable");
    EXPECT_EQ(attachedDiskCount(), 1u);
}

}  // namespace
