// The geometry function 08h reports for a disk attached without chs=, the
// way PC emulators guess it.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/little_endian.h"
#include "base/gpt_layout.h"
#include "base/partition_table.h"
#include "platform/bios_disk.h"

namespace {

constexpr std::uint64_t k504MiBSectors = 1024ull * 16 * 63;
// One CHS value of a table entry with the sector number it should name.
struct ChsFact {
    ChsTriple triple;
    std::uint64_t lba = 0;
};

// 0/0/0 (sector 0) and 1023/255/63 are what LBA-only tools write: they
// carry no geometry.
bool carriesGeometry(const ChsTriple& triple) {
    return triple.sector != 0 && !(triple.cylinder == 1023 && triple.head == 255);
}

std::vector<ChsFact> chsFactsOf(const std::uint8_t* mbr) {
    std::vector<ChsFact> facts;
    if (mbr == nullptr || loadLe16(mbr, kTableSignatureOffset) != kTableSignature) return facts;
    for (std::uint32_t slot = 0; slot < kEntryCount; ++slot) {
        const std::uint8_t* entry = mbr + kFirstEntryOffset + slot * kEntrySize;
        const std::uint32_t start = loadLe32(entry, kEntryRelativeStart);
        const std::uint32_t count = loadLe32(entry, kEntrySectorCount);
        if (entry[kEntryType] == 0 || count == 0) continue;
        const ChsFact first{decodeChs(entry + kEntryStartChs), start};
        const ChsFact last{decodeChs(entry + kEntryEndChs), std::uint64_t{start} + count - 1};
        if (carriesGeometry(first.triple)) facts.push_back(first);
        if (carriesGeometry(last.triple)) facts.push_back(last);
    }
    return facts;
}

// The CHS value names its sector under heads x sectors: exactly below
// cylinder 1024; beyond, cylinder 1023 with either the conventional
// heads-1/sectors or the true remainder (as the resize planning writes it).
bool agrees(const ChsFact& fact, std::uint32_t heads, std::uint32_t sectors) {
    const ChsTriple& given = fact.triple;
    if (given.head >= heads || given.sector > sectors) return false;
    const std::uint64_t perCylinder = std::uint64_t{heads} * sectors;
    const std::uint64_t cylinder = fact.lba / perCylinder;
    const std::uint64_t remainder = fact.lba % perCylinder;
    const std::uint64_t head = remainder / sectors;
    const std::uint64_t sector = remainder % sectors + 1;
    if (cylinder <= 1023) return given.cylinder == cylinder && given.head == head && given.sector == sector;
    if (given.cylinder != 1023) return false;
    return (given.head == heads - 1 && given.sector == sectors) || (given.head == head && given.sector == sector);
}

bool fits(const std::vector<ChsFact>& facts, std::uint32_t heads, std::uint32_t sectors, std::uint64_t total) {
    if (heads == 0 || heads > 256 || sectors == 0 || sectors > 63) return false;
    if (total / (std::uint64_t{heads} * sectors) == 0) return false;
    return std::all_of(facts.begin(), facts.end(),
                       [&](const ChsFact& fact) { return agrees(fact, heads, sectors); });
}

DiskGeometry sizeDefault(std::uint64_t total) {
    DiskGeometry geometry{0, total <= k504MiBSectors ? 16u : 255u, 63u};
    if (total < geometry.sectorsPerTrack) {
        geometry.heads = 1;
        geometry.sectorsPerTrack = static_cast<std::uint32_t>(total);
    } else if (total < std::uint64_t{geometry.heads} * geometry.sectorsPerTrack) {
        geometry.heads = static_cast<std::uint32_t>(total / geometry.sectorsPerTrack);
    }
    return geometry;
}

// The heads and sectors per track that make every CHS value of the table
// agree: first the pair an entry's end names directly (head + 1, sector:
// an entry that ends on a cylinder boundary), then the size's default, then
// any pair, more sectors per track and more heads first.
bool guessFromTable(const std::vector<ChsFact>& facts, std::uint64_t total, DiskGeometry& geometry) {
    if (facts.empty()) return false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> candidates;
    for (const ChsFact& fact : facts) candidates.emplace_back(fact.triple.head + 1, fact.triple.sector);
    const DiskGeometry fallback = sizeDefault(total);
    candidates.emplace_back(fallback.heads, fallback.sectorsPerTrack);
    for (const auto& [heads, sectors] : candidates) {
        if (fits(facts, heads, sectors, total)) {
            geometry.heads = heads;
            geometry.sectorsPerTrack = sectors;
            return true;
        }
    }
    for (std::uint32_t sectors = 63; sectors >= 1; --sectors) {
        for (std::uint32_t heads = 255; heads >= 1; --heads) {
            if (fits(facts, heads, sectors, total)) {
                geometry.heads = heads;
                geometry.sectorsPerTrack = sectors;
                return true;
            }
        }
    }
    return false;
}

bool onCylinders(std::uint64_t start, std::uint64_t end, std::uint64_t perCylinder, std::uint32_t track) {
    const std::uint64_t into = start % perCylinder;
    return (into == 0 || into == track) && (end + 1) % perCylinder == 0;
}

}  // namespace

bool laidOutInMib(const std::uint8_t* mbr, const DiskGeometry& geometry) {
    if (mbr == nullptr || loadLe16(mbr, kTableSignatureOffset) != kTableSignature) return false;
    const std::uint64_t perCylinder = std::uint64_t{geometry.heads} * geometry.sectorsPerTrack;
    if (perCylinder == 0) return false;
    bool anyEntry = false;
    bool allOnCylinders = true;
    // A GUID table is always laid out by today's tools.
    for (std::uint32_t slot = 0; slot < kEntryCount; ++slot) {
        if (mbr[kFirstEntryOffset + slot * kEntrySize + kEntryType] == kTypeGptProtective) return true;
    }
    for (std::uint32_t slot = 0; slot < kEntryCount; ++slot) {
        const std::uint8_t* entry = mbr + kFirstEntryOffset + slot * kEntrySize;
        const std::uint32_t start = loadLe32(entry, kEntryRelativeStart);
        const std::uint32_t count = loadLe32(entry, kEntrySectorCount);
        if (entry[kEntryType] == 0 || count == 0) continue;
        if (start % kMibSectors != 0) return false;
        anyEntry = true;
        allOnCylinders = allOnCylinders &&
                         onCylinders(start, std::uint64_t{start} + count - 1, perCylinder, geometry.sectorsPerTrack);
    }
    return anyEntry && !allOnCylinders;
}

DiskGeometry mibGeometry(std::uint64_t sectorCount) {
    return {static_cast<std::uint32_t>(std::min<std::uint64_t>(sectorCount / kMibSectors, 1024)), kMibHeads,
            kMibSectorsPerTrack};
}

DiskGeometry guessBiosGeometry(std::uint64_t sectorCount, const std::uint8_t* masterBootRecord) {
    DiskGeometry geometry;
    if (sectorCount == 0) return geometry;
    if (!guessFromTable(chsFactsOf(masterBootRecord), sectorCount, geometry)) geometry = sizeDefault(sectorCount);
    const std::uint64_t perCylinder = std::uint64_t{geometry.heads} * geometry.sectorsPerTrack;
    geometry.cylinders = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectorCount / perCylinder, 1024));
    return geometry;
}
