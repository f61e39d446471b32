// Journals for tests, written byte by byte: "rescue.dat" with any header and
// records (damaged ones included), "rescue.id" for a set of images, and a
// BIOS disk in memory that tells which transfers reached it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "exec/rescue_file.h"
#include "platform/memory_disk.h"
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
// "rescue.dat" in the directory: a complete journal of these records.
void writeJournal(const std::string& directory, const std::vector<RescueRecord>& records, std::uint32_t savedCmos = 0);

// "rescue.id" in the directory, naming the images as drives 80h, 81h, ...
void writeJournalIdentity(const std::string& directory, const std::vector<std::string>& images,
                          bool readOnlyRun = false);

// A disk in memory that records its transfers ("R<first>+<count>",
// "W<first>+<count>") and fails those that touch a chosen sector with 10h.
class RecordingDisk final : public BiosDisk {
public:
    explicit RecordingDisk(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}

    std::uint64_t sectorCount() const override { return inner_.sectorCount(); }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override;
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) override;
    bool flush() override { return inner_.flush(); }

    std::vector<std::uint8_t>& bytes() { return inner_.bytes(); }
    // The transfers so far, joined by blanks; cleared by the call.
    std::string takeEvents();
    std::set<std::uint64_t> unreadable;
    std::set<std::uint64_t> unwritable;

private:
    bool touches(const std::set<std::uint64_t>& sectors, std::uint64_t first, std::uint32_t count) const;
    MemoryDisk inner_;
    std::string events_;
};

// Bytes of a disk whose every sector from 63 on holds a pattern naming it;
// track 0 stays zero, so a journal's counter finds its place there.
std::vector<std::uint8_t> patternDiskBytes(std::uint32_t sectors);
// The pattern of one sector as patternDiskBytes writes it.
std::vector<std::uint8_t> patternSector(std::uint32_t sector);

// Attaches the disk as drive 80h with a 16-head, 63-sector geometry and
// makes its Disk record as detection would. The disk stays owned by the
// BIOS layer; the pointer lets the test look at it.
RecordingDisk* attachRecordingDisk(std::vector<std::uint8_t> bytes);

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
