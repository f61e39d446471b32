/*
 * Plans a new FAT12 or FAT16 file system with another cluster size on an existing partition and
 * describes it as rescue records. planNewFat picks the FAT width and cluster count that fit the
 * partition, keeping its reserved sectors, FAT count and root directory size. clusterSizeRecords
 * turns that layout into records that patch the boot sector, build fresh FATs and an empty root
 * directory, and set the partition's type in its table. The remaining functions bound the choice
 * of cluster size for a size given in kilobytes or sectors.
 */
#include "resize/cluster_size_plan.h"

#include <algorithm>
#include <string_view>

#include "base/boot_sector.h"
#include "base/fat_limits.h"
#include "base/partition_table.h"
#include "disk/fat_sizing.h"

namespace {

// The last digit of "FAT12" / "FAT16".
constexpr std::uint16_t kIdLastDigitField = bootsector::kFileSystemIdDigits16 + 1;
constexpr std::uint8_t kDigitBase = 38;  // 12 + 38 = "2", 16 + 38 = "6"

constexpr std::uint8_t kDeletedEntry = 0xE5;
constexpr std::uint16_t kEntryAttribute = 0x0B;
constexpr std::uint8_t kVolumeLabelAttribute = 0x08;

// The boot sector's volume label, when it names one, also has to stand as
// the first entry of the root directory: checkers and DOS take that entry
// for the label, and an emptied root would contradict the boot sector.
bool hasVolumeLabel(const FatInfo& fat) {
    const auto first = static_cast<std::uint8_t>(fat.volumeLabel[0]);
    // A label counts only with the extended boot signature, and only when it is not blank, not
    // marked deleted and not the default name.
    return fat.extBootSignature == bootsector::kExtendedBootSignature && first != 0 && first != kDeletedEntry &&
           first != ' ' && std::string_view(fat.volumeLabel, bootsector::kVolumeLabelLength) != "NO NAME    ";
}

void appendLabelEntry(std::vector<RescueRecord>& records, std::uint8_t drive, std::uint32_t root,
                      const FatInfo& fat) {
    const auto byte = [&fat](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(fat.volumeLabel[i]));
    };
    const auto le32 = [&byte](std::size_t i) {
        return byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24;
    };
    // The 11 label bytes become the entry's name in pieces of 4, 4, 2 and 1 bytes, each packed
    // with its first byte lowest so the bytes land in order; offset 0x0B, just past the name, then
    // marks the entry as a volume label.
    records.push_back(patchRecord(drive, root, 0, 4, le32(0)));
    records.push_back(patchRecord(drive, root, 4, 4, le32(4)));
    records.push_back(patchRecord(drive, root, 8, 2, byte(8) | byte(9) << 8));
    records.push_back(patchRecord(drive, root, 10, 1, byte(10)));
    records.push_back(patchRecord(drive, root, kEntryAttribute, 1, kVolumeLabelAttribute));
}

std::uint8_t newType(const NewFatLayout& layout) {
    // The total size is checked before the FAT width: a file system too big for the 16-bit sector
    // count gets the large FAT16 type whatever layout.fatBits is.
    if (layout.size >= bootsector::kTotalSectors16Limit) return kTypeFat16Large;
    return layout.fatBits == 12 ? kTypeFat12 : kTypeFat16Small;
}

}  // namespace

bool clusterSizeChangeable(const Partition& p) {
    const bool fatType = p.type == kTypeFat12 || p.type == kTypeFat16Small || p.type == kTypeFat16Large ||
                         p.type == kTypeFat16Lba;
    // clusterSizeRecords and the rebuild read fatInfo and table->disk, so a partition lacking
    // either is refused here.
    return fatType && p.fatInfo != nullptr && p.fatInfo->sectorsPerCluster != 0 && p.table != nullptr &&
           p.table->disk != nullptr;
}

std::uint16_t optimalClusterSize(std::uint32_t desiredKb, std::uint16_t reservedSectors, std::uint16_t fatCount) {
    const auto overhead = static_cast<std::uint16_t>(reservedSectors + 254 * fatCount);
    const std::uint32_t sectors = 2 * desiredKb;
    // A size within the overhead has no fitting cluster size and gives 0.
    if (sectors <= overhead) return 0;
    // Example: 100000 KB with 1 reserved sector and 2 FATs gives 200000 sectors and a quotient of
    // (200000 - 1 - 508 - 1) / 65000 = 3. The loop counts its 2 bits, so the result is 1 << 2 = 4,
    // the smallest power of two above the quotient.
    auto quotient = static_cast<std::uint16_t>((sectors - reservedSectors - 254u * fatCount - 1) / 65000);
    unsigned shifts = 0;
    for (; quotient != 0; quotient = static_cast<std::uint16_t>(quotient >> 1)) ++shifts;
    return static_cast<std::uint16_t>(1u << shifts);
}

std::uint16_t smallestClusterSize(const FatInfo& fat, std::uint32_t size) {
    const std::uint32_t overhead = fat.reservedSectors + kFat16SizingFatSectors * fat.fatCount +
                                   rootDirectorySectors(fat.rootEntries);
    // A partition smaller than its system area would wrap around.
    const std::uint32_t room = size > overhead ? size - overhead : 0;
    // Twice the whole quotient of room by kFat16SizingClusters; when room is below that constant
    // the quotient is 0, and the max gives 1.
    const auto smallest = static_cast<std::uint16_t>(2 * static_cast<std::uint16_t>(room / kFat16SizingClusters));
    return std::max<std::uint16_t>(smallest, 1);
}

std::uint32_t largestSizeKb(const FatInfo& fat, std::uint16_t clusterSize) {
    // The system area plus kFat16SizingClusters clusters, in sectors, is halved into kilobytes,
    // just as optimalClusterSize doubles kilobytes into sectors.
    return (fat.reservedSectors + kFat16SizingFatSectors * fat.fatCount + rootDirectorySectors(fat.rootEntries) +
            kFat16SizingClusters * clusterSize) /
           2;
}

bool planNewFat(const FatInfo& fat, std::uint32_t partitionSectors, std::uint16_t clusterSize, NewFatLayout& layout) {
    const std::uint32_t systemArea = fat.reservedSectors + std::uint32_t{rootDirectorySectors(fat.rootEntries)};
    // A zero cluster size, or a partition no bigger than its reserved sectors and root directory,
    // has no layout.
    if (clusterSize == 0 || partitionSectors <= systemArea) return false;
    // Everything after the reserved area and the root directory is for the
    // FATs and the clusters: a sector held back here would let a reader
    // count one cluster more than the FAT was sized for.
    const std::uint32_t room = partitionSectors - systemArea;
    const std::uint32_t c12 = fitClusterCount(room, fat.fatCount, 12, clusterSize);
    const std::uint32_t c16 = fitClusterCount(room, fat.fatCount, 16, clusterSize);
    // There are three cases. Few enough clusters for FAT12 are used in full. Enough for FAT16 are
    // used up to its maximum. Between the two, FAT12 takes its largest count, and the rest of the
    // partition is left unused.
    if (c12 < kFat12MostNewClusters + 1) {
        layout.fatBits = 12;
        layout.clusters = c12;
    } else if (c16 >= kFat16MinClusters) {
        layout.fatBits = 16;
        layout.clusters = std::min(c16, kFat16MostClusters);
    } else {
        layout.fatBits = 12;
        layout.clusters = kFat12MostNewClusters;
    }
    // Reached only when c12 is 0 in the first case, so not even one cluster fits.
    if (layout.clusters == 0) return false;
    layout.fatSize = fatSectorsFor(layout.clusters, layout.fatBits);
    // Where fewer clusters were chosen than fit, the file system ends short
    // of the partition, just before a reader would see one cluster more.
    layout.size = coveredSectors(systemArea + fat.fatCount * layout.fatSize, layout.clusters, clusterSize,
                                 partitionSectors);
    return true;
}

std::vector<RescueRecord> clusterSizeRecords(const Partition& partition, std::uint16_t clusterSize,
                                             const NewFatLayout& layout) {
    // Needs a partition that passes clusterSizeChangeable and a layout as planNewFat fills it.
    const FatInfo& fat = *partition.fatInfo;
    const auto drive = static_cast<std::uint8_t>(partition.table->disk->driveNumber);
    const std::uint32_t bootSector = fat.partitionStart;
    const std::uint32_t firstFat = fat.fatStart;
    std::vector<RescueRecord> records;
    records.push_back(patchRecord(drive, bootSector, bootsector::kSectorsPerCluster, 1, clusterSize));
    records.push_back(patchRecord(drive, bootSector, bootsector::kSectorsPerFat16, 2, layout.fatSize));
    // Only a boot sector whose ID was found valid has its FAT12/FAT16 digit rewritten.
    if (fat.idValid != 0) records.push_back(patchRecord(drive, bootSector, kIdLastDigitField, 1, layout.fatBits + kDigitBase));
    // The first FAT is rebuilt from zero: the media descriptor goes in byte 0, then 0xFF fills the
    // rest of the two reserved entries, which end at byte 2 for 12-bit entries and at byte 3 for
    // 16-bit ones.
    records.push_back(zeroRecord(drive, firstFat, firstFat + layout.fatSize));
    records.push_back(patchRecord(drive, firstFat, 0, 1, fat.mediaDescriptor));
    records.push_back(patchRecord(drive, firstFat, 1, 2, 0xFFFF));
    if (layout.fatBits == 16) records.push_back(patchRecord(drive, firstFat, 3, 1, 0xFF));
    // Each further FAT lies one new FAT size after the one before and is filled by a move record
    // from the first FAT's sectors; these records come after the first FAT's patches.
    for (std::uint32_t i = 1; i < fat.fatCount; ++i) {
        records.push_back(moveRecord(drive, firstFat, firstFat + i * layout.fatSize, layout.fatSize));
    }
    // The root directory follows the FATs, so it moves with the new FAT size; it is emptied,
    // keeping only the label entry when there is one.
    const std::uint32_t root = firstFat + fat.fatCount * layout.fatSize;
    records.push_back(zeroRecord(drive, root, root + rootDirectorySectors(fat.rootEntries)));
    if (hasVolumeLabel(fat)) appendLabelEntry(records, drive, root, fat);
    // Exactly one of the two total-sector fields carries the size, and the other is zeroed.
    const bool large = layout.size >= bootsector::kTotalSectors16Limit;
    records.push_back(patchRecord(drive, bootSector, bootsector::kTotalSectors16, 2, large ? 0 : layout.size));
    records.push_back(patchRecord(drive, bootSector, bootsector::kTotalSectors32, 4, large ? layout.size : 0));
    // The last record changes the type byte of the partition's entry in its table sector.
    records.push_back(patchRecord(drive, partition.table->sectorLba,
                            static_cast<std::uint16_t>(partition.entryOffset + kEntryType), 1, newType(layout)));
    return records;
}

