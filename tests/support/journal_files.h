// Journals for tests, written byte by byte: "rescue.dat" with any header and
// records (damaged ones included), "rescue.id" for a set of images; and the
// real program run over image files with a journal beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exec/rescue_file.h"
#include "support/program_run.h"

RescueRecord moveRecord(std::uint32_t source, std::uint32_t destination, std::uint32_t count);
RescueRecord zeroRecord(std::uint32_t firstSector, std::uint32_t endSector);
RescueRecord patchRecord(std::uint32_t sector, std::uint16_t offset, std::uint16_t width, std::uint32_t value);
RescueRecord fatRecord(RecordKind kind, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors);
// Drive 80h unless changed.
RescueRecord onDrive(RescueRecord record, std::uint8_t drive);

// A complete journal's header: its counter on drive 80h in the last sector
// of a 63-sector track, at the last four bytes.
RescueHeader completeHeader(std::uint32_t recordCount, std::uint32_t savedCmos = 0);
constexpr std::uint32_t kTestCounterSector = 62;
constexpr std::uint16_t kTestCounterOffset = 508;

std::string journalBytes(const RescueHeader& header, const std::vector<RescueRecord>& records);
// "rescue.dat" in the directory: a complete journal of these records, with
// a "rescue.id" that records its bond (no disks, no mark).
void writeJournal(const std::string& directory, const std::vector<RescueRecord>& records, std::uint32_t savedCmos = 0,
                  std::uint32_t counterSector = kTestCounterSector);

// A bond on drive 80h with the test counter's place, a fresh mark at the
// start of sector 1 (below any partition), and these areas.
constexpr std::uint32_t kTestMarkSector = 1;
JournalBond testJournalBond(std::vector<SectorRange> areas, std::vector<std::uint32_t> tableSectors = {});

// "rescue.id" in the directory for the journal there: what its writer would
// have recorded of it, without disks or a mark.
void recordJournalBond(const std::string& directory);

// "rescue.id" in the directory, naming the images as drives 80h, 81h, ...,
// with a bond whose areas are what the journal in the directory (if any)
// reads and writes; the bond's mark is written into its image (not for a
// run under /readonly, which writes none).
void writeJournalIdentity(const std::string& directory, const std::vector<std::string>& images,
                          bool readOnlyRun = false);
// The same with a bond of the test's own.
void writeJournalIdentity(const std::string& directory, const std::vector<std::string>& images,
                          const JournalBond& bond, bool readOnlyRun = false);

// An image of that many sectors whose every sector from 63 on holds
// patternSector of its number; track 0 stays zero, so a journal's counter
// finds its place there.
std::string patternImage(std::uint32_t sectors);

// The CMOS marker in the clock's memory file of a program directory.
std::uint32_t nvramMarker(const std::string& directory);
void setNvramMarker(const std::string& directory, std::uint32_t value);

// The keys that take the real program through a recovery: any key at the
// start-up warning, "y" to recover, "n" to the surface test, a key after
// "Ready" and one at the restart.
inline constexpr const char* kRecoveryKeys = " yn  ";

// Runs the real program with the images attached (80h, 81h, ...) and its
// directory, piping the keys; faults go to TOLVANE_FAULTS.
ProgramRun runOnImages(const std::vector<std::string>& images, const std::string& directory, const std::string& keys,
                       const std::string& faults = "", const std::vector<std::string>& switches = {});
