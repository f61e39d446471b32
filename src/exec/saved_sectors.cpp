/*
 * Creates, checks and replays the saved-sectors file. SavedSectorsWriter is used as begin, any
 * number of append calls, then finish: begin reserves a blank header sector, append streams
 * sectors while folding them into a running FNV-1a hash, and finish seeks back to fill in the
 * header and commit the file. savedSectorsUsable reads that header back, matches it against the
 * journal's records and rehashes every sector. writeSavedSectors then copies one record's sectors
 * to the disk as one journal step.
 */
#include "exec/saved_sectors.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/little_endian.h"
#include "disk/sector_io.h"
#include "exec/sector_operations.h"
#include "platform/file_commit.h"
#include "platform/program_files.h"
#include "run/output.h"
#include "run/switches.h"

namespace {

// Header sector layout: an 8-byte kind at 0, a 16-bit drive at 8, then 32-bit little-endian count,
// records hash and sector checksum at 10, 14 and 18. Every other header byte is zero.
constexpr char kKind[8] = {'T', 'L', 'V', 'S', 'E', 'C', 'T', '1'};
constexpr std::uint32_t kHeaderKind = 0;
constexpr std::uint32_t kHeaderDrive = 8;
constexpr std::uint32_t kHeaderCount = 10;
constexpr std::uint32_t kHeaderRecordsHash = 14;
constexpr std::uint32_t kHeaderChecksum = 18;
// Sectors per fread. In writeSavedSectors each chunk passes through scanBuffer, so this is also
// the largest block handed to writeSectors.
constexpr std::uint32_t kChunkSectors = 92;

constexpr std::uint32_t kHashStart = 2166136261u;

std::uint32_t hashBytes(std::uint32_t hash, const std::uint8_t* bytes, std::size_t size) {
    // FNV-1a carried across calls: hashing the bytes in pieces gives the same value as hashing
    // them at once, so append and sectorsWhole may use different piece sizes.
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

struct SavedHeader {
    bool valid = false;
    std::uint8_t drive = 0;
    std::uint32_t count = 0;
    std::uint32_t recordsHash = 0;
    std::uint32_t checksum = 0;
};

SavedHeader readHeader(std::FILE* stream) {
    std::array<std::uint8_t, kSectorSize> sector{};
    SavedHeader header;
    // A short read leaves valid false, so the file is rejected.
    if (std::fread(sector.data(), sector.size(), 1, stream) != 1) return header;
    header.valid = std::memcmp(sector.data() + kHeaderKind, kKind, sizeof kKind) == 0;
    header.drive = static_cast<std::uint8_t>(loadLe16(sector.data(), kHeaderDrive));
    header.count = loadLe32(sector.data(), kHeaderCount);
    header.recordsHash = loadLe32(sector.data(), kHeaderRecordsHash);
    header.checksum = loadLe32(sector.data(), kHeaderChecksum);
    return header;
}

// Every sector there and as written.
bool sectorsWhole(std::FILE* stream, const SavedHeader& header) {
    std::vector<std::uint8_t> chunk(std::size_t{kChunkSectors} * kSectorSize);
    std::uint32_t hash = kHashStart;
    // Reads in chunks: with count 200 the reads are 92, 92 and 16 sectors.
    for (std::uint32_t done = 0; done < header.count;) {
        const std::uint32_t n = std::min(kChunkSectors, header.count - done);
        if (std::fread(chunk.data(), kSectorSize, n, stream) != n) return false;
        hash = hashBytes(hash, chunk.data(), std::size_t{n} * kSectorSize);
        done += n;
    }
    // The file must end exactly after count sectors; any trailing byte makes it unusable.
    return hash == header.checksum && std::fgetc(stream) == EOF;
}

bool recordsFit(const std::vector<RescueRecord>& records, const SavedHeader& header) {
    return std::all_of(records.begin(), records.end(), [&](const RescueRecord& r) {
        if (r.kind != KindSaved) return true;
        // 64-bit sum: fileSector FFFFFFF0h with count 20h would wrap to 10h in 32 bits and wrongly
        // fit. Records of other kinds are not checked.
        return r.drive == header.drive && std::uint64_t{r.saved.fileSector} + r.saved.count <= header.count;
    });
}

}  // namespace

std::uint32_t recordsHash(const std::vector<RescueRecord>& records) {
    std::uint32_t hash = kHashStart;
    for (const RescueRecord& record : records) {
        // Covers each record's encoded bytes in order, so changing or reordering any record
        // changes the hash.
        const RescueBytes bytes = encodeRecord(record);
        hash = hashBytes(hash, bytes.data(), bytes.size());
    }
    return hash;
}

SavedSectorsWriter::~SavedSectorsWriter() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool SavedSectorsWriter::begin(std::uint8_t drive) {
    drive_ = drive;
    count_ = 0;
    checksum_ = kHashStart;
    stream_ = createProgramFile(kSavedSectorsFileName, FileReaders::Owner);
    if (stream_ == nullptr) return false;
    // Reserves sector 0 so data starts at sector 1. If finish never runs, the kind stays zero and
    // readHeader rejects the file.
    const std::array<std::uint8_t, kSectorSize> placeholder{};
    return std::fwrite(placeholder.data(), placeholder.size(), 1, stream_) == 1;
}

bool SavedSectorsWriter::append(const std::uint8_t* sectors, std::uint32_t count) {
    // count_ and the checksum advance only after a full write.
    if (stream_ == nullptr || std::fwrite(sectors, kSectorSize, count, stream_) != count) return false;
    checksum_ = hashBytes(checksum_, sectors, std::size_t{count} * kSectorSize);
    count_ += count;
    return true;
}

bool SavedSectorsWriter::finish(std::uint32_t hashOfRecords) {
    if (stream_ == nullptr) return false;
    std::array<std::uint8_t, kSectorSize> header{};
    std::memcpy(header.data() + kHeaderKind, kKind, sizeof kKind);
    storeLe16(header.data(), kHeaderDrive, drive_);
    storeLe32(header.data(), kHeaderCount, count_);
    storeLe32(header.data(), kHeaderRecordsHash, hashOfRecords);
    storeLe32(header.data(), kHeaderChecksum, checksum_);
    // Header, then DOS commit, then close, then the directory commit; any failure makes the result
    // false. stream_ is cleared either way, so the destructor never closes it twice.
    bool written = std::fseek(stream_, 0, SEEK_SET) == 0 && std::fwrite(header.data(), header.size(), 1, stream_) == 1 &&
                   dosCommitFile(stream_);
    if (std::fclose(stream_) != 0) written = false;
    stream_ = nullptr;
    return written && commitProgramDirectory();
}

bool savedSectorsUsable(const std::vector<RescueRecord>& records) {
    const bool needed = std::any_of(records.begin(), records.end(), [](const RescueRecord& r) {
        return r.kind == KindSaved;
    });
    // With no KindSaved records the file is not opened at all.
    if (!needed) return true;
    std::FILE* stream = openProgramFile(kSavedSectorsFileName, FileAccess::Read);
    if (stream == nullptr) return false;
    const SavedHeader header = readHeader(stream);
    // Cheap header checks run before rehashing every sector. sectorsWhole relies on readHeader
    // having left the stream just past the header.
    const bool usable = header.valid && header.recordsHash == recordsHash(records) && recordsFit(records, header) &&
                        sectorsWhole(stream, header);
    std::fclose(stream);
    return usable;
}

bool writeSavedSectors(const SavedRecord& record, std::uint8_t drive) {
    logPrintf("Writing %lu saved sectors to %lu\n", static_cast<unsigned long>(record.count),
              static_cast<unsigned long>(record.sector));
    // A step already done before a reset is skipped and counts as success.
    if (!shouldPerformStep()) return true;
    std::FILE* stream = openProgramFile(kSavedSectorsFileName, FileAccess::Read);
    if (stream == nullptr) return false;
    // The +1 skips the header: fileSector 3 starts at byte 4 × 512 = 2048.
    bool read = std::fseek(stream, static_cast<long>((std::uint64_t{record.fileSector} + 1) * kSectorSize), SEEK_SET) == 0;
    for (std::uint32_t done = 0; read && done < record.count;) {
        const std::uint32_t n = std::min(kChunkSectors, record.count - done);
        read = std::fread(scanBuffer.data(), kSectorSize, n, stream) == n;
        // A failed read ends the loop before stepDone, so the step is redone whole later.
        if (read) writeSectors(drive, record.sector + done, static_cast<std::uint16_t>(n), scanBuffer.data());
        done += n;
    }
    std::fclose(stream);
    if (read) stepDone();
    return read;
}

void removeSavedSectors() {
    // A read-only run leaves the file in place.
    if (!options.readOnly) removeProgramFile(kSavedSectorsFileName);
}
