/*
 * Builds the menus' numbered list by walking the global partitionList chain and leaving out
 * partitions on faulty disks. listNote explains, for the information pages, when a partition's own
 * number differs from its place in that list.
 */
#include "shell/partition_list.h"

std::vector<Partition*> listedPartitions() {
    std::vector<Partition*> listed;
    for (Partition* p = partitionList; p != nullptr; p = p->next) {
        if (!p->table->disk->faulty) listed.push_back(p);
    }
    return listed;
}

std::string listNote(const Partition& partition) {
    if (partition.isExtended != 0 && partition.table != nullptr && partition.table->sectorLba != 0) {
        return "the link to the next logical partition";
    }
    if (partition.table != nullptr && partition.table->disk != nullptr && partition.table->disk->faulty) {
        return "not in the partition list: its disk is not offered";
    }
    const std::vector<Partition*> listed = listedPartitions();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // listNote rebuilds the list on each call. A partition numbered 5 that sits fourth in the
        // list gives "No. 4 in the partition list"; a matching position gives no note.
        if (listed[i] != &partition || i + 1 == static_cast<std::size_t>(partition.number)) continue;
        return "No. " + std::to_string(i + 1) + " in the partition list";
    }
    return "";
}
