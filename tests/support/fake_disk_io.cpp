// Test-only: stands in for the sector routines until the real ones are in
// the library. Weak, so the library's own definitions win once it has them.
#include "support/fake_disk_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "disk/little_endian.h"
#include "disk/sector_io.h"
#include "exec/cmos_marker.h"
#include "exec/rescue_file.h"
#include "exec/sector_operations.h"
#include "platform/cmos.h"
#include "shell/startup.h"

#define STUB __attribute__((weak))

// The buffers of the disk model these tests touch.
STUB std::array<std::uint8_t, kScanBufferSectors * kSectorSize> scanBuffer{};
STUB std::array<std::uint8_t, kSectorSize> scratchSector{};

namespace {

// These are the statuses the fake sector routines return: an unknown drive, a range past the
// disk's end, and a sector marked unreadable.
constexpr std::uint16_t kStatusBadDrive = 0x01;
constexpr std::uint16_t kStatusNotFound = 0x04;
constexpr std::uint16_t kStatusReadError = 0x10;

// Returns null when no disk was added for the drive.
std::vector<std::uint8_t>* diskOf(std::uint16_t drive) {
    auto found = fakeMachine().disks.find(drive);
    return found == fakeMachine().disks.end() ? nullptr : &found->second;
}

// Builds event text, e.g. R10+4 for four sectors starting at sector 10.
std::string transferText(char kind, std::uint32_t sector, std::uint16_t count) {
    return kind + std::to_string(sector) + "+" + std::to_string(count);
}

// Gives uppercase hex with no padding or prefix: 255 gives FF.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

// The end is computed in 64 bits, so sector + count cannot wrap. On a 100-sector disk, sector 98
// with count 3 ends at 101 and gets the not-found status, while count 2 passes.
std::uint16_t checkRange(std::uint16_t drive, std::uint32_t sector, std::uint16_t count) {
    const auto* disk = diskOf(drive);
    if (disk == nullptr) return kStatusBadDrive;
    const std::uint64_t end = static_cast<std::uint64_t>(sector) + count;
    return end * kSectorSize > disk->size() ? kStatusNotFound : 0;
}

// A clock that notes every complete marker write: the high register is
// the last of the three.
class RecordingCmos : public InMemoryCmos {
public:
    // Every write reaches the in-memory clock first. An event is recorded only on the high
    // register, after the store, so the M event carries all three new bytes.
    void write(std::uint8_t index, std::uint8_t value) override {
        InMemoryCmos::write(index, value);
        if (index == kMarkerRegisterHigh) fakeMachine().events.push_back("M" + hex(fakeMarker()));
    }
};

// One clock is shared by every test in the process, and resetFakeMachine zeroes its bytes.
RecordingCmos& recordingClock() {
    static RecordingCmos cmos;
    return cmos;
}

}  // namespace

FakeMachine& fakeMachine() {
    static FakeMachine machine;
    return machine;
}

// cmosFailed is cleared as well, so a CMOS failure flagged in one test does not carry into the
// next.
void resetFakeMachine() {
    fakeMachine() = FakeMachine{};
    recordingClock().bytes.fill(0);
    useCmos(&recordingClock());
    cmosFailed = 0;
    resetRescueFile();
    resetSectorOperations();
}

// Resets first so nothing from the last test remains, then detaches the clock from the CMOS
// routines.
void releaseFakeMachine() {
    resetFakeMachine();
    useCmos(nullptr);
}

// Assembles the 24-bit marker with the low register first. Example: bytes 0x34, 0x12 and 0x01 read
// as 0x011234.
std::uint32_t fakeMarker() {
    const auto& bytes = recordingClock().bytes;
    return bytes[kMarkerRegisterLow] | (bytes[kMarkerRegisterMiddle] << 8) | (bytes[kMarkerRegisterHigh] << 16);
}

// Writes the clock bytes directly, not through RecordingCmos::write, so no M event is recorded.
// Bits above 24 are dropped.
void setFakeMarker(std::uint32_t value) {
    recordingClock().bytes[kMarkerRegisterLow] = static_cast<std::uint8_t>(value);
    recordingClock().bytes[kMarkerRegisterMiddle] = static_cast<std::uint8_t>(value >> 8);
    recordingClock().bytes[kMarkerRegisterHigh] = static_cast<std::uint8_t>(value >> 16);
}

std::vector<std::uint8_t> patternSector(std::uint32_t sector) {
    std::vector<std::uint8_t> bytes(kSectorSize);
    // Each 4-byte word mixes the sector number with the word's offset, so words within a sector
    // differ. The +1 keeps the first word of sector 0 from being zero.
    for (std::uint32_t i = 0; i < kSectorSize; i += 4) storeLe32(bytes.data(), i, sector * 2654435761u + i + 1);
    return bytes;
}

// Creates the drive's disk if needed or resizes an existing one, then copies each pattern sector
// into place.
void addPatternDisk(std::uint16_t drive, std::uint32_t sectors) {
    auto& disk = fakeMachine().disks[drive];
    disk.resize(static_cast<std::size_t>(sectors) * kSectorSize);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        const auto bytes = patternSector(s);
        std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(s) * kSectorSize);
    }
}

void addZeroDisk(std::uint16_t drive, std::uint32_t sectors) {
    // assign replaces any earlier contents with zeros.
    fakeMachine().disks[drive].assign(static_cast<std::size_t>(sectors) * kSectorSize, 0);
}

// The drive must already have a disk, since diskOf returns null otherwise. The pointer is valid
// only until that disk's vector is resized.
std::uint8_t* sectorBytes(std::uint16_t drive, std::uint32_t sector) {
    return diskOf(drive)->data() + static_cast<std::size_t>(sector) * kSectorSize;
}

std::string takeEvents() {
    std::string text;
    // Example: events R0+1 and W5+2 C1 give "R0+1 W5+2 C1".
    for (const auto& event : fakeMachine().events) text += (text.empty() ? "" : " ") + event;
    fakeMachine().events.clear();
    return text;
}

STUB std::uint16_t readSectors(std::uint16_t drive, std::uint32_t sector, std::uint16_t count, void* buffer) {
    FakeMachine& machine = fakeMachine();
    // The read is recorded before any check, so refused reads still appear in the events.
    machine.events.push_back(transferText('R', sector, count));
    if (const std::uint16_t status = checkRange(drive, sector, count); status != 0) return status;
    for (std::uint32_t s = sector; s < sector + count; ++s) {
        // One marked sector anywhere in the range fails the whole read, and nothing is copied into
        // buffer.
        if (machine.unreadable.contains({drive, s})) return kStatusReadError;
    }
    // The range was checked above, so all count sectors are copied in one block.
    std::memcpy(buffer, sectorBytes(drive, sector), static_cast<std::size_t>(count) * kSectorSize);
    return 0;
}

STUB std::uint16_t writeSectors(std::uint16_t drive, std::uint32_t sector, std::uint16_t count, const void* buffer) {
    FakeMachine& machine = fakeMachine();
    // A refused write is recorded without a counter note and leaves the disk unchanged.
    std::string event = transferText('W', sector, count);
    if (const std::uint16_t status = checkRange(drive, sector, count); status != 0) {
        machine.events.push_back(event);
        return status;
    }
    std::memcpy(sectorBytes(drive, sector), buffer, static_cast<std::size_t>(count) * kSectorSize);
    // When the write covers the counter's sector, the event notes the counter as the disk now
    // holds it at counterPlace.offset, e.g. W7+1 C2A.
    if (counterPlaceUsable() && drive == counterPlace.drive && counterPlace.sector >= sector &&
        counterPlace.sector < sector + count) {
        event += " C" + hex(loadLe32(sectorBytes(drive, counterPlace.sector), counterPlace.offset));
    }
    machine.events.push_back(event);
    return 0;
}

// Seeking always succeeds and is not recorded as an event.
STUB std::uint16_t seekSector(std::uint16_t, std::uint32_t) { return 0; }

bool loadDiskImage(std::uint16_t drive, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    auto& disk = fakeMachine().disks[drive];
    disk.clear();
    std::uint8_t buffer[65536];
    // Reads in 64 KiB pieces until fread returns 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) disk.insert(disk.end(), buffer, buffer + n);
    std::fclose(file);
    // A trailing partial sector is dropped: a 1000-byte file gives a one-sector, 512-byte disk.
    disk.resize(disk.size() / kSectorSize * kSectorSize);
    return true;
}

bool saveDiskImage(std::uint16_t drive, const std::string& path) {
    // r+b needs the file to exist and overwrites it from the start without truncating, so bytes
    // past the disk's end remain.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return false;
    const auto& disk = fakeMachine().disks[drive];
    const bool written = std::fwrite(disk.data(), 1, disk.size(), file) == disk.size();
    // True only when every byte was written and the close succeeded.
    return std::fclose(file) == 0 && written;
}
