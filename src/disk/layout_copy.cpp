/*
 * Builds a deep copy of a disk's layout that can be changed without touching the scanned model.
 * The constructor copies the geometry, then walks the chain of partition tables in a loop, copying
 * each table and its entries and recording, for every original entry, the copy that stands for it.
 * The GUID table's facts and partitions are copied last, those partitions anchored to the copied
 * master boot record table. counterpart looks an original entry up in that map.
 */
#include "disk/layout_copy.h"

namespace {

// Copies geometry and state only; tables and the GUID table are built separately by the
// constructor.
void copyGeometry(Disk& to, const Disk& from) {
    to.driveNumber = from.driveNumber;
    to.cylinders = from.cylinders;
    to.heads = from.heads;
    to.sectorsPerTrack = from.sectorsPerTrack;
    to.trackSectors = from.trackSectors;
    to.cylinderSectors = from.cylinderSectors;
    to.realCylinders = from.realCylinders;
    to.realHeads = from.realHeads;
    to.realSectorsPerTrack = from.realSectorsPerTrack;
    to.totalSectors = from.totalSectors;
    to.chsTotalSectors = from.chsTotalSectors;
    to.useExtensions = from.useExtensions;
    to.chsValid = from.chsValid;
    to.faulty = from.faulty;
}

// A null disk stays null; any other disk pointer is redirected to the copy's disk.
ChsAddress onDisk(const ChsAddress& from, Disk* disk) {
    ChsAddress to = from;
    if (to.disk != nullptr) to.disk = disk;
    return to;
}

// Outside its table's chain an entry is in no list: `next` stays empty.
std::unique_ptr<Partition> copyEntry(const Partition& from, PartitionTable& table) {
    // The entry's table pointer and CHS disk pointers name the copy, never the original.
    auto to = std::make_unique<Partition>();
    to->start = onDisk(from.start, table.disk);
    to->end = onDisk(from.end, table.disk);
    to->bootIndicator = from.bootIndicator;
    to->type = from.type;
    to->baseLba = from.baseLba;
    to->relativeStart = from.relativeStart;
    to->sectorCount = from.sectorCount;
    to->entryOffset = from.entryOffset;
    to->resizable = from.resizable;
    to->movable = from.movable;
    to->incompatible = from.incompatible;
    to->isExtended = from.isExtended;
    to->number = from.number;
    to->entryIndex = from.entryIndex;
    to->gptIndex = from.gptIndex;
    to->gptType = from.gptType;
    to->gptUnique = from.gptUnique;
    to->gptAttributes = from.gptAttributes;
    to->gptName = from.gptName;
    // FatInfo is copied into a new object, so changing the copy's FAT facts leaves the original's
    // unchanged.
    if (from.fatInfo != nullptr) to->fatInfo = std::make_unique<FatInfo>(*from.fatInfo);
    to->table = &table;
    return to;
}

// child is not set here: the constructor links each copied table to the next.
std::unique_ptr<PartitionTable> copyTable(const PartitionTable& from, Disk& disk, PartitionTable* parent) {
    auto to = std::make_unique<PartitionTable>();
    to->sectorLba = from.sectorLba;
    to->targetLba = from.targetLba;
    to->extendedIndex = from.extendedIndex;
    to->disk = &disk;
    to->parent = parent;
    for (std::size_t i = 0; i < from.entries.size(); ++i) {
        if (from.entries[i] != nullptr) to->entries[i] = copyEntry(*from.entries[i], *to);
    }
    return to;
}

// Copies the facts only; partitions are copied by copyGpt so that they get new owners and map
// entries.
void copyGptFacts(GptTable& to, const GptTable& from) {
    to.primary = from.primary;
    to.backup = from.backup;
    to.primarySound = from.primarySound;
    to.backupSound = from.backupSound;
    to.header = from.header;
    to.entries = from.entries;
    to.protectiveSlot = from.protectiveSlot;
    to.mirrors = from.mirrors;
    to.mbrEntries = from.mbrEntries;
}

}  // namespace

LayoutCopy::LayoutCopy(const Disk& disk) : disk_(std::make_unique<Disk>()) {
    copyGeometry(*disk_, disk);
    // Chains can be thousands of tables long: copied in a loop.
    std::unique_ptr<PartitionTable>* slot = &disk_->mbrTable;
    PartitionTable* parent = nullptr;
    // slot always points at the unique_ptr to fill next: the copy's mbrTable first, then each new
    // table's child.
    for (const PartitionTable* from = disk.mbrTable.get(); from != nullptr; from = from->child.get()) {
        *slot = copyTable(*from, *disk_, parent);
        parent = slot->get();
        for (std::size_t i = 0; i < from->entries.size(); ++i) {
            // Entries are mapped at the same index they have in the original table.
            if (from->entries[i] != nullptr) counterparts_[from->entries[i].get()] = parent->entries[i].get();
        }
        slot = &parent->child;
    }
    // The GUID table is copied only when a master boot record table exists, since its partitions
    // are anchored to that table.
    if (disk.gpt != nullptr && disk_->mbrTable != nullptr) copyGpt(*disk.gpt);
}

void LayoutCopy::copyGpt(const GptTable& from) {
    disk_->gpt = std::make_unique<GptTable>();
    copyGptFacts(*disk_->gpt, from);
    for (const std::unique_ptr<Partition>& partition : from.partitions) {
        // Each copied GUID partition is anchored to the copied master boot record table.
        disk_->gpt->partitions.push_back(copyEntry(*partition, *disk_->mbrTable));
        counterparts_[partition.get()] = disk_->gpt->partitions.back().get();
    }
}

// Gives nullptr for an entry that does not belong to the copied disk.
Partition* LayoutCopy::counterpart(const Partition& original) const {
    const auto found = counterparts_.find(&original);
    return found != counterparts_.end() ? found->second : nullptr;
}
