// The check a file system must pass before any of its clusters is moved to
// another number: every chain and every directory entry is followed, and
// each cluster may be reached from one place only. A chain that runs out of
// the data area or into a free or bad cluster, two chains or entries that
// share a cluster (a loop is one of them), or an entry that points outside
// the data area or at a free cluster would have the relocation copy or
// rewrite what belongs to another file. Clusters in use that nothing
// reaches (lost chains) are no fault: they are moved like the rest.
//
// Memory: two bits for each cluster, whatever the number of files.
#pragma once

#include <cstdint>
#include <string>

#include "disk/model.h"

enum class FatFault {
    None,
    Unreadable,     // a sector of the FAT or of a directory
    LinkOutside,    // a chain links past the data area (or to cluster 1)
    LinkToFree,     // a chain runs into a free or bad cluster
    CrossLinked,    // a cluster reached from two places
    EntryOutside,   // a directory entry points past the data area
    EntryOnFree,    // a directory entry points at a free or bad cluster
};

struct FatCheck {
    FatFault fault = FatFault::None;
    std::uint32_t where = 0;  // the cluster, or the unreadable sector
    bool clean() const { return fault == FatFault::None; }
};

// The partition's FatInfo must be complete.
FatCheck checkFileSystem(const Partition& partition);
// One line, for the screens, the log and the command line.
std::string fatCheckReason(const FatCheck& check);
