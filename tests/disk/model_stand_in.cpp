// Stand-in until the disk model lands: the tables and raiseDiagnostic.
#include "disk/model.h"

Disk::Disk() = default;
Disk::~Disk() = default;
PartitionTable::PartitionTable() = default;
PartitionTable::~PartitionTable() = default;
Partition::Partition() = default;
Partition::~Partition() = default;

std::vector<std::unique_ptr<Disk>> diskTable;
std::vector<std::uint16_t> diskIndexByDrive;
Partition* partitionList = nullptr;
std::vector<std::unique_ptr<DosDrive>> dosDriveList;
std::deque<DiagnosticEvent> diagnosticList;
std::uint16_t partitionCounter = 1;
std::array<std::uint8_t, kScanBufferSectors * kSectorSize> scanBuffer;
std::array<std::uint8_t, kSectorSize> scratchSector;

void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition) {
    DiagnosticEvent e;
    e.rowIndex = rowIndex;
    e.kind = DiagPartition;
    e.partition = partition;
    diagnosticList.push_front(e);
}

void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition, std::uint32_t sector) {
    DiagnosticEvent e;
    e.rowIndex = rowIndex;
    e.kind = DiagPartitionSector;
    e.partition = partition;
    e.sector = sector;
    diagnosticList.push_front(e);
}

void resetDiskModel() {
    partitionList = nullptr;
    diagnosticList.clear();
    dosDriveList.clear();
    diskIndexByDrive.clear();
    diskTable.clear();
}
