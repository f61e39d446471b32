/*
 * Writes rescue journals and rescue.id identity files for tests, and runs the program over image
 * files. The short record builders fill in drive 80h. writeJournal encodes a complete header and
 * records, then records the bond that bondOfJournal rebuilds from the file's records.
 * writeJournalIdentity attaches the images, writes the identity from inside the journal's
 * directory, and copies the bond's mark into the image of its drive. The NVRAM helpers read and
 * write a three-byte marker in cmos.nvram.
 */
#include "support/journal_files.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/journal_disks.h"
#include "support/program_run.h"
#include "support/recording_disk.h"

namespace {
// Declared here because recordJournalBond and writeJournalIdentity call it before the anonymous
// namespace below defines it.
JournalBond bondOfJournal(const std::string& directory);
}  // namespace

// Each short builder passes kFirstHardDisk to the full form, so onDrive is how a record is aimed
// at another drive.
RescueRecord moveRecord(std::uint32_t source, std::uint32_t destination, std::uint32_t count) {
    return moveRecord(kFirstHardDisk, source, destination, count);
}

RescueRecord zeroRecord(std::uint32_t firstSector, std::uint32_t endSector) {
    return zeroRecord(kFirstHardDisk, firstSector, endSector);
}

RescueRecord patchRecord(std::uint32_t sector, std::uint16_t offset, std::uint16_t width, std::uint32_t value) {
    return patchRecord(kFirstHardDisk, sector, offset, width, value);
}

RescueRecord fatRecord(RecordKind kind, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors) {
    return fatConversionRecord(kind, kFirstHardDisk, fatStart, entries, fatSectors);
}

RescueRecord onDrive(RescueRecord record, std::uint8_t drive) {
    record.drive = drive;
    return record;
}

RescueHeader completeHeader(std::uint32_t recordCount, std::uint32_t savedCmos) {
    RescueHeader header;
    header.state = JournalComplete;
    header.operation = OpResizeMove;
    header.recordCount = recordCount;
    header.savedCmos = savedCmos;
    header.counterSector = kTestCounterSector;
    header.counterOffset = kTestCounterOffset;
    header.counterDrive = kFirstHardDisk;
    return header;
}

// The encoded header comes first, then the records in the given order. recordCount comes from the
// header alone, so a header whose count disagrees with the records can be written.
std::string journalBytes(const RescueHeader& header, const std::vector<RescueRecord>& records) {
    const RescueBytes head = encodeHeader(header);
    std::string bytes(head.begin(), head.end());
    for (const RescueRecord& record : records) {
        const RescueBytes body = encodeRecord(record);
        bytes.append(body.begin(), body.end());
    }
    return bytes;
}

void writeJournal(const std::string& directory, const std::vector<RescueRecord>& records, std::uint32_t savedCmos,
                  std::uint32_t counterSector) {
    // Here the count comes from the records. recordJournalBond must run after writeFile, because
    // it reads the journal back.
    RescueHeader header = completeHeader(static_cast<std::uint32_t>(records.size()), savedCmos);
    header.counterSector = counterSector;
    writeFile(directory + "/" + kRescueFileName, journalBytes(header, records));
    recordJournalBond(directory);
}

void recordJournalBond(const std::string& directory) {
    JournalBond bond = bondOfJournal(directory);
    // With markSector 0 and an empty mark there is no mark, and no images are passed below, so
    // nothing is written into any image.
    bond.markSector = 0;
    bond.mark = {};
    writeJournalIdentity(directory, {}, bond);
}

namespace {

// Areas are half-open: a move of 8 sectors from 100 adds [100, 108). A zero count adds nothing,
// and overlapping or repeated areas are kept as they are.
void addFootprint(JournalBond& bond, std::uint64_t first, std::uint64_t count) {
    if (count == 0) return;
    bond.areas.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + count)});
}

// Every sector the journal's records read or write is an area of its change,
// on the disk of its first record.
JournalBond bondOfJournal(const std::string& directory) {
    // Starting from the test bond with no areas means a missing or short journal still yields a
    // drive, a counter place and a mark.
    JournalBond bond = testJournalBond({});
    const std::string path = directory + "/" + kRescueFileName;
    if (!fileExists(path)) return bond;
    const std::string bytes = readFile(path);
    if (bytes.size() >= kRescueRecordSize) {
        RescueBytes head{};
        std::copy_n(bytes.begin(), kRescueRecordSize, head.begin());
        const RescueHeader header = decodeHeader(head);
        bond.counterSector = header.counterSector;
        bond.counterOffset = header.counterOffset;
    }
    // Records follow the header in slots of the same size, and a trailing partial slot is ignored.
    // The first record's drive becomes the bond's drive.
    for (std::size_t at = kRescueRecordSize; at + kRescueRecordSize <= bytes.size(); at += kRescueRecordSize) {
        RescueBytes body{};
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kRescueRecordSize, body.begin());
        const RescueRecord r = decodeRecord(body);
        if (at == kRescueRecordSize) bond.drive = r.drive;
        switch (r.kind) {
            case KindMove:
                addFootprint(bond, r.move.source, r.move.count);
                addFootprint(bond, r.move.destination, r.move.count);
                break;
            case KindZero:
                // A zero range whose end is not above its first sector adds nothing, because the
                // subtraction would wrap.
                if (r.zero.endSector > r.zero.firstSector) addFootprint(bond, r.zero.firstSector, r.zero.endSector - r.zero.firstSector);
                break;
            case KindPatch: addFootprint(bond, r.patch.sector, 1); break;
            case KindFat16To12:
            case KindFat12To16: addFootprint(bond, r.fat.fatStart, r.fat.fatSectors); break;
            case KindSaved: addFootprint(bond, r.saved.sector, r.saved.count); break;
            default: break;
        }
    }
    return bond;
}

void writeMarkInto(const std::string& image, const JournalBond& bond) {
    std::string bytes = readFile(image);
    // With mark sector 1 and offset 0, the mark starts one sector in. The whole image is read,
    // patched and rewritten.
    const std::size_t at = std::size_t{bond.markSector} * kSectorSize + bond.markOffset;
    if (at + kChangeMarkSize > bytes.size()) throw std::runtime_error("no room for the mark in " + image);
    std::copy(bond.mark.begin(), bond.mark.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    writeFile(image, bytes);
}

}  // namespace

JournalBond testJournalBond(std::vector<SectorRange> areas, std::vector<std::uint32_t> tableSectors) {
    JournalBond bond;
    bond.drive = kFirstHardDisk;
    bond.description = "a test change";
    bond.counterSector = kTestCounterSector;
    bond.counterOffset = kTestCounterOffset;
    bond.markSector = kTestMarkSector;
    bond.markOffset = 0;
    bond.mark = newChangeMark();
    bond.areas = std::move(areas);
    bond.tableSectors = std::move(tableSectors);
    return bond;
}

void writeJournalIdentity(const std::string& directory, const std::vector<std::string>& images, bool readOnlyRun) {
    writeJournalIdentity(directory, images, bondOfJournal(directory), readOnlyRun);
}

void writeJournalIdentity(const std::string& directory, const std::vector<std::string>& images,
                          const JournalBond& bond, bool readOnlyRun) {
    std::vector<DiskSpec> disks;
    for (const std::string& image : images) {
        DiskSpec request;
        request.path = image;
        disks.push_back(request);
    }
    noteAttachedDisks(disks);
    const auto previous = std::filesystem::current_path();
    // writeJournalDiskIdentity runs from inside `directory`. The previous directory and an empty
    // disk list are restored before any throw.
    std::filesystem::current_path(directory);
    const bool written = writeJournalDiskIdentity(readOnlyRun, bond);
    std::filesystem::current_path(previous);
    noteAttachedDisks({});
    if (!written) throw std::runtime_error("cannot write rescue.id in " + directory);
    // A run under /readonly writes no mark.
    const std::size_t changed = bond.drive - kFirstHardDisk;
    if (!readOnlyRun && changed < images.size()) writeMarkInto(images[changed], bond);
}

std::string patternImage(std::uint32_t sectors) {
    constexpr std::uint32_t kTrack = 63;
    // The first 63 sectors stay zero, so an image of 63 or fewer sectors is all zeros.
    std::string bytes(std::size_t{sectors} * kSectorSize, '\0');
    for (std::uint32_t s = kTrack; s < sectors; ++s) {
        const std::vector<std::uint8_t> sector = patternSector(s);
        std::copy(sector.begin(), sector.end(), bytes.begin() + static_cast<std::ptrdiff_t>(s) * kSectorSize);
    }
    return bytes;
}

namespace {

constexpr std::size_t kNvramSize = 128;
constexpr int kMarkerRegisters[] = {0x01, 0x03, 0x05};

}  // namespace

// Register 0x01 holds the low byte and 0x05 the high one, so bytes 11, 22 and 33 there read as
// 0x332211. Bytes past the end of a short file count as zero.
std::uint32_t nvramMarker(const std::string& directory) {
    const std::string bytes = readFile(directory + "/cmos.nvram");
    std::uint32_t value = 0;
    for (int i = 2; i >= 0; --i) {
        const auto at = static_cast<std::size_t>(kMarkerRegisters[i]);
        value = value << 8 | (at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0u);
    }
    return value;
}

void setNvramMarker(const std::string& directory, std::uint32_t value) {
    const std::string path = directory + "/cmos.nvram";
    // A missing file starts empty, and any file is padded or cut to 128 bytes. Only the value's
    // low three bytes are stored, so 0x01332211 reads back as 0x332211.
    std::string bytes = fileExists(path) ? readFile(path) : std::string();
    bytes.resize(kNvramSize, '\0');
    for (int i = 0; i < 3; ++i) {
        bytes[static_cast<std::size_t>(kMarkerRegisters[i])] = static_cast<char>(value >> (8 * i));
    }
    writeFile(path, bytes);
}

ProgramRun runOnImages(const std::vector<std::string>& images, const std::string& directory, const std::string& keys,
                       const std::string& faults, const std::vector<std::string>& switches) {
    ProgramInvocation invocation;
    // The disks come first in the given order, then the directory, then the caller's switches. The
    // fault variable is set only when faults is non-empty.
    for (const std::string& image : images) invocation.arguments.push_back("--disk=" + image);
    invocation.arguments.push_back("--dir=" + directory);
    invocation.arguments.insert(invocation.arguments.end(), switches.begin(), switches.end());
    invocation.input = keys;
    if (!faults.empty()) invocation.environment["TOLVANE_FAULTS"] = faults;
    return runProgram(invocation);
}
