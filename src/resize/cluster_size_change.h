// Menu operation 2 once the cluster size is chosen and confirmed: the new
// file system journalled and carried out.
#pragma once

#include <cstdint>

#include "disk/model.h"
#include "exec/executor.h"
#include "resize/cluster_size_plan.h"
#include "run/change_reporter.h"

// Done when the partition was rebuilt (the layout must be read again);
// otherwise the journal could not be written or was not carried out, which
// the reporter has been told.
ChangeResult rebuildWithClusterSize(const Partition& partition, std::uint16_t clusterSize, const NewFatLayout& layout,
                           ChangeReporter& reporter);
