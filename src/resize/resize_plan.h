// Resize planning: turns a new place and size for a partition (and new
// bounds for the primary extended partition) into the journal records that
// carry it out, in the order they must happen: contents first, then the
// partition-table entries. Nothing here writes to a disk (a relocation
// reads the FAT and the directories); the plan is data that the driver
// writes to the journal.
//
// The planners also bring the in-memory records up to date as they go
// (entry fields, a moved extended boot record's targetLba), so that every
// later step computes with the new layout; the resize works on a copy of
// the disk's layout for that (disk/layout_copy.h). FatInfo keeps describing
// the file system before the change, or, once clusters were relocated, the
// file system the relocation leaves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "disk/model.h"
#include "exec/rescue_file.h"

struct Relocation;

// The records, and the relocation whose saved sectors (the rewritten FAT
// and directory sectors) the journal's writer puts in "rescue.sec".
struct ResizePlan : std::vector<RescueRecord> {
    std::shared_ptr<const Relocation> relocation;
};

// The file system a FAT partition of a new size gets.
struct FatShape {
    std::uint8_t fatBits = 0;
    std::uint32_t clusters = 0;         // what the FATs are sized for
    std::uint32_t fatSectors = 0;       // sectors per FAT
    std::uint32_t leftoverSectors = 0;  // at the end, not covered
    std::uint32_t readerClusters = 0;   // what a reader counts from the totals
};

// FAT12/16 root directory sectors; 0 without root entries (FAT32).
std::uint32_t rootDirSectors(const FatInfo& fat);
// Width, clusters and FAT size for `newSize` sectors. Zero clusters when
// not even one fits.
FatShape resizedShape(const FatInfo& fat, std::uint32_t newSize);
// What the planning lays out for the partition at `newSize` sectors: a
// partition that keeps its size (or gains only the track it had lost in
// cylinder 0) keeps its file system exactly as it is; any other size gets
// resizedShape.
FatShape plannedShape(const Partition& partition, std::uint32_t newSize);
// The FAT32 FSInfo figures once the file system counts readerClusters:
// FFFFFFFFh where they cannot be known.
struct FreeSummary {
    std::uint32_t freeClusters = 0xFFFFFFFF;
    std::uint32_t nextFree = 0xFFFFFFFF;
};
FreeSummary freeSummaryAfter(const FatInfo& fat, std::uint32_t readerClusters);
// A FAT16 whose entries link outside the clusters in use is never cut to
// FAT12: only the low 12 bits of each entry would survive.
bool conversionRefused(const FatInfo& fat, const FatShape& shape);
// The partition type after the planning gave its file system that width.
std::uint8_t typeAfter(const Partition& partition, std::uint32_t newSize, std::uint8_t newFatBits);
// Clusters a resized file system must offer: every one up to the last in
// use, and for FAT32 at least as many as make it FAT32 for every reader.
std::uint32_t clustersNeeded(const FatInfo& fat);

// False, with nothing planned, when the new size cannot hold the data in
// use (the editor's minimum rules that out).
bool planFatResize(ResizePlan& plan, Partition& partition, std::uint32_t newStart, std::uint32_t newSize);
void planDataMove(ResizePlan& plan, const Partition& partition, std::uint32_t newRootStart);
void planFatArea(ResizePlan& plan, const Partition& partition, std::uint32_t newFatStart,
                 std::uint32_t newFatSectors, std::uint8_t newFatBits, std::uint32_t newClusters);
// A partition without a trusted file system moves whole; a logical one
// takes its extended boot record along at the same distance.
void planPlainMove(ResizePlan& plan, Partition& partition, std::uint32_t newStart);

void planEntryRewrite(ResizePlan& plan, Partition& partition, std::uint32_t absoluteStart, std::uint32_t sectorCount,
                      std::uint32_t extendedBase);
// False when the placement would leave a logical partition outside the
// extended partition's new bounds.
bool planTableUpdates(ResizePlan& plan, Partition& partition, std::uint32_t newStart, std::uint32_t newSize,
                      std::uint32_t newExtStart, std::uint32_t newExtEnd);
bool planExtendedBounds(ResizePlan& plan, Partition* extended, std::uint32_t newExtStart, std::uint32_t newExtEnd);

// A CHS place as a table entry stores it: sector with cylinder bits 8-9 in
// its bits 6-7 (low byte), cylinder bits 0-7 (high byte).
std::uint16_t packedSectorCylinder(const ChsAddress& address);
