// Disks for tests of the journal and the sector operations: in-memory BIOS
// disks, attached to the emulated BIOS and detected as extended disks, that
// note every transfer and flush; the marker is the real one over a clock in
// memory that notes every marker write. All in one ordered list of events.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disk/model.h"
#include "platform/bios_disk.h"

class RecordingDisk final : public BiosDisk {
public:
    explicit RecordingDisk(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t sectorCount() const override { return bytes_.size() / kBiosSectorSize; }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override;
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) override;
    // Only when offersCopy: "K<from>><to>+<count>", one write for
    // cutPowerAfter. A copy that meets an unreadable sector copies what lies
    // before it and fails with 10h.
    std::uint8_t copy(std::uint64_t from, std::uint64_t to, std::uint64_t count) override;
    // "S<first>+<count>".
    void startWriteback(std::uint64_t first, std::uint64_t count) override;
    bool flush() override;

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    bool offersCopy = false;
    // Reads that touch one of these fail with status 10h, nothing read.
    std::set<std::uint64_t> unreadable;
    // Writes that touch one of these fail with status 10h, nothing written.
    std::set<std::uint64_t> unwritable;
    // The power goes right after this many more writes (0: never): the
    // last one lands, then PowerCut is thrown.
    void cutPowerAfter(std::uint64_t writes) {
        writesLeft_ = writes;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t writesLeft_ = 0;
};

struct PowerCut {};

// No disks, a working clock whose marker is 0, ordered durability, and the
// journal and step state back to their start. The clock stays behind the
// ports until releaseRecordingMachine.
void resetRecordingMachine();
void releaseRecordingMachine();

// Attaches the next BIOS disk (80h first) and detects it. Sector s of a
// pattern disk holds patternSector(s).
Disk& addPatternDisk(std::uint32_t sectors);
Disk& addFilledDisk(std::uint32_t sectors, std::uint8_t value);
std::vector<std::uint8_t> patternSector(std::uint32_t sector);

RecordingDisk& recordingDisk(std::uint8_t driveNumber);
std::uint8_t* sectorBytes(std::uint8_t driveNumber, std::uint32_t sector);

// In order: "R<sector>+<count>" and "W<sector>+<count>" for transfers that
// reached a disk, "K<from>><to>+<count>" for host copies, "S<first>+<count>" for write-outs started, "F" for a flush, "M<marker in hex>" for a marker write; a
// write over the counter's sector adds " C<counter in hex>". Joined by
// spaces, and cleared.
std::string takeEvents();

std::uint32_t recordedMarker();
// Sets the marker without an event.
void setRecordedMarker(std::uint32_t value);
