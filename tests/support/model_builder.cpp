/*
 * Builds an in-memory disk model by hand. The constructor registers a 100-cylinder disk with an
 * empty master boot record table. Each partition then goes through add, which numbers it from 1 in
 * creation order and fills its table links, entry offset and sector range. lastTable_ follows the
 * newest table so link can extend the chain, and list threads partitions through next into
 * partitionList.
 */
#include "support/model_builder.h"

ModelBuilder::ModelBuilder(std::uint16_t driveNumber) {
    auto disk = std::make_unique<Disk>();
    disk->driveNumber = driveNumber;
    // 16 heads of 63 sectors give 1008 sectors per cylinder, and 100 cylinders give 100800
    // sectors.
    disk->heads = 16;
    disk->sectorsPerTrack = 63;
    disk->cylinders = 100;
    disk->cylinderSectors = 1008;
    disk->trackSectors = 63;
    disk->totalSectors = disk->chsTotalSectors = 100800;
    disk->chsValid = 1;
    disk->mbrTable = std::make_unique<PartitionTable>();
    disk->mbrTable->disk = disk.get();
    lastTable_ = disk->mbrTable.get();
    // The address comes from what addDisk returns, since the moved-from unique_ptr is empty.
    disk_ = &addDisk(std::move(disk));
    partitionList = nullptr;
}

ModelBuilder::~ModelBuilder() { resetDiskModel(); }

Partition& ModelBuilder::add(PartitionTable& table, int slot, std::uint8_t type, std::uint32_t start,
                             std::uint32_t sectors) {
    auto partition = std::make_unique<Partition>();
    Partition& p = *partition;
    p.number = nextNumber_++;
    p.type = type;
    p.table = &table;
    p.entryIndex = static_cast<std::uint16_t>(slot);
    // 0x1BE plus 16 bytes per slot: slot 2 lands at 0x1DE.
    p.entryOffset = static_cast<std::uint16_t>(0x1BE + 16 * slot);
    p.start.lba = start;
    // Inclusive end: start 63 with 100 sectors ends at 162.
    p.end.lba = start + sectors - 1;
    p.start.disk = p.end.disk = disk_;
    // Relative to the table's own sector: start 2079 in a record at 2016 gives 63.
    p.relativeStart = start - table.sectorLba;
    p.sectorCount = sectors;
    p.isExtended = type == 0x05 || type == 0x0F;
    table.entries[static_cast<std::size_t>(slot)] = std::move(partition);
    if (p.isExtended) table.extendedIndex = static_cast<std::int16_t>(slot);
    return p;
}

Partition& ModelBuilder::primary(int slot, std::uint8_t type, std::uint32_t start, std::uint32_t sectors) {
    return add(*disk_->mbrTable, slot, type, start, sectors);
}

Partition& ModelBuilder::logical(Partition& container, std::uint32_t recordSector, std::uint8_t type,
                                 std::uint32_t start, std::uint32_t sectors) {
    PartitionTable& parent = *container.table;
    parent.child = std::make_unique<PartitionTable>();
    PartitionTable& table = *parent.child;
    table.sectorLba = table.targetLba = recordSector;
    table.disk = disk_;
    table.parent = &parent;
    lastTable_ = &table;
    return add(table, 0, type, start, sectors);
}

Partition& ModelBuilder::link(std::uint32_t nextRecord, std::uint32_t sectors) {
    // Slot 1 of the newest table; passing this entry to the next logical() call hangs the new
    // record below that table.
    return add(*lastTable_, 1, 0x05, nextRecord, sectors);
}

FatInfo& ModelBuilder::fat(Partition& partition, std::uint8_t fatBits) {
    partition.fatInfo = std::make_unique<FatInfo>();
    FatInfo& f = *partition.fatInfo;
    f.fatBits = fatBits;
    f.bytesPerSector = 512;
    f.partitionStart = partition.start.lba;
    f.complete = 1;
    return f;
}

void ModelBuilder::list(Partition& partition) {
    // The first listed partition becomes the head, and each later one is appended behind
    // listTail_.
    if (listTail_ == nullptr) partitionList = &partition;
    else listTail_->next = &partition;
    listTail_ = &partition;
}
