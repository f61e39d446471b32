// A journal belongs to its disks. "rescue.dat" names disks only by BIOS
// drive number, so beside it "rescue.id" records what every drive number
// stood for when the journal was made: the disk's path, its device and
// inode numbers, its size and whether it was attached read-only. It also
// records the journal's bond, what its writer let it do: the disk it
// changes, the mark of the change written on that disk, the places of the
// counter and the mark, and the areas its records may touch. A journal is
// carried out only on the disks it was written for, and only when the disk
// still holds the change's mark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/change_mark.h"
#include "platform/host_options.h"

inline constexpr const char* kJournalIdentityFileName = "rescue.id";

// Sectors `first` up to, not including, `end`.
struct SectorRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
};

struct JournalBond {
    // The disk the change acts on; every record names it.
    std::uint8_t drive = 0;
    // What the change does, in words, for the recovery's question.
    std::string description;
    std::uint32_t counterSector = 0;
    std::uint16_t counterOffset = 0;
    std::uint32_t markSector = 0;
    std::uint16_t markOffset = 0;
    ChangeMark mark{};
    // Where moves, zero runs, FAT conversions and patches may act.
    std::vector<SectorRange> areas;
    // Partition table sectors outside the areas: only their table bytes
    // may be patched, and a fresh record may be zeroed whole.
    std::vector<std::uint32_t> tableSectors;
    // A GUID table's headers and arrays: written anywhere in their sectors,
    // and copied among them. Where there are any, the master boot record is
    // the only other table sector.
    std::vector<SectorRange> gptTables;
};

// A new mark: the signature and eight random bytes.
ChangeMark newChangeMark();

// Start-up, after the disks are attached (the first as 80h, and so on):
// remembers what each drive number stands for in this run.
void noteAttachedDisks(const std::vector<DiskSpec>& disks);
// The absolute path of the disk a drive number stands for in this run;
// empty for none.
std::string attachedDiskPath(std::uint8_t drive);

// Writes "rescue.id" in the program directory (replacing it whole) and
// makes it durable. readOnlyRun: the journal is run under /readonly, so
// nothing of it will reach the disks. False when it could not be written.
bool writeJournalDiskIdentity(bool readOnlyRun, const JournalBond& bond);

struct JournalDiskCheck {
    // "rescue.id" was there and could be read.
    bool recorded = false;
    // Every disk it names is attached again under its drive number, as it
    // was, and the changed disk holds the change's mark.
    bool sameDisks = false;
    // The disks are attached as they were, but the changed one does not hold
    // the change's mark: a backup restored over it, or another disk.
    bool markMissing = false;
    // The journal was written by a run under /readonly.
    bool readOnlyRun = false;
    // The disks it names, one line each ("   80h  /path/to/image\n").
    std::string expected;
    // The bond was there and could be read.
    bool bonded = false;
    JournalBond bond;
    // The path of the disk the change acts on, as recorded.
    std::string changedDisk;
};
JournalDiskCheck checkJournalDiskIdentity();

// After the journal is deleted.
void removeJournalDiskIdentity();

// The deletion's last disk write: the mark that "rescue.id" records is taken
// off its disk, where the disk still holds it. Straight through the BIOS
// disk, so that a journal thrown away before the disks are detected
// (/killrescue) leaves no mark behind either.
void clearRecordedChangeMark();

// Start-up, with the program directory open: every attached disk's first
// track is searched for the mark of a change in progress. A mark of this
// directory's journal is expected while the journal is complete, and
// cleared when that journal never began or has ended (unless the run writes
// nothing). Any other mark is another program directory's change: the run
// is refused with the reason in `error` (a read-only disk is only named on
// standard error).
bool checkChangeMarks(bool readOnlyRun, std::string& error);
