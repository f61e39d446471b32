/*
 * Supplies the in-memory disks and the hand-built machine state that disk-layer tests run against.
 * SectorImage is a sparse set of 512-byte sectors that reads as zeros where nothing was written
 * and fails reads that touch its failing ranges. SectorImageDisk attaches one as a BIOS disk, so
 * writes made through the disk layer land back in the same map. The boot-sector, FSInfo and FAT
 * writers build FAT12/16/32 structures byte by byte at their fixed offsets. TestMachine resets the
 * global disk layer around each test and fills diskTable, the partition tables, partitionList and
 * dosDriveList directly, so a test adds disks, then tables, then partitions in the order the list
 * should end up in.
 */
#include "disk/fat_test_disks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "base/little_endian.h"
#include "platform/bios_disk.h"
#include "support/bios_disks.h"

// Creates a zero-filled sector on first touch. try_emplace leaves an existing sector's contents
// alone.
std::uint8_t* SectorImage::sector(std::uint32_t lba) {
    auto [it, inserted] = sectors.try_emplace(lba);
    if (inserted) it->second.fill(0);
    return it->second.data();
}

// The whole range is checked, first against the size and then against every inclusive failing
// range, before anything is copied, so a failed read fills none of the buffer. For example, with
// sectorCount 100 a read of 3 sectors from 98 ends at 101 and returns 0x04.
std::uint8_t SectorImage::read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) const {
    if (first + count > sectorCount) return 0x04;
    for (std::uint64_t lba = first; lba < first + count; ++lba) {
        for (const auto& [low, high] : failing) {
            if (lba >= low && lba <= high) return 0x10;
        }
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto it = sectors.find(static_cast<std::uint32_t>(first + i));
        std::uint8_t* target = buffer + std::size_t{i} * 512;
        // A sector never written reads back as zeros without being added to the map.
        if (it == sectors.end()) {
            std::memset(target, 0, 512);
        } else {
            std::memcpy(target, it->second.data(), 512);
        }
    }
    return 0;
}

namespace {

// A SectorImage as an attached BIOS disk.
class SectorImageDisk final : public BiosDisk {
public:
    explicit SectorImageDisk(SectorImage& image) : image_(image) {}
    std::uint64_t sectorCount() const override { return image_.sectorCount; }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override {
        return image_.read(first, count, buffer);
    }
    // Sectors are created as they are written, so a test can later read back exactly what the disk
    // layer stored.
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) override {
        if (first + count > image_.sectorCount) return BiosSectorNotFound;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::memcpy(image_.sector(static_cast<std::uint32_t>(first + i)), buffer + std::size_t{i} * 512, 512);
        }
        return BiosOk;
    }
    // Nothing is buffered, so there is nothing to flush.
    bool flush() override { return true; }

private:
    // The image is held by reference and must outlive the attached disk.
    SectorImage& image_;
};

// Pads text with spaces to exactly length bytes and cuts anything longer.
void putText(std::uint8_t* sector, std::uint32_t offset, const std::string& text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) sector[offset + i] = i < text.size() ? text[i] : ' ';
}

// Writes the BIOS parameter block fields up to 0x23, which FAT16 and FAT32 boot sectors lay out
// the same way, after the jump bytes and OEM name.
void writeCommonFields(std::uint8_t* s, const FatParameters& p) {
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    putText(s, 0x03, "TOLVTEST", 8);
    storeLe16(s, 0x0B, p.bytesPerSector);
    storeU8(s, 0x0D, p.sectorsPerCluster);
    storeLe16(s, 0x0E, p.reservedSectors);
    storeU8(s, 0x10, p.fatCount);
    storeLe16(s, 0x11, p.rootEntries);
    storeLe16(s, 0x13, p.totalSectors16);
    storeU8(s, 0x15, p.media);
    storeLe16(s, 0x16, p.sectorsPerFat16);
    storeLe16(s, 0x18, p.sectorsPerTrack);
    storeLe16(s, 0x1A, p.heads);
    storeLe32(s, 0x1C, p.hiddenSectors);
    storeLe32(s, 0x20, p.totalSectors32);
}

}  // namespace

// The sector is cleared first, so every field not set here reads as zero. Drive number 0x80 and
// the extended boot signature 0x29 make the serial, label and file-system type that follow count
// as present.
void writeBootSector16(std::uint8_t* s, const FatParameters& p) {
    std::memset(s, 0, 512);
    writeCommonFields(s, p);
    storeU8(s, 0x24, 0x80);
    storeU8(s, 0x26, 0x29);
    storeLe32(s, 0x27, p.serialNumber);
    putText(s, 0x2B, p.label, 11);
    putText(s, 0x36, p.fileSystemId, 8);
    storeLe16(s, 0x1FE, 0xAA55);
}

// The FAT32 fields occupy 0x24 to 0x33, so the same extended fields as in the FAT16 sector move to
// 0x40 onward.
void writeBootSector32(std::uint8_t* s, const FatParameters& p) {
    std::memset(s, 0, 512);
    writeCommonFields(s, p);
    storeLe32(s, 0x24, p.sectorsPerFat32);
    storeLe16(s, 0x28, p.extFlags);
    storeLe32(s, 0x2C, p.rootCluster);
    storeLe16(s, 0x30, p.fsInfoSector);
    storeLe16(s, 0x32, p.backupBootSector);
    storeU8(s, 0x40, 0x80);
    storeU8(s, 0x42, 0x29);
    storeLe32(s, 0x43, p.serialNumber);
    putText(s, 0x47, p.label, 11);
    putText(s, 0x52, p.fileSystemId, 8);
    storeLe16(s, 0x1FE, 0xAA55);
}

// Writes the FSInfo signatures, the free-cluster count and the next-free hint. The trailing
// signature is also written into the following sector.
void writeFsInfo(SectorImage& image, std::uint32_t lba, std::uint32_t freeClusters, std::uint32_t nextFree) {
    std::uint8_t* s = image.sector(lba);
    storeLe32(s, 0x000, 0x41615252);
    storeLe32(s, 0x1E4, 0x61417272);
    storeLe32(s, 0x1E8, freeClusters);
    storeLe32(s, 0x1EC, nextFree);
    storeLe32(s, 0x1FC, 0xAA550000);
    storeLe32(image.sector(lba + 1), 0x1FC, 0xAA550000);
}

// Each byte is mapped to its own sector, so an entry that straddles a sector boundary is split
// correctly. FAT12 entries take 1.5 bytes at offset n + n / 2: odd n keeps the low nibble and
// takes the top 12 bits of the 16-bit word, even n keeps the top nibble. For example, n = 3 writes
// bytes 4 and 5 keeping byte 4's low nibble, and n = 2 writes bytes 3 and 4 keeping byte 4's high
// nibble.
void setFatEntry(SectorImage& image, std::uint32_t fatLba, int fatBits, std::uint32_t n, std::uint32_t value) {
    const auto byteAt = [&](std::uint64_t offset) -> std::uint8_t& {
        return image.sector(static_cast<std::uint32_t>(fatLba + offset / 512))[offset % 512];
    };
    if (fatBits == 12) {
        const std::uint64_t offset = n + n / 2;
        std::uint16_t word = static_cast<std::uint16_t>(byteAt(offset) | (byteAt(offset + 1) << 8));
        word = (n & 1) != 0 ? static_cast<std::uint16_t>((word & 0x000F) | (value << 4))
                            : static_cast<std::uint16_t>((word & 0xF000) | (value & 0x0FFF));
        byteAt(offset) = static_cast<std::uint8_t>(word);
        byteAt(offset + 1) = static_cast<std::uint8_t>(word >> 8);
        return;
    }
    const int bytes = fatBits / 8;
    // FAT16 and FAT32 entries are stored little-endian and whole, so a FAT32 write sets all 32
    // bits, the top four included.
    for (int i = 0; i < bytes; ++i) byteAt(std::uint64_t{n} * bytes + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Fills reserved entries 0 and 1. Any width other than 12 or 16 gets the FAT32 values.
void writeFatSignature(SectorImage& image, std::uint32_t fatLba, int fatBits) {
    switch (fatBits) {
        case 12:
            setFatEntry(image, fatLba, 12, 0, 0xFF8);
            setFatEntry(image, fatLba, 12, 1, 0xFFF);
            break;
        case 16:
            setFatEntry(image, fatLba, 16, 0, 0xFFF8);
            setFatEntry(image, fatLba, 16, 1, 0xFFFF);
            break;
        default:
            setFatEntry(image, fatLba, 32, 0, 0x0FFFFFF8);
            setFatEntry(image, fatLba, 32, 1, 0x0FFFFFFF);
            break;
    }
}

// Formats raised diagnostics for assertion messages.
std::string describe(const std::vector<Raised>& raised) {
    std::ostringstream text;
    for (const Raised& r : raised) {
        text << "{row " << r.row << ", partition " << r.partitionNumber << ", sector " << r.sector << "} ";
    }
    return text.str();
}

// Clearing the disk layer both here and in the destructor means each test starts empty and leaves
// nothing for the next.
TestMachine::TestMachine() { resetDiskLayer(); }

TestMachine::~TestMachine() { resetDiskLayer(); }

// Cylinders are capped at 1024 and the CHS size is derived from them. For example, a 24 MiB image
// is 49152 sectors; with 16 heads and 63 sectors a cylinder is 1008 sectors, giving 48 cylinders
// and a CHS size of 48384.
Disk& TestMachine::addDisk(SectorImage& image, std::uint16_t heads, std::uint16_t sectorsPerTrack, bool chsValid) {
    auto disk = std::make_unique<Disk>();
    disk->heads = heads;
    disk->sectorsPerTrack = sectorsPerTrack;
    disk->trackSectors = sectorsPerTrack;
    disk->cylinderSectors = std::uint32_t{heads} * sectorsPerTrack;
    disk->cylinders =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(image.sectorCount / disk->cylinderSectors, 1024));
    disk->totalSectors = image.sectorCount;
    disk->chsTotalSectors = std::uint32_t{disk->cylinders} * disk->cylinderSectors;
    disk->useExtensions = 1;
    disk->chsValid = chsValid ? 1 : 0;
    BiosDiskSettings settings;
    settings.chs = DiskGeometry{disk->cylinders, heads, sectorsPerTrack};
    settings.chsValid = chsValid;
    disk->driveNumber = attachBiosDisk(std::make_unique<SectorImageDisk>(image), settings);
    // Maps a drive number minus kFirstHardDisk to this disk's table index. Slots for drives with
    // no disk hold 0xFFFF.
    diskIndexByDrive.resize(disk->driveNumber - kFirstHardDisk + 1u, 0xFFFF);
    diskIndexByDrive.back() = static_cast<std::uint16_t>(diskTable.size());
    diskTable.push_back(std::move(disk));
    return *diskTable.back();
}

// Appends to the end of the disk's table chain: the first call makes the MBR table, and each later
// one becomes the child of the last table added.
PartitionTable& TestMachine::addTable(Disk& disk, std::uint32_t lba) {
    std::unique_ptr<PartitionTable>* place = &disk.mbrTable;
    PartitionTable* parent = nullptr;
    while (*place) {
        parent = place->get();
        place = &(*place)->child;
    }
    *place = std::make_unique<PartitionTable>();
    PartitionTable& table = **place;
    table.sectorLba = table.targetLba = lba;
    table.disk = &disk;
    table.parent = parent;
    return table;
}

Partition& TestMachine::addPartition(PartitionTable& table, std::uint32_t start, std::uint32_t sectorCount,
                                     std::uint8_t type) {
    // Takes the first empty slot. When all slots are full, slot equals the entry count and at()
    // throws.
    const auto slot = static_cast<std::size_t>(
        std::find(table.entries.begin(), table.entries.end(), nullptr) - table.entries.begin());
    table.entries.at(slot) = std::make_unique<Partition>();
    Partition& p = *table.entries[slot];
    p.type = type;
    p.isExtended = (type == 0x05 || type == 0x0F) ? 1 : 0;
    p.table = &table;
    p.entryIndex = static_cast<std::uint16_t>(slot);
    // Each of the table sector's entries is 16 bytes starting at 0x1BE.
    p.entryOffset = static_cast<std::uint16_t>(0x1BE + 16 * slot);
    p.number = nextNumber_++;
    p.start.disk = p.end.disk = table.disk;
    p.start.lba = start;
    // end.lba is inclusive, and relativeStart is measured from the table's own sector.
    p.end.lba = start + sectorCount - 1;
    p.baseLba = table.sectorLba;
    p.relativeStart = start - table.sectorLba;
    p.sectorCount = sectorCount;
    p.movable = p.isExtended ? 0 : 1;
    if (p.isExtended) {
        // An extended entry inside a logical table only links to the next table and is not listed.
        // The one in the MBR is recorded as the table's extended entry and is marked resizable.
        if (table.sectorLba != 0) return p;  // a link entry: not listed
        table.extendedIndex = static_cast<std::int16_t>(slot);
        p.resizable = 1;
    }
    // Listed partitions are chained in the order they were added.
    if (lastListed_ == nullptr) {
        partitionList = &p;
    } else {
        lastListed_->next = &p;
    }
    lastListed_ = &p;
    return p;
}

DosDrive& TestMachine::addDosDrive(char letter, std::uint32_t fingerprint) {
    auto drive = std::make_unique<DosDrive>();
    drive->letter = static_cast<std::uint8_t>(letter);
    drive->fingerprint = fingerprint;
    dosDriveList.push_back(std::move(drive));
    return *dosDriveList.back();
}

std::vector<Raised> TestMachine::raised() const {
    std::vector<Raised> result;
    // The diagnostic list is walked in reverse. A diagnostic with no partition gets number 0.
    for (auto it = diagnosticList.rbegin(); it != diagnosticList.rend(); ++it) {
        const auto number = static_cast<std::uint16_t>(it->partition ? it->partition->number : 0);
        result.push_back({it->rowIndex, number, it->sector});
    }
    return result;
}

std::vector<std::uint16_t> TestMachine::raisedRows() const {
    std::vector<std::uint16_t> rows;
    for (const Raised& r : raised()) rows.push_back(r.row);
    return rows;
}
