// The numbered list of partitions the menus offer, and how its numbers meet
// the partitions' own numbers, which the diagnostics and the information
// pages show: those count every table entry, the links between the extended
// boot records and the partitions of withheld disks too.
#pragma once

#include <string>
#include <vector>

#include "disk/model.h"

// The partitions offered, in list order: those of faulty disks are left out.
std::vector<Partition*> listedPartitions();

// How the list names a partition whose own number differs from its place
// in the list ("No. 4 in the partition list", "the link to the next logical
// partition", ...); empty when the list shows it under its own number.
std::string listNote(const Partition& partition);
