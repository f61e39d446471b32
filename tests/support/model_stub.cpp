// Stand-ins for the disk model's definitions until the model itself is in
// the library. Weak, so the library's own definitions win once it has them.
#include "disk/model.h"

// A GCC and Clang attribute; the linker prefers any strong definition of the same symbol over one
// marked with it.
#define STUB __attribute__((weak))

// Newest first: each raised diagnostic is pushed to the front, so front() is the latest.
STUB std::deque<DiagnosticEvent> diagnosticList;

// Empty bodies; member destructors still run after them.
STUB Disk::Disk() {}
STUB Disk::~Disk() {}
STUB PartitionTable::PartitionTable() {}
STUB PartitionTable::~PartitionTable() {}
STUB Partition::Partition() {}
STUB Partition::~Partition() {}

namespace {

// Every overload below funnels into this, with a DiagnosticKind telling which fields it filled;
// unused pointers are null and the sector is 0.
void pushEvent(std::uint16_t rowIndex, DiagnosticKind kind, Disk* disk, Partition* partition, Partition* other,
               std::uint32_t sector) {
    diagnosticList.push_front({rowIndex, kind, disk, partition, other, sector});
}

}  // namespace

STUB void raiseDiagnostic(std::uint16_t rowIndex) { pushEvent(rowIndex, DiagPlain, nullptr, nullptr, nullptr, 0); }
STUB void raiseDiagnostic(std::uint16_t rowIndex, Disk* disk) {
    pushEvent(rowIndex, DiagDisk, disk, nullptr, nullptr, 0);
}
STUB void raiseDiagnostic(std::uint16_t rowIndex, Disk* disk, std::uint32_t sector) {
    pushEvent(rowIndex, DiagDiskSector, disk, nullptr, nullptr, sector);
}
STUB void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition) {
    pushEvent(rowIndex, DiagPartition, nullptr, partition, nullptr, 0);
}
STUB void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition, std::uint32_t sector) {
    pushEvent(rowIndex, DiagPartitionSector, nullptr, partition, nullptr, sector);
}
STUB void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition, Partition* otherPartition) {
    pushEvent(rowIndex, DiagPartitionPair, nullptr, partition, otherPartition, 0);
}
