// The entries of a partition's FAT as a walk needs them: one at a time in
// any order, read from the disk a chunk at a time into a buffer of its own
// (the scans' buffer stays theirs). The FAT read is the active one: the
// first, unless FAT32 mirroring names another.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/model.h"

class FatTable {
public:
    // The partition's FatInfo must be complete.
    explicit FatTable(const Partition& partition);
    FatTable(std::uint16_t drive, const FatInfo& fat);

    // Entry n (2 to clusterCount + 1); false when its chunk could not be
    // read, whose first sector failedSector then names.
    bool entry(std::uint32_t n, std::uint32_t& value);
    std::uint32_t failedSector() const { return failedSector_; }

    std::uint32_t lastCluster() const { return lastCluster_; }
    // A value that links to another cluster (in range or not). A FAT12 of
    // more than 4078 clusters links to its last ones with values of the
    // reserved group below the bad mark.
    bool isLink(std::uint32_t value) const {
        return value >= 2 && value < badMark_ && (value < badMark_ - 7 || value <= lastCluster_);
    }
    bool isBad(std::uint32_t value) const { return value == badMark_; }
    bool isChainEnd(std::uint32_t value) const { return value > badMark_; }

private:
    bool load(std::uint32_t chunk);

    std::uint16_t drive_ = 0;
    std::uint8_t bits_ = 0;
    std::uint32_t fatStart_ = 0;
    std::uint32_t fatSectors_ = 0;
    std::uint32_t lastCluster_ = 0;
    std::uint32_t badMark_ = 0;
    std::uint32_t chunkSectors_ = 0;
    std::uint32_t entriesPerChunk_ = 0;
    std::uint32_t loaded_ = 0xFFFFFFFF;
    std::uint32_t failedSector_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// Where the FAT that is read starts.
std::uint32_t activeFatStart(const FatInfo& fat);
// The first sector of cluster n's data.
std::uint32_t clusterSector(const FatInfo& fat, std::uint32_t n);
