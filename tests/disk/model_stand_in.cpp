// Stand-ins for the disk model's tables until the model itself is in the
// library (tests/support/model_stub.cpp holds the rest). Weak, so the
// library's own definitions win once it has them.
#include "disk/model.h"

#define STAND_IN __attribute__((weak))

STAND_IN std::vector<std::unique_ptr<Disk>> diskTable;
STAND_IN std::vector<std::uint16_t> diskIndexByDrive;
STAND_IN Partition* partitionList = nullptr;
STAND_IN std::vector<std::unique_ptr<DosDrive>> dosDriveList;
STAND_IN std::uint16_t partitionCounter = 1;
STAND_IN std::array<std::uint8_t, kScanBufferSectors * kSectorSize> scanBuffer;
STAND_IN std::array<std::uint8_t, kSectorSize> scratchSector;

STAND_IN void resetDiskModel() {
    partitionList = nullptr;
    diagnosticList.clear();
    dosDriveList.clear();
    diskIndexByDrive.clear();
    diskTable.clear();
}
