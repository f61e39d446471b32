/*
 * Reads and checks a disk's GUID partition table and turns the copy judged sound into the disk
 * model's records. scanGuidTable reads the primary copy at its fixed sector, and the backup where
 * a usable primary header points (else at the last sector), through readCopy. readCopy checks the
 * header with checkGptHeader and checkPlaces, then reads the entry array sector by sector and
 * checks it with checkGptArray and checkEntries, stopping at the first fault. The two copies are
 * cross-checked, their faults logged and raised as diagnostics, and takeCopy fills the disk's
 * GptTable from the sound copy. Each entry with a non-zero type becomes a Partition anchored to
 * the empty table in `place`, and readMirrors then matches master boot record slots to those
 * partitions.
 */
#include "disk/gpt_scan.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "base/little_endian.h"
#include "base/partition_table.h"
#include "disk/diagnostic_rows.h"
#include "disk/sector_io.h"
#include "run/output.h"

namespace {

// Far more than the 128 entries of every table in use, and a bound on what
// a hostile header can make the scan read.
constexpr std::uint32_t kMostArraySectors = 2048;

// One copy as read: fault starts as Unreadable so that each early return from readCopy reports it;
// facts are filled once signature and revision pass, entries only once the whole header is sound.
struct GptCopy {
    GptFault fault = GptFault::Unreadable;
    GptHeaderFacts facts;
    std::array<std::uint8_t, kSectorSize> header{};
    std::vector<std::uint8_t> entries;
};

struct TypeName {
    Guid type;
    const char* name;
};

// Stored byte order: the first three groups little-endian.
constexpr TypeName kGptTypeNames[] = {
    {kGuidEfiSystem, "EFI System"},
    {kGuidBasicData, "Basic data"},
    {{0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47, 0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4},
     "Linux filesystem"},
    {{0x6D, 0xFD, 0x57, 0x06, 0xAB, 0xA4, 0xC4, 0x43, 0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F}, "Linux swap"},
    {{0x79, 0xD3, 0xD6, 0xE6, 0x07, 0xF5, 0xC2, 0x44, 0xA2, 0x3C, 0x23, 0x8F, 0x2A, 0x3D, 0xF9, 0x28}, "Linux LVM"},
    {{0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D, 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE},
     "Microsoft reserved"},
    {{0xA4, 0xBB, 0x94, 0xDE, 0xD1, 0x06, 0x40, 0x4D, 0xA1, 0x6A, 0xBF, 0xD5, 0x01, 0x79, 0xD6, 0xAC},
     "Windows recovery"},
    {{0x48, 0x61, 0x68, 0x21, 0x49, 0x64, 0x6F, 0x6E, 0x74, 0x4E, 0x65, 0x65, 0x64, 0x45, 0x46, 0x49},
     "BIOS boot"},
};

// Both ranges are half-open: overlapsRange(2, 34, 34, 100) is false because 34 < 34 fails, so
// ranges that only touch do not overlap.
bool overlapsRange(std::uint64_t first, std::uint64_t end, std::uint64_t otherFirst, std::uint64_t otherEnd) {
    return first < otherEnd && otherFirst < end;
}

// The size must be kGptSmallestEntry times a power of two: a quotient of 1, 2, 4 or 8 passes,
// while 3 fails because 3 & 2 is 2 rather than 0.
bool entrySizeSound(std::uint32_t size) {
    return size >= kGptSmallestEntry && size % kGptSmallestEntry == 0 && ((size / kGptSmallestEntry) & (size / kGptSmallestEntry - 1)) == 0;
}

// Checks run from cheapest to dearest, and the first fault found is returned: usable range and
// header places, then entry geometry, then where the array lies.
GptFault checkPlaces(const GptHeaderFacts& f, std::uint64_t total) {
    // An alternate of 0 or equal to the header's own place is refused: sector 0 is the master boot
    // record, and a header cannot be its own twin.
    if (f.firstUsable > f.lastUsable || f.lastUsable >= total || f.alternateLba >= total ||
        f.alternateLba == f.myLba || f.alternateLba == 0) {
        return GptFault::UsableRange;
    }
    // Neither header inside the range partitions may take.
    for (std::uint64_t header : {f.myLba, f.alternateLba}) {
        if (header >= f.firstUsable && header <= f.lastUsable) return GptFault::UsableRange;
    }
    if (!entrySizeSound(f.entrySize) || f.entryCount == 0) return GptFault::ArrayPlace;
    // The array size is computed only after entry size and count are known to be sound.
    const std::uint64_t sectors = gptArraySectors(f);
    // The array must start past the first two sectors and fit before the disk's end; the
    // subtraction runs only once entriesLba < total is known, so it cannot wrap.
    if (sectors > kMostArraySectors || f.entriesLba < 2 || f.entriesLba >= total || sectors > total - f.entriesLba) {
        return GptFault::ArrayPlace;
    }
    const std::uint64_t arrayEnd = f.entriesLba + sectors;
    // lastUsable + 1 turns the inclusive usable end into the half-open form overlapsRange expects;
    // the array must stay clear of the usable range and of both headers.
    if (overlapsRange(f.entriesLba, arrayEnd, f.firstUsable, f.lastUsable + 1) ||
        overlapsRange(f.entriesLba, arrayEnd, f.myLba, f.myLba + 1) ||
        overlapsRange(f.entriesLba, arrayEnd, f.alternateLba, f.alternateLba + 1)) {
        return GptFault::ArrayPlace;
    }
    return GptFault::None;
}

GptHeaderFacts factsOf(const std::uint8_t* sector) {
    GptHeaderFacts f;
    f.headerSize = loadLe32(sector, kGptHeaderSize);
    f.myLba = loadLe64(sector, kGptMyLba);
    f.alternateLba = loadLe64(sector, kGptAlternateLba);
    f.firstUsable = loadLe64(sector, kGptFirstUsable);
    f.lastUsable = loadLe64(sector, kGptLastUsable);
    f.entriesLba = loadLe64(sector, kGptEntriesLba);
    f.entryCount = loadLe32(sector, kGptEntryCount);
    f.entrySize = loadLe32(sector, kGptEntrySize);
    return f;
}

struct Extent {
    std::uint64_t first;
    std::uint64_t last;
};

// Expects at least entryCount * entrySize bytes in `array`, which checkGptArray ensures before it
// calls here.
GptFault checkEntries(const GptHeaderFacts& f, const std::vector<std::uint8_t>& array) {
    std::vector<Extent> used;
    for (std::uint32_t i = 0; i < f.entryCount; ++i) {
        const std::uint8_t* entry = array.data() + std::size_t{i} * f.entrySize;
        // An all-zero type marks an unused slot; it is neither range-checked nor counted for
        // overlap.
        if (guidIsZero(loadGuid(entry, kGptEntryType))) continue;
        const Extent extent{loadLe64(entry, kGptEntryFirstLba), loadLe64(entry, kGptEntryLastLba)};
        if (extent.first > extent.last || extent.first < f.firstUsable || extent.last > f.lastUsable) {
            return GptFault::EntryOutside;
        }
        used.push_back(extent);
    }
    // After sorting by first sector, only neighbours need comparing: [34,99] then [100,200]
    // passes, while [34,100] then [100,200] is EntriesOverlap.
    std::sort(used.begin(), used.end(), [](const Extent& a, const Extent& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < used.size(); ++i) {
        if (used[i].first <= used[i - 1].last) return GptFault::EntriesOverlap;
    }
    return GptFault::None;
}

// An lba of 0 or past the disk's end leaves the fault at Unreadable without reading anything.
GptCopy readCopy(const Disk& disk, std::uint64_t lba) {
    GptCopy copy;
    if (lba == 0 || lba >= disk.totalSectors) return copy;
    if (readSectors(disk.driveNumber, static_cast<std::uint32_t>(lba), 1, copy.header.data()) != 0) return copy;
    copy.fault = checkGptHeader(copy.header.data(), lba, disk.totalSectors, copy.facts);
    if (copy.fault != GptFault::None) return copy;
    const std::uint32_t sectors = gptArraySectors(copy.facts);
    // The buffer covers whole sectors, so its tail past entryCount * entrySize stays zero.
    copy.entries.assign(std::size_t{sectors} * kSectorSize, 0);
    for (std::uint32_t i = 0; i < sectors; ++i) {
        const auto sector = static_cast<std::uint32_t>(copy.facts.entriesLba + i);
        if (readSectors(disk.driveNumber, sector, 1, copy.entries.data() + std::size_t{i} * kSectorSize) != 0) {
            copy.fault = GptFault::Unreadable;
            return copy;
        }
    }
    // The array checks run only after every sector has been read.
    copy.fault = checkGptArray(copy.header.data(), copy.facts, copy.entries);
    return copy;
}

// Both copies sound but telling different stories: the primary is
// believed, as firmware believes it.
bool copiesAgree(const GptCopy& primary, const GptCopy& backup) {
    const GptHeaderFacts& p = primary.facts;
    const GptHeaderFacts& b = backup.facts;
    // Only the bytes the entries occupy are compared, not the padding up to the last whole sector.
    const std::size_t bytes = std::size_t{p.entryCount} * p.entrySize;
    return p.alternateLba == b.myLba && b.alternateLba == p.myLba && p.firstUsable == b.firstUsable &&
           p.lastUsable == b.lastUsable && p.entryCount == b.entryCount && p.entrySize == b.entrySize &&
           std::equal(primary.header.begin() + kGptDiskGuid, primary.header.begin() + kGptDiskGuid + 16,
                      backup.header.begin() + kGptDiskGuid) &&
           std::equal(primary.entries.begin(), primary.entries.begin() + static_cast<std::ptrdiff_t>(bytes),
                      backup.entries.begin());
}

void logCopy(const Disk& disk, const char* which, std::uint64_t lba, GptFault fault) {
    if (logFile == nullptr || fault == GptFault::None) return;
    std::fprintf(logFile, "Disk %02Xh: %s GPT header at sector %llu: %s\n", static_cast<unsigned>(disk.driveNumber),
                 which, static_cast<unsigned long long>(lba), gptFaultText(fault));
}

// Where the other copy must be, from a sound one: the header at its
// alternate place, the array just before a backup header or just after
// the primary one.
GptHeaderFacts mirroredFacts(const GptHeaderFacts& sound) {
    GptHeaderFacts other = sound;
    other.myLba = sound.alternateLba;
    other.alternateLba = sound.myLba;
    const std::uint32_t sectors = gptArraySectors(sound);
    // The primary array always starts at sector 2; a backup array ends just before its header: a
    // backup header at 1000 with a 32-sector array gets entriesLba 968, filling 968 to 999.
    other.entriesLba = other.myLba == kGptPrimaryHeaderSector ? 2 : other.myLba - sectors;
    return other;
}

// Converts the little-endian UTF-16 name to UTF-8, stopping at the first zero unit or after
// kGptNameUnits units.
std::string nameOf(const std::uint8_t* entry) {
    std::string name;
    for (std::uint32_t i = 0; i < kGptNameUnits; ++i) {
        std::uint32_t unit = loadLe16(entry, kGptEntryName + 2 * i);
        if (unit == 0) break;
        // A surrogate pair makes one character beyond the first plane.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < kGptNameUnits) {
            const std::uint32_t low = loadLe16(entry, kGptEntryName + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                // Example: 0xD83D then 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
                // the four-byte branch writes as F0 9F 98 80.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (unit < 0x80) {
            name += static_cast<char>(unit);
        } else if (unit < 0x800) {
            name += static_cast<char>(0xC0 | (unit >> 6));
            name += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            name += static_cast<char>(0xE0 | (unit >> 12));
            name += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            name += static_cast<char>(0xF0 | (unit >> 18));
            name += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            name += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return name;
}

// Each call takes the next number from the global partitionCounter; the MBR-style type is the EFI
// system type for an ESP and the protective type for every other GUID type.
std::unique_ptr<Partition> partitionOf(const std::uint8_t* entry, std::int32_t index, PartitionTable& anchor) {
    auto p = std::make_unique<Partition>();
    p->number = partitionCounter++;
    p->table = &anchor;
    p->gptIndex = index;
    p->gptType = loadGuid(entry, kGptEntryType);
    p->gptUnique = loadGuid(entry, kGptEntryUnique);
    p->gptAttributes = loadLe64(entry, kGptEntryAttributes);
    p->gptName = nameOf(entry);
    p->type = p->gptType == kGuidEfiSystem ? kTypeEfiSystem : kTypeGptProtective;
    const auto first = static_cast<std::uint32_t>(loadLe64(entry, kGptEntryFirstLba));
    const auto last = static_cast<std::uint32_t>(loadLe64(entry, kGptEntryLastLba));
    p->relativeStart = first;
    // Both ends are inclusive: first 2048 and last 4095 give 2048 sectors.
    p->sectorCount = last - first + 1;
    p->start.disk = p->end.disk = anchor.disk;
    p->start.lba = first;
    p->end.lba = last;
    lbaToChs(p->start);
    lbaToChs(p->end);
    p->movable = 1;
    return p;
}

// The master boot record's slots: the protective one, and those of a
// hybrid table that stand for a partition of the GUID table.
void readMirrors(const std::uint8_t* mbr, GptTable& gpt) {
    // The raw slots are kept whole, whatever their type.
    std::copy_n(mbr + kFirstEntryOffset, gpt.mbrEntries.size(), gpt.mbrEntries.begin());
    for (std::uint32_t slot = 0; slot < kEntryCount; ++slot) {
        const std::uint8_t* entry = mbr + kFirstEntryOffset + kEntrySize * slot;
        const std::uint8_t type = loadU8(entry, kEntryType);
        // Only the first protective slot is recorded: once protectiveSlot is non-negative, later
        // protective slots do not replace it.
        if (type == kTypeGptProtective && gpt.protectiveSlot < 0) gpt.protectiveSlot = static_cast<std::int16_t>(slot);
        if (type == 0 || type == kTypeGptProtective) continue;
        const std::uint32_t start = loadLe32(entry, kEntryRelativeStart);
        const std::uint32_t count = loadLe32(entry, kEntrySectorCount);
        // A slot stands for a partition when both start and length match exactly; if several
        // match, the last one in table order wins.
        for (const auto& p : gpt.partitions) {
            if (p->start.lba == start && p->sectorCount == count) gpt.mirrors[slot] = p->gptIndex;
        }
    }
}

// The header and array come from the sound copy alone; the other copy's places are derived by
// mirroredFacts, so both primary and backup facts are always set.
void takeCopy(GptTable& gpt, const GptCopy& sound, bool primarySound, bool backupSound) {
    gpt.primarySound = primarySound ? 1 : 0;
    gpt.backupSound = backupSound ? 1 : 0;
    gpt.header = sound.header;
    gpt.entries = sound.entries;
    const GptHeaderFacts other = mirroredFacts(sound.facts);
    gpt.primary = primarySound ? sound.facts : other;
    gpt.backup = primarySound ? other : sound.facts;
}

// Returns 0 so that a caller can return its result directly as scanGuidTable's verdict.
int withhold(Disk* disk, std::uint16_t row, std::uint32_t sector) {
    raiseDiagnostic(row, disk, sector);
    disk->faulty = 1;
    return 0;
}

bool entryFault(GptFault fault) { return fault == GptFault::EntryOutside || fault == GptFault::EntriesOverlap; }

}  // namespace

// Needs the boot signature and at least one slot of the protective type; a hybrid table with other
// slots beside it also passes.
bool protectsGuidTable(const std::uint8_t* mbr) {
    if (loadLe16(mbr, kTableSignatureOffset) != kTableSignature) return false;
    for (std::uint32_t slot = 0; slot < kEntryCount; ++slot) {
        if (loadU8(mbr, kFirstEntryOffset + kEntrySize * slot + kEntryType) == kTypeGptProtective) return true;
    }
    return false;
}

// The header is copied first so that its CRC field can be zeroed without touching the caller's
// sector; the length is capped at one sector.
std::uint32_t gptHeaderCrc(const std::uint8_t* header, std::uint32_t headerSize) {
    std::array<std::uint8_t, kSectorSize> copy{};
    std::copy_n(header, std::min(headerSize, kSectorSize), copy.begin());
    storeLe32(copy.data(), kGptHeaderCrc, 0);
    return static_cast<std::uint32_t>(crc32(0L, copy.data(), std::min(headerSize, kSectorSize)));
}

std::uint32_t gptArrayCrc(const std::uint8_t* array, std::size_t bytes) {
    return static_cast<std::uint32_t>(crc32(0L, array, static_cast<uInt>(bytes)));
}

GptFault checkGptHeader(const std::uint8_t* sector, std::uint64_t lba, std::uint64_t totalSectors,
                        GptHeaderFacts& facts) {
    // Signature and revision are checked before facts is written, so on those two faults the
    // caller's facts are left as they were.
    if (loadLe64(sector, kGptSignature) != kGptSignatureValue) return GptFault::Signature;
    if (loadLe32(sector, kGptRevision) != kGptRevision10) return GptFault::Revision;
    facts = factsOf(sector);
    if (facts.headerSize < kGptSmallestHeader || facts.headerSize > kSectorSize) return GptFault::HeaderSize;
    if (gptHeaderCrc(sector, facts.headerSize) != loadLe32(sector, kGptHeaderCrc)) return GptFault::HeaderCrc;
    // A header found at one sector that names another as its own is refused even if its CRC is
    // right.
    if (facts.myLba != lba) return GptFault::Place;
    return checkPlaces(facts, totalSectors);
}

GptFault checkGptArray(const std::uint8_t* header, const GptHeaderFacts& facts, const std::vector<std::uint8_t>& array) {
    const std::size_t bytes = std::size_t{facts.entryCount} * facts.entrySize;
    // An array shorter than its entries is reported as a CRC fault, and checkEntries is not
    // reached.
    if (array.size() < bytes) return GptFault::ArrayCrc;
    if (gptArrayCrc(array.data(), bytes) != loadLe32(header, kGptEntriesCrc)) return GptFault::ArrayCrc;
    return checkEntries(facts, array);
}

const char* gptFaultText(GptFault fault) {
    switch (fault) {
        case GptFault::None: return "sound";
        case GptFault::Unreadable: return "not readable";
        case GptFault::Signature: return "no signature";
        case GptFault::Revision: return "unknown revision";
        case GptFault::HeaderSize: return "header size out of range";
        case GptFault::HeaderCrc: return "header CRC wrong";
        case GptFault::Place: return "header names another sector as its own";
        case GptFault::UsableRange: return "usable range or alternate header out of place";
        case GptFault::ArrayPlace: return "entry array out of place";
        case GptFault::ArrayCrc: return "entry array CRC wrong";
        case GptFault::EntryOutside: return "a partition lies outside the usable range";
        case GptFault::EntriesOverlap: return "partitions overlap";
    }
    // Reached only for a value outside the enum's listed cases.
    return "";
}

int scanGuidTable(const std::uint8_t* mbr, Disk* disk, std::unique_ptr<PartitionTable>& place,
                  std::vector<Partition*>& found) {
    // The anchor table is made even when the table is later withheld.
    place = std::make_unique<PartitionTable>();
    place->disk = disk;
    // On a disk of 0 sectors this gives 0, which readCopy refuses.
    const std::uint64_t lastSector = disk->totalSectors == 0 ? 0 : disk->totalSectors - 1;
    GptCopy primary = readCopy(*disk, kGptPrimaryHeaderSector);
    // A sound primary says where its backup is: not the last sector once an
    // image has grown.
    const bool primaryHeaderSound = primary.fault == GptFault::None || entryFault(primary.fault) ||
                                    primary.fault == GptFault::ArrayCrc;
    // ArrayCrc and entry faults arise only after the header has passed, so the primary's facts are
    // filled and its alternate place can be trusted.
    const std::uint64_t backupLba = primaryHeaderSound ? primary.facts.alternateLba : lastSector;
    GptCopy backup = readCopy(*disk, backupLba);
    // A backup names the primary header as its twin.
    if (backup.fault == GptFault::None && backup.facts.alternateLba != kGptPrimaryHeaderSector) {
        backup.fault = GptFault::Place;
    }
    // When both copies are sound but differ, the backup is marked as faulty, so the primary is the
    // copy taken.
    if (primary.fault == GptFault::None && backup.fault == GptFault::None && !copiesAgree(primary, backup)) {
        backup.fault = GptFault::Place;
    }
    logCopy(*disk, "primary", kGptPrimaryHeaderSector, primary.fault);
    logCopy(*disk, "backup", backupLba, backup.fault);
    const bool primarySound = primary.fault == GptFault::None;
    const bool backupSound = backup.fault == GptFault::None;
    // With neither copy sound the table is withheld: an entry fault in either copy gets its own
    // diagnostic, any other fault the both-damaged one.
    if (!primarySound && !backupSound) {
        if (entryFault(primary.fault) || entryFault(backup.fault)) {
            return withhold(disk, kRowGptEntries, static_cast<std::uint32_t>(primary.facts.entriesLba));
        }
        raiseDiagnostic(kRowGptBothDamaged, disk);
        disk->faulty = 1;
        return 0;
    }
    if (!primarySound) raiseDiagnostic(kRowGptPrimaryDamaged, disk, kGptPrimaryHeaderSector);
    if (!backupSound) raiseDiagnostic(kRowGptBackupDamaged, disk, static_cast<std::uint32_t>(backupLba));
    disk->gpt = std::make_unique<GptTable>();
    GptTable& gpt = *disk->gpt;
    // From here on at least one copy is sound; the primary is preferred whenever it is.
    takeCopy(gpt, primarySound ? primary : backup, primarySound, backupSound);
    // Partitions are made in entry-index order, skipping unused slots, so gptIndex keeps the
    // slot's position in the array.
    for (std::uint32_t i = 0; i < gpt.primary.entryCount; ++i) {
        const std::uint8_t* entry = gpt.entries.data() + std::size_t{i} * gpt.primary.entrySize;
        if (guidIsZero(loadGuid(entry, kGptEntryType))) continue;
        gpt.partitions.push_back(partitionOf(entry, static_cast<std::int32_t>(i), *place));
        found.push_back(gpt.partitions.back().get());
    }
    // Must run after the partitions exist, since slots are matched against them.
    readMirrors(mbr, gpt);
    return 1;
}

std::string guidText(const Guid& g) {
    char text[37];
    // The first three groups are stored little-endian and so are printed byte-reversed; the last
    // two are printed in stored order; 36 characters plus the terminator fill the 37-byte buffer.
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2],
                  g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

const char* gptTypeName(const Guid& type) {
    // Linear search over the known types; any type not listed gives nullptr.
    for (const TypeName& known : kGptTypeNames) {
        if (known.type == type) return known.name;
    }
    return nullptr;
}

bool gptFatKind(const Guid& type) { return type == kGuidEfiSystem || type == kGuidBasicData; }
