// Reads the partition tables of every usable disk: the master boot record
// and the chain of extended boot records, checked as they are read.
#pragma once

#include <cstdint>
#include <memory>

#include "disk/model.h"

// Extended boot records followed on one disk before the chain is refused as
// incompatible. Far more logical partitions than any system assigns letters
// or device names to, and a bound on what a hostile chain can cost.
constexpr std::uint32_t kMostExtendedRecords = 1024;

// 1 when every usable disk's master boot record could be read; 0 when the
// scan stopped at an unreadable one.
int scanAllDisks();

// Reads the table in buffer (read from sector tableSector of disk) into
// place, and the extended chain below it. 0 when the disk's tables are
// rejected (the disk is then faulty).
int scanPartitionTable(const std::uint8_t* buffer, std::uint32_t tableSector, Disk* disk,
                       std::unique_ptr<PartitionTable>& place);

// Raises "Overlapping partitions found" for every pair of partitions that
// share a cylinder without proper nesting, and marks the disk faulty.
void checkOverlaps(Disk* disk);
