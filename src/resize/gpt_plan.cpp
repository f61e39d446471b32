/*
 * Turns a GPT partition's new start and size into journal records that rewrite both copies of the
 * table, and lists the sectors those copies occupy. placesOf decides where each header and array
 * goes, and can move the backup to the disk's last sectors. planGptTable checks the new extent
 * against those places and builds the changed entry array and both headers with fresh CRCs. It
 * then adds the array records, the header records, the zeroing of a moved backup's old header, and
 * MBR patches for the protective and hybrid entries. Changes inside an existing copy become
 * patches of up to four bytes, found by comparing old and new bytes. Whole copies become zero and
 * move records.
 */
#include "resize/gpt_plan.h"

#include <algorithm>

#include "base/gpt_layout.h"
#include "base/little_endian.h"
#include "base/partition_table.h"
#include "disk/gpt_scan.h"
#include "disk/sector_io.h"
#include "exec/rescue_file.h"

namespace {

// Where both copies go: the headers and the first sectors of the arrays.
struct TablePlaces {
    std::uint64_t primaryHeader = kGptPrimaryHeaderSector;
    std::uint64_t primaryArray = 0;
    std::uint64_t backupHeader = 0;
    std::uint64_t backupArray = 0;
    // This starts as the primary's value. Moving the backup lowers it to just below the new backup
    // array.
    std::uint64_t lastUsable = 0;
    std::uint32_t arraySectors = 0;
    bool backupMoves = false;
};

TablePlaces placesOf(const Disk& disk, bool backupToEnd) {
    const GptTable& gpt = *disk.gpt;
    TablePlaces places;
    places.arraySectors = gptArraySectors(gpt.primary);
    places.primaryArray = gpt.primary.entriesLba;
    places.backupHeader = gpt.backup.myLba;
    places.backupArray = gpt.backup.entriesLba;
    places.lastUsable = gpt.primary.lastUsable;
    // Example: with 1,000,000 sectors and a 32-sector array, the backup header goes to 999,999,
    // its array to 999,967, and the last usable sector to 999,966. When gptBackupBeforeEnd is
    // false, the places as read stay unchanged.
    if (backupToEnd && gptBackupBeforeEnd(disk)) {
        places.backupMoves = true;
        places.backupHeader = std::uint64_t{disk.totalSectors} - 1;
        places.backupArray = places.backupHeader - places.arraySectors;
        places.lastUsable = places.backupArray - 1;
    }
    return places;
}

std::uint8_t driveOf(const Disk& disk) { return static_cast<std::uint8_t>(disk.driveNumber); }

std::uint32_t sectorAt(std::uint64_t first, std::uint32_t offset) {
    // The result is first plus the whole sectors in the offset. The caller takes the remainder as
    // the offset within that sector.
    return static_cast<std::uint32_t>(first + offset / kSectorSize);
}

// Patches for every four bytes (or fewer, at the end) where `now` differs
// from `before`, in sectors from `first` on.
void addDifferences(ResizePlan& plan, std::uint8_t drive, std::uint64_t first, const std::uint8_t* before,
                    const std::uint8_t* now, std::uint32_t bytes) {
    // Chunks start at multiples of four, so when the sector size is divisible by four no chunk
    // crosses a sector boundary.
    for (std::uint32_t at = 0; at < bytes; at += 4) {
        const std::uint32_t width = std::min<std::uint32_t>(4, bytes - at);
        if (std::equal(now + at, now + at + width, before + at)) continue;
        std::uint32_t value = 0;
        // The value is assembled little-endian, so the byte at `at` becomes its lowest byte,
        // matching the on-disk order.
        for (std::uint32_t i = 0; i < width; ++i) value |= std::uint32_t{now[at + i]} << (8 * i);
        const auto offset = static_cast<std::uint16_t>(at % kSectorSize);
        // A three-byte tail, which only happens at the end when bytes is not a multiple of four,
        // is written as a two-byte patch followed by a one-byte patch at offset + 2.
        plan.push_back(patchRecord(drive, sectorAt(first, at), offset, static_cast<std::uint16_t>(width == 3 ? 2 : width), value));
        if (width == 3) plan.push_back(patchRecord(drive, sectorAt(first, at), static_cast<std::uint16_t>(offset + 2), 1, now[at + 2]));
    }
}

using Sector = std::array<std::uint8_t, kSectorSize>;

Sector headerAt(const GptTable& gpt, std::uint64_t myLba, std::uint64_t alternateLba, std::uint64_t entriesLba,
                std::uint64_t lastUsable, std::uint32_t arrayCrc) {
    Sector header{};
    // Bytes past headerSize stay zero. The fields are written over the bytes as read, and the
    // header CRC is computed last because it covers all the other fields.
    const std::uint32_t size = gpt.primary.headerSize;
    std::copy_n(gpt.header.begin(), size, header.begin());
    storeLe64(header.data(), kGptMyLba, myLba);
    storeLe64(header.data(), kGptAlternateLba, alternateLba);
    storeLe64(header.data(), kGptLastUsable, lastUsable);
    storeLe64(header.data(), kGptEntriesLba, entriesLba);
    storeLe32(header.data(), kGptEntriesCrc, arrayCrc);
    storeLe32(header.data(), kGptHeaderCrc, gptHeaderCrc(header.data(), size));
    return header;
}

// A header read as sound and left in its place gets only its changed
// fields; any other is written whole over a zeroed sector.
void planHeader(ResizePlan& plan, const Disk& disk, const Sector& header, bool inPlaceAndSound) {
    const std::uint8_t drive = driveOf(disk);
    // The target sector is taken from the header's own MyLBA field, which headerAt set.
    const std::uint64_t sector = loadLe64(header.data(), kGptMyLba);
    if (inPlaceAndSound) {
        // The comparison is against gpt.header, the header as read. So patching in place only
        // gives the right result for the copy standing at that header's place.
        addDifferences(plan, drive, sector, disk.gpt->header.data(), header.data(), disk.gpt->primary.headerSize);
        return;
    }
    const Sector zero{};
    // Zeroing first makes every byte that the patches skip read as zero. Comparing against a
    // zeroed sector then gives a patch for each non-zero group of bytes.
    plan.push_back(zeroRecord(drive, static_cast<std::uint32_t>(sector), static_cast<std::uint32_t>(sector + 1)));
    addDifferences(plan, drive, sector, zero.data(), header.data(), kSectorSize);
}

// The array the scan trusted gets the entry's new extent; every other place
// of an array the same patches where a sound copy stays there, else the
// trusted array copied whole.
void planArrays(ResizePlan& plan, const Disk& disk, const TablePlaces& places, const std::vector<std::uint8_t>& array) {
    const GptTable& gpt = *disk.gpt;
    const std::uint8_t drive = driveOf(disk);
    const auto bytes = static_cast<std::uint32_t>(array.size());
    // primarySound decides which copy the scan's entries came from. That copy is the one patched
    // in place.
    const std::uint64_t trusted = gpt.primarySound != 0 ? gpt.primary.entriesLba : gpt.backup.entriesLba;
    // These patches come before the moves below, so a move that runs after them copies the already
    // changed array.
    addDifferences(plan, drive, trusted, gpt.entries.data(), array.data(), bytes);
    // A moving backup's new place counts as not sound, because no array is there yet, so it is
    // filled by a move rather than by patches.
    const struct {
        std::uint64_t place;
        bool soundThere;
    } targets[] = {{places.primaryArray, gpt.primarySound != 0},
                   {places.backupArray, gpt.backupSound != 0 && !places.backupMoves}};
    for (const auto& target : targets) {
        // The trusted copy was already patched above. Skipping it avoids patching it twice or
        // copying it onto itself.
        if (target.place == trusted) continue;
        if (target.soundThere) {
            addDifferences(plan, drive, target.place, gpt.entries.data(), array.data(), bytes);
        } else {
            plan.push_back(moveRecord(drive, static_cast<std::uint32_t>(trusted), static_cast<std::uint32_t>(target.place),
                                      places.arraySectors));
        }
    }
}

void patchChs(ResizePlan& plan, const Disk& disk, std::uint32_t field, std::uint32_t lba) {
    ChsAddress address;
    address.lba = lba;
    address.disk = const_cast<Disk*>(&disk);
    lbaToChs(address);
    // Addresses past the highest CHS cylinder are stored as the highest cylinder with the last
    // head and the last sector.
    if (address.cylinder > kHighestChsCylinder) {
        address.cylinder = kHighestChsCylinder;
        address.head = disk.heads - 1;
        address.sector = disk.sectorsPerTrack;
    }
    // Sector 0 holds the MBR. The head is one byte at field, and the packed sector and cylinder
    // are the two bytes after it.
    plan.push_back(patchRecord(driveOf(disk), 0, static_cast<std::uint16_t>(field), 1, address.head));
    plan.push_back(patchRecord(driveOf(disk), 0, static_cast<std::uint16_t>(field + 1), 2, packedSectorCylinder(address)));
}

// A hybrid table's entries for the partition follow it.
void planMirrors(ResizePlan& plan, const Disk& disk, const Partition& p, std::uint32_t newStart, std::uint32_t newSize) {
    const GptTable& gpt = *disk.gpt;
    for (std::uint32_t slot = 0; slot < kEntryCount; ++slot) {
        // Every MBR slot that mirrors this GPT entry is rewritten, so a hybrid table with several
        // such slots gets all of them patched.
        if (gpt.mirrors[slot] != p.gptIndex) continue;
        const std::uint32_t entry = kFirstEntryOffset + kEntrySize * slot;
        plan.push_back(patchRecord(driveOf(disk), 0, static_cast<std::uint16_t>(entry + kEntryRelativeStart), 4, newStart));
        plan.push_back(patchRecord(driveOf(disk), 0, static_cast<std::uint16_t>(entry + kEntrySectorCount), 4, newSize));
        patchChs(plan, disk, entry + kEntryStartChs, newStart);
        patchChs(plan, disk, entry + kEntryEndChs, newStart + newSize - 1);
    }
}

// The protective entry that reached the old backup reaches the new one.
void planProtectiveEntry(ResizePlan& plan, const Disk& disk, const TablePlaces& places) {
    const GptTable& gpt = *disk.gpt;
    if (!places.backupMoves || gpt.protectiveSlot < 0) return;
    const std::uint32_t entry = kEntrySize * static_cast<std::uint32_t>(gpt.protectiveSlot);
    const std::uint64_t start = loadLe32(gpt.mbrEntries.data(), entry + kEntryRelativeStart);
    const std::uint64_t count = loadLe32(gpt.mbrEntries.data(), entry + kEntrySectorCount);
    // Only an entry that ends exactly at the old backup header is extended. An entry with a count
    // of 0xFFFFFFFF is left as it is.
    if (count == 0xFFFFFFFF || start + count != gpt.backup.myLba + 1) return;
    // Example: with start 1 and the backup moved from 99,999 to 999,999, the count changes from
    // 99,999 to 999,999. The count is capped at 0xFFFFFFFF.
    const std::uint64_t reach = std::min<std::uint64_t>(places.backupHeader + 1 - start, 0xFFFFFFFF);
    plan.push_back(patchRecord(driveOf(disk), 0, static_cast<std::uint16_t>(kFirstEntryOffset + entry + kEntrySectorCount),
                               4, static_cast<std::uint32_t>(reach)));
}

// A copy rewritten where it should have been (a damaged one) must not lie
// in the usable range, nor the moved backup.
bool placesClear(const TablePlaces& places, std::uint64_t firstUsable) {
    // The primary array must end at or before the first usable sector. The backup array must lie
    // past the last usable sector and end at or before its header.
    return places.primaryArray + places.arraySectors <= firstUsable && places.backupArray > places.lastUsable &&
           places.backupArray + places.arraySectors <= places.backupHeader;
}

}  // namespace

bool planGptTable(ResizePlan& plan, Partition& p, std::uint32_t newStart, std::uint32_t newSize, bool backupToEnd) {
    const Disk& disk = *p.table->disk;
    const GptTable& gpt = *disk.gpt;
    const TablePlaces places = placesOf(disk, backupToEnd);
    const std::uint64_t newEnd = std::uint64_t{newStart} + newSize - 1;
    // The end is computed in 64 bits, so start plus size cannot wrap. Every check runs before any
    // record is added, so a false return leaves plan unchanged.
    if (newSize == 0 || newStart < gpt.primary.firstUsable || newEnd > places.lastUsable) return false;
    if (!placesClear(places, gpt.primary.firstUsable)) return false;

    std::vector<std::uint8_t> array = gpt.entries;
    // The copy keeps the scan's bytes. Only this entry's first and last LBA change, at the offset
    // given by the entry index times entrySize.
    std::uint8_t* entry = array.data() + std::size_t{static_cast<std::uint32_t>(p.gptIndex)} * gpt.primary.entrySize;
    storeLe64(entry, kGptEntryFirstLba, newStart);
    storeLe64(entry, kGptEntryLastLba, newEnd);
    // The CRC covers entryCount x entrySize bytes, and both headers carry the same value.
    const std::uint32_t arrayCrc = gptArrayCrc(array.data(), std::size_t{gpt.primary.entryCount} * gpt.primary.entrySize);

    planArrays(plan, disk, places, array);
    const Sector backup = headerAt(gpt, places.backupHeader, places.primaryHeader, places.backupArray, places.lastUsable, arrayCrc);
    const Sector primary = headerAt(gpt, places.primaryHeader, places.backupHeader, places.primaryArray, places.lastUsable, arrayCrc);
    // The backup header is patched in place only when it is the header that was read, meaning the
    // primary is not sound, and it stays where it was. In every other case, including a sound
    // primary, it is written whole.
    planHeader(plan, disk, backup, gpt.backupSound != 0 && !gpt.primarySound && !places.backupMoves);
    planHeader(plan, disk, primary, gpt.primarySound != 0);
    // A stale header left inside the grown usable range would be found by
    // whoever looks for a backup there.
    if (places.backupMoves) {
        const auto old = static_cast<std::uint32_t>(gpt.backup.myLba);
        plan.push_back(zeroRecord(driveOf(disk), old, old + 1));
    }
    planProtectiveEntry(plan, disk, places);
    planMirrors(plan, disk, p, newStart, newSize);

    // The partition's own fields change only after planning has succeeded. The end LBA is
    // truncated to 32 bits.
    p.relativeStart = newStart;
    p.sectorCount = newSize;
    p.start.lba = newStart;
    p.end.lba = static_cast<std::uint32_t>(newEnd);
    return true;
}

std::vector<SectorRange> gptTableSectors(const Disk& disk, bool backupToEnd) {
    if (disk.gpt == nullptr) return {};
    const GptTable& gpt = *disk.gpt;
    const TablePlaces places = placesOf(disk, backupToEnd);
    // Each range runs from its first sector to one past its last, the same form zeroRecord takes.
    const auto range = [](std::uint64_t first, std::uint64_t count) {
        return SectorRange{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + count)};
    };
    // The current places of both copies are always listed. A moving backup adds its new array and
    // header, so both the old and the new places are covered.
    std::vector<SectorRange> sectors{range(places.primaryHeader, 1), range(places.primaryArray, places.arraySectors),
                                     range(gpt.backup.myLba, 1), range(gpt.backup.entriesLba, places.arraySectors)};
    if (places.backupMoves) {
        sectors.push_back(range(places.backupArray, places.arraySectors));
        sectors.push_back(range(places.backupHeader, 1));
    }
    return sectors;
}
