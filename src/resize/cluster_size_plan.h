// The plan of a cluster size change: a FAT12 or FAT16 partition gets a new,
// empty file system with clusters of another size in its place.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/model.h"
#include "exec/rescue_file.h"

// A FAT12/FAT16 type with a FatInfo on a known disk. Whether the analysis
// read that FatInfo completely is asked separately.
bool clusterSizeChangeable(const Partition& partition);

// The advice for a partition of `desiredKb` KB: the smallest power of two c
// for which its sectors beyond the reserved area and two FATs of 254 sectors
// fit in 65000 clusters of c sectors, as a 16-bit value. 0 when there is
// nothing to advise.
std::uint16_t optimalClusterSize(std::uint32_t desiredKb, std::uint16_t reservedSectors, std::uint16_t fatCount);

// The smallest cluster size the "-" key may reach on a partition of `size`
// sectors; at least 1.
std::uint16_t smallestClusterSize(const FatInfo& fat, std::uint32_t size);

// The largest partition in KB a FAT16 of 65520 clusters of this size (FATs
// of 255 sectors) would fill.
std::uint32_t largestSizeKb(const FatInfo& fat, std::uint16_t clusterSize);

// The new file system's shape.
struct NewFatLayout {
    std::uint8_t fatBits = 0;
    std::uint32_t clusters = 0;
    std::uint32_t fatSize = 0;  // sectors per FAT
    std::uint32_t size = 0;     // sectors the file system covers
};

// Width, cluster count, FAT size and covered size for `partitionSectors`
// sectors with clusters of `clusterSize`. The covered size is lowered where
// needed so that a reader, dividing what follows the FATs and the root
// directory by the cluster size, counts exactly `clusters`. False when not
// even one cluster fits.
bool planNewFat(const FatInfo& fat, std::uint32_t partitionSectors, std::uint16_t clusterSize, NewFatLayout& layout);

// The journal records, in order, that build the new file system; a volume
// label named in the boot sector becomes the first entry of the new root.
std::vector<RescueRecord> clusterSizeRecords(const Partition& partition, std::uint16_t clusterSize,
                                             const NewFatLayout& layout);
