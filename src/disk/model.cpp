#include "disk/model.h"

#include <algorithm>
#include <climits>


std::vector<std::unique_ptr<Disk>> diskTable;
std::vector<std::uint16_t> diskIndexByDrive;
Partition* partitionList = nullptr;
std::vector<std::unique_ptr<DosDrive>> dosDriveList;
std::deque<DiagnosticEvent> diagnosticList;
std::uint16_t partitionCounter = 1;
std::array<std::uint8_t, kScanBufferSectors * kSectorSize> scanBuffer{};
std::array<std::uint8_t, kSectorSize> scratchSector{};

Disk::Disk() = default;
Disk::~Disk() = default;

PartitionTable::PartitionTable() = default;

PartitionTable::~PartitionTable() {
    // Each table is taken off the chain before it is destroyed, so every
    // destructor below sees an empty child: the depth stays one.
    std::unique_ptr<PartitionTable> next = std::move(child);
    while (next) {
        std::unique_ptr<PartitionTable> after = std::move(next->child);
        next.reset();
        next = std::move(after);
    }
}

Partition::Partition() = default;
Partition::~Partition() = default;

GptTable::GptTable() = default;
GptTable::~GptTable() = default;

std::uint32_t gptArraySectors(const GptHeaderFacts& header) {
    const std::uint64_t bytes = std::uint64_t{header.entryCount} * header.entrySize;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((bytes + kSectorSize - 1) / kSectorSize, UINT32_MAX));
}

Disk& addDisk(std::unique_ptr<Disk> disk) {
    Disk& record = *disk;
    diskTable.push_back(std::move(disk));
    // Slots of drives that were not found hold an index that names no disk.
    const std::size_t slot = record.driveNumber - kFirstHardDisk;
    if (diskIndexByDrive.size() <= slot) diskIndexByDrive.resize(slot + 1, 0xFFFF);
    diskIndexByDrive[slot] = static_cast<std::uint16_t>(diskTable.size() - 1);
    return record;
}

Disk* findDisk(std::uint16_t driveNumber) {
    if (driveNumber < kFirstHardDisk) return nullptr;
    const std::size_t slot = driveNumber - kFirstHardDisk;
    if (slot >= diskIndexByDrive.size()) return nullptr;
    const std::uint16_t index = diskIndexByDrive[slot];
    if (index >= diskTable.size() || !diskTable[index]) return nullptr;
    // Drive numbers that detection skipped have no meaningful element; the
    // record found must be the drive asked for.
    Disk* disk = diskTable[index].get();
    return disk->driveNumber == driveNumber ? disk : nullptr;
}

namespace {

// The map's cylinder count of a disk: (chsTotalSectors when its CHS values
// are valid, else totalSectors) / cylinderSectors; 0 when the disk has no
// cylinder size.
std::uint32_t cylinderOf(std::uint32_t lba, std::uint32_t cylinderSectors) {
    return cylinderSectors == 0 ? 0 : lba / cylinderSectors;
}

// Step 4 of addMapEntry. Without an extended entry in the master boot
// record a primary partition gets 1 (as if the extended partition lay
// beyond the disk's end): the editor needs a non-zero value there.
std::int16_t sideOf(const Partition& partition) {
    const PartitionTable* table = partition.table;
    if (table == nullptr || table->sectorLba != 0) return 0;
    const std::int16_t index = table->extendedIndex;
    if (index < 0 || index > 3 || !table->entries[static_cast<std::size_t>(index)]) return 1;
    const Partition& extended = *table->entries[static_cast<std::size_t>(index)];
    return extended.end.lba >= partition.start.lba ? 1 : -1;
}

}  // namespace

namespace {

bool inArrayOf(const GptHeaderFacts& header, std::uint32_t sector) {
    return sector >= header.entriesLba && sector < header.entriesLba + gptArraySectors(header);
}

}  // namespace

bool inGptArrays(const Disk& disk, std::uint32_t sector) {
    return disk.gpt != nullptr && (inArrayOf(disk.gpt->primary, sector) || inArrayOf(disk.gpt->backup, sector));
}

bool isGptSector(const Disk& disk, std::uint32_t sector) {
    if (disk.gpt == nullptr) return false;
    return inGptArrays(disk, sector) || sector == disk.gpt->primary.myLba || sector == disk.gpt->backup.myLba;
}

std::uint32_t usableEndOf(const Disk& disk, bool backupToEnd) {
    if (disk.gpt == nullptr) return disk.totalSectors;
    std::uint64_t end = disk.gpt->primary.lastUsable + 1;
    if (backupToEnd && gptBackupBeforeEnd(disk)) {
        end = std::uint64_t{disk.totalSectors} - 1 - gptArraySectors(disk.gpt->primary);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, disk.totalSectors));
}

bool gptBackupBeforeEnd(const Disk& disk) {
    return disk.gpt != nullptr && disk.totalSectors != 0 && disk.gpt->backup.myLba + 1 < disk.totalSectors;
}

std::uint32_t mapCylinders(const Disk& disk) {
    if (disk.cylinderSectors == 0) return 0;
    const std::uint32_t sectors = disk.chsValid ? disk.chsTotalSectors : disk.totalSectors;
    return sectors / disk.cylinderSectors;
}

void addMapEntry(MapEntryList& list, Partition* partition, std::uint16_t selected) {
    // 1. The disk and its cylinder size K. Screen columns are the map's
    // business: the model keeps cylinders.
    const Disk* disk = partition->table != nullptr ? partition->table->disk : nullptr;
    const std::uint32_t cylinderSectors = disk != nullptr ? disk->cylinderSectors : 0;

    // 2. After every entry that starts in the same cylinder or earlier.
    const std::uint32_t startCylinder = cylinderOf(partition->start.lba, cylinderSectors);
    auto position = list.begin();
    while (position != list.end() && position->startCylinder <= startCylinder) ++position;

    // 3. and 4. The entry's fields.
    MapEntry entry;
    entry.partition = partition;
    entry.startCylinder = startCylinder;
    entry.endCylinder = cylinderOf(partition->end.lba, cylinderSectors);
    entry.selected = selected;
    entry.side = sideOf(*partition);
    list.insert(position, entry);
}

void freeMapEntries(MapEntryList& list) { list.clear(); }

namespace {

void pushDiagnostic(std::uint16_t rowIndex, DiagnosticKind kind, Disk* disk, Partition* partition,
                    Partition* otherPartition, std::uint32_t sector) {
    DiagnosticEvent event;
    event.rowIndex = rowIndex;
    event.kind = kind;
    event.disk = disk;
    event.partition = partition;
    event.otherPartition = otherPartition;
    event.sector = sector;
    diagnosticList.push_front(event);
}

}  // namespace

void raiseDiagnostic(std::uint16_t rowIndex) { pushDiagnostic(rowIndex, DiagPlain, nullptr, nullptr, nullptr, 0); }

void raiseDiagnostic(std::uint16_t rowIndex, Disk* disk) {
    pushDiagnostic(rowIndex, DiagDisk, disk, nullptr, nullptr, 0);
}

void raiseDiagnostic(std::uint16_t rowIndex, Disk* disk, std::uint32_t sector) {
    pushDiagnostic(rowIndex, DiagDiskSector, disk, nullptr, nullptr, sector);
}

void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition) {
    pushDiagnostic(rowIndex, DiagPartition, nullptr, partition, nullptr, 0);
}

void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition, std::uint32_t sector) {
    pushDiagnostic(rowIndex, DiagPartitionSector, nullptr, partition, nullptr, sector);
}

void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition, Partition* otherPartition) {
    pushDiagnostic(rowIndex, DiagPartitionPair, nullptr, partition, otherPartition, 0);
}

void freeScan() {
    // The tables own their entries, the entries their FatInfo; a chain is
    // freed iteratively by ~PartitionTable.
    for (const std::unique_ptr<Disk>& disk : diskTable) {
        if (!disk) continue;
        disk->gpt.reset();
        disk->mbrTable.reset();
    }
    partitionList = nullptr;
    // The FAT analysis sets these again; until then they would point at
    // freed partitions.
    for (const std::unique_ptr<DosDrive>& drive : dosDriveList) {
        if (drive) drive->partition = nullptr;
    }
}

void resetDiskModel() {
    freeScan();
    diagnosticList.clear();
    diskTable.clear();
    diskIndexByDrive.clear();
    dosDriveList.clear();
    partitionCounter = 1;
    scanBuffer.fill(0);
    scratchSector.fill(0);
}

namespace {

// Detection's unit for a disk laid out in MiB: a cylinder of 64 heads x 32
// sectors is one MiB.
constexpr std::uint16_t kMibHeads = 64;
constexpr std::uint32_t kMibSectors = 2048;

}  // namespace

bool inMibUnits(const Disk& disk) {
    return disk.chsValid == 0 && disk.heads == kMibHeads && disk.cylinderSectors == kMibSectors;
}

std::uint32_t tableSectorsOf(const Disk& disk) {
    std::uint32_t lowest = UINT32_MAX;
    if (disk.mbrTable != nullptr) {
        for (const auto& slot : disk.mbrTable->entries) {
            if (slot) lowest = std::min(lowest, slot->start.lba);
        }
    }
    if (disk.gpt != nullptr) {
        for (const auto& partition : disk.gpt->partitions) lowest = std::min(lowest, partition->start.lba);
        // Below its usable range lie the table's own header and array.
        const auto usable = static_cast<std::uint32_t>(std::min<std::uint64_t>(disk.gpt->primary.firstUsable, UINT32_MAX));
        if (lowest < disk.cylinderSectors) return std::max(usable, lowest);
        return std::max(usable, inMibUnits(disk) ? disk.cylinderSectors : disk.trackSectors);
    }
    if (lowest < disk.cylinderSectors) return std::max(disk.trackSectors, lowest);
    return inMibUnits(disk) ? disk.cylinderSectors : disk.trackSectors;
}
