// Raw edits of a FAT file system inside a fixture image, for tests that
// need what mkfs.fat and mtools never make: a damaged chain, an entry that
// points astray, a FAT32 root directory away from cluster 2.
#pragma once

#include <cstdint>
#include <string>

#include "support/fixture_image.h"

// The file system at `start` of an image, as its boot sector lays it out.
struct FatImageLayout {
    std::string path;
    std::uint32_t start = 0;
    unsigned bits = 0;
    std::uint32_t fatStart = 0;  // sectors from the image's start
    std::uint32_t perFat = 0;
    std::uint32_t fats = 0;
    std::uint32_t dataStart = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t clusters = 0;
};

FatImageLayout layoutOf(const std::string& path, std::uint32_t start, unsigned bits);
void writeBytes(const std::string& path, std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
// FAT16 and FAT32 only; in every FAT.
void setFatEntry(const FatImageLayout& l, std::uint32_t n, std::uint32_t value);
std::uint32_t fatEntryOf(const FatImageLayout& l, std::uint32_t n);
// The first and last cluster of a file of the root directory, by mshowfat.
std::uint32_t firstCluster(const FatImageLayout& l, const std::string& name);
std::uint32_t lastCluster(const FatImageLayout& l, const std::string& name);
// The byte offset of the root directory's entry for an 11-character name.
std::uint64_t rootEntryOffset(const FatImageLayout& l, const std::string& name11);
void setEntryStart(const FatImageLayout& l, const std::string& name11, std::uint32_t cluster);
std::uint32_t clusterFirstSector(const FatImageLayout& l, std::uint32_t n);
// FAT32: the root directory's one cluster copied to cluster `to`, linked
// there, and named by the boot sector and its backup.
void moveRootCluster(const FatImageLayout& l, std::uint32_t to);
// A FAT32's FSInfo after a change: the free count fsck.fat finds (its
// "used/total clusters", from its run `fsck`), and a next-free hint on a
// free cluster.
void expectFsInfoRight(const std::string& imagePath, std::uint32_t start, const ToolRun& fsck);
