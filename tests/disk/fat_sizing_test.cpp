#include "disk/fat_sizing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct FatSizeCase {
    std::uint32_t clusters;
    std::uint16_t fatBits;
    std::uint32_t sectors;
};

// Where the plain reckoning already has room it is kept as it is; the 12-bit
// counts at 3 x (n + 1) mod 1024 = 1023 (n = 340, 1364) and 1022 (n = 681)
// need the sector it leaves out.
TEST(FatSectorsFor, GivesEveryEntryItsRoom) {
    const FatSizeCase cases[] = {
        {0, 12, 1},          {339, 12, 1},        {340, 12, 2},        {341, 12, 2},
        {680, 12, 2},        {681, 12, 3},        {682, 12, 3},        {1364, 12, 5},
        {4078, 12, 12},      {254, 16, 1},        {255, 16, 2},        {65524, 16, 256},
        {126, 32, 1},        {127, 32, 2},        {69442, 32, 543},
        {134217728, 32, 1048577},  // (n + 1) x 32 is past 32 bits
    };
    for (const FatSizeCase& c : cases) {
        EXPECT_EQ(fatSectorsFor(c.clusters, c.fatBits), c.sectors) << c.clusters << " clusters, FAT" << c.fatBits;
    }
}

// Across many counts of every width: a FAT has room for its n + 2 entries,
// and is never larger than the reckoning plus the one missing sector.
TEST(FatSectorsFor, HoldsAllEntriesAndNoMore) {
    for (std::uint16_t bits : {12, 16, 32}) {
        for (std::uint32_t n = 0; n < 9000; ++n) {
            const std::uint64_t sectors = fatSectorsFor(n, bits);
            const std::uint32_t reckoned = (n + 1) * bits / 4096 + 1;
            ASSERT_GE(sectors * 4096, (n + 2ull) * bits) << n << " clusters, FAT" << bits;
            ASSERT_EQ(sectors, reckoned + (reckoned * 4096ull < (n + 2ull) * bits ? 1 : 0)) << n << ", FAT" << bits;
        }
    }
}

struct FitCase {
    std::uint32_t sectors;
    std::uint16_t fatCount, fatBits, sectorsPerCluster;
    std::uint32_t clusters;
};

TEST(FitClusterCount, FindsTheLargestCountThatFits) {
    const FitCase cases[] = {
        {100000, 2, 16, 4, 24951},  // 24951 x 4 + 2 x 98 = 100000 exactly
        {70528, 2, 32, 1, 69442},   // what mkfs.fat gives a 70560-sector FAT32 with 32 reserved
        {4194304, 2, 16, 64, 65528},
        {10000, 1, 12, 1, 9970},
        {342, 2, 12, 1, 339},   // 340 would need FATs of 2 sectors: 344
        {344, 2, 12, 1, 340},
        {0xFFFFFFFF, 2, 32, 8, 535824379},
        {0xFFFFFFFF, 2, 32, 1, 4228890875},
        {3, 2, 12, 1, 1},
        {2, 2, 12, 1, 0},     // only the two FATs fit
        {1, 2, 12, 1, 0},     // not even those
        {0, 2, 16, 1, 0},
        {5000, 2, 16, 0, 0},  // no cluster size
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fitClusterCount(c.sectors, c.fatCount, c.fatBits, c.sectorsPerCluster), c.clusters)
            << c.sectors << " sectors, " << c.fatCount << " x FAT" << c.fatBits << ", " << c.sectorsPerCluster
            << " per cluster";
    }
}

// The count fits with its FATs, one cluster more does not, and the count
// never passes sectors / sectorsPerCluster.
TEST(FitClusterCount, StopsAtTheFirstCountThatFits) {
    struct Shape {
        std::uint16_t fatCount, fatBits, sectorsPerCluster;
    };
    for (const Shape shape : {Shape{2, 12, 1}, Shape{1, 12, 4}, Shape{2, 16, 1}, Shape{2, 16, 8}, Shape{2, 32, 1},
                              Shape{3, 32, 2}}) {
        for (std::uint32_t sectors = 0; sectors < 6000; ++sectors) {
            const std::uint32_t n = fitClusterCount(sectors, shape.fatCount, shape.fatBits, shape.sectorsPerCluster);
            auto needs = [&](std::uint32_t count) {
                return std::uint64_t{count} * shape.sectorsPerCluster +
                       std::uint64_t{shape.fatCount} * fatSectorsFor(count, shape.fatBits);
            };
            ASSERT_LE(n, sectors / shape.sectorsPerCluster);
            if (n > 0) {
                ASSERT_LE(needs(n), sectors) << sectors;
            }
            if (n < sectors / shape.sectorsPerCluster) {
                ASSERT_GT(needs(n + 1), sectors) << sectors;
            }
        }
    }
}

}  // namespace
