// The in-memory picture of the machine's disks: disks, partition-table
// sectors, their entries, the FAT file systems found in them, the DOS drive
// letters, the map of a disk's layout and the faults waiting to be reported.
//
// Ownership follows the disk: a Disk owns the table read from its sector 0,
// each table owns its entries and the table its extended entry leads to, and
// an entry owns the FatInfo found for it. Everything else (partitionList,
// the links between records) refers without owning. A disk with a GUID
// partition table owns it beside its master boot record, and the table its
// partitions.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/gpt_layout.h"

struct Disk;
struct PartitionTable;
struct Partition;
struct FatInfo;
struct DosDrive;
struct GptTable;

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint16_t kFirstHardDisk = 0x80;
// The largest single transfer anywhere.
constexpr std::uint16_t kScanBufferSectors = 92;

struct ChsAddress {
    std::uint16_t cylinder = 0;
    std::uint16_t head = 0;
    std::uint16_t sector = 0;
    std::uint32_t lba = 0;
    Disk* disk = nullptr;
};

// A field added to Disk, PartitionTable or Partition is copied in
// disk/layout_copy.cpp too.
struct Disk {
    std::uint16_t driveNumber = 0;
    std::uint16_t cylinders = 0;
    std::uint16_t heads = 0;
    std::uint16_t sectorsPerTrack = 0;
    std::uint32_t trackSectors = 0;
    std::uint32_t cylinderSectors = 0;
    std::uint32_t realCylinders = 0;
    std::uint32_t realHeads = 0;
    std::uint32_t realSectorsPerTrack = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t chsTotalSectors = 0;
    std::uint16_t useExtensions = 0;
    std::uint16_t chsValid = 0;
    std::uint16_t faulty = 0;
    std::unique_ptr<PartitionTable> mbrTable;
    // Only on a disk whose master boot record protects a GUID table; the
    // master boot record then holds none of the partitions.
    std::unique_ptr<GptTable> gpt;

    Disk();
    ~Disk();
};

struct PartitionTable {
    std::uint32_t sectorLba = 0;
    std::uint32_t targetLba = 0;
    std::int16_t extendedIndex = -1;
    std::array<std::unique_ptr<Partition>, 4> entries;
    Disk* disk = nullptr;
    std::unique_ptr<PartitionTable> child;
    PartitionTable* parent = nullptr;

    PartitionTable();
    // Chains can be thousands of tables long: they are freed in a loop, not
    // by recursion.
    ~PartitionTable();
};

struct Partition {
    ChsAddress start;
    ChsAddress end;
    std::uint8_t bootIndicator = 0;
    std::uint8_t type = 0;
    std::uint32_t baseLba = 0;
    std::uint32_t relativeStart = 0;
    std::uint32_t sectorCount = 0;
    std::uint16_t entryOffset = 0;
    std::uint16_t resizable = 0;
    std::uint16_t movable = 0;
    std::uint16_t incompatible = 0;
    std::uint16_t isExtended = 0;
    std::uint16_t number = 0;
    std::uint16_t entryIndex = 0;
    std::unique_ptr<FatInfo> fatInfo;
    Partition* next = nullptr;
    PartitionTable* table = nullptr;
    // An entry of the disk's GUID table (its index there), whose `table` is
    // the master boot record; -1 for any other.
    std::int32_t gptIndex = -1;
    Guid gptType{};
    Guid gptUnique{};
    std::uint64_t gptAttributes = 0;
    std::string gptName;  // UTF-8

    Partition();
    ~Partition();
};

// fsInfoSector and backupBootSector of a file system without one.
constexpr std::uint16_t kNoFatSector = 0xFFFF;
// activeFat while every FAT is kept the same.
constexpr std::uint8_t kMirroringOn = 0xFF;

struct FatInfo {
    // Copied from the boot sector.
    char oemName[9] = {};
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;
    std::uint16_t totalSectors16 = 0;
    std::uint8_t mediaDescriptor = 0;
    std::uint16_t sectorsPerFat16 = 0;
    std::uint16_t sectorsPerTrack = 0;
    std::uint16_t heads = 0;
    std::uint32_t hiddenSectors = 0;
    std::uint32_t totalSectors32 = 0;
    std::uint32_t sectorsPerFat32 = 0;
    std::uint16_t extFlags = 0;
    std::uint8_t fsVersionMajor = 0;
    std::uint8_t fsVersionMinor = 0;
    std::uint32_t rootCluster = 0;
    std::uint16_t fsInfoSector = 0;
    std::uint16_t backupBootSector = 0;
    std::uint16_t driveNumber = 0;
    std::uint8_t extBootSignature = 0;
    std::uint32_t serialNumber = 0;
    char volumeLabel[12] = {};
    char fileSystemId[9] = {};
    std::uint32_t fsInfoFreeClusters = 0;
    std::uint32_t fsInfoNextFree = 0;
    // Computed by the FAT analysis.
    std::uint8_t fatBits = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t clusterCount = 0;
    std::uint32_t sectorsAfterFats = 0;
    std::uint32_t occupiedSectors = 0;
    std::uint32_t partitionStart = 0;
    std::uint32_t fatStart = 0;
    std::uint32_t rootStart = 0;
    std::uint32_t maxSizeKb = 0;
    std::uint16_t hiddenRelative = 0;
    std::uint8_t idValid = 0;
    std::uint8_t driveLetter = 0;
    DosDrive* dosDrive = nullptr;
    std::uint8_t activeFat = kMirroringOn;
    std::uint32_t fingerprint = 0;
    // 1 once the analysis computed the layout, found it sound and read the
    // whole FAT. A record attached before a check failed still holds zeros
    // for the positions it never computed: nothing may be planned from it.
    std::uint8_t complete = 0;
    // 1 when an entry links to cluster 1 or past the last cluster in use:
    // the FAT is damaged, and a conversion that keeps only the low bits of
    // each entry would turn such a link into one to another file's cluster.
    std::uint8_t strayLinks = 0;
    // Entries of clusters 2 to clusterCount + 1 that are not zero (in use,
    // bad or reserved), the highest such cluster (0 without one) and the
    // first free cluster (0 without one): the FSInfo figures of any size.
    std::uint32_t markedClusters = 0;
    std::uint32_t lastMarkedCluster = 0;
    std::uint32_t firstFreeCluster = 0;
    // What the walk of the directories and chains found (disk/fat_check.h),
    // once a resize asked: 0 not yet walked, 1 clean, 2 a fault, which
    // checkFault (a FatFault) and checkWhere name. Only a clean file system
    // has clusters relocated.
    std::uint8_t checkState = 0;
    std::uint8_t checkFault = 0;
    std::uint32_t checkWhere = 0;
};

// One header of a GUID table, as read or as it is to be.
struct GptHeaderFacts {
    std::uint64_t myLba = 0;
    std::uint64_t alternateLba = 0;
    std::uint64_t firstUsable = 0;
    std::uint64_t lastUsable = 0;
    std::uint64_t entriesLba = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t entrySize = 0;
    std::uint32_t headerSize = 0;
};

// A GUID table as the scan took it: the bytes of its sound copy (the
// primary where both are sound), where both copies lie, and how the master
// boot record's entries stand for it.
struct GptTable {
    GptHeaderFacts primary;
    GptHeaderFacts backup;
    std::uint8_t primarySound = 0;
    std::uint8_t backupSound = 0;
    std::array<std::uint8_t, kSectorSize> header{};
    std::vector<std::uint8_t> entries;
    // The slot of the 0EEh entry, and for each slot of a hybrid table the
    // GUID entry it mirrors (-1: none).
    std::int16_t protectiveSlot = -1;
    std::array<std::int32_t, 4> mirrors{-1, -1, -1, -1};
    std::array<std::uint8_t, 64> mbrEntries{};
    std::vector<std::unique_ptr<Partition>> partitions;

    GptTable();
    ~GptTable();
};

inline bool inGpt(const Partition& partition) { return partition.gptIndex >= 0; }
// The sectors the GUID table's array takes, from its entry count and size
// (at most FFFFFFFFh, whatever a header claims).
std::uint32_t gptArraySectors(const GptHeaderFacts& header);

// The partition's FAT facts, when the analysis read all of them.
inline const FatInfo* completeFatInfo(const Partition& partition) {
    return partition.fatInfo != nullptr && partition.fatInfo->complete ? partition.fatInfo.get() : nullptr;
}

struct DosDrive {
    std::uint8_t letter = 0;
    Partition* partition = nullptr;
    std::uint32_t fingerprint = 0;
    std::uint16_t isCurrent = 0;
};

struct MapEntry {
    Partition* partition = nullptr;
    std::uint32_t startCylinder = 0;
    std::uint32_t endCylinder = 0;
    std::uint16_t startColumn = 0;
    std::uint16_t endColumn = 0;
    std::uint32_t startOffset = 0;
    std::uint16_t selected = 0;
    std::int16_t side = 0;
};
// Kept in ascending startCylinder order by addMapEntry.
using MapEntryList = std::list<MapEntry>;

enum DiagnosticKind : std::uint16_t {
    DiagPlain = 0,
    DiagDisk = 1,
    DiagDiskSector = 2,
    DiagPartition = 3,
    DiagPartitionSector = 4,
    DiagPartitionPair = 5,
};

struct DiagnosticEvent {
    std::uint16_t rowIndex = 0;
    std::uint16_t kind = DiagPlain;
    Disk* disk = nullptr;
    Partition* partition = nullptr;
    Partition* otherPartition = nullptr;
    std::uint32_t sector = 0;
};

// --- the global tables ------------------------------------------------------

// The detected disks in detection order (drive 80h first).
extern std::vector<std::unique_ptr<Disk>> diskTable;
// Index into diskTable by driveNumber - 80h, up to the highest detected drive.
extern std::vector<std::uint16_t> diskIndexByDrive;
// Head of the list, through Partition::next, of the partitions the user sees.
extern Partition* partitionList;
// In ascending letter order.
extern std::vector<std::unique_ptr<DosDrive>> dosDriveList;
// Newest first.
extern std::deque<DiagnosticEvent> diagnosticList;
extern std::uint16_t partitionCounter;
extern std::array<std::uint8_t, kScanBufferSectors * kSectorSize> scanBuffer;
extern std::array<std::uint8_t, kSectorSize> scratchSector;

// The detected disk with that BIOS drive number, or nullptr when detection
// did not find one.
// Puts a disk (drive number 80h or above) into diskTable and indexes it by
// its drive number.
Disk& addDisk(std::unique_ptr<Disk> disk);
Disk* findDisk(std::uint16_t driveNumber);

// True when detection gave the disk its unit of one MiB (64 heads x 32
// sectors), its CHS values meaning nothing.
bool inMibUnits(const Disk& disk);
// What lies before the disk's first partition is the table's and its boot
// code's, and no change ever writes there: one track, or as far as the
// first partition starts inside cylinder 0 (a boot loader may fill that
// gap); on a disk in MiB units the first MiB, whole.
std::uint32_t tableSectorsOf(const Disk& disk);

// Sectors of a GUID table's two entry arrays; of its arrays or headers.
bool inGptArrays(const Disk& disk, std::uint32_t sector);
bool isGptSector(const Disk& disk, std::uint32_t sector);

// The sector after the last one a partition may cover: the disk's end, or
// on a GUID-table disk where its usable range ends, or would end with its
// backup moved to the disk's end.
std::uint32_t usableEndOf(const Disk& disk, bool backupToEnd = false);
// A GUID table whose backup header is not in the disk's last sector (an
// image grown at its end).
bool gptBackupBeforeEnd(const Disk& disk);

// The cylinders a disk's map spans: of the CHS part when its CHS values
// are valid, else of the whole disk.
std::uint32_t mapCylinders(const Disk& disk);
void addMapEntry(MapEntryList& list, Partition* partition, std::uint16_t selected);
void freeMapEntries(MapEntryList& list);

void raiseDiagnostic(std::uint16_t rowIndex);
void raiseDiagnostic(std::uint16_t rowIndex, Disk* disk);
void raiseDiagnostic(std::uint16_t rowIndex, Disk* disk, std::uint32_t sector);
void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition);
void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition, std::uint32_t sector);
void raiseDiagnostic(std::uint16_t rowIndex, Partition* partition, Partition* otherPartition);

// Frees every table, partition and FatInfo of the last scan; disks and DOS
// drives stay.
void freeScan();

// Empties every table, disks included (start of a run, and tests).
void resetDiskModel();
