#include "support/journal_files.h"

#include <filesystem>
#include <stdexcept>

#include "platform/journal_disks.h"
#include "support/program_run.h"
#include "support/recording_disk.h"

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

std::string journalBytes(const RescueHeader& header, const std::vector<RescueRecord>& records) {
    const RescueBytes head = encodeHeader(header);
    std::string bytes(head.begin(), head.end());
    for (const RescueRecord& record : records) {
        const RescueBytes body = encodeRecord(record);
        bytes.append(body.begin(), body.end());
    }
    return bytes;
}

void writeJournal(const std::string& directory, const std::vector<RescueRecord>& records, std::uint32_t savedCmos) {
    const auto count = static_cast<std::uint32_t>(records.size());
    writeFile(directory + "/" + kRescueFileName, journalBytes(completeHeader(count, savedCmos), records));
}

void writeJournalIdentity(const std::string& directory, const std::vector<std::string>& images, bool readOnlyRun) {
    std::vector<DiskSpec> disks;
    for (const std::string& image : images) {
        DiskSpec request;
        request.path = image;
        disks.push_back(request);
    }
    noteAttachedDisks(disks);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    const bool written = writeJournalDiskIdentity(readOnlyRun);
    std::filesystem::current_path(previous);
    noteAttachedDisks({});
    if (!written) throw std::runtime_error("cannot write rescue.id in " + directory);
}

std::string patternImage(std::uint32_t sectors) {
    constexpr std::uint32_t kTrack = 63;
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
    for (const std::string& image : images) invocation.arguments.push_back("--disk=" + image);
    invocation.arguments.push_back("--dir=" + directory);
    invocation.arguments.insert(invocation.arguments.end(), switches.begin(), switches.end());
    invocation.input = keys;
    if (!faults.empty()) invocation.environment["TOLVANE_FAULTS"] = faults;
    return runProgram(invocation);
}
