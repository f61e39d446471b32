/*
 * Carries out a cluster size change in a fixed order. The records are built, the undo file's room
 * is checked, the journal's scope is set, and the records go into a rescue file. Only after that
 * is the rescue file executed.
 */
#include "resize/cluster_size_change.h"

#include <cstdio>
#include <string>
#include <vector>

#include "exec/change_undo.h"
#include "exec/executor.h"
#include "exec/journal_bond.h"
#include "exec/rescue_file.h"
#include "run/output.h"

namespace {

// Where the rebuild may write: the whole partition, which it empties.
JournalScope scopeOf(const Partition& partition) {
    const SectorRange extent = partitionExtent(partition);
    return {"new cluster size for partition " + std::to_string(partition.number) + " (sectors " +
                std::to_string(extent.first) + "-" + std::to_string(extent.end - 1) + "), which empties it",
            {extent},
            true,
            {}};
}

}  // namespace

ChangeResult rebuildWithClusterSize(const Partition& partition, std::uint16_t clusterSize, const NewFatLayout& layout,
                           ChangeReporter& reporter) {
    if (logFile != nullptr) {
        std::fprintf(logFile, "Changing cluster size from %i to %i\n",
                     static_cast<int>(partition.fatInfo->sectorsPerCluster), static_cast<int>(clusterSize));
    }
    const std::vector<RescueRecord> records = clusterSizeRecords(partition, clusterSize, layout);
    // Checked before the rescue file is created, so this refusal leaves no rescue file behind.
    if (!checkUndoRoom(records, reporter)) return {ChangeOutcome::Refused, "the undo file cannot be written"};
    setJournalScope(scopeOf(partition));
    // The || chain stops at the first failure, so a rescue file that could not be created is
    // neither filled nor closed.
    if (!createRescueFile(OpClusterSize, *partition.table->disk, reporter) || !journalRecords(records) ||
        !closeRescueFile()) {
        return {ChangeOutcome::Refused, "the rescue file cannot be written"};
    }
    // The outcome of executing the rescue file is returned as it is.
    return executeRescueFile(reporter);
}
