// Menu operation 2 once the cluster size is chosen and confirmed: the new
// file system journalled and carried out.
#pragma once

#include <cstdint>

#include "disk/model.h"
#include "resize/cluster_size_plan.h"
#include "run/change_reporter.h"

// 1 when the partition was rebuilt (the layout must be read again); 0 when
// the journal could not be written or was not carried out, which the
// reporter has been told.
int rebuildWithClusterSize(const Partition& partition, std::uint16_t clusterSize, const NewFatLayout& layout,
                           ChangeReporter& reporter);
