/*
 * Plans and writes the cluster moves of a FAT file system: it either packs the clusters in use
 * past a cut into free clusters below it so the file system can shrink, or, when a FAT32 file
 * system's FATs grow in place, moves the clusters the grown FATs will cover to free clusters past
 * them. A Planner pairs clusters into ascending ClusterRuns held in a Relocation. It then appends
 * records: one copy per run, the FAT copies, the directory sectors whose entries change (found by
 * walking the tree at the clusters' old places), and a boot-sector patch for a moved FAT32 root.
 * Relocation maps cluster numbers both ways through the runs. When the plan is carried out,
 * writeRelocationSectors supplies the saved sectors in file order: the FAT first, then the
 * renumbered directory sectors.
 */
#include "resize/relocation.h"

#include <algorithm>

#include "base/little_endian.h"
#include "disk/cluster_bitmap.h"
#include "disk/fat_check.h"
#include "base/boot_sector.h"
#include "base/fat_limits.h"
#include "disk/fat_sizing.h"
#include "disk/fat_table.h"
#include "disk/sector_io.h"

namespace {

// Room left in a journal for the records of the rest of the change.
constexpr std::size_t kMostRelocationRecords = kMaxRescueRecords - 256;
// A FAT is rewritten in chunks that hold whole FAT12 entry pairs.
constexpr std::uint32_t kFatChunkSectors = 90;

using namespace direntry;

// Kept in FatInfo::checkState by checkedClean, so the file system check runs at most once per
// FatInfo while the state is NotChecked.
enum CheckState : std::uint8_t { NotChecked = 0, Clean = 1, Faulty = 2 };

// FAT32 keeps its FAT size in the 32-bit field; FAT12 and FAT16 use the 16-bit one.
std::uint32_t perFat(const FatInfo& f) { return f.fatBits == 32 ? f.sectorsPerFat32 : f.sectorsPerFat16; }

// A zero root-entry count, as in FAT32, gives no fixed root area.
std::uint32_t rootSectors(const FatInfo& f) { return f.rootEntries == 0 ? 0 : rootDirectorySectors(f.rootEntries); }

// occupiedSectors counts the root area plus the clusters from 2 on, so the last one follows from
// it: 80 occupied, 32 root and 4 per cluster give 48 / 4 + 1 = 13, since clusters 2 to 13 hold 48
// sectors.
std::uint32_t lastClusterInUse(const FatInfo& f) {
    return (f.occupiedSectors - rootSectors(f)) / f.sectorsPerCluster + 1;
}

// The first sector of cluster 2; sectors below it are never remapped by sourceSector.
std::uint32_t dataStart(const FatInfo& f) { return f.rootStart + rootSectors(f); }

// --- directory entries ---------------------------------------------------------

bool liveEntry(const std::uint8_t* entry) {
    // Deleted entries, long-name pieces and volume labels name no cluster to renumber or walk.
    const std::uint8_t attributes = entry[kAttributes];
    return entry[0] != kDeleted && attributes != kLongName && (attributes & kVolumeLabel) == 0;
}

// Only FAT32 uses the high word; FAT12 and FAT16 entries keep their cluster in the low 16 bits
// alone.
std::uint32_t entryCluster(const std::uint8_t* entry, std::uint8_t bits) {
    std::uint32_t cluster = loadLe16(entry, kClusterLow);
    if (bits == 32) cluster |= std::uint32_t{loadLe16(entry, kClusterHigh)} << 16;
    return cluster;
}

// Renumbers the live entries of one directory sector up to its end mark;
// true when one changed. `ended` says the directory's end mark was met.
bool renumberEntries(std::uint8_t* sector, const Relocation& r, bool& ended) {
    bool changed = false;
    // The loop also does nothing when `ended` is already set on entry, so a sector past the
    // directory's end mark is left as it is.
    for (std::uint32_t at = 0; at < kSectorSize && !ended; at += kSize) {
        std::uint8_t* entry = sector + at;
        if (entry[0] == kEndOfDirectory) {
            ended = true;
            break;
        }
        if (!liveEntry(entry)) continue;
        const std::uint32_t cluster = entryCluster(entry, r.fat.fatBits);
        const std::uint32_t renumbered = r.renumbered(cluster);
        if (renumbered == cluster) continue;
        // The low half is written for every FAT type; FAT32 also takes the high half, so a number
        // above 65535 survives only there.
        storeLe16(entry, kClusterLow, static_cast<std::uint16_t>(renumbered));
        if (r.fat.fatBits == 32) storeLe16(entry, kClusterHigh, static_cast<std::uint16_t>(renumbered >> 16));
        changed = true;
    }
    return changed;
}

// Subdirectories a sector names, for the walk.
void noteSubdirectories(const std::uint8_t* sector, const FatInfo& f, ClusterBitmap& pending) {
    for (std::uint32_t at = 0; at < kSectorSize; at += kSize) {
        const std::uint8_t* entry = sector + at;
        if (entry[0] == kEndOfDirectory) return;
        // Dot entries are skipped so the walk never returns to a directory itself or to its
        // parent; files are not walked.
        if (!liveEntry(entry) || entry[0] == kDotName || (entry[kAttributes] & kDirectory) == 0) continue;
        const std::uint32_t cluster = entryCluster(entry, f.fatBits);
        // Cluster numbers outside 2..clusterCount+1 would index past the bitmap, so they are not
        // noted.
        if (cluster >= 2 && cluster <= f.clusterCount + 1) pending.set(cluster);
    }
}

// --- the plan ---------------------------------------------------------------------

struct Planner {
    // Gathers the records of one relocation. fileSectors counts the sectors of the saved file
    // planned so far, and readFailed sticks once any read fails, so every caller must check it
    // before the records are used.
    Planner(Partition& p, Relocation& r) : partition(p), relocation(r), table(p) {}
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;
    Partition& partition;
    Relocation& relocation;
    FatTable table;
    std::vector<RescueRecord> records;
    std::uint32_t fileSectors = 0;
    bool readFailed = false;

    std::uint32_t entry(std::uint32_t n) {
        std::uint32_t value = 0;
        // A failed read yields 0, which looks like a free cluster, so the value counts only while
        // readFailed is false.
        if (!table.entry(n, value)) readFailed = true;
        return value;
    }

    // One sector of the directory walk, read at its old place; recorded at
    // its new place when an entry in it changes.
    void visitSector(std::uint32_t oldSector, std::uint32_t newSector, ClusterBitmap& pending, bool& ended) {
        std::array<std::uint8_t, kSectorSize> sector{};
        // A read failure also sets `ended`, which stops walkChain's inner loop for this chain.
        if (readSectors(partition.table->disk->driveNumber, oldSector, 1, sector.data()) != 0) {
            readFailed = true;
            ended = true;
            return;
        }
        // Subdirectories are noted before renumberEntries rewrites the buffer in place, because
        // pending holds old numbers that walkChain maps itself through placed.
        noteSubdirectories(sector.data(), relocation.fat, pending);
        if (!renumberEntries(sector.data(), relocation, ended)) return;
        // The FATs' records name the FAT's sectors of the file, never these.
        RescueRecord* last = records.empty() ? nullptr : &records.back();
        // A new sector joins the last record only when it continues that record both on disk and
        // in the saved file. For example, newSector 501 after a record covering 500 at file sector
        // 40 joins it only if fileSectors is now 41.
        if (last != nullptr && last->kind == KindSaved && last->saved.fileSector >= relocation.fatFileSectors &&
            last->saved.sector + last->saved.count == newSector &&
            last->saved.fileSector + last->saved.count == fileSectors) {
            ++last->saved.count;
        } else {
            // Only the place is recorded; writeDirectorySectors reads the sector again and
            // renumbers it when the saved file is written.
            records.push_back(savedRecord(relocation.drive, newSector, 1, fileSectors));
        }
        ++fileSectors;
    }

    void walkChain(std::uint32_t cluster, ClusterBitmap& pending) {
        const FatInfo& f = relocation.fat;
        bool ended = false;
        // A chain can hold at most clusterCount clusters, so the step limit ends a chain that
        // loops back on itself.
        for (std::uint32_t steps = 0; !ended && !readFailed && steps <= f.clusterCount; ++steps) {
            const std::uint32_t oldFirst = clusterSector(f, cluster);
            // placed keeps the old numbering and geometry, so this is where the directory's data
            // will physically lie after the copies.
            const std::uint32_t newFirst = clusterSector(f, relocation.placed(cluster));
            for (std::uint32_t s = 0; s < f.sectorsPerCluster && !ended; ++s) {
                visitSector(oldFirst + s, newFirst + s, pending, ended);
            }
            const std::uint32_t next = entry(cluster);
            // An end mark, a free or bad value, or a number past the last cluster ends the chain.
            if (!table.isLink(next) || next > table.lastCluster()) return;
            cluster = next;
        }
    }

    void walkDirectories() {
        const FatInfo& f = relocation.fat;
        // Indexed by cluster number, so entries 0 and 1 are included and clusterCount + 1 fits.
        ClusterBitmap pending(f.clusterCount + 2);
        // A FAT32 root is a cluster chain that may itself move; a FAT12 or FAT16 root sits in its
        // fixed area.
        if (f.fatBits == 32) {
            walkChain(f.rootCluster, pending);
        } else {
            bool ended = false;
            for (std::uint32_t s = 0; s < rootSectors(f) && !ended; ++s) {
                // The fixed root never moves, so it is read and recorded at the same sector.
                visitSector(f.rootStart + s, f.rootStart + s, pending, ended);
            }
        }
        // A directory walked later can name one numbered below the current n, so after each upward
        // pass the search starts again from 0 until no bit is left.
        for (std::uint32_t n = 0; !readFailed && pending.next(0, n);) {
            for (; !readFailed && pending.next(n, n); ++n) {
                pending.clear(n);
                walkChain(n, pending);
            }
            n = 0;
        }
    }
};

// Clusters in use past the cut paired, in order, with the free ones below
// it. False when the free ones run out or a FAT sector cannot be read.
bool pairClusters(Planner& planner, std::uint32_t& badPastCut, std::uint32_t& nextFree) {
    // Clusters are taken upward from the cut and destinations upward from 2. Both therefore
    // ascend, which placed and sourceCluster rely on for their binary searches.
    Relocation& r = planner.relocation;
    FatTable free(planner.partition);
    std::uint32_t destination = 2;
    // A second FatTable scans below the cut. A read failure there returns firstCut, which is
    // refused just like running out of free clusters.
    const auto nextFreeFrom = [&](std::uint32_t from) {
        std::uint32_t value = 1;
        for (; from < r.firstCut; ++from) {
            if (!free.entry(from, value)) return r.firstCut;
            if (value == 0) return from;
        }
        return r.firstCut;
    };
    for (std::uint32_t n = r.firstCut; n <= r.fat.clusterCount + 1 && !planner.readFailed; ++n) {
        const std::uint32_t value = planner.entry(n);
        if (value == 0) continue;
        // Bad marks past the cut are counted but not moved; the new FAT writes 0 for every entry
        // past the cut.
        if (planner.table.isBad(value)) {
            ++badPastCut;
            continue;
        }
        destination = nextFreeFrom(destination);
        if (destination >= r.firstCut) return false;
        ClusterRun* last = r.runs.empty() ? nullptr : &r.runs.back();
        // Consecutive pairs extend the last run. With firstCut 100 and free clusters 40, 41 and
        // 60, the used clusters 100, 101 and 103 give runs {100, 40, 2} and {103, 60, 1}.
        if (last != nullptr && last->source + last->count == n && last->destination + last->count == destination) {
            ++last->count;
        } else {
            r.runs.push_back({n, destination, 1});
            // Each run becomes one move record, so the run count is capped by the records the
            // journal can take.
            if (r.runs.size() > kMostRelocationRecords) return false;
        }
        ++destination;
    }
    // The first free cluster after the last destination, or firstCut when none is left below the
    // cut.
    nextFree = nextFreeFrom(destination);
    return !planner.readFailed;
}

// Clusters in use that the grown FATs cover paired, in order, with the
// free ones past them. False when one is marked bad (it would become FAT
// sectors), the free ones run out or a FAT sector cannot be read.
bool pairInTheWay(Planner& planner, std::uint32_t& lastDestination, std::uint32_t& nextFree) {
    Relocation& r = planner.relocation;
    FatTable free(planner.partition);
    const std::uint32_t end = r.fat.clusterCount + 2;
    // Destinations start at the first cluster the grown FATs leave uncovered, shift + 2.
    std::uint32_t destination = r.shift + 2;
    const auto nextFreeFrom = [&](std::uint32_t from) {
        std::uint32_t value = 1;
        for (; from < end; ++from) {
            if (!free.entry(from, value)) return end;
            if (value == 0) return from;
        }
        return end;
    };
    lastDestination = 0;
    for (std::uint32_t n = 2; n < r.shift + 2 && !planner.readFailed; ++n) {
        const std::uint32_t value = planner.entry(n);
        if (value == 0) continue;
        // A bad cluster in the way cannot be moved off, and its sectors would become FAT sectors,
        // so the grow is refused.
        if (planner.table.isBad(value)) return false;
        destination = nextFreeFrom(destination);
        if (destination >= end) return false;
        ClusterRun* last = r.runs.empty() ? nullptr : &r.runs.back();
        if (last != nullptr && last->source + last->count == n && last->destination + last->count == destination) {
            ++last->count;
        } else {
            r.runs.push_back({n, destination, 1});
            if (r.runs.size() > kMostRelocationRecords) return false;
        }
        // Destinations ascend, so the last one paired is also the highest.
        lastDestination = destination++;
    }
    nextFree = nextFreeFrom(destination);
    return !planner.readFailed;
}

// The highest cluster below the cut whose entry is in use (bad marks
// counted or not).
std::uint32_t highestBelowCut(Planner& planner, bool countBad) {
    // Counts down from firstCut - 1 to 2 and returns 0 when every entry there is free.
    for (std::uint32_t n = planner.relocation.firstCut; n-- > 2;) {
        const std::uint32_t value = planner.entry(n);
        if (value != 0 && (countBad || !planner.table.isBad(value))) return n;
    }
    return 0;
}

// One move record per run, in sectors: a run of 2 clusters at 8 sectors each copies 16 sectors.
void planDataCopies(Planner& planner) {
    const Relocation& r = planner.relocation;
    const std::uint32_t perCluster = r.fat.sectorsPerCluster;
    for (const ClusterRun& run : r.runs) {
        planner.records.push_back(moveRecord(r.drive, clusterSector(r.fat, run.source),
                                             clusterSector(r.fat, run.destination), run.count * perCluster));
    }
}

// Every FAT copy gets a record for the same saved sectors, starting at file sector 0. This must
// run before walkDirectories, since visitSector numbers directory sectors from fatFileSectors on.
void planFatWrites(Planner& planner) {
    Relocation& r = planner.relocation;
    r.fatFileSectors = perFat(r.fat);
    for (std::uint32_t i = 0; i < r.fat.fatCount; ++i) {
        planner.records.push_back(savedRecord(r.drive, r.fat.fatStart + i * r.fatFileSectors, r.fatFileSectors, 0));
    }
    planner.fileSectors = r.fatFileSectors;
}

// As planFatWrites, but the FATs take their grown size and start where the grown FATs begin.
void planGrownFatWrites(Planner& planner, std::uint32_t fatSectors) {
    Relocation& r = planner.relocation;
    r.fatFileSectors = fatSectors;
    for (std::uint32_t i = 0; i < r.fat.fatCount; ++i) {
        planner.records.push_back(savedRecord(r.drive, r.fat.fatStart + i * fatSectors, fatSectors, 0));
    }
    planner.fileSectors = fatSectors;
}

// Last of all, the boot sector (and a sound backup) names the root's new
// cluster.
void planRootCluster(Planner& planner) {
    const Relocation& r = planner.relocation;
    const FatInfo& f = r.fat;
    // Nothing is patched for FAT12 or FAT16, or when the root cluster keeps its number.
    if (f.fatBits != 32 || r.renumbered(f.rootCluster) == f.rootCluster) return;
    const std::uint32_t root = r.renumbered(f.rootCluster);
    planner.records.push_back(patchRecord(r.drive, f.partitionStart, bootsector::kRootCluster, 4, root));
    const std::uint16_t backup = f.backupBootSector;
    // The backup is patched only when it names a sector inside the reserved area past the first
    // two.
    if (backup != kNoFatSector && backup >= 2 && backup < f.reservedSectors) {
        planner.records.push_back(patchRecord(r.drive, f.partitionStart + backup, bootsector::kRootCluster, 4, root));
    }
}

// --- the saved sectors ------------------------------------------------------------

void storeEntry(std::uint8_t* chunk, std::uint32_t index, std::uint8_t bits, std::uint32_t value) {
    // FAT12 packs two 12-bit entries into 3 bytes. Index 4 writes byte 6 whole and the low nibble
    // of byte 7. Index 5 writes the high nibble of byte 7 and byte 8 whole. The neighbouring
    // nibble keeps what the chunk held.
    switch (bits) {
        case 12: {
            const std::uint32_t at = index * 3 / 2;
            if ((index & 1) != 0) {
                chunk[at] = static_cast<std::uint8_t>((chunk[at] & 0x0F) | ((value << 4) & 0xF0));
                chunk[at + 1] = static_cast<std::uint8_t>(value >> 4);
            } else {
                chunk[at] = static_cast<std::uint8_t>(value);
                chunk[at + 1] = static_cast<std::uint8_t>((chunk[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
            }
            break;
        }
        case 16: storeLe16(chunk, index * 2, static_cast<std::uint16_t>(value)); break;
        default: {
            // The four high bits are not the entry's: they stay.
            const std::uint32_t high = loadLe32(chunk, index * 4) & ~fatentry::kMask32;
            storeLe32(chunk, index * 4, high | (value & fatentry::kMask32));
        }
    }
}

// Entries in a 90-sector chunk: 92160 half-bytes divided by 3, 4 or 8 give 30720, 23040 or 11520
// entries.
std::uint32_t entriesPerFatChunk(std::uint8_t bits) { return kFatChunkSectors * kSectorSize * 2 / (bits / 4); }

// Entry n of the new FAT, from the old entry of the cluster whose data
// lands in n.
bool newEntry(const Relocation& r, FatTable& fat, FatTable& sources, std::uint32_t n, std::uint32_t& value) {
    // Every entry past the cut becomes free, bad marks included.
    if (n >= r.firstCut) {
        value = 0;
        return true;
    }
    const std::uint32_t source = r.sourceCluster(n);
    // The entry comes from the cluster whose data lands in n; when n keeps its own data, the
    // sequential reader is used, and moved sources are read through a reader of their own.
    FatTable& table = source == n ? fat : sources;
    if (!table.entry(source, value)) return false;
    // Links are renumbered; end marks, bad marks and free values are kept as they stand.
    if (table.isLink(value)) value = r.renumbered(value);
    return true;
}

bool writeNewFat(const Relocation& r, SavedSectorsWriter& writer) {
    FatTable fat(r.drive, r.fat);
    FatTable sources(r.drive, r.fat);
    const std::uint32_t sectors = r.fatFileSectors;
    const std::uint32_t perChunk = entriesPerFatChunk(r.fat.fatBits);
    // The number of entries the FAT's sectors hold, minus one; entries from clusterCount + 2 up to
    // it are written as free.
    const std::uint32_t lastEntry = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{sectors} * kSectorSize * 2 / (r.fat.fatBits / 4), 0xFFFFFFFF) - 1);
    std::vector<std::uint8_t> chunk(std::size_t{kFatChunkSectors} * kSectorSize);
    const std::uint32_t activeStart = activeFatStart(r.fat);
    for (std::uint32_t first = 0, base = 0; first < sectors; first += kFatChunkSectors, base += perChunk) {
        const std::uint32_t count = std::min(kFatChunkSectors, sectors - first);
        std::fill(chunk.begin(), chunk.end(), 0);
        // Each chunk starts from the active FAT's own bytes, so entries 0 and 1 and the four high
        // bits of FAT32 entries carry over.
        if (readSectors(r.drive, activeStart + first, static_cast<std::uint16_t>(count), chunk.data()) != 0) return false;
        for (std::uint32_t n = std::max(base, 2u); n <= lastEntry && n - base < perChunk; ++n) {
            std::uint32_t value = 0;
            // Entries past clusterCount + 1 keep the 0 set just above.
            if (n <= r.fat.clusterCount + 1 && !newEntry(r, fat, sources, n, value)) return false;
            storeEntry(chunk.data(), n - base, r.fat.fatBits, value);
        }
        if (!writer.append(chunk.data(), count)) return false;
    }
    return true;
}

// The grown FAT: entry n from the old entry of the cluster whose data lands
// in n + shift, links renumbered; entries 0 and 1 as they were.
bool writeGrownFat(const Relocation& r, SavedSectorsWriter& writer) {
    FatTable table(r.drive, r.fat);
    std::array<std::uint8_t, kSectorSize> head{};
    // Only entries 0 and 1 are taken from the old FAT; the grown FAT is otherwise built from zero,
    // so its high bits are 0.
    if (readSectors(r.drive, activeFatStart(r.fat), 1, head.data()) != 0) return false;
    const std::uint32_t perChunk = entriesPerFatChunk(32);
    const std::uint32_t perSector = kSectorSize / 4;
    const std::uint64_t oldEnd = std::uint64_t{r.fat.clusterCount} + 2;
    std::vector<std::uint8_t> chunk(std::size_t{kFatChunkSectors} * kSectorSize);
    for (std::uint32_t first = 0, base = 0; first < r.fatFileSectors; first += kFatChunkSectors, base += perChunk) {
        const std::uint32_t count = std::min(kFatChunkSectors, r.fatFileSectors - first);
        std::fill(chunk.begin(), chunk.end(), 0);
        if (first == 0) std::copy_n(head.begin(), 8, chunk.begin());
        // The bound uses count, so a last chunk shorter than 90 sectors fills only the sectors
        // written.
        for (std::uint32_t n = std::max(base, 2u); n - base < count * perSector; ++n) {
            const std::uint64_t old = std::uint64_t{n} + r.shift;
            // New entry n stands where old cluster n + shift stood; past the old clusters, entries
            // stay free. With shift 1, entry 2 comes from the old entry of sourceCluster(3).
            if (old >= oldEnd) break;
            std::uint32_t value = 0;
            if (!table.entry(r.sourceCluster(static_cast<std::uint32_t>(old)), value)) return false;
            if (table.isLink(value)) value = r.renumbered(value);
            storeEntry(chunk.data(), n - base, 32, value);
        }
        if (!writer.append(chunk.data(), count)) return false;
    }
    return true;
}

// The directory records are visited in plan order, which is the order their file sectors were
// numbered in, so each append lands at its file sector.
bool writeDirectorySectors(const ResizePlan& plan, const Relocation& r, SavedSectorsWriter& writer) {
    std::array<std::uint8_t, kSectorSize> sector{};
    for (const RescueRecord& record : plan) {
        if (record.kind != KindSaved || record.saved.fileSector < r.fatFileSectors) continue;
        for (std::uint32_t s = 0; s < record.saved.count; ++s) {
            // The record names the sector's new place, and sourceSector turns that back into the
            // old place the data still lies at.
            if (readSectors(r.drive, r.sourceSector(record.saved.sector + s), 1, sector.data()) != 0) return false;
            bool ended = false;
            // Renumbered exactly as during planning, so the entries written match the ones that
            // decided the record.
            renumberEntries(sector.data(), r, ended);
            if (!writer.append(sector.data(), 1)) return false;
        }
    }
    return true;
}

}  // namespace

// With the run {100, 40, 2} and no shift, 101 becomes 41. Under a grow with shift 1 and the run
// {2, 50, 1}, 2 becomes 49 and an unmoved 7 becomes 6.
std::uint32_t Relocation::renumbered(std::uint32_t n) const {
    // 0 is no cluster ("..", empty files); a grown FAT's shift leaves it.
    return n < 2 ? n : placed(n) - shift;
}

std::uint32_t Relocation::placed(std::uint32_t n) const {
    // Runs ascend by source, so the last run starting at or below n is the only one that can hold
    // n.
    const auto after = std::upper_bound(runs.begin(), runs.end(), n,
                                        [](std::uint32_t value, const ClusterRun& run) { return value < run.source; });
    if (after == runs.begin()) return n;
    const ClusterRun& run = *(after - 1);
    return n - run.source < run.count ? run.destination + (n - run.source) : n;
}

std::uint32_t Relocation::sourceCluster(std::uint32_t n) const {
    // Destinations ascend as well, so the same search works in reverse: 41 gives 101 for the run
    // {100, 40, 2}.
    const auto after = std::upper_bound(runs.begin(), runs.end(), n, [](std::uint32_t value, const ClusterRun& run) {
        return value < run.destination;
    });
    if (after == runs.begin()) return n;
    const ClusterRun& run = *(after - 1);
    return n - run.destination < run.count ? run.source + (n - run.destination) : n;
}

std::uint32_t Relocation::sourceSector(std::uint32_t s) const {
    // A sector keeps its offset within its cluster. With data at 600 and 4 per cluster, 763 lies
    // in cluster 42; if that took cluster 103's data, 763 + 61 × 4 = 1007.
    const std::uint32_t start = dataStart(fat);
    if (s < start) return s;
    const std::uint32_t cluster = (s - start) / fat.sectorsPerCluster + 2;
    return s + (sourceCluster(cluster) - cluster) * fat.sectorsPerCluster;
}

bool checkedClean(const Partition& partition, std::string* reason) {
    FatInfo* f = partition.fatInfo.get();
    // A missing or incomplete FatInfo counts as not clean, and no reason is given for it.
    if (f == nullptr || f->complete == 0) return false;
    // The check's result is kept in the FatInfo, so later calls reuse it.
    if (f->checkState == NotChecked) {
        const FatCheck check = checkFileSystem(partition);
        f->checkState = check.clean() ? Clean : Faulty;
        f->checkFault = static_cast<std::uint8_t>(check.fault);
        f->checkWhere = check.where;
    }
    // The reason is rebuilt from the kept fault on every call that asks for it.
    if (f->checkState != Clean && reason != nullptr) {
        *reason = fatCheckReason({static_cast<FatFault>(f->checkFault), f->checkWhere});
    }
    return f->checkState == Clean;
}

std::uint32_t relocatableClusters(const FatInfo& fat) { return fat.checkState == Clean ? fat.markedClusters : 0; }

bool relocationCouldHelp(const FatInfo& fat) {
    // True only when gaps lie below the last cluster in use. A last cluster of 13 spans 12
    // clusters, so 10 marked ones leave room to pack.
    return fat.complete != 0 && fat.sectorsPerCluster != 0 && fat.markedClusters != 0 &&
           fat.markedClusters < lastClusterInUse(fat) - 1;
}

bool planRelocation(ResizePlan& plan, Partition& partition, std::uint32_t keptClusters) {
    FatInfo& f = *partition.fatInfo;
    // Nothing in use lies past the cut, so there is nothing to move and the plan stands as it is.
    // For example, cut 1002 with 1001 the last in use.
    if (std::uint64_t{lastClusterInUse(f)} < std::uint64_t{keptClusters} + 2) return true;
    // A FAT whose scan found nothing in use has nothing to move.
    if (f.markedClusters == 0 || f.checkState != Clean) return false;
    auto relocation = std::make_shared<Relocation>();
    // A copy taken before f changes below, so the Relocation keeps the old numbering and geometry
    // that clusterSector and sourceSector use.
    relocation->fat = f;
    relocation->drive = static_cast<std::uint8_t>(partition.table->disk->driveNumber);
    relocation->firstCut = keptClusters + 2;
    Planner planner(partition, *relocation);
    std::uint32_t badPastCut = 0;
    std::uint32_t nextFree = 0;
    if (!pairClusters(planner, badPastCut, nextFree)) return false;
    // Runs ascend, so the last run's end is the highest destination.
    const std::uint32_t lastMoved = relocation->runs.empty() ? 0 : relocation->runs.back().destination +
                                                                     relocation->runs.back().count - 1;
    // lastUsed ignores bad marks and is at least 2, so the occupied size always covers one
    // cluster; lastMarked counts bad marks too.
    const std::uint32_t lastUsed = std::max({highestBelowCut(planner, false), lastMoved, 2u});
    const std::uint32_t lastMarked = std::max(highestBelowCut(planner, true), lastMoved);
    planDataCopies(planner);
    planFatWrites(planner);
    // The walk must follow planFatWrites, which sets where directory sectors start in the saved
    // file.
    planner.walkDirectories();
    planRootCluster(planner);
    if (planner.readFailed || planner.records.size() > kMostRelocationRecords) return false;

    // Until here neither plan nor f has changed, so a false return leaves both as they were.
    plan.insert(plan.end(), planner.records.begin(), planner.records.end());
    plan.relocation = relocation;
    // The inverse of lastClusterInUse: lastUsed 13 with 32 root sectors and 4 per cluster gives 32
    // + 4 × 12 = 80.
    f.occupiedSectors = rootSectors(f) + f.sectorsPerCluster * (lastUsed - 1);
    f.markedClusters -= badPastCut;
    f.lastMarkedCluster = lastMarked;
    // 0 when no free cluster is left below the cut.
    f.firstFreeCluster = nextFree < relocation->firstCut ? nextFree : 0;
    f.rootCluster = relocation->renumbered(f.rootCluster);
    return true;
}

bool writeRelocationSectors(const ResizePlan& plan, SavedSectorsWriter& writer) {
    // A plan without a relocation has no saved sectors of its own.
    if (!plan.relocation) return true;
    const Relocation& r = *plan.relocation;
    // The FAT goes first because its sectors are file sectors 0 up to fatFileSectors, with the
    // directory sectors after them.
    const bool fatWritten = r.shift != 0 ? writeGrownFat(r, writer) : writeNewFat(r, writer);
    return fatWritten && writeDirectorySectors(plan, r, writer);
}

namespace {

// The FAT size, at least `fatSectors`, whose growth over all FATs is a
// whole number of clusters, and what it holds in `newSize` sectors.
bool alignedShape(const FatInfo& f, std::uint32_t newSize, std::uint32_t fatSectors, FatShape& shape) {
    // The growth over all FATs must be whole clusters so the data area slides by whole clusters.
    // With 2 FATs, 8 sectors per cluster, an old FAT of 100 and 103 asked for, 6 is not a multiple
    // of 8 but 104 gives 8.
    const std::uint32_t oldFat = perFat(f);
    std::uint32_t grown = fatSectors;
    while ((f.fatCount * (grown - oldFat)) % f.sectorsPerCluster != 0) ++grown;
    // No fixed root in FAT32: the clusters start right after the FATs.
    const std::uint64_t system = std::uint64_t{f.reservedSectors} + std::uint64_t{f.fatCount} * grown;
    if (system >= newSize) return false;
    const std::uint32_t fits = (newSize - static_cast<std::uint32_t>(system)) / f.sectorsPerCluster;
    // Clusters are bounded by the sectors left, by the entries the FAT holds minus entries 0 and
    // 1, and by FAT32's own limit.
    const std::uint32_t clusters = std::min({fits, grown * (kSectorSize / 4) - 2, kFat32MostClusters});
    if (clusters < kFat32FewestClusters) return false;
    const std::uint32_t covered =
        coveredSectors(static_cast<std::uint32_t>(system), clusters, f.sectorsPerCluster, newSize);
    shape = {32, clusters, grown, newSize - covered, (covered - static_cast<std::uint32_t>(system)) / f.sectorsPerCluster};
    return true;
}

std::uint32_t sectorsMoved(const Relocation& r, const Planner& planner) {
    // Directory sectors rewritten plus data sectors copied; the FAT sectors are left out.
    std::uint32_t moved = planner.fileSectors - r.fatFileSectors;
    for (const ClusterRun& run : r.runs) moved += run.count * r.fat.sectorsPerCluster;
    return moved;
}

// The file system the grow leaves, numbered anew.
void renumberFatInfo(FatInfo& f, const Relocation& r, const FatShape& shape, std::uint32_t lastDestination,
                     std::uint32_t nextFree) {
    const std::uint32_t lastUsed = std::max(lastClusterInUse(f), lastDestination);
    // Moved clusters can lie above the old last one, hence the max with lastDestination.
    // Everything then shifts down, with at least one cluster kept.
    f.occupiedSectors = f.sectorsPerCluster * (std::max(lastUsed - r.shift, 2u) - 1);
    f.lastMarkedCluster = std::max(f.lastMarkedCluster, lastDestination) - r.shift;
    // This uses the old clusterCount, so it must come before the decrement below; 0 means no free
    // cluster was found.
    f.firstFreeCluster = nextFree < f.clusterCount + 2 ? nextFree - r.shift : 0;
    f.rootCluster = r.renumbered(f.rootCluster);
    f.clusterCount -= r.shift;
    f.sectorsPerFat32 = shape.fatSectors;
    // The data area now starts right after the grown FATs, on the sector old cluster shift + 2
    // held.
    f.rootStart = f.fatStart + f.fatCount * shape.fatSectors;
}

}  // namespace

bool planGrowInPlace(ResizePlan& plan, Partition& partition, std::uint32_t newSize, FatShape& shape) {
    FatInfo& f = *partition.fatInfo;
    // Only a FAT32 file system whose FAT grows and whose partition grows qualifies.
    if (f.fatBits != 32 || shape.fatBits != 32 || shape.fatSectors <= perFat(f) || newSize <= f.totalSectors) {
        return false;
    }
    // The planner trusts the FAT's entries, so the file system must check clean and its highest
    // marked cluster must lie within range.
    if (f.markedClusters == 0 || f.lastMarkedCluster > f.clusterCount + 1 || !checkedClean(partition)) return false;
    FatShape grown;
    if (!alignedShape(f, newSize, shape.fatSectors, grown)) return false;
    auto relocation = std::make_shared<Relocation>();
    relocation->fat = f;
    relocation->drive = static_cast<std::uint8_t>(partition.table->disk->driveNumber);
    // Exact, because alignedShape made the growth a multiple of sectorsPerCluster: 2 × 4 / 8 gives
    // a shift of 1.
    relocation->shift = f.fatCount * (grown.fatSectors - perFat(f)) / f.sectorsPerCluster;
    // Set past every cluster, so none counts as past the cut.
    relocation->firstCut = f.clusterCount + 2;
    // Refused when the grown FATs would cover nearly every cluster, or when the new FAT cannot
    // hold every cluster left after the shift.
    if (relocation->shift + 2 >= f.clusterCount || grown.clusters + relocation->shift < f.clusterCount) return false;
    Planner planner(partition, *relocation);
    std::uint32_t lastDestination = 0;
    std::uint32_t nextFree = 0;
    if (!pairInTheWay(planner, lastDestination, nextFree)) return false;
    planDataCopies(planner);
    planGrownFatWrites(planner, grown.fatSectors);
    planner.walkDirectories();
    planRootCluster(planner);
    if (planner.readFailed || planner.records.size() > kMostRelocationRecords) return false;
    // The slide moves every sector in use; the FATs are written whole either way.
    if (sectorsMoved(*relocation, planner) >= f.occupiedSectors) return false;

    // As in planRelocation, plan and the FAT's layout fields stay unchanged on every earlier false
    // return.
    plan.insert(plan.end(), planner.records.begin(), planner.records.end());
    plan.relocation = relocation;
    // The Relocation holds its own copy of the old FatInfo, so renumbering f leaves the mapping
    // the writes use untouched.
    renumberFatInfo(f, *relocation, grown, lastDestination, nextFree);
    shape = grown;
    return true;
}
