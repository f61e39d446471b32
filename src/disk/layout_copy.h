// A disk's partition-table chain copied with its entries and their FAT
// facts, for work that brings the records up to date as it computes (the
// resize planning): the disks' model stays as it was read, whatever the
// work concludes.
#pragma once

#include <memory>
#include <unordered_map>

#include "disk/model.h"

class LayoutCopy {
public:
    explicit LayoutCopy(const Disk& disk);
    LayoutCopy(const LayoutCopy&) = delete;
    LayoutCopy& operator=(const LayoutCopy&) = delete;

    Disk& disk() const { return *disk_; }
    // The copy of an entry of the copied disk; none for any other entry.
    Partition* counterpart(const Partition& original) const;

private:
    void copyGpt(const GptTable& from);

    std::unique_ptr<Disk> disk_;
    std::unordered_map<const Partition*, Partition*> counterparts_;
};
