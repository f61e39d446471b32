#include "disk/fat_sizing.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint64_t kBitsPerSector = 4096;

// Wide arithmetic throughout: (n + 1) x 32 passes 32 bits from 2^27
// clusters on, a FAT32 of 64 GiB in 512-byte clusters.
std::uint64_t fatSectors(std::uint32_t clusterCount, std::uint16_t fatBits) {
    const std::uint64_t entries = std::uint64_t{clusterCount} + 1;
    std::uint64_t sectors = entries * fatBits / kBitsPerSector + 1;
    // The reckoning counts n + 1 entries; the FAT holds n + 2.
    if ((entries + 1) * fatBits > sectors * kBitsPerSector) ++sectors;
    return sectors;
}

std::uint64_t layoutSectors(std::uint32_t clusterCount, std::uint16_t fatCount, std::uint16_t fatBits,
                            std::uint16_t sectorsPerCluster) {
    return std::uint64_t{clusterCount} * sectorsPerCluster + std::uint64_t{fatCount} * fatSectors(clusterCount, fatBits);
}

}  // namespace

std::uint32_t fatSectorsFor(std::uint32_t clusterCount, std::uint16_t fatBits) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(fatSectors(clusterCount, fatBits), std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t fitClusterCount(std::uint32_t sectors, std::uint16_t fatCount, std::uint16_t fatBits,
                              std::uint16_t sectorsPerCluster) {
    if (sectorsPerCluster == 0) return 0;
    // 1. Start from the count that would fit with no FAT at all, or lower at
    //    once to where the FATs' bits alone rule out every larger count (each
    //    cluster costs its sectors and more than fatCount entries' bits). The
    //    space needed only grows with the count, so counting down from either
    //    start stops at the same count.
    std::uint32_t count = sectors / sectorsPerCluster;
    const std::uint64_t bitsPerCluster = std::uint64_t{sectorsPerCluster} * kBitsPerSector +
                                         std::uint64_t{fatCount} * fatBits;
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, sectors * kBitsPerSector / bitsPerCluster));
    // 2. Step down while the clusters and their FATs need more than there is.
    while (count > 0 && layoutSectors(count, fatCount, fatBits, sectorsPerCluster) > sectors) --count;
    return count;
}

std::uint16_t rootDirectorySectors(std::uint16_t rootEntries) {
    constexpr std::uint16_t kEntriesPerSector = 16;
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(rootEntries - 1) / kEntriesPerSector + 1);
}

std::uint32_t coveredSectors(std::uint32_t systemSectors, std::uint32_t clusters, std::uint16_t sectorsPerCluster,
                             std::uint32_t available) {
    const std::uint64_t claimed =
        std::uint64_t{systemSectors} + (std::uint64_t{clusters} + 1) * sectorsPerCluster - 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(available, claimed));
}
