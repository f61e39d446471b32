/*
 * Decides whether a journal stays inside the bond of the change that wrote it: the disk, the
 * sector areas, the partition-table sectors and GUID tables it may touch, and where its counter
 * lies. checkJournal checks the header, then runs checkRecord on each record in order and returns
 * the first breach. checkRecord first refuses another drive and any write to sector 0 outside its
 * table, then accepts a record that lies in the areas, in the GUID tables, or is a single table
 * write. breachText gives each breach its words for a report.
 */
#include "exec/journal_bond.h"

#include <algorithm>

#include "base/partition_table.h"

namespace {

constexpr std::uint32_t kTableBytesEnd = kSectorSize;

// True when [first, first + count) lies whole in one area. For example, area {100, 200} holds
// first 150 and count 50, since the end 200 is not past 200.
bool insideAreas(const JournalBond& bond, std::uint64_t first, std::uint64_t count) {
    const std::uint64_t end = first + count;
    return std::any_of(bond.areas.begin(), bond.areas.end(), [&](const SectorRange& area) {
        return area.first <= first && end <= area.end;
    });
}

bool isTableSector(const JournalBond& bond, std::uint32_t sector) {
    return std::find(bond.tableSectors.begin(), bond.tableSectors.end(), sector) != bond.tableSectors.end();
}

// Only the low byte of width counts, so offset 446 with width 16 ends at 462.
std::uint32_t patchEnd(const PatchRecord& patch) { return std::uint32_t{patch.offset} + (patch.width & 0xFF); }

// The patch must start at or past the first entry and end within the sector.
bool patchInTableBytes(const PatchRecord& patch) {
    return patch.offset >= kFirstEntryOffset && patchEnd(patch) <= kTableBytesEnd;
}

// Sector 0 holds the boot code and the partition table: only an entry of
// the table may be rewritten there.
bool writesSectorZero(const RescueRecord& record) {
    // A record that writes nothing never counts as touching sector 0, even when it names it.
    switch (record.kind) {
        case KindMove: return record.move.destination == 0 && record.move.count != 0;
        case KindZero: return record.zero.firstSector == 0 && record.zero.endSector != 0;
        case KindPatch:
            return record.patch.sector == 0 &&
                   (record.patch.offset < kFirstEntryOffset || patchEnd(record.patch) > kEntriesEnd);
        case KindFat16To12:
        case KindFat12To16: return record.fat.fatStart == 0 && record.fat.fatSectors != 0;
        case KindRestore: return record.restore.sector == 0 && record.restore.count != 0;
        case KindSaved: return record.saved.sector == 0 && record.saved.count != 0;
        default: return false;
    }
}

// Records that write nothing pass at once. A patch must also end inside its sector.
bool recordInsideAreas(const RescueRecord& record, const JournalBond& bond) {
    switch (record.kind) {
        case KindMove:
            // A record that writes nothing is harmless anywhere.
            if (record.move.count == 0) return true;
            return insideAreas(bond, record.move.source, record.move.count) &&
                   insideAreas(bond, record.move.destination, record.move.count);
        case KindZero:
            if (record.zero.endSector <= record.zero.firstSector) return true;
            return insideAreas(bond, record.zero.firstSector, record.zero.endSector - record.zero.firstSector);
        case KindPatch: return insideAreas(bond, record.patch.sector, 1) && patchEnd(record.patch) <= kSectorSize;
        case KindFat16To12:
        case KindFat12To16:
            return record.fat.fatSectors == 0 || insideAreas(bond, record.fat.fatStart, record.fat.fatSectors);
        case KindRestore:
            return record.restore.count == 0 || insideAreas(bond, record.restore.sector, record.restore.count);
        case KindSaved: return record.saved.count == 0 || insideAreas(bond, record.saved.sector, record.saved.count);
        default: return true;  // passed over without a word
    }
}

// A count of 0 is never inside, so an empty record cannot pass through the GUID-table test.
bool insideGptTables(const JournalBond& bond, std::uint64_t first, std::uint64_t count) {
    const std::uint64_t end = first + count;
    return count != 0 && std::any_of(bond.gptTables.begin(), bond.gptTables.end(), [&](const SectorRange& table) {
        return table.first <= first && end <= table.end;
    });
}

// A GUID table's sectors are its own whole: patched anywhere, zeroed one
// at a time, copied from one of them to another.
bool recordInGptTables(const RescueRecord& record, const JournalBond& bond) {
    switch (record.kind) {
        case KindMove:
            return insideGptTables(bond, record.move.source, record.move.count) &&
                   insideGptTables(bond, record.move.destination, record.move.count);
        case KindZero:
            return record.zero.endSector == record.zero.firstSector + 1 &&
                   insideGptTables(bond, record.zero.firstSector, 1);
        case KindPatch: return insideGptTables(bond, record.patch.sector, 1) && patchEnd(record.patch) <= kSectorSize;
        default: return false;
    }
}

// The header must name the same sector and offset as the bond. Otherwise the counter must be on
// the bond's drive, inside the first track, and leave at least four bytes of its sector after the
// offset.
bool counterWhereWritten(const RescueHeader& header, const JournalBond& bond, std::uint32_t trackSectors) {
    if (header.counterSector != bond.counterSector || header.counterOffset != bond.counterOffset) return false;
    if (header.counterSector == 0) return true;  // no counter: never written
    return header.counterDrive == bond.drive && header.counterSector < trackSectors && header.counterOffset <= 508;
}

}  // namespace

SectorRange partitionExtent(const Partition& p) {
    return placedExtent(p, p.start.lba, p.sectorCount);
}

// A logical partition's table sector lies ahead of its start, and the extent begins that far
// before the new start. Table at 1000, start 1063, new start 2063 and size 500 give {2000, 2563}.
// The end is capped at the largest 32-bit value.
SectorRange placedExtent(const Partition& p, std::uint32_t newStart, std::uint32_t newSize) {
    const std::uint32_t below = p.table->sectorLba != 0 && p.table->sectorLba < p.start.lba ? p.start.lba - p.table->sectorLba : 0;
    const std::uint64_t end = std::uint64_t{newStart} + newSize;
    return {newStart >= below ? newStart - below : 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFF))};
}

// Every 32-bit sector number except 0.
std::vector<SectorRange> anywhereButSectorZero() { return {{1, 0xFFFFFFFF}}; }

// Only two records count as a table write: a patch wholly within the table bytes, or a zero of
// exactly one sector. The sector they write is put in `sector`.
bool tableWriteSector(const RescueRecord& record, std::uint32_t& sector) {
    if (record.kind == KindPatch && patchInTableBytes(record.patch)) {
        sector = record.patch.sector;
        return true;
    }
    if (record.kind == KindZero && record.zero.endSector - record.zero.firstSector == 1 &&
        record.zero.endSector > record.zero.firstSector) {
        sector = record.zero.firstSector;
        return true;
    }
    return false;
}

BondBreach checkRecord(const RescueRecord& record, const JournalBond& bond) {
    // The order matters: the sector-0 test comes before the area tests, so an area that holds
    // sector 0 cannot let a boot-code write through.
    if (record.drive != bond.drive) return BondBreach::OtherDisk;
    if (writesSectorZero(record)) return BondBreach::SectorZero;
    if (recordInsideAreas(record, bond)) return BondBreach::None;
    if (recordInGptTables(record, bond)) return BondBreach::None;
    std::uint32_t sector = 0;
    // When the bond lists GUID tables, sector 0 is the only table sector this last test lets
    // through.
    const bool mbrOnly = !bond.gptTables.empty();
    if (tableWriteSector(record, sector) && isTableSector(bond, sector) && (!mbrOnly || sector == 0)) {
        return BondBreach::None;
    }
    return BondBreach::OutsideAreas;
}

BondBreach checkJournal(const RescueHeader& header, const std::vector<RescueRecord>& records, const JournalBond& bond,
                        std::uint32_t trackSectors) {
    // The header's count is checked before any record, so a header claiming too many records fails
    // even when fewer were read.
    if (header.recordCount > kMaxRescueRecords) return BondBreach::TooManyRecords;
    if (!counterWhereWritten(header, bond, trackSectors)) return BondBreach::CounterPlace;
    for (const RescueRecord& record : records) {
        // A restore record is accepted only in an undo journal, whatever sectors it names.
        if (record.kind == KindRestore && header.operation != OpUndo) return BondBreach::RestoreOutsideUndo;
        const BondBreach breach = checkRecord(record, bond);
        if (breach != BondBreach::None) return breach;
    }
    return BondBreach::None;
}

const char* breachText(BondBreach breach) {
    switch (breach) {
        case BondBreach::None: return "none";
        case BondBreach::OtherDisk: return "a record acts on another disk than the change's";
        case BondBreach::OutsideAreas: return "a record writes outside the areas of the change";
        case BondBreach::SectorZero: return "a record writes sector 0 outside its partition table";
        case BondBreach::TooManyRecords: return "it counts more records than a journal may hold";
        case BondBreach::CounterPlace: return "its counter is not where the change put it";
        case BondBreach::RestoreOutsideUndo: return "a change that is no undo writes back an undo file's sectors";
    }
    // Reached only for a value outside the listed breaches.
    return "";
}
