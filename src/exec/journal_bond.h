// The writer's rules for a journal's records, which the reader applies again
// to every record before the first disk write: a journal that breaks them
// was damaged or altered, and carried out it would write where its change
// never meant to. The rules: every record acts on the journal's disk; moves,
// zero runs, FAT conversions, saved sectors and write-backs lie inside the
// change's areas; outside them only a partition table sector may be
// written, in its table bytes (or zeroed whole, for a fresh record); sector
// 0 only in its four entries; the counter lies in the first track where the
// writer put it; at most 65535 records; sectors are written back from an
// undo file only by an undo. On a GUID-table disk the table's headers and arrays the change
// declared may be written anywhere in their sectors (a sector zeroed whole,
// a run copied from one of them to another), and the master boot record is
// the only other table sector.
#pragma once

#include <cstdint>
#include <vector>

#include "exec/rescue_file.h"
#include "platform/journal_disks.h"

enum class BondBreach {
    None,
    OtherDisk,
    OutsideAreas,
    SectorZero,
    TooManyRecords,
    CounterPlace,
    RestoreOutsideUndo,
};

// The sectors a partition occupies; a logical partition's from its extended
// boot record on, which moves with it.
SectorRange partitionExtent(const Partition& p);
// The same partition placed at newStart with newSize sectors, its record
// kept at its distance.
SectorRange placedExtent(const Partition& p, std::uint32_t newStart, std::uint32_t newSize);

// The areas of a journal whose change declared none (only tests make such
// journals): anywhere but sector 0.
std::vector<SectorRange> anywhereButSectorZero();

// A record's sector when it writes only a partition table's bytes of one
// sector outside the areas (or zeroes that one sector), else nothing.
bool tableWriteSector(const RescueRecord& record, std::uint32_t& sector);

BondBreach checkRecord(const RescueRecord& record, const JournalBond& bond);
// The header and every record; trackSectors bounds the counter's place.
BondBreach checkJournal(const RescueHeader& header, const std::vector<RescueRecord>& records, const JournalBond& bond,
                        std::uint32_t trackSectors);
// In words, for the reports.
const char* breachText(BondBreach breach);
