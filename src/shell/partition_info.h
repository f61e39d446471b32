// What the program knows about one partition: its table entry, the entry of
// the extended partition around it, and the facts of its FAT boot sector.
#pragma once

#include <cstdint>

#include "disk/model.h"

// Room a caller gives partitionTypeName: the longest name and its end.
constexpr int kTypeNameSize = 28;

// Copies the name of a system ID into buffer and returns buffer.
char* partitionTypeName(std::uint8_t type, char* buffer);

// The name of the partition's type: its system ID's, or its GUID type's.
char* partitionKindName(const Partition& partition, char* buffer);

// The partition's pages through logPrintf; pauses between pages only while
// the output goes to the screen alone.
void showPartitionInfo(const Partition& partition);

// Menu operation 3. Always returns 0: nothing changes.
int partitionInformation(Partition& partition);
