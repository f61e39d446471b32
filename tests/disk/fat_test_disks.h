// Small disks for the FAT analysis tests: images kept sector by sector in
// memory (sectors never written read as zeros, so a large disk costs only
// what is written), with chosen sectors that fail to read, and the disk
// model records that the partition scan would have built for them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "disk/model.h"
#include "support/bios_disks.h"

struct SectorImage {
    explicit SectorImage(std::uint32_t sectorCount) : sectorCount(sectorCount) {}

    // The sector's bytes, zero-filled when first touched.
    std::uint8_t* sector(std::uint32_t lba);
    void failReads(std::uint32_t first, std::uint32_t last) { failing.emplace_back(first, last); }
    // A BIOS status: 0, 04h beyond the end, 10h for a failing sector.
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) const;

    std::uint32_t sectorCount;
    std::map<std::uint32_t, std::array<std::uint8_t, 512>> sectors;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> failing;
};

// The boot-sector values a test chooses; the rest of the sector is what a
// formatter writes.
struct FatParameters {
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 4;
    std::uint16_t reservedSectors = 1;
    std::uint8_t fatCount = 2;
    std::uint16_t rootEntries = 512;
    std::uint16_t totalSectors16 = 0;
    std::uint8_t media = 0xF8;
    std::uint16_t sectorsPerFat16 = 0;
    std::uint16_t sectorsPerTrack = 63;
    std::uint16_t heads = 16;
    std::uint32_t hiddenSectors = 0;
    std::uint32_t totalSectors32 = 0;
    std::uint32_t sectorsPerFat32 = 0;
    std::uint16_t extFlags = 0;
    std::uint32_t rootCluster = 2;
    std::uint16_t fsInfoSector = 1;
    std::uint16_t backupBootSector = 6;
    std::uint32_t serialNumber = 0x12345678;
    std::string fileSystemId = "FAT16   ";
    std::string label = "NO NAME    ";
};

// A FAT12/16 or FAT32 boot sector with its signature.
void writeBootSector16(std::uint8_t* sector, const FatParameters& p);
void writeBootSector32(std::uint8_t* sector, const FatParameters& p);
// FSInfo at lba (three signatures) and the signed sector after it.
void writeFsInfo(SectorImage& image, std::uint32_t lba, std::uint32_t freeClusters, std::uint32_t nextFree);
// Entry n of the FAT whose first sector is fatLba; also writes entries 0
// and 1 as a formatter does when n is 0 and value is the media's.
void setFatEntry(SectorImage& image, std::uint32_t fatLba, int fatBits, std::uint32_t n, std::uint32_t value);
// The media-F8h signature entries 0 and 1.
void writeFatSignature(SectorImage& image, std::uint32_t fatLba, int fatBits);

// One diagnostic as raised, in the order raised.
struct Raised {
    std::uint16_t row;
    std::uint16_t partitionNumber;  // 0 for none
    std::uint32_t sector;
    bool operator==(const Raised&) const = default;
};
std::string describe(const std::vector<Raised>& raised);

// The disk layer of one test: empty at the start, emptied at the end; the
// sector routines' reports of failed reads go to a captured log.
class TestMachine {
public:
    TestMachine();
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // The image attached as the next BIOS disk (80h, 81h, ...) and its Disk
    // record, addressed by LBA; the image must outlive the machine.
    Disk& addDisk(SectorImage& image, std::uint16_t heads = 16, std::uint16_t sectorsPerTrack = 63,
                  bool chsValid = false);
    // The master boot record the first time, then the next extended boot
    // record of the chain at lba.
    PartitionTable& addTable(Disk& disk, std::uint32_t lba);
    // An entry in the table's next free slot, appended to partitionList
    // unless it is the link entry of an extended boot record.
    Partition& addPartition(PartitionTable& table, std::uint32_t start, std::uint32_t sectorCount,
                            std::uint8_t type);
    DosDrive& addDosDrive(char letter, std::uint32_t fingerprint);

    // Every diagnostic raised so far, oldest first.
    std::vector<Raised> raised() const;
    std::vector<std::uint16_t> raisedRows() const;

private:
    CapturedLog log_;
    Partition* lastListed_ = nullptr;
    std::uint16_t nextNumber_ = 1;
};
