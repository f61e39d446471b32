// Partition tables and boot sectors full of random and half-right values:
// the scan, the FAT analysis and the information pages must come through
// every one of them without a crash, a hang or undefined behaviour (the
// suite also runs under the sanitizers). Seeds are fixed, so a failure is
// repeatable by its seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "base/little_endian.h"
#include "disk/fat_analysis.h"
#include "disk/partition_scan.h"
#include "platform/bios_disk.h"
#include "platform/memory_disk.h"
#include "run/output.h"
#include "shell/partition_info.h"
#include "support/bios_disks.h"

namespace {

constexpr std::uint32_t kSectors = 6048;  // 6 cylinders of 16 x 63
constexpr std::uint32_t kHeads = 16;
constexpr std::uint32_t kSectorsPerTrack = 63;

// Builds a whole disk image from a seed. It starts with a master boot record of four random
// entries, then works through the sectors those entries point at, writing an extended boot record
// for type 05h or 0Fh and a FAT boot sector for any other type.
class RandomLayout {
public:
    explicit RandomLayout(std::uint32_t seed) : random_(seed), bytes_(std::size_t{kSectors} * 512, 0) {}

    std::vector<std::uint8_t> build() {
        writeTable(0, 4);
        // Extended boot records and boot sectors wherever the entries point.
        for (std::uint32_t i = 0; i < 12 && !pending_.empty(); ++i) {
            const auto [sector, type] = pending_.back();
            pending_.pop_back();
            // Entries pointing past the image get nothing written, but they stay in their tables
            // for the scan to meet.
            if (sector >= kSectors) continue;
            if (type == 0x05 || type == 0x0F) writeTable(sector, 2);
            else writeBootSector(sector);
        }
        return bytes_;
    }

private:
    // A uniform value from 0 to limit − 1. A limit of 0 would wrap limit − 1, but every caller
    // here passes a positive number.
    std::uint32_t below(std::uint32_t limit) { return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(random_); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    std::uint8_t* sector(std::uint32_t lba) { return bytes_.data() + std::size_t{lba} * 512; }

    std::uint8_t randomType() {
        static const std::uint8_t kTypes[] = {0x00, 0x01, 0x04, 0x05, 0x06, 0x0B, 0x0C, 0x0E, 0x0F, 0x83};
        // Nine times in ten one of the listed types, 00h and 05h among them; otherwise any byte
        // value.
        return chance(90) ? kTypes[below(sizeof kTypes)] : static_cast<std::uint8_t>(below(256));
    }

    // Mostly plausible numbers, sometimes anything at all.
    std::uint32_t randomSector() {
        // Nine percent of the time any 32-bit value at all. Of the rest, half are track-aligned
        // sectors inside the image (multiples of 63 below 6048) and half lie anywhere up to 200
        // sectors past the end.
        if (chance(10)) return static_cast<std::uint32_t>(random_());
        if (chance(50)) return below(kSectors / kSectorsPerTrack) * kSectorsPerTrack;
        return below(kSectors + 200);
    }

    // 15% of the time three garbage bytes; otherwise the usual packing of head, 1-based sector
    // with cylinder bits 8 and 9 in its top two bits, and cylinder low byte. For LBA 1071:
    // cylinder 1071 / 1008 = 1, rest 63, head 1, sector 1, giving 01h 01h 01h.
    void writeChs(std::uint8_t* at, std::uint32_t lba) {
        if (chance(15)) {
            for (int i = 0; i < 3; ++i) at[i] = chance(50) ? 0xFF : static_cast<std::uint8_t>(below(256));
            return;
        }
        const std::uint32_t cylinder = lba / (kHeads * kSectorsPerTrack);
        const std::uint32_t rest = lba % (kHeads * kSectorsPerTrack);
        at[0] = static_cast<std::uint8_t>(rest / kSectorsPerTrack);
        at[1] = static_cast<std::uint8_t>((rest % kSectorsPerTrack + 1) | ((cylinder >> 2) & 0xC0));
        at[2] = static_cast<std::uint8_t>(cylinder);
    }

    void writeTable(std::uint32_t tableSector, int slots) {
        std::uint8_t* table = sector(tableSector);
        for (int slot = 0; slot < slots; ++slot) {
            std::uint8_t* entry = table + 0x1BE + 16 * slot;
            const std::uint8_t type = randomType();
            if (type == 0) continue;
            const std::uint32_t start = randomSector();
            const std::uint32_t count = chance(10) ? static_cast<std::uint32_t>(random_()) : 1 + below(kSectors);
            entry[0] = chance(20) ? 0x80 : 0;
            entry[4] = type;
            writeChs(entry + 1, start);
            writeChs(entry + 5, start + count - 1);
            // The master boot record stores absolute starts. Extended boot records store an
            // absolute start 30% of the time and otherwise one relative to the table, which wraps
            // to a huge value when start lies below tableSector.
            storeLe32(entry, 8, tableSector == 0 || chance(30) ? start : start - tableSector);
            storeLe32(entry, 12, count);
            // The absolute start is queued, so build() visits the sector the entry means whatever
            // form it was stored in.
            pending_.emplace_back(start, type);
        }
        // One table in twenty is left without its signature.
        if (chance(95)) storeLe16(table, 0x1FE, 0xAA55);
    }

    // Fills the standard BPB fields at their offsets: bytes per sector at 0Bh, sectors per cluster
    // at 0Dh, reserved sectors at 0Eh, FAT count at 10h, root entries at 11h, 16-bit total at 13h,
    // media at 15h and 16-bit FAT size at 16h. Then hidden sectors, 32-bit total, FAT32 FAT size,
    // flags, FSInfo and backup boot sector, each mostly plausible and sometimes arbitrary.
    void writeBootSector(std::uint32_t lba) {
        std::uint8_t* boot = sector(lba);
        const bool fat32 = chance(40);
        // 80% of the time a power of two from 1 to 128, otherwise any byte, 0 included.
        boot[0x0D] = static_cast<std::uint8_t>(chance(80) ? 1u << below(8) : below(256));
        storeLe16(boot, 0x0B, chance(90) ? 512 : static_cast<std::uint16_t>(below(4096)));
        storeLe16(boot, 0x0E, static_cast<std::uint16_t>(chance(80) ? 1 + below(40) : below(65536)));
        boot[0x10] = static_cast<std::uint8_t>(chance(85) ? 2 : below(256));
        storeLe16(boot, 0x11, static_cast<std::uint16_t>(fat32 ? 0 : (chance(80) ? 512 : below(65536))));
        storeLe16(boot, 0x13, static_cast<std::uint16_t>(below(65536)));
        boot[0x15] = chance(90) ? 0xF8 : static_cast<std::uint8_t>(below(256));
        storeLe16(boot, 0x16, static_cast<std::uint16_t>(fat32 ? 0 : below(300)));
        storeLe32(boot, 0x1C, randomSector());
        storeLe32(boot, 0x20, chance(80) ? below(kSectors) : static_cast<std::uint32_t>(random_()));
        storeLe32(boot, 0x24, chance(80) ? below(200) : static_cast<std::uint32_t>(random_()));
        storeLe16(boot, 0x28, static_cast<std::uint16_t>(chance(70) ? 0 : below(65536)));
        storeLe16(boot, 0x30, static_cast<std::uint16_t>(chance(70) ? 1 : below(65536)));
        storeLe16(boot, 0x32, static_cast<std::uint16_t>(chance(70) ? 6 : below(65536)));
        // Random bytes in the name, label and file-system-id fields of both the FAT16 and the
        // FAT32 layout.
        for (std::uint32_t offset : {0x03u, 0x2Bu, 0x36u, 0x47u, 0x52u}) {
            for (std::uint32_t i = 0; i < 8; ++i) boot[offset + i] = static_cast<std::uint8_t>(below(256));
        }
        storeLe16(boot, 0x1FE, 0xAA55);
        // Half the time the next sector gets the three FSInfo signatures, so an FSInfo check has
        // something to accept or reject.
        if (lba + 1 < kSectors && chance(50)) {
            std::uint8_t* info = sector(lba + 1);
            storeLe32(info, 0, 0x41615252);
            storeLe32(info, 0x1E4, 0x61417272);
            storeLe32(info, 0x1FC, 0xAA550000);
        }
        // Some FAT bytes after the reserved area, some of them in use.
        const std::uint32_t fat = lba + loadLe16(boot, 0x0E);
        for (std::uint32_t s = fat; s < fat + 4 && s < kSectors; ++s) {
            for (std::uint32_t i = 0; i < 512; ++i) sector(s)[i] = chance(30) ? static_cast<std::uint8_t>(below(256)) : 0;
        }
    }

    std::mt19937 random_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> pending_;
};

class HostileLayouts : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override { resetDiskLayer(); }
    // outputMode goes back to ScreenOnly here as well, in case a round stopped while logging only.
    void TearDown() override {
        resetDiskLayer();
        outputMode = ScreenOnly;
    }
};

TEST_P(HostileLayouts, ScanAnalysisAndPagesComeThrough) {
    int analysed = 0;  // the rounds must reach the FAT analysis, or they prove little
    for (std::uint32_t round = 0; round < 50; ++round) {
        resetDiskLayer();
        // The parameters are 1 to 8 and rounds stay below 1000, so every round of every instance
        // has its own seed.
        const std::uint32_t seed = GetParam() * 1000 + round;
        RandomLayout layout(seed);
        BiosDiskSettings settings;
        settings.chs = DiskGeometry{kSectors / (kHeads * kSectorsPerTrack), kHeads, kSectorsPerTrack};
        attachBiosDisk(std::make_unique<MemoryDisk>(layout.build()), settings);
        // Odd seeds read through extended LBA calls and even seeds through CHS, so both read paths
        // meet the random tables.
        addDetectedDisk(0x80, seed % 2 ? Addressing::Extended : Addressing::Chs);

        // The information pages go to a temporary file only, so they run without filling the test
        // output.
        std::FILE* log = std::tmpfile();
        logFile = log;
        outputMode = LogOnly;
        // The FAT analysis runs only when the scan succeeds.
        if (scanAllDisks()) analyzeAllFat();
        for (const Partition* p = partitionList; p != nullptr; p = p->next) {
            showPartitionInfo(*p);
            analysed += p->fatInfo != nullptr;
        }
        outputMode = ScreenOnly;
        logFile = nullptr;
        std::fclose(log);
        // The seed is attached to the checks after it, so a failure can be repeated from its seed.
        SCOPED_TRACE(seed);
        // Every row index raised must stay below 22.
        for (const DiagnosticEvent& event : diagnosticList) EXPECT_LT(event.rowIndex, 22) << seed;
    }
    EXPECT_GT(analysed, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileLayouts, ::testing::Range(1u, 9u));

}  // namespace
