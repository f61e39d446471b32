#include "disk/boot_fingerprint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>

namespace {

// Drive 80h, signature 29h, serial 12345678h, a blank label, "FAT".
constexpr std::array<std::uint8_t, 21> kBlock{0x80, 0x00, 0x29, 0x78, 0x56, 0x34, 0x12, ' ', ' ', ' ', ' ',
                                              ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  'F', 'A', 'T'};

struct FingerprintCase {
    const char* name;
    std::uint16_t sectorsPerFat16;  // its low byte picks the block
    std::uint32_t blockOffset;      // where kBlock is written, 0 for nowhere
    std::uint32_t expected;
};

void PrintTo(const FingerprintCase& c, std::ostream* out) { *out << c.name; }

class FingerprintTest : public testing::TestWithParam<FingerprintCase> {};

TEST_P(FingerprintTest, CoversTheBlockTheLayoutNames) {
    const FingerprintCase& c = GetParam();
    std::array<std::uint8_t, 512> sector{};
    sector[0x16] = static_cast<std::uint8_t>(c.sectorsPerFat16);
    sector[0x17] = static_cast<std::uint8_t>(c.sectorsPerFat16 >> 8);
    if (c.blockOffset != 0) std::memcpy(sector.data() + c.blockOffset, kBlock.data(), kBlock.size());
    // Bytes outside both blocks never count.
    sector[0x23] = 0x5A;
    sector[0x39] = 0x5A;
    sector[0x3F] = 0x5A;
    sector[0x55] = 0x5A;
    EXPECT_EQ(bootFingerprint(sector.data()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FingerprintTest,
    testing::Values(FingerprintCase{"fat16_block_at_24h", 200, 0x24, 0x939A5ACF},
                    FingerprintCase{"zero_block_gives_zero", 200, 0, 0},
                    FingerprintCase{"fat32_block_at_40h", 0, 0x40, 0x939A5ACF},
                    FingerprintCase{"fat32_ignores_24h", 0, 0x24, 0},
                    // 256 sectors per FAT: the low byte is 0, so the FAT32 place
                    // counts, as it does on the DOS side.
                    FingerprintCase{"fat16_256_sectors_reads_40h", 256, 0x40, 0x939A5ACF},
                    FingerprintCase{"fat16_256_sectors_ignores_24h", 256, 0x24, 0}),
    [](const testing::TestParamInfo<FingerprintCase>& info) { return info.param.name; });

}  // namespace
