/*
 * Reads a disk's sector-0 table and follows its extended chain, building the PartitionTable and
 * Partition tree the Disk owns while each entry's kind, addresses and order are checked as they
 * are read. Each accepted partition other than a chain link is appended to one shared list in the
 * order met, and linkPartitionList turns that list into partitionList once the pass ends.
 * scanAllDisks drives the pass: it frees the previous scan, reads each usable disk's sector 0,
 * hands it to scanPartitionTable (which passes a protective record to the GUID scan) and runs
 * checkOverlaps on disks whose tables were accepted. A rejection raises a diagnostic and leaves
 * the disk faulty, with the records built before it still attached.
 */
#include "disk/partition_scan.h"

#include <array>
#include <vector>

#include "base/little_endian.h"
#include "base/partition_table.h"
#include "disk/diagnostic_rows.h"
#include "disk/gpt_scan.h"
#include "disk/sector_io.h"

namespace {

enum class Outcome { Accepted, Rejected };

// Partitions in the order the scan meets them.
std::vector<Partition*>& collected() {
    // A function-local static, so scanPartitionTable, scanExtendedChain and the GUID scan all
    // append to the same list; scanAllDisks empties it at the start and linkPartitionList at the
    // end.
    static std::vector<Partition*> list;
    return list;
}

bool isExtendedType(std::uint8_t type) { return type == kTypeExtended || type == kTypeExtendedLba; }

void readChs(const std::uint8_t* chs, ChsAddress& address) {
    const ChsTriple triple = decodeChs(chs);
    address.head = static_cast<std::uint16_t>(triple.head);
    address.sector = static_cast<std::uint16_t>(triple.sector);
    address.cylinder = static_cast<std::uint16_t>(triple.cylinder);
}

bool allFf(const std::uint8_t* bytes) { return bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF; }

// A triple cannot name a sector past cylinder 1023: tools write cylinder
// 1023 there (with the last head and sector, or with the remainder's, as
// the resize planning does). Only the entry's sector numbers say where such
// a start or end lies.
bool beyondChsReach(const Partition& p, const Disk& disk) {
    // Example: with 16065 sectors per cylinder the reach is 1024 x 16065 = 16,450,560, so an entry
    // whose start triple says cylinder 1023 but whose sector numbers start at or past that is read
    // by its sector numbers.
    const std::uint64_t reach = std::uint64_t{kHighestChsCylinder + 1} * disk.cylinderSectors;
    const std::uint64_t start = std::uint64_t{p.baseLba} + p.relativeStart;
    const std::uint64_t end = start + p.sectorCount - 1;
    return (p.start.cylinder == kHighestChsCylinder && start >= reach) ||
           (p.sectorCount != 0 && p.end.cylinder == kHighestChsCylinder && end >= reach);
}

bool readsAsLba(const std::uint8_t* entry, const Partition& p, const Disk& disk) {
    // Because decodeLba clears disk.chsValid, once one entry of a disk is read this way every
    // later entry of that disk is too.
    return allFf(entry + kEntryStartChs) || allFf(entry + kEntryEndChs) || p.type == kTypeFat32Lba ||
           p.type == kTypeFat16Lba || p.type == kTypeExtendedLba || disk.chsValid == 0 || beyondChsReach(p, disk);
}

void decodeLba(Partition& p, Disk& disk) {
    // Clearing chsValid also makes mapCylinders span the whole disk rather than its CHS part.
    disk.chsValid = 0;
    p.start.lba = p.relativeStart + p.baseLba;
    p.end.lba = p.start.lba + p.sectorCount - 1;
    // An entry running past the disk's end only becomes incompatible (and so not movable); the
    // chain is not rejected for it.
    if (p.end.lba >= disk.totalSectors) {
        raiseDiagnostic(kRowOutsideDisk, &p);
        p.incompatible = 1;
    }
}

// Each failed test is its own diagnostic, so one entry can raise several.
void checkChs(Partition& p, bool passed) {
    if (passed) return;
    raiseDiagnostic(kRowInvalidChs, &p);
    p.incompatible = 1;
}

void decodeChsStyle(Partition& p, const Disk& disk) {
    // The six tests demand cylinder alignment: a start at sector 1 of head 0 or 1, an end on the
    // last head and sector of a cylinder, both inside the disk's cylinders.
    checkChs(p, p.start.cylinder < disk.cylinders);
    checkChs(p, p.start.sector == 1);
    checkChs(p, p.start.head == 0 || p.start.head == 1);
    checkChs(p, p.end.cylinder < disk.cylinders);
    checkChs(p, p.end.sector == disk.sectorsPerTrack);
    checkChs(p, p.end.head == disk.heads - 1);
    chsToLba(p.start);
    chsToLba(p.end);
    // Example: with 16 heads and 63 sectors per track, a start of cylinder 0, head 1, sector 1
    // gives sector 63, which matches relativeStart 63 in the master boot record (baseLba 0); a
    // mismatch is reported but leaves the entry compatible.
    if (p.start.lba - p.baseLba != p.relativeStart) raiseDiagnostic(kRowChsMismatch, &p);
    if (p.end.lba - p.start.lba + 1 != p.sectorCount) raiseDiagnostic(kRowChsMismatch, &p);
}

Outcome rejectChain(Disk* disk, std::uint32_t tableSector) {
    raiseDiagnostic(kRowBadChain, disk, tableSector);
    disk->faulty = 1;
    return Outcome::Rejected;
}

// Steps for one non-empty slot up to its position: creation, the chain
// shape, the decoding and the chain order.
Outcome readEntry(const std::uint8_t* sector, std::uint32_t slot, PartitionTable& table) {
    Disk* disk = table.disk;
    const std::uint8_t* entry = sector + kFirstEntryOffset + kEntrySize * slot;
    auto partition = std::make_unique<Partition>();
    Partition& p = *partition;
    p.number = partitionCounter++;
    p.table = &table;
    p.entryIndex = static_cast<std::uint16_t>(slot);
    p.entryOffset = static_cast<std::uint16_t>(kFirstEntryOffset + kEntrySize * slot);
    p.bootIndicator = loadU8(entry, kEntryBootIndicator);
    p.type = loadU8(entry, kEntryType);
    p.start.disk = p.end.disk = disk;
    p.isExtended = isExtendedType(p.type) ? 1 : 0;
    // The entry joins the table before any check, so a rejected one is still owned and is freed
    // with the rest of the scan.
    table.entries[slot] = std::move(partition);

    const std::uint32_t tableSector = table.sectorLba;
    // In an extended boot record, slot 0 may hold only a logical partition and slot 1 only the
    // link to the next record; the wrong kind in either slot rejects the whole chain.
    if (tableSector != 0 && ((p.isExtended && slot == 0) || (!p.isExtended && slot == 1))) {
        return rejectChain(disk, tableSector);
    }
    p.relativeStart = loadLe32(entry, kEntryRelativeStart);
    p.sectorCount = loadLe32(entry, kEntrySectorCount);
    const PartitionTable* mbr = disk->mbrTable.get();
    // A link's start counts from the primary extended partition, a logical partition's from its
    // own record. Example: extended partition at 2048, record at 2048: a logical entry with
    // relativeStart 63 starts at 2111, a link with relativeStart 10000 leads to the record at
    // 12048.
    if (tableSector != 0 && p.isExtended && mbr != nullptr && mbr->extendedIndex >= 0) {
        p.baseLba = mbr->entries[static_cast<std::size_t>(mbr->extendedIndex)]->relativeStart;
    } else {
        p.baseLba = tableSector;
    }
    readChs(entry + kEntryStartChs, p.start);
    readChs(entry + kEntryEndChs, p.end);
    if (readsAsLba(entry, p, *disk)) decodeLba(p, *disk);
    else decodeChsStyle(p, *disk);
    // Every entry must start past its own table sector and end after it starts; the first rule
    // makes each extended record lie beyond the one linking to it, so the chain walk always moves
    // forward.
    if (p.start.lba <= tableSector || p.end.lba <= p.start.lba) return rejectChain(disk, tableSector);
    return Outcome::Accepted;
}

// The table's own record, empty, in its place.
PartitionTable& newTable(std::uint32_t tableSector, Disk* disk, std::unique_ptr<PartitionTable>& place,
                         PartitionTable* parent) {
    // Assigning through `place` frees any tree it held before.
    place = std::make_unique<PartitionTable>();
    place->sectorLba = place->targetLba = tableSector;
    place->disk = disk;
    place->parent = parent;
    return *place;
}

bool hasSignature(const std::uint8_t* sector) { return loadLe16(sector, kTableSignatureOffset) == kTableSignature; }

// The extended boot records from the first one on. Every record lies beyond
// the one that points to it, so the walk ends; the bound keeps a hostile
// chain from costing more than a real one ever could.
Outcome scanExtendedChain(std::uint32_t firstRecord, PartitionTable& primaryTable) {
    Disk* disk = primaryTable.disk;
    // A sector of its own, because the caller's buffer still holds the master boot record whose
    // later slots are read after this walk returns.
    std::array<std::uint8_t, kSectorSize> sector{};
    PartitionTable* parent = &primaryTable;
    std::uint32_t recordSector = firstRecord;
    for (std::uint32_t records = 0;; ++records) {
        // The bound is checked before each read, so the 1025th record rejects the chain without
        // being read.
        if (records == kMostExtendedRecords) return rejectChain(disk, recordSector);
        if (readSectors(disk->driveNumber, recordSector, 1, sector.data()) != 0) {
            raiseDiagnostic(kRowSectorRead, disk, recordSector);
            return Outcome::Rejected;
        }
        if (!hasSignature(sector.data())) {
            raiseDiagnostic(kRowNoSignature, disk, recordSector);
            disk->faulty = 1;
            return Outcome::Rejected;
        }
        // Linked as its parent's child before its entries are read, so a rejection below still
        // leaves it owned by the tree.
        PartitionTable& table = newTable(recordSector, disk, parent->child, parent);
        Partition* link = nullptr;
        for (std::uint32_t slot = 0; slot < 2; ++slot) {
            if (loadU8(sector.data(), kFirstEntryOffset + kEntrySize * slot + kEntryType) == 0) continue;
            if (readEntry(sector.data(), slot, table) == Outcome::Rejected) return Outcome::Rejected;
            Partition& p = *table.entries[slot];
            if (p.isExtended) {
                table.extendedIndex = static_cast<std::int16_t>(slot);
                link = &p;
            } else {
                collected().push_back(&p);
                // Logical partitions are movable unless incompatible; link entries are never added
                // to the list.
                p.movable = p.incompatible ? 0 : 1;
            }
        }
        if (link == nullptr) return Outcome::Accepted;
        parent = &table;
        // The next record's sector comes from the link's decoded start, which readEntry already
        // checked lies past this record.
        recordSector = link->start.lba;
    }
}

void linkPartitionList() {
    partitionList = nullptr;
    std::vector<Partition*>& list = collected();
    // Prepending from the back keeps partitionList in the order the scan met the partitions.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        (*it)->next = partitionList;
        partitionList = *it;
    }
    list.clear();
}

// Assumes a starts no later than b, which the map list's ascending order gives, so comparing
// neighbours is enough.
bool overlaps(const MapEntry& a, const MapEntry& b) { return a.endCylinder >= b.startCylinder; }

void raiseOverlap(Disk* disk, const MapEntry& a, const MapEntry& b) {
    raiseDiagnostic(kRowOverlap, a.partition, b.partition);
    disk->faulty = 1;
}

}  // namespace

int scanPartitionTable(const std::uint8_t* buffer, std::uint32_t tableSector, Disk* disk,
                       std::unique_ptr<PartitionTable>& place) {
    if (!hasSignature(buffer)) {
        raiseDiagnostic(kRowNoSignature, disk, tableSector);
        disk->faulty = 1;
        return 0;
    }
    // Only sector 0 can carry a protective record; the GUID scan then builds the disk's tables in
    // place of this one.
    if (tableSector == 0 && protectsGuidTable(buffer)) return scanGuidTable(buffer, disk, place, collected());
    PartitionTable& table = newTable(tableSector, disk, place, nullptr);
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        if (loadU8(buffer, kFirstEntryOffset + kEntrySize * slot + kEntryType) == 0) continue;
        if (readEntry(buffer, slot, table) == Outcome::Rejected) return 0;
        Partition& p = *table.entries[slot];
        if (!p.isExtended) {
            collected().push_back(&p);
            p.movable = p.incompatible ? 0 : 1;
            continue;
        }
        // A second extended entry in the primary table rejects the disk.
        if (table.extendedIndex != -1) {
            raiseDiagnostic(kRowTwoExtended, disk);
            disk->faulty = 1;
            return 0;
        }
        table.extendedIndex = static_cast<std::int16_t>(slot);
        // The primary extended entry is listed and resizable but not movable; its chain is walked
        // at once, so its logical partitions follow it in the list ahead of later primary slots.
        p.movable = 0;
        p.resizable = 1;
        collected().push_back(&p);
        if (scanExtendedChain(p.start.lba, table) == Outcome::Rejected) return 0;
    }
    return 1;
}

int scanAllDisks() {
    freeScan();
    // Partition numbers restart at 1 and run on across all disks in scan order.
    partitionCounter = 1;
    collected().clear();
    for (const std::unique_ptr<Disk>& disk : diskTable) {
        if (disk->faulty) continue;
        // An unreadable sector 0 ends the whole pass: later disks are not scanned, the partitions
        // collected so far are still linked, and 0 is returned.
        if (readSectors(disk->driveNumber, 0, 1, scanBuffer.data()) != 0) {
            raiseDiagnostic(kRowSectorRead, disk.get(), 0);
            linkPartitionList();
            return 0;
        }
        if (scanPartitionTable(scanBuffer.data(), 0, disk.get(), disk->mbrTable)) checkOverlaps(disk.get());
        else disk->faulty = 1;
    }
    linkPartitionList();
    return 1;
}

void checkOverlaps(Disk* disk) {
    const PartitionTable* mbr = disk->mbrTable.get();
    if (mbr == nullptr) return;
    MapEntryList entries;
    for (const std::unique_ptr<Partition>& p : mbr->entries) {
        if (p) addMapEntry(entries, p.get(), 0);
    }
    // A lone primary partition cannot overlap anything; a lone extended one goes on, since its
    // logical partitions might.
    if (entries.empty() || (entries.size() == 1 && !entries.front().partition->isExtended)) return;
    // First pass: primary entries alone, where any shared cylinder is a fault.
    for (auto a = entries.begin(), b = std::next(a); b != entries.end(); ++a, ++b) {
        if (overlaps(*a, *b)) raiseOverlap(disk, *a, *b);
    }
    // Second pass adds each extended record's entries, links included, to the same sorted list.
    for (const PartitionTable* table = mbr->child.get(); table != nullptr; table = table->child.get()) {
        for (std::size_t slot = 0; slot < 2; ++slot) {
            if (table->entries[slot]) addMapEntry(entries, table->entries[slot].get(), 0);
        }
    }
    for (auto a = entries.begin(), b = std::next(a); b != entries.end(); ++a, ++b) {
        if (!overlaps(*a, *b)) continue;
        // Example: an extended partition on cylinders 10 to 500 and a logical one on 10 to 200
        // overlap but nest, so nothing is raised; two partitions on 10 to 200 and 150 to 300 are
        // raised.
        const bool contains = a->endCylinder >= b->endCylinder;
        const bool eitherExtended = a->partition->isExtended || b->partition->isExtended;
        if (!(contains && eitherExtended)) raiseOverlap(disk, *a, *b);
    }
    freeMapEntries(entries);
}
