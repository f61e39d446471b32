// How many clusters fit in a given space together with their FATs, and how
// many sectors a FAT takes for a cluster count. Everything that lays out a
// new FAT sizes it with fatSectorsFor, the same reckoning fitClusterCount
// counts with, so the cluster count and the FAT written always agree.
#pragma once

#include <cstdint>

#include "base/fat_limits.h"

// Sectors of a root directory of `rootEntries` 32-byte entries, in 16-bit
// arithmetic: no root entries gives 4096 sectors, not 0.
std::uint16_t rootDirectorySectors(std::uint16_t rootEntries);

// Sectors of one FAT for `clusterCount` clusters: ((n + 1) x fatBits) / 4096
// + 1, and one sector more where that has no room for the last of the n + 2
// entries (12-bit entries, when 3 x (n + 1) mod 1024 is 1022 or 1023).
std::uint32_t fatSectorsFor(std::uint32_t clusterCount, std::uint16_t fatBits);

// The largest cluster count n, at most sectors / sectorsPerCluster, for which
// n x sectorsPerCluster + fatCount x fatSectorsFor(n) is not more than
// `sectors`. 0 when not even that many FATs fit, or sectorsPerCluster is 0.
std::uint32_t fitClusterCount(std::uint32_t sectors, std::uint16_t fatCount, std::uint16_t fatBits,
                              std::uint16_t sectorsPerCluster);

// The sectors a file system may claim out of `available` so that a reader,
// dividing what follows its system area (reserved sectors, root directory
// and FATs) by the cluster size, never counts more than `clusters`: at most
// one sector short of a further cluster. Both operations that lay out a new
// FAT write this as the boot sector's total.
std::uint32_t coveredSectors(std::uint32_t systemSectors, std::uint32_t clusters, std::uint16_t sectorsPerCluster,
                             std::uint32_t available);
