// The cluster counts that decide and bound a FAT's width, and the entry
// values that are no links. Several counts lie close together with
// different meanings; each name says whose rule it is.
#pragma once

#include <cstdint>

// --- the width a reader gives a FAT ------------------------------------------

// DOS decides the width by cluster count: below this many a FAT is FAT12.
constexpr std::uint32_t kFat16MinClusters = 4088;
// Formatters that follow the published rule make FAT16 from this many
// clusters on; every reader takes a FAT of fewer for FAT12.
constexpr std::uint32_t kFat16FewestClustersPublished = 4085;
// The most clusters every reader still takes for FAT12.
constexpr std::uint32_t kFat12MostClustersAgreed = kFat16FewestClustersPublished - 1;
// Readers take a FAT of more clusters than this for FAT32.
constexpr std::uint32_t kFat16MostClusters = 65524;
// Readers take a FAT of fewer clusters than this for FAT16.
constexpr std::uint32_t kFat32FewestClusters = kFat16MostClusters + 1;
// Beyond this the cluster numbers run into the reserved values.
constexpr std::uint32_t kFat32MostClusters = 0x0FFFFFF4;

// --- what the program lays out and allows -------------------------------------

// The most clusters a FAT12 the program lays out gets.
constexpr std::uint32_t kFat12MostNewClusters = 4078;
// The largest FAT16 the sizes in KB are reckoned with: this many clusters
// and this many sectors for each FAT.
constexpr std::uint32_t kFat16SizingClusters = 65520;
constexpr std::uint32_t kFat16SizingFatSectors = 255;
// The bounds of a placement as the FAT's own numbers give them: a FAT16
// of at most this many clusters; a FAT32 counted as using at least this
// many, and of at most this many sectors.
constexpr std::uint32_t kFat16LimitClusters = 65526;
constexpr std::uint32_t kFat32LimitFewestUsed = 65527;
constexpr std::uint32_t kFat32LimitSectors = 0x7FFFFFFF;

// --- entries ------------------------------------------------------------------

namespace fatentry {
constexpr std::uint32_t kMask12 = 0x0FFF;
constexpr std::uint16_t kBad12 = 0xFF7;
constexpr std::uint16_t kBad16 = 0xFFF7;
constexpr std::uint32_t kBad32 = 0x0FFFFFF7;
constexpr std::uint32_t kMask32 = 0x0FFFFFFF;
// The first two entries of a FAT on a fixed disk (media F8h).
constexpr std::uint32_t kFat32Entry0 = 0x0FFFFFF8;
constexpr std::uint32_t kFat32Entry1 = 0x0FFFFFFF;
}  // namespace fatentry
