// The FAT analysis that follows every partition scan: reads and checks the
// boot sector of each FAT partition, records its parameters in a FatInfo,
// decides the FAT width, finds how much of the partition is in use by
// scanning the FAT for the last cluster in use, checks the FSInfo sector and
// the FAT mirroring of FAT32, matches each partition to the DOS drive whose
// boot sector has the same fingerprint and predicts the letters DOS assigns.
//
// Nothing is printed: what is wrong is raised as a diagnostic and marked on
// the partition (incompatible) or its disk (faulty).
#pragma once

#include <cstdint>

#include "disk/model.h"

// Analyses every FAT partition of partitionList in order, then predicts the
// drive letters. 1 when every one was analysed; 0 when an analysis stopped
// the pass (an unreadable boot sector, FSInfo sector or FAT12/16 FAT, or a
// sector size other than 512): the partitions after it are not analysed and
// no letters are predicted.
int analyzeAllFat();

// An EFI system partition (type EFh, or its GUID) or a basic data
// partition of a GUID table: its width is read from its boot sector.
bool holdsAnyFatWidth(const Partition& partition);

// Types 01h, 04h, 06h, 0Eh: FAT12 or FAT16. 1 to go on with the next
// partition, 0 to stop the pass.
int analyzeFat16(Partition& partition);
// Types 0Bh, 0Ch. As analyzeFat16.
int analyzeFat32(Partition& partition);

// The sectors of the cluster area up to the last cluster in use
// (sectorsPerCluster x (last cluster in use - 1), at least one cluster), or 0
// when a FAT sector could not be read. They read the FAT in chunks into
// scanBuffer and never read past the FAT, whatever clusterCount claims.
std::uint32_t scanFat12(const FatInfo& fatInfo, Partition& partition);
std::uint32_t scanFat16(const FatInfo& fatInfo, Partition& partition);
// Reads the active FAT when mirroring is off, else the first.
std::uint32_t scanFat32(const FatInfo& fatInfo, Partition& partition);
