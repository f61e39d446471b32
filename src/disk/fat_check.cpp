/*
 * Checks that every cluster of a FAT file system is reached from at most one place, in three
 * passes over a shared Walk. claimLinks marks each cluster a FAT link leads to.
 * linksLeadToClustersInUse then makes sure each marked cluster is itself in use. walkDirectories
 * last follows the root and every directory below it, claiming each entry's start cluster. The
 * first fault stops the check and is the only one kept.
 */
#include "disk/fat_check.h"

#include <cstdio>
#include <vector>

#include "base/little_endian.h"
#include "disk/cluster_bitmap.h"
#include "base/boot_sector.h"
#include "base/fat_limits.h"
#include "disk/fat_sizing.h"
#include "disk/fat_table.h"
#include "disk/sector_io.h"

namespace {

using namespace direntry;

// Both bitmaps take clusterCount + 2 bits, so cluster numbers up to lastCluster index them
// directly.
struct Walk {
    Walk(const Partition& p) : partition(p), fat(*p.fatInfo), table(p), claimed(fat.clusterCount + 2),
          pendingDirectories(fat.clusterCount + 2) {}

    const Partition& partition;
    const FatInfo& fat;
    FatTable table;
    // Reached from a link or an entry (a chain's start from its entry).
    ClusterBitmap claimed;
    ClusterBitmap pendingDirectories;
    // Stays None unless a pass fails, and no pass goes on after a failure.
    FatCheck result;

    // Returns false so that a caller records the fault and stops in a single return.
    bool fail(FatFault fault, std::uint32_t where) {
        result = {fault, where};
        return false;
    }
    bool readEntry(std::uint32_t n, std::uint32_t& value) {
        return table.entry(n, value) || fail(FatFault::Unreadable, table.failedSector());
    }
};

// Every link claims the cluster it leads to; two links to one cluster are
// a cross-link, a loop included.
bool claimLinks(Walk& w) {
    for (std::uint32_t n = 2; n <= w.table.lastCluster(); ++n) {
        std::uint32_t value = 0;
        if (!w.readEntry(n, value)) return false;
        if (value == 0 || w.table.isBad(value) || w.table.isChainEnd(value)) continue;
        // A value of 1, a reserved mark above lastCluster or a number past lastCluster is reported
        // at the linking cluster n; a second link to a cluster is reported at its target.
        if (!w.table.isLink(value) || value > w.table.lastCluster()) return w.fail(FatFault::LinkOutside, n);
        if (w.claimed.test(value)) return w.fail(FatFault::CrossLinked, value);
        w.claimed.set(value);
    }
    return true;
}

// Only link targets are marked at this point, so chain starts are checked later, in claimStart.
bool linksLeadToClustersInUse(Walk& w) {
    std::uint32_t n = 2;
    for (; w.claimed.next(n, n); ++n) {
        std::uint32_t value = 0;
        if (!w.readEntry(n, value)) return false;
        if (value == 0 || w.table.isBad(value)) return w.fail(FatFault::LinkToFree, n);
    }
    return true;
}

// The start of a chain, named by a directory entry (or the boot sector for
// the FAT32 root): in use, and reached from nowhere else.
bool claimStart(Walk& w, std::uint32_t start, bool directory) {
    if (start < 2 || start > w.table.lastCluster()) return w.fail(FatFault::EntryOutside, start);
    std::uint32_t value = 0;
    if (!w.readEntry(start, value)) return false;
    if (value == 0 || w.table.isBad(value)) return w.fail(FatFault::EntryOnFree, start);
    // An already claimed start is either inside another chain, part of a loop or shared with an
    // earlier entry.
    if (w.claimed.test(start)) return w.fail(FatFault::CrossLinked, start);
    w.claimed.set(start);
    if (directory) w.pendingDirectories.set(start);
    return true;
}

enum class Scan { GoOn, End, Failed };

Scan scanEntries(Walk& w, const std::uint8_t* bytes, std::uint32_t size) {
    for (std::uint32_t at = 0; at < size; at += kSize) {
        const std::uint8_t* entry = bytes + at;
        if (entry[0] == kEndOfDirectory) return Scan::End;
        const std::uint8_t attributes = loadU8(entry, kAttributes);
        // The dot and dot-dot entries name the directory itself and its parent, which would
        // otherwise count as a second reach.
        if (entry[0] == kDeleted || entry[0] == kDotName || attributes == kLongName) continue;
        if ((attributes & kVolumeLabel) != 0) continue;
        std::uint32_t start = loadLe16(entry, kClusterLow);
        if (w.fat.fatBits == 32) start |= std::uint32_t{loadLe16(entry, kClusterHigh)} << 16;
        const bool directory = (attributes & kDirectory) != 0;
        // A directory with start 0 is not skipped and fails as EntryOutside.
        if (start == 0 && !directory) continue;  // an empty file
        if (!claimStart(w, start, directory)) return Scan::Failed;
    }
    return Scan::GoOn;
}

bool readSectorsOf(Walk& w, std::uint32_t sector, std::uint32_t count, std::vector<std::uint8_t>& bytes) {
    bytes.resize(std::size_t{count} * kSectorSize);
    const std::uint16_t drive = w.partition.table->disk->driveNumber;
    for (std::uint32_t s = 0; s < count; ++s) {
        // One sector per read, so a failure names the exact sector.
        if (readSectors(drive, sector + s, 1, bytes.data() + std::size_t{s} * kSectorSize) != 0) {
            return w.fail(FatFault::Unreadable, sector + s);
        }
    }
    return true;
}

// The chains are known sound and disjoint by now: this one ends.
bool walkDirectory(Walk& w, std::uint32_t cluster) {
    std::vector<std::uint8_t> bytes;
    for (;;) {
        if (!readSectorsOf(w, clusterSector(w.fat, cluster), w.fat.sectorsPerCluster, bytes)) return false;
        const Scan scan = scanEntries(w, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        if (scan != Scan::GoOn) return scan == Scan::End;
        std::uint32_t next = 0;
        if (!w.readEntry(cluster, next)) return false;
        if (!w.table.isLink(next)) return true;
        cluster = next;
    }
}

bool walkFixedRoot(Walk& w) {
    std::vector<std::uint8_t> bytes;
    // Reaching the end of the fixed root without an end mark is no fault.
    if (!readSectorsOf(w, w.fat.rootStart, rootDirectorySectors(w.fat.rootEntries), bytes)) return false;
    return scanEntries(w, bytes.data(), static_cast<std::uint32_t>(bytes.size())) != Scan::Failed;
}

// A directory found below the one being walked waits in the bitmap; a
// pass over it repeats until none waits.
bool walkDirectories(Walk& w) {
    if (w.fat.fatBits == 32 ? !claimStart(w, w.fat.rootCluster, true) : !walkFixedRoot(w)) return false;
    // Directories queued behind n by the inner pass are found when it restarts from 0. A claimed
    // cluster is never queued again, so the loop ends.
    for (std::uint32_t n = 0; w.pendingDirectories.next(0, n);) {
        for (; w.pendingDirectories.next(n, n); ++n) {
            w.pendingDirectories.clear(n);
            if (!walkDirectory(w, n)) return false;
        }
        n = 0;
    }
    return true;
}

}  // namespace

FatCheck checkFileSystem(const Partition& partition) {
    Walk walk(partition);
    if (claimLinks(walk) && linksLeadToClustersInUse(walk)) walkDirectories(walk);
    return walk.result;
}

std::string fatCheckReason(const FatCheck& check) {
    const char* format = "";
    switch (check.fault) {
        case FatFault::None: return "the file system checks clean";
        case FatFault::Unreadable: format = "sector %lu of the file system cannot be read"; break;
        case FatFault::LinkOutside: format = "the chain through cluster %lu links outside the data area"; break;
        case FatFault::LinkToFree: format = "a chain runs into cluster %lu, which is free or bad"; break;
        case FatFault::CrossLinked: format = "cluster %lu is cross-linked"; break;
        case FatFault::EntryOutside: format = "a directory entry points to cluster %lu, outside the data area"; break;
        case FatFault::EntryOnFree: format = "a directory entry points to cluster %lu, which is free or bad"; break;
    }
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(check.where));
    return text;
}
