// FAT entries of each width, read from a FAT's bytes and packed into them.
// FAT12 keeps two 12-bit entries in three bytes: the first in the low 12
// bits of the little-endian triple, the second in the high 12.
#pragma once

#include <cstdint>

#include "base/little_endian.h"
#include "base/fat_limits.h"

// Entry `index` of a FAT whose first byte is at `fat`.
inline std::uint32_t fat12Entry(const std::uint8_t* fat, std::uint32_t index) {
    const std::uint16_t word = loadLe16(fat, index * 3 / 2);
    return (index & 1) != 0 ? word >> 4 : word & fatentry::kMask12;
}
inline std::uint32_t fat16Entry(const std::uint8_t* fat, std::uint32_t index) { return loadLe16(fat, index * 2); }
inline std::uint32_t fat32Entry(const std::uint8_t* fat, std::uint32_t index) {
    return loadLe32(fat, index * 4) & fatentry::kMask32;
}

// The 24 bits of a FAT12 pair, and its two entries back.
inline std::uint32_t packFat12Pair(std::uint32_t first, std::uint32_t second) {
    return (first & fatentry::kMask12) | ((second & fatentry::kMask12) << 12);
}
inline std::uint32_t firstOfFat12Pair(std::uint32_t packed) { return packed & fatentry::kMask12; }
inline std::uint32_t secondOfFat12Pair(std::uint32_t packed) { return (packed >> 12) & fatentry::kMask12; }

// A FAT12 entry as a FAT16 entry: the marks FF7h (bad) and FF8h-FFFh (end
// of chain) keep their meaning in 16 bits; every other value, the reserved
// FF0h-FF6h included, stays.
inline std::uint16_t widenFat12Entry(std::uint32_t entry) {
    constexpr std::uint32_t kWidening = fatentry::kBad16 - fatentry::kBad12;
    return static_cast<std::uint16_t>(entry >= fatentry::kBad12 ? entry + kWidening : entry);
}
