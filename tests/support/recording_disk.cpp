/*
 * Backs test disks with byte vectors and logs every transfer, host copy, write-out, flush and
 * marker write into one static event list, in the order they happen. RecordingDisk serves the BIOS
 * disk calls from its vector and refuses ranges that touch the unreadable or unwritable sets. It
 * throws PowerCut once the counted writes are used up. RecordingCmos adds an event whenever the
 * marker's high register is written. resetRecordingMachine clears disks, events and journal state
 * and points the CMOS ports at the recording clock. attach clears what detection logged, so a
 * test's list starts with its own operations.
 */
#include "support/recording_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/little_endian.h"
#include "exec/rescue_file.h"
#include "exec/sector_operations.h"
#include "platform/cmos.h"
#include "platform/durability.h"
#include "run/cmos_marker.h"
#include "shell/startup.h"
#include "support/bios_disks.h"

namespace {

// A function-local static, so the list is built on first use, whichever caller comes first.
std::vector<std::string>& events() {
    static std::vector<std::string> list;
    return list;
}

std::string hex(std::uint32_t value) {
    char text[16];
    // Upper-case hex without prefix or padding: 0x1A2B gives 1A2B.
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

std::string transferText(char kind, std::uint64_t first, std::uint32_t count) {
    // R with sector 10 and count 2 gives R10+2.
    return kind + std::to_string(first) + "+" + std::to_string(count);
}

// The marker's high register is the last of the three written.
class RecordingCmos : public InMemoryCmos {
public:
    void write(std::uint8_t index, std::uint8_t value) override {
        InMemoryCmos::write(index, value);
        // Logging only on this register gives one M event per three-register update, holding the
        // whole new value.
        if (index == kMarkerRegisterHigh) events().push_back("M" + hex(recordedMarker()));
    }
};

RecordingCmos& recordingClock() {
    static RecordingCmos cmos;
    return cmos;
}

Disk& attach(std::vector<std::uint8_t> bytes) {
    const std::uint8_t drive = attachBiosDisk(std::make_unique<RecordingDisk>(std::move(bytes)), {});
    Disk& disk = *addDetectedDisk(drive, Addressing::Extended);
    events().clear();  // what attaching and detecting read
    return disk;
}

}  // namespace

std::uint8_t RecordingDisk::read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) {
    // Logged before any check, so refused reads appear in the list too; a refused read leaves the
    // buffer untouched.
    events().push_back(transferText('R', first, count));
    if (first + count > sectorCount()) return BiosSectorNotFound;
    for (std::uint64_t s = first; s < first + count; ++s) {
        // One unreadable sector anywhere in the range fails the whole read before anything is
        // copied.
        if (unreadable.contains(s)) return BiosReadError;
    }
    std::memcpy(buffer, bytes_.data() + first * kBiosSectorSize, std::size_t{count} * kBiosSectorSize);
    return BiosOk;
}

std::uint8_t RecordingDisk::write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) {
    std::string event = transferText('W', first, count);
    if (first + count > sectorCount()) {
        events().push_back(event);
        return BiosSectorNotFound;
    }
    for (std::uint64_t s = first; s < first + count; ++s) {
        if (unwritable.contains(s)) {
            events().push_back(event);
            return BiosReadError;
        }
    }
    std::memcpy(bytes_.data() + first * kBiosSectorSize, buffer, std::size_t{count} * kBiosSectorSize);
    // The counter is read back from the bytes just written, so C shows what now sits on the disk.
    if (counterPlaceUsable() && counterPlace.sector >= first && counterPlace.sector < first + count) {
        event += " C" + hex(loadLe32(bytes_.data() + std::size_t{counterPlace.sector} * kBiosSectorSize,
                                     counterPlace.offset));
    }
    events().push_back(event);
    // The write lands and its event is logged before the throw, so the cut falls between this
    // write and the next. cutPowerAfter(2) lets two writes land and throws on the second; at 0
    // nothing counts down.
    if (writesLeft_ != 0 && --writesLeft_ == 0) throw PowerCut{};
    return BiosOk;
}

std::uint8_t RecordingDisk::copy(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    if (!offersCopy) return BiosBadCommand;
    events().push_back("K" + std::to_string(from) + ">" + std::to_string(to) + "+" + std::to_string(count));
    std::uint64_t readable = 0;
    while (readable < count && !unreadable.contains(from + readable)) ++readable;
    std::memmove(bytes_.data() + to * kBiosSectorSize, bytes_.data() + from * kBiosSectorSize,
                 static_cast<std::size_t>(readable) * kBiosSectorSize);
    if (writesLeft_ != 0 && --writesLeft_ == 0) throw PowerCut{};
    return readable == count ? BiosOk : BiosReadError;
}

void RecordingDisk::startWriteback(std::uint64_t first, std::uint64_t count) {
    events().push_back("S" + std::to_string(first) + "+" + std::to_string(count));
}

bool RecordingDisk::flush() {
    events().push_back("F");
    return true;
}

void resetRecordingMachine() {
    resetDiskLayer();
    events().clear();
    // Zeroed directly rather than through write, so the marker becomes 0 without an M event.
    recordingClock().bytes.fill(0);
    useCmos(&recordingClock());
    setCmosDurability(Durability::Ordered);
    setMarkerDataBarrier(diskBarrier);
    cmosFailed = 0;
    resetRescueFile();
    resetSectorOperations();
}

void releaseRecordingMachine() {
    resetRecordingMachine();
    // The reset comes first; then the clock and barrier hooks are detached so nothing after the
    // test reaches the static clock.
    useCmos(nullptr);
    setMarkerDataBarrier(nullptr);
}

std::vector<std::uint8_t> patternSector(std::uint32_t sector) {
    std::vector<std::uint8_t> bytes(kSectorSize);
    // Each 4-byte word depends on both the sector number and its offset, so sectors differ in
    // content; the + 1 makes word 0 of sector 0 equal 1.
    for (std::uint32_t i = 0; i < kSectorSize; i += 4) storeLe32(bytes.data(), i, sector * 2654435761u + i + 1);
    return bytes;
}

Disk& addPatternDisk(std::uint32_t sectors) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t{sectors} * kSectorSize);
    for (std::uint32_t s = 0; s < sectors; ++s) {
        const auto sector = patternSector(s);
        bytes.insert(bytes.end(), sector.begin(), sector.end());
    }
    return attach(std::move(bytes));
}

Disk& addFilledDisk(std::uint32_t sectors, std::uint8_t value) {
    return attach(std::vector<std::uint8_t>(std::size_t{sectors} * kSectorSize, value));
}

RecordingDisk& recordingDisk(std::uint8_t driveNumber) {
    // The drive must hold a RecordingDisk, since static_cast performs no check.
    return *static_cast<RecordingDisk*>(attachedDisk(driveNumber));
}

std::uint8_t* sectorBytes(std::uint8_t driveNumber, std::uint32_t sector) {
    return recordingDisk(driveNumber).bytes().data() + std::size_t{sector} * kSectorSize;
}

std::string takeEvents() {
    std::string text;
    // Joined with single spaces: R0+1 and F give "R0+1 F"; no events give an empty string.
    for (const auto& event : events()) text += (text.empty() ? "" : " ") + event;
    events().clear();
    return text;
}

std::uint32_t recordedMarker() {
    const auto& bytes = recordingClock().bytes;
    // Three 8-bit registers form a 24-bit value, low byte first.
    return bytes[kMarkerRegisterLow] | (bytes[kMarkerRegisterMiddle] << 8) | (bytes[kMarkerRegisterHigh] << 16);
}

void setRecordedMarker(std::uint32_t value) {
    recordingClock().bytes[kMarkerRegisterLow] = static_cast<std::uint8_t>(value);
    recordingClock().bytes[kMarkerRegisterMiddle] = static_cast<std::uint8_t>(value >> 8);
    recordingClock().bytes[kMarkerRegisterHigh] = static_cast<std::uint8_t>(value >> 16);
}
