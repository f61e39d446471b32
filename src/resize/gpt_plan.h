// The records that bring a GUID partition table up to date after one of its
// partitions is placed anew: its entry in both arrays, both headers with
// their CRCs, and a hybrid master boot record's mirror of it. GUIDs, names
// and attributes stay as they are.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/model.h"
#include "platform/journal_disks.h"
#include "resize/resize_plan.h"

// backupToEnd: the backup array and header are written at the disk's end
// (an image grown past them) and the usable range reaches up to them. The
// partition's records are brought up to date. False when the placement
// lies outside the usable range.
bool planGptTable(ResizePlan& plan, Partition& partition, std::uint32_t newStart, std::uint32_t newSize,
                  bool backupToEnd);

// Every sector the table's update may write, for the journal's bond: both
// headers and arrays where they are, and where they go with backupToEnd.
std::vector<SectorRange> gptTableSectors(const Disk& disk, bool backupToEnd);
