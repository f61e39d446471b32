// Menu operation 2: the dialogue that changes a FAT12 or FAT16 partition's
// cluster size, and the change itself through the journal.
#pragma once

#include "disk/model.h"

// 1 when the change was performed and the layout must be read again; 0 when
// the user cancelled, the partition does not qualify or the change failed.
int changeClusterSize(Partition& partition);
