// Shrinking below the last cluster in use: every cluster in use past the
// new end gets the number of a cluster that was free before the change,
// below it. The data is copied there (moves only into clusters free before
// the change, which no copy reads from); the FAT, with each moved cluster's
// entry at its new number and every link to it renumbered, and the
// directory sectors whose entries start at a moved cluster ("." and ".."
// included) are computed now, kept in "rescue.sec" and written from there;
// the FAT32 root cluster in the boot sector is switched last. Only a file
// system that checks clean (disk/fat_check.h) is relocated.
//
// Memory: the map is a list of runs, bounded by the journal's record limit;
// nothing grows with the number of clusters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/model.h"
#include "exec/saved_sectors.h"
#include "resize/resize_plan.h"

struct ClusterRun {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint32_t count = 0;
};

struct Relocation {
    FatInfo fat;  // the file system before the relocation
    std::uint8_t drive = 0;
    std::uint32_t firstCut = 0;  // the first cluster number past the new end
    std::vector<ClusterRun> runs;  // by source, and so by destination too
    std::uint32_t fatFileSectors = 0;
    // A FAT grown in place: the clusters it now covers leave the data area
    // and every number drops by this many.
    std::uint32_t shift = 0;

    // The cluster, numbered as before the change, where n's data lies
    // afterwards; n itself when it does not move.
    std::uint32_t placed(std::uint32_t n) const;
    // The new number of cluster n; n itself when it does not move.
    std::uint32_t renumbered(std::uint32_t n) const;
    // The cluster whose data lands in n; n itself when none does.
    std::uint32_t sourceCluster(std::uint32_t n) const;
    // The old sector whose contents sector s holds once the data moved.
    std::uint32_t sourceSector(std::uint32_t s) const;
};

// The walk's verdict, kept on the FatInfo; false when the file system
// does not check clean, why in `reason`.
bool checkedClean(const Partition& partition, std::string* reason = nullptr);

// True when clusters are free below the last one in use: only then can a
// relocation shrink further, and only then is the walk worth its reads.
bool relocationCouldHelp(const FatInfo& fat);

// Clusters the files, directories and bad marks take: what a relocating
// shrink must keep. 0 when the file system is not to be relocated.
std::uint32_t relocatableClusters(const FatInfo& fat);

// Appends the relocation's records when clusters in use lie at or past
// keptClusters + 2, and brings the partition's FatInfo up to what it
// leaves. True when none was needed. False, with nothing appended, when the
// file system was not found clean (checkedClean), has not enough free
// clusters below the cut, or would need more records than a journal holds.
bool planRelocation(ResizePlan& plan, Partition& partition, std::uint32_t keptClusters);

// Grows a FAT32 in place without sliding the data: the FATs take a
// multiple of the cluster size more, the clusters they now cover move to
// free ones past them, and every cluster is renumbered. Appends its records
// and sets `shape` to the FAT it lays out; false, with nothing appended,
// when the slide moves no more bytes, or this cannot be done safely.
bool planGrowInPlace(ResizePlan& plan, Partition& partition, std::uint32_t newSize, FatShape& shape);

// The saved sectors of the plan's relocation, in the order its records
// name them, computed from the disk as it is before the change.
bool writeRelocationSectors(const ResizePlan& plan, SavedSectorsWriter& writer);
