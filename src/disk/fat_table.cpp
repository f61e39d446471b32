/*
 * Finds the FAT to read and serves its entries one at a time. It loads fixed-size chunks into the
 * table's own buffer and keeps the last chunk loaded. clusterSector maps a cluster number to its
 * first data sector.
 */
#include "disk/fat_table.h"

#include <algorithm>

#include "base/boot_sector.h"
#include "base/fat_limits.h"
#include "disk/fat_entries.h"
#include "disk/fat_sizing.h"
#include "disk/sector_io.h"

std::uint32_t activeFatStart(const FatInfo& f) {
    const std::uint32_t perFat = f.fatBits == 32 ? f.sectorsPerFat32 : f.sectorsPerFat16;
    // FAT12/16, a mirrored FAT32 and an active number past the FAT count all read the first FAT.
    if (f.fatBits != 32 || f.activeFat == kMirroringOn || f.activeFat >= f.fatCount) return f.fatStart;
    return f.fatStart + std::uint32_t{f.activeFat} * perFat;
}

FatTable::FatTable(const Partition& partition) : FatTable(partition.table->disk->driveNumber, *partition.fatInfo) {}

FatTable::FatTable(std::uint16_t drive, const FatInfo& f) {
    drive_ = drive;
    bits_ = f.fatBits;
    fatStart_ = activeFatStart(f);
    fatSectors_ = f.fatBits == 32 ? f.sectorsPerFat32 : f.sectorsPerFat16;
    lastCluster_ = f.clusterCount + 1;
    // Chunks of whole FAT12 entry pairs, as the scans read them.
    switch (bits_) {
        // 90 sectors hold 46080 bytes, which is 30720 FAT12 entries; no pair straddles two chunks.
        // 92 sectors hold 23552 FAT16 or 11776 FAT32 entries.
        case 12:
            badMark_ = fatentry::kBad12;
            chunkSectors_ = 90;
            entriesPerChunk_ = 30720;
            break;
        case 16:
            badMark_ = fatentry::kBad16;
            chunkSectors_ = 92;
            entriesPerChunk_ = 23552;
            break;
        default:
            badMark_ = fatentry::kBad32;
            chunkSectors_ = 92;
            entriesPerChunk_ = 11776;
    }
    buffer_.resize(std::size_t{chunkSectors_} * kSectorSize);
}

bool FatTable::load(std::uint32_t chunk) {
    if (chunk == loaded_) return true;
    const std::uint32_t first = chunk * chunkSectors_;
    // The last chunk may be shorter, and its zero-filled rest reads as free entries.
    const auto count = static_cast<std::uint16_t>(std::min(chunkSectors_, fatSectors_ - first));
    std::fill(buffer_.begin(), buffer_.end(), 0);
    // Cleared before the read, so a chunk that failed is read again on the next request.
    loaded_ = 0xFFFFFFFF;
    if (readSectors(drive_, fatStart_ + first, count, buffer_.data()) != 0) {
        failedSector_ = fatStart_ + first;
        return false;
    }
    loaded_ = chunk;
    return true;
}

bool FatTable::entry(std::uint32_t n, std::uint32_t& value) {
    if (!load(n / entriesPerChunk_)) return false;
    const std::uint32_t index = n % entriesPerChunk_;
    switch (bits_) {
        case 12: value = fat12Entry(buffer_.data(), index); break;
        case 16: value = fat16Entry(buffer_.data(), index); break;
        default: value = fat32Entry(buffer_.data(), index);
    }
    return true;
}

std::uint32_t clusterSector(const FatInfo& fat, std::uint32_t n) {
    // With no fixed root, nothing is added, since rootDirectorySectors(0) gives 4096. For example,
    // rootStart 100 with 512 entries (32 sectors) and 4 sectors per cluster puts cluster 5 at 100
    // + 32 + 12 = 144.
    const std::uint32_t root = fat.rootEntries == 0 ? 0 : rootDirectorySectors(fat.rootEntries);
    return fat.rootStart + root + (n - 2) * std::uint32_t{fat.sectorsPerCluster};
}
