/*
 * Runs a partition resize or move on a fixture disk image for tests, and reports what it saw. Each
 * entry point opens a JournalScene, attaches the image file as an extended BIOS disk and scans it.
 * It then picks the edited partition by start sector and by whether it is extended. resizeOnImage
 * gives resizeMovePartition a callback that turns a cylinder placement into sectors with
 * inSectors, and rescans afterwards. planOnImage only builds the plan. filesOf reads a layout text
 * into per-name file maps.
 */
#include "support/resize_images.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "disk/fat_analysis.h"
#include "disk/partition_scan.h"
#include "platform/file_disk.h"
#include "shell/screen_reporter.h"
#include "support/bios_disks.h"
#include "support/journal_scene.h"
#include "support/test_disks.h"

namespace {

void attachImage(const FixtureImage& image) {
    std::string error;
    auto disk = FileDisk::open(image.path, DiskAccess::ReadWrite, error);
    if (!disk) throw std::runtime_error(error);
    const std::uint8_t drive = attachBiosDisk(std::move(disk), {});
    addDetectedDisk(drive, Addressing::Extended);
}

std::vector<std::uint16_t> scanRows() {
    // The last scan and its diagnostics are cleared first, so the rows returned belong to this
    // scan alone.
    freeScan();
    diagnosticList.clear();
    scanAllDisks();
    analyzeAllFat();
    return pendingRows();
}

Partition& findEdited(const FixturePartition& wanted) {
    for (Partition* p = partitionList; p != nullptr; p = p->next) {
        // Takes the first listed partition with the fixture's start sector and the same extended
        // flag.
        if (p->start.lba == wanted.start && (p->isExtended != 0) == (wanted.kind == "extended")) return *p;
    }
    throw std::runtime_error("the scan did not list partition " + wanted.name);
}

// The extended bounds as the editor leaves them when only the partition
// was placed: pushed aside by a primary partition, stretched by a logical.
void followExtended(const Partition& p, std::uint32_t s, std::uint32_t e, std::uint32_t& xs, std::uint32_t& xe) {
    const PartitionTable& mbr = *p.table->disk->mbrTable;
    const Partition& x = *mbr.entries[static_cast<std::size_t>(mbr.extendedIndex)];
    // A logical partition widens the extended range to cover its cylinders. A primary before the
    // extended range pushes the range's start past the primary's end: primary cylinders 0–10 with
    // the extended range at 8 move it to 11. A primary after the range pulls the range's end below
    // the primary's start.
    if (p.table->sectorLba != 0) {
        xs = std::min(xs, s);
        xe = std::max(xe, e);
    } else if (x.end.lba >= p.start.lba) {
        if (e >= xs) xs = e + 1;
    } else if (s <= xe) {
        xe = s - 1;
    }
}

Placement inSectors(const Partition& p, const CylinderPlacement& where) {
    const Disk& disk = *p.table->disk;
    const std::uint32_t k = disk.cylinderSectors;
    Placement placed;
    const std::uint32_t s = where.startCylinder;
    const std::uint32_t e = where.endCylinder;
    if (p.isExtended == 0) {
        // Logical partitions and partitions starting at cylinder 0 begin one track in; others
        // start on the cylinder boundary if resizable, else keep their old offset. With 1008 and
        // 63 sectors, cylinders 0–9 give start 63 and size 10080 - 63 = 10017.
        const bool trackIn = p.table->sectorLba != 0 || s == 0;
        const std::uint32_t offset = trackIn ? disk.trackSectors : p.resizable != 0 ? 0 : p.start.lba % k;
        placed.newStart = s * k + offset;
        placed.newSize = (e + 1) * k - placed.newStart;
    }
    const PartitionTable& mbr = *disk.mbrTable;
    // Without an extended partition, the extended fields keep Placement's defaults.
    if (mbr.extendedIndex == -1) return placed;
    const Partition& x = *mbr.entries[static_cast<std::size_t>(mbr.extendedIndex)];
    std::uint32_t xs = x.start.lba / k;
    std::uint32_t xe = x.end.lba / k;
    if (p.isExtended == 0) followExtended(p, s, e, xs, xe);
    // Explicit extended cylinders, when not negative, override what followExtended worked out.
    if (where.extStartCylinder >= 0) xs = static_cast<std::uint32_t>(where.extStartCylinder);
    if (where.extEndCylinder >= 0) xe = static_cast<std::uint32_t>(where.extEndCylinder);
    placed.newExtStart = xs * k;
    // Whole cylinders: extended cylinders 10–19 span sectors 10080 to 20159.
    placed.newExtEnd = (xe + 1) * k - 1;
    return placed;
}

CylinderPlacement resolved(const Partition& p, const CylinderPlacement& where, std::uint32_t minSize) {
    // Only kEndAtMinimum is resolved; any other end cylinder is used as given.
    if (where.endCylinder != kEndAtMinimum) return where;
    CylinderPlacement chosen = where;
    const std::uint32_t k = p.table->disk->cylinderSectors;
    const std::uint32_t start = inSectors(p, {where.startCylinder, where.startCylinder}).newStart;
    // Smallest end cylinder that holds minSize sectors from the placed start. Start 63, minSize
    // 2000 and 1008 per cylinder give (63 + 2000 + 1007) / 1008 - 1 = 2.
    chosen.endCylinder = (start + minSize + k - 1) / k - 1;
    return chosen;
}

std::size_t parseSize(const std::string& text) {
    std::size_t used = 0;
    const std::size_t number = std::stoul(text, &used);
    const std::string unit = text.substr(used);
    // A bare number counts bytes; K and M multiply by 1024 and 1024², so 4K gives 4096. Any other
    // suffix leaves the bare number.
    return unit == "K" ? number * 1024 : unit == "M" ? number * 1024 * 1024 : number;
}

}  // namespace

ResizeOutcome resizeOnImage(const FixtureImage& image, const std::string& edited, const CylinderPlacement& where) {
    ResizeOutcome outcome;
    JournalScene scene(std::string(12, 'n'));
    attachImage(image);
    outcome.rowsBefore = scanRows();
    Partition& partition = findEdited(image.partition(edited));
    // resizeMovePartition calls this with the limits it computed. It always accepts, fills placed
    // and keeps a copy in outcome.
    const EditPlacement edit = [&](Partition& p, std::uint32_t minSize, std::uint32_t maxSize, Placement& placed) {
        placed = inSectors(p, resolved(p, where, minSize));
        outcome.placement = placed;
        outcome.minSize = minSize;
        outcome.maxSize = maxSize;
        return true;
    };
    outcome.result = resizeMovePartition(partition, edit, screenReporter());
    // Screen and log are taken before the rescan, so they hold only what the resize produced.
    outcome.screen = scene.takeScreen();
    outcome.log = scene.log();
    outcome.rowsAfter = scanRows();
    return outcome;
}

std::vector<RescueRecord> planOnImage(const FixtureImage& image, const std::string& edited,
                                      const CylinderPlacement& where) {
    JournalScene scene;
    attachImage(image);
    scanRows();
    Partition& partition = findEdited(image.partition(edited));
    const SizeLimits limits = sizeLimits(partition);
    ResizePlan plan;
    // Same conversion as in resizeOnImage, but the minimum comes from sizeLimits; a refused
    // placement throws.
    if (!planPlacement(plan, partition, inSectors(partition, resolved(partition, where, limits.minSize)))) {
        throw std::runtime_error("placement refused");
    }
    return plan;
}

std::map<std::string, std::map<std::string, std::size_t>> filesOf(const std::string& layout) {
    std::map<std::string, std::map<std::string, std::size_t>> files;
    std::istringstream lines(layout);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string verb, name, path, size;
        words >> verb >> name >> path >> size;
        // Each line reads as verb, name, path and size. file sets or replaces an entry, delete
        // removes it, and other verbs are skipped. "file disk1 /a.txt 2K" gives
        // files[disk1][/a.txt] = 2048.
        if (verb == "file") files[name][path] = parseSize(size);
        if (verb == "delete") files[name].erase(path);
    }
    return files;
}
