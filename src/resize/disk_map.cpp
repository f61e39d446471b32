#include "resize/disk_map.h"

#include "run/output.h"

namespace {

constexpr std::uint16_t kTextMapWidth = 78;
constexpr std::uint16_t kGraphicsMapWidth = 638;

// cylinder x mapWidth / total, 32-bit unsigned, truncated to 16 bits.
std::uint16_t columnOf(std::uint32_t cylinder, std::uint32_t totalCylinders) {
    if (totalCylinders == 0) return 0;
    const std::uint32_t product = cylinder * static_cast<std::uint32_t>(mapWidth());
    return static_cast<std::uint16_t>(product / totalCylinders);
}

}  // namespace

std::uint16_t mapWidth() { return graphicsActive ? kGraphicsMapWidth : kTextMapWidth; }

void placeMapColumns(MapEntryList& list) {
    for (MapEntry& entry : list) {
        const Disk* disk = entry.partition->table != nullptr ? entry.partition->table->disk : nullptr;
        const std::uint32_t totalCylinders = disk != nullptr ? mapCylinders(*disk) : 0;
        entry.startColumn = columnOf(entry.startCylinder, totalCylinders);
        entry.endColumn = columnOf(entry.endCylinder, totalCylinders);
    }
}
