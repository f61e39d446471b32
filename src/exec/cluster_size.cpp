/*
 * Rebuilds a FAT12 or FAT16 partition with a new cluster size and destroys the data on it. After
 * the checks and warnings, the user picks a size with "+" and "-". planNewFat then chooses the FAT
 * width, the cluster count and the file system size for that cluster size. clusterSizeRecords
 * turns that plan into journal records that patch the boot sector, lay down empty FATs and an
 * empty root directory, and retype the partition entry. changeClusterSize writes those records to
 * the rescue journal and then carries the journal out.
 */
#include "exec/cluster_size.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "disk/fat_sizing.h"
#include "disk/table_layout.h"
#include "exec/executor.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "shell/output.h"

namespace {

constexpr int kEnter = 13;
constexpr int kEscape = 27;
// Starting from a power of two, "+" goes as far as 64 sectors: from 32 it doubles to 64, and at 64
// it stops.
constexpr std::uint16_t kLargestDoubled = 64;  // "+" doubles only below this
// FAT12 is used when at most 4078 clusters fit. FAT16 is used when at least 4088 fit. When the
// count falls in the gap between them, planNewFat falls back to FAT12 with 4078 clusters.
constexpr std::uint32_t kFat12MostClusters = 4078;
constexpr std::uint32_t kFat16FewestClusters = 4088;
// Readers take a FAT with more clusters than this for FAT32.
constexpr std::uint32_t kFat16MostClusters = 65524;
// A file system of this many sectors or more is recorded in the 32-bit total field and gets the
// large FAT16 partition type.
constexpr std::uint32_t kSmallTotalLimit = 65536;


// Boot sector fields the change writes.
constexpr std::uint16_t kSectorsPerClusterField = 0x0D;
constexpr std::uint16_t kTotalSectors16Field = 0x13;
constexpr std::uint16_t kSectorsPerFatField = 0x16;
constexpr std::uint16_t kTotalSectors32Field = 0x20;
constexpr std::uint16_t kIdLastDigitField = 0x3A;  // "FAT12" / "FAT16" at 36h
constexpr std::uint8_t kDigitBase = 38;            // 12 + 38 = "2", 16 + 38 = "6"

constexpr std::uint8_t kExtendedSignature = 0x29;
constexpr std::size_t kLabelLength = 11;
constexpr std::uint8_t kDeletedEntry = 0xE5;
constexpr std::uint16_t kEntryAttribute = 0x0B;
constexpr std::uint8_t kVolumeLabelAttribute = 0x08;

// Rounds the root directory's 32-byte entries up to whole sectors of 16 entries each: 512 entries
// give 511 / 16 + 1 = 32 sectors.
std::uint16_t rootSectorsOf(const FatInfo& fat) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(fat.rootEntries - 1) / 16 + 1);
}

// Everything tested here is dereferenced later, by the "+"/"-" loop, by planNewFat and by
// clusterSizeRecords, which reaches the disk through the partition's table.
bool qualifies(const Partition& p) {
    const bool fatType = p.type == kTypeFat12 || p.type == kTypeFat16Small || p.type == kTypeFat16Large ||
                         p.type == kTypeFat16Lba;
    return fatType && p.fatInfo != nullptr && p.fatInfo->sectorsPerCluster != 0 && p.table != nullptr &&
           p.table->disk != nullptr;
}

void refuse() {
    standardOutput("Cannot change this partition's cluster size. Press any key.\n");
    waitForKey();
}

// The analysis stopped before it knew where the file system's areas are;
// a new file system built from those facts would land on sector 0.
void refuseUnreadFileSystem(const Partition& p) {
    standardOutput("The file system in this partition could not be read completely (see the\n"
                   "diagnostics at start-up), so where its areas lie is not known.\n");
    if (logFile != nullptr) {
        std::fprintf(logFile, "Cluster size change of partition #%u refused: its file system was not read completely\n",
                     static_cast<unsigned>(p.number));
    }
    refuse();
}

bool yes(int key) { return key == 'y' || key == 'Y'; }

bool warnedUserAgrees() {
    setHighIntensity();
    consolePrintf("WARNING!\n\r\n\r");
    setNormalAttribute();
    standardOutput("This operation is DESTRUCTIVE for the data contained in the specified\n"
                   "partition. Proceed ONLY if you have backuped the data contained in the\n"
                   "specified partition. Do you wish to continue? (y/n):\n");
    return yes(waitForKeyEcho());
}

void showAdvice(const FatInfo& fat) {
    clearScreen();
    standardOutput("Please enter desired partition size in K (optional): ");
    std::string line;
    unsigned long desired = 0;
    // Advice is given only when a line was read and it starts with a number. Anything else leaves
    // the screen without the advice line.
    const bool given = readLine(line) && std::sscanf(line.c_str(), "%lu", &desired) == 1;
    clearScreen();
    consoleMoveCursor(1, 5);
    if (given) {
        // The answer is truncated to 32 bits. The test below compares 2 K-sectors per K against
        // the overhead that optimalClusterSize subtracts.
        const auto desiredKb = static_cast<std::uint32_t>(desired);
        // Advice only for a size beyond the reserved area and two small FATs.
        if (2 * desiredKb > static_cast<std::uint16_t>(fat.reservedSectors + 254 * fat.fatCount)) {
            standardPrintf("Optimal cluster size for given desired size (%luK): %u sectors",
                           static_cast<unsigned long>(desiredKb),
                           static_cast<unsigned>(optimalClusterSize(desiredKb, fat.reservedSectors, fat.fatCount)));
        }
    }
    standardOutput("\n\nPress:\n"
                   " +: to increase cluster size\n"
                   " -: to decrease cluster size\n");
}

// The "+"/"-" loop. False on ESC.
bool chooseClusterSize(const FatInfo& fat, std::uint32_t size, std::uint16_t& clusterSize) {
    // Worked out once for the loop. "-" halves only while the current size is above this value, so
    // a start of 8 with a smallest of 2 can go to 4 and then to 2.
    const std::uint16_t smallest = smallestClusterSize(fat, size);
    for (;;) {
        consoleMoveCursor(1, 1);
        standardPrintf("Selected cluster size (in sectors): %u  \n", static_cast<unsigned>(clusterSize));
        standardPrintf("Maximum size allowed with this cluster size: %luK  \n",
                       static_cast<unsigned long>(largestSizeKb(fat, clusterSize)));
        // An extended key comes back as 0 and changes nothing.
        const int key = waitForKey();
        if (key == kEnter) {
            return true;
        } else if (key == kEscape) {
            return false;
        } else if (key == '+' && clusterSize < kLargestDoubled) {
            clusterSize = static_cast<std::uint16_t>(clusterSize * 2);
        } else if (key == '-' && clusterSize > smallest) {
            clusterSize = static_cast<std::uint16_t>(clusterSize / 2);
        }
    }
}

// The boot sector's volume label, when it names one, also has to stand as
// the first entry of the root directory: checkers and DOS take that entry
// for the label, and an emptied root would contradict the boot sector.
bool hasVolumeLabel(const FatInfo& fat) {
    const auto first = static_cast<std::uint8_t>(fat.volumeLabel[0]);
    return fat.extBootSignature == kExtendedSignature && first != 0 && first != kDeletedEntry && first != ' ' &&
           std::string_view(fat.volumeLabel, kLabelLength) != "NO NAME    ";
}

// Writes the 11 label characters over the first root entry as patches of 4, 4, 2 and 1 bytes, then
// sets the volume-label attribute at offset 11. Each value is assembled low byte first, so the
// label's first character is the lowest byte of the first value.
void appendLabelEntry(std::vector<RescueRecord>& records, std::uint8_t drive, std::uint32_t root,
                      const FatInfo& fat) {
    const auto byte = [&fat](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(fat.volumeLabel[i]));
    };
    const auto le32 = [&byte](std::size_t i) {
        return byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24;
    };
    records.push_back(patchRecord(drive, root, 0, 4, le32(0)));
    records.push_back(patchRecord(drive, root, 4, 4, le32(4)));
    records.push_back(patchRecord(drive, root, 8, 2, byte(8) | byte(9) << 8));
    records.push_back(patchRecord(drive, root, 10, 1, byte(10)));
    records.push_back(patchRecord(drive, root, kEntryAttribute, 1, kVolumeLabelAttribute));
}

// The partition type follows the total size first: at 65536 sectors or more the type is large
// FAT16, whatever width the FAT has.
std::uint8_t newType(const NewFatLayout& layout) {
    if (layout.size >= kSmallTotalLimit) return kTypeFat16Large;
    return layout.fatBits == 12 ? kTypeFat12 : kTypeFat16Small;
}

}  // namespace

// Returns the smallest power of two that is strictly above (sectors − overhead − 1) / 65000. For
// 100000K with 1 reserved sector and 2 FATs: 200000 sectors, (200000 − 509 − 1) / 65000 = 3, which
// has a bit length of 2, so the result is 4 sectors per cluster. A size no larger than the
// overhead gives 0.
std::uint16_t optimalClusterSize(std::uint32_t desiredKb, std::uint16_t reservedSectors, std::uint16_t fatCount) {
    const auto overhead = static_cast<std::uint16_t>(reservedSectors + 254 * fatCount);
    const std::uint32_t sectors = 2 * desiredKb;
    if (sectors <= overhead) return 0;
    auto q = static_cast<std::uint16_t>((sectors - reservedSectors - 254u * fatCount - 1) / 65000);
    unsigned shifts = 0;
    for (; q != 0; q = static_cast<std::uint16_t>(q >> 1)) ++shifts;
    return static_cast<std::uint16_t>(1u << shifts);
}

// The overhead allows 255 sectors per FAT and counts the root directory. The result is twice the
// whole number of 65520-cluster spans in what remains. For example, 100000 spare sectors give 2,
// while anything under 65520 gives the floor of 1.
std::uint16_t smallestClusterSize(const FatInfo& fat, std::uint32_t size) {
    const std::uint32_t overhead = fat.reservedSectors + 255u * fat.fatCount +
                                   static_cast<std::uint16_t>(fat.rootEntries - 1) / 16u + 1;
    // A partition smaller than its system area would wrap around.
    const std::uint32_t room = size > overhead ? size - overhead : 0;
    const auto smallest = static_cast<std::uint16_t>(2 * static_cast<std::uint16_t>(room / 65520));
    return std::max<std::uint16_t>(smallest, 1);
}

// Converts the sectors of the system area plus 65520 clusters to K, rounding half up. With 1
// reserved sector, 2 FATs, 512 root entries and 4-sector clusters: (543 + 262080 + 1) / 2 =
// 131312K.
std::uint32_t largestSizeKb(const FatInfo& fat, std::uint16_t clusterSize) {
    return (fat.reservedSectors + 255u * fat.fatCount + static_cast<std::uint16_t>(fat.rootEntries - 1) / 16u +
            65520u * clusterSize + 1) /
           2;
}

bool planNewFat(const FatInfo& fat, std::uint32_t partitionSectors, std::uint16_t clusterSize, NewFatLayout& layout) {
    const std::uint32_t systemArea = fat.reservedSectors + std::uint32_t{rootSectorsOf(fat)};
    // False when no cluster size is chosen or when the partition has no room past its reserved
    // area and root directory. Callers then refuse the change.
    if (clusterSize == 0 || partitionSectors <= systemArea) return false;
    // Everything after the reserved area and the root directory is for the
    // FATs and the clusters: a sector held back here would let a reader
    // count one cluster more than the FAT was sized for.
    const std::uint32_t room = partitionSectors - systemArea;
    const std::uint32_t c12 = fitClusterCount(room, fat.fatCount, 12, clusterSize);
    const std::uint32_t c16 = fitClusterCount(room, fat.fatCount, 16, clusterSize);
    // Tried in order: FAT12 when its count is at most 4078. Otherwise FAT16, capped at 65524
    // clusters, when at least 4088 fit. Otherwise FAT12 pinned at 4078, with the rest of the
    // partition left uncovered.
    if (c12 < kFat12MostClusters + 1) {
        layout.fatBits = 12;
        layout.clusters = c12;
    } else if (c16 >= kFat16FewestClusters) {
        layout.fatBits = 16;
        layout.clusters = std::min(c16, kFat16MostClusters);
    } else {
        layout.fatBits = 12;
        layout.clusters = kFat12MostClusters;
    }
    // No cluster fits, so there is no layout to write.
    if (layout.clusters == 0) return false;
    layout.fatSize = fatSectorsFor(layout.clusters, layout.fatBits);
    // Where fewer clusters were chosen than fit, the file system ends short
    // of the partition, just before a reader would see one cluster more.
    layout.size = coveredSectors(systemArea + fat.fatCount * layout.fatSize, layout.clusters, clusterSize,
                                 partitionSectors);
    return true;
}

// The FATs keep their start, and the root directory is moved to the sector just after the new
// FATs. The records run in order: boot sector fields, the first FAT, the copies of it, the root
// directory, the totals and the partition type.
std::vector<RescueRecord> clusterSizeRecords(const Partition& partition, std::uint16_t clusterSize,
                                             const NewFatLayout& layout) {
    const FatInfo& fat = *partition.fatInfo;
    const auto drive = static_cast<std::uint8_t>(partition.table->disk->driveNumber);
    const std::uint32_t b = fat.partitionStart;
    const std::uint32_t f = fat.fatStart;
    std::vector<RescueRecord> records;
    records.push_back(patchRecord(drive, b, kSectorsPerClusterField, 1, clusterSize));
    records.push_back(patchRecord(drive, b, kSectorsPerFatField, 2, layout.fatSize));
    if (fat.idValid != 0) records.push_back(patchRecord(drive, b, kIdLastDigitField, 1, layout.fatBits + kDigitBase));
    // The first FAT is zeroed first so that the three patches after it leave only the reserved
    // entries marked.
    records.push_back(zeroRecord(drive, f, f + layout.fatSize));
    // Entry 0 takes the media byte in its low byte and 0xFF above it. Entry 1 is all ones: 3 bytes
    // in total for FAT12, 4 bytes for FAT16 once byte 3 is added.
    records.push_back(patchRecord(drive, f, 0, 1, fat.mediaDescriptor));
    records.push_back(patchRecord(drive, f, 1, 2, 0xFFFF));
    if (layout.fatBits == 16) records.push_back(patchRecord(drive, f, 3, 1, 0xFF));
    // Each further FAT is copied from the finished first FAT, so every copy matches it.
    for (std::uint32_t i = 1; i < fat.fatCount; ++i) {
        records.push_back(moveRecord(drive, f, f + i * layout.fatSize, layout.fatSize));
    }
    const std::uint32_t root = f + fat.fatCount * layout.fatSize;
    records.push_back(zeroRecord(drive, root, root + rootSectorsOf(fat)));
    if (hasVolumeLabel(fat)) appendLabelEntry(records, drive, root, fat);
    const bool large = layout.size >= kSmallTotalLimit;
    // Only one of the two total fields holds the size; the other is set to zero.
    records.push_back(patchRecord(drive, b, kTotalSectors16Field, 2, large ? 0 : layout.size));
    records.push_back(patchRecord(drive, b, kTotalSectors32Field, 4, large ? layout.size : 0));
    // The type byte is patched in the partition table sector that holds this partition's entry,
    // not in the boot sector.
    records.push_back(patchRecord(drive, partition.table->sectorLba,
                            static_cast<std::uint16_t>(partition.entryOffset + kEntryType), 1, newType(layout)));
    return records;
}

int changeClusterSize(Partition& partition) {
    clearScreen();
    if (!qualifies(partition)) {
        refuse();
        return 0;
    }
    // The FatInfo reference below is taken only once this has succeeded.
    if (completeFatInfo(partition) == nullptr) {
        refuseUnreadFileSystem(partition);
        return 0;
    }
    const FatInfo& fat = *partition.fatInfo;
    // Every "no" and every ESC returns 0 before anything is journaled. From this point the result
    // is 1 only when the journal was written, closed and carried out.
    if (!warnedUserAgrees()) return 0;
    showAdvice(fat);
    std::uint16_t clusterSize = fat.sectorsPerCluster;
    if (!chooseClusterSize(fat, partition.sectorCount, clusterSize)) {
        clearScreen();
        return 0;
    }
    NewFatLayout layout;
    if (!planNewFat(fat, partition.sectorCount, clusterSize, layout)) {
        clearScreen();
        refuse();
        return 0;
    }
    consoleMoveCursor(1, 15);
    standardOutput("Please confirm operation (y/n):");
    if (!yes(waitForKeyEcho())) return 0;
    clearScreen();
    std::fprintf(logFile, "Changing cluster size from %i to %i\n", static_cast<int>(fat.sectorsPerCluster),
                 static_cast<int>(clusterSize));
    // The records are built before the journal is created, so a failure in creating or writing the
    // journal ends the change with no sector written.
    const std::vector<RescueRecord> records = clusterSizeRecords(partition, clusterSize, layout);
    if (!createRescueFile(OpClusterSize, *partition.table->disk)) return 0;
    if (!journalRecords(records)) return 0;
    if (!closeRescueFile() || !executeRescueFile()) return 0;
    standardOutput("\n\nReady. Press any key to continue...");
    waitForKey();
    return 1;
}
