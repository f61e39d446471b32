// Builds disk-model records by hand, for tests of what the program shows
// about partitions without reading a disk.
#pragma once

#include <cstdint>
#include <memory>

#include "disk/model.h"

// A disk in diskTable with a master boot record table; partitions are added
// to it in the order partitionList should hold them.
class ModelBuilder {
public:
    explicit ModelBuilder(std::uint16_t driveNumber = 0x80);
    ~ModelBuilder();

    Disk& disk() { return *disk_; }
    // A partition in slot `slot` of the master boot record.
    Partition& primary(int slot, std::uint8_t type, std::uint32_t start, std::uint32_t sectors);
    // A logical partition in a new extended boot record at `recordSector`
    // below the last table, reached through the given extended entry.
    Partition& logical(Partition& container, std::uint32_t recordSector, std::uint8_t type, std::uint32_t start,
                       std::uint32_t sectors);
    // The link entry of the last extended boot record to the next one.
    Partition& link(std::uint32_t nextRecord, std::uint32_t sectors);
    FatInfo& fat(Partition& partition, std::uint8_t fatBits);
    // partitionList in the order the partitions were listed with list().
    void list(Partition& partition);

private:
    Partition& add(PartitionTable& table, int slot, std::uint8_t type, std::uint32_t start, std::uint32_t sectors);
    Disk* disk_;
    PartitionTable* lastTable_;
    Partition* listTail_ = nullptr;
    std::uint16_t nextNumber_ = 1;
};
