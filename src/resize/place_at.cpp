/*
 * Turns a requested start and size into the placement the partition editor would confirm, without
 * any keys. placeAt resolves and checks the request against the partition's kind and size limits,
 * then sets up an editor. place picks the start cylinder, or placedAtAnEnd searches for the lowest
 * or highest sound start. cylindersAt picks the number of cylinders, and settled writes both into
 * the editor's map entry, settles it and checks it. answerOf copies the result out, and the
 * editor's map list is freed before placeAt returns.
 */
#include "resize/place_at.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace {

// Used as a "no candidate yet" distance, and as the cap for sums that would overflow.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::uint64_t endOf(std::uint64_t start, std::uint64_t size) {
    // Saturating sum: a huge requested size yields kLargest instead of wrapping to a small end
    // sector.
    return size > kLargest - start ? kLargest : start + size;
}

PlacedAt refused(PlacementRefusal refusal, std::string reason) {
    PlacedAt answer;
    answer.refusal = refusal;
    answer.reason = std::move(reason);
    return answer;
}

PlacedAt refused(PlacementFault fault) {
    // Each editor fault maps to the refusal of the same name with its one-line text; Overlap and
    // any other value end at the Overlap refusal.
    switch (fault) {
        case PlacementFault::NoRoomForData: return refused(PlacementRefusal::NoRoomForData, placementFaultText(fault));
        case PlacementFault::TooLarge: return refused(PlacementRefusal::TooLarge, placementFaultText(fault));
        case PlacementFault::Overlap: break;
    }
    return refused(PlacementRefusal::Overlap, placementFaultText(PlacementFault::Overlap));
}

// The minimum in the disk's own unit too, the one sizes are rounded to.
PlacedAt belowMinimum(std::uint32_t minSize, const Disk& disk) {
    const std::uint32_t unit = disk.cylinderSectors;
    // Rounded up: minSize 1000 with a 1008-sector unit gives 0 + 1 = 1 unit. placeAt has already
    // refused a zero unit.
    const std::uint32_t units = minSize / unit + (minSize % unit != 0);
    const char* name = inMibUnits(disk) ? " MiB" : units == 1 ? " cylinder" : " cylinders";
    return refused(PlacementRefusal::BelowMinimum, "The data in this partition needs at least " +
                                                       std::to_string(minSize) + " sectors (" +
                                                       std::to_string(units) + name + ").");
}

// What placeAt works with once the editor is set up.
struct Placing {
    PlacementEditor& editor;
    const PlacementRequest& size;
    std::uint64_t target = 0;  // the size asked for, in sectors, when numeric
    // Set only after setupEditor has settled the entry, so it may already include the minimum-size
    // correction.
    std::uint32_t keptCylinders = 0;
    // Reset by every cylindersAt call and read right after it by settled, so the two calls must
    // stay paired.
    bool raised = false;
};

// How many cylinders the partition takes when it starts in cylinder
// `start`: what placeAt's header says of sizes.
std::uint64_t cylindersAt(Placing& p, std::uint32_t start) {
    const PlacementEditor& e = p.editor;
    p.raised = false;
    // Never below one cylinder, even when minSize is 0.
    const std::uint64_t least = std::max<std::uint64_t>(cylindersHolding(e, start, e.minSize), 1);
    switch (p.size.kind) {
        case RequestKind::Keep: return p.keptCylinders;
        case RequestKind::Least: return least;
        case RequestKind::Most: {
            // Counts cylinders from start through highCylinder inclusive; a start beyond it gives
            // 0, lifted to 1 so that settled refuses it.
            const std::uint64_t room = e.highCylinder >= start ? e.highCylinder - start + 1 : 0;
            return std::max<std::uint64_t>(std::min<std::uint64_t>(e.maxCylinders, room), 1);
        }
        default: break;
    }
    // Example: target 5000, unit 1008, cylinder 2 starting at sector 2016: the end is 7016, 7016 /
    // 1008 = 6, so 6 - 2 = 4 cylinders.
    const std::uint64_t within = std::min<std::uint64_t>(cylindersWithin(e, start, p.target), e.maxCylinders);
    p.raised = within < least;
    return std::max(within, least);
}

bool isAmount(const PlacementRequest& request) {
    return request.kind == RequestKind::At || request.kind == RequestKind::Plus || request.kind == RequestKind::Minus;
}

PlacedAt answerOf(const PlacementEditor& e, bool raised) {
    PlacedAt answer;
    answer.start = e.startSector;
    answer.sectors = e.endSector - e.startSector + 1;
    answer.startUnit = e.entry->startCylinder;
    answer.endUnit = e.entry->endCylinder;
    answer.unitSectors = e.disk->cylinderSectors;
    answer.mibUnits = inMibUnits(*e.disk);
    answer.hasExtended = e.hasExtended;
    if (e.hasExtended) {
        answer.extStart = editedExtStartSector(e);
        answer.extEnd = editedExtEndSector(e);
    }
    answer.raisedToMinimum = raised;
    return answer;
}

// The placement of `count` cylinders from `start`, settled and checked as
// the editor checks it.
PlacedAt settled(PlacementEditor& e, std::uint64_t start, std::uint64_t count, bool raised) {
    // count is at least 1 here, since cylindersAt never returns 0 and a kept count spans at least
    // one cylinder.
    const std::uint64_t end = start + count - 1;
    if (start < e.lowCylinder || start > e.highCylinder) return refused(PlacementFault::Overlap);
    // An end pushed past the neighbour only by raising to the minimum is reported as the data
    // needing room, not as an overlap.
    if (end > e.highCylinder) return refused(raised ? PlacementFault::NoRoomForData : PlacementFault::Overlap);
    e.entry->startCylinder = static_cast<std::uint32_t>(start);
    e.entry->endCylinder = static_cast<std::uint32_t>(end);
    // Settling may still add cylinders (minimum-size correction) and move the extended partition's
    // bounds, so soundness is checked afterwards.
    settlePlacement(e);
    if (!placementSound(e)) return refused(placementFault(e));
    return answerOf(e, raised);
}

// "min" and "max": the lowest (highest) start where the placement is
// sound, where the editor's Home (End) stops; else the first refusal.
PlacedAt placedAtAnEnd(Placing& p, bool highest) {
    PlacementEditor& e = p.editor;
    const std::uint64_t low = e.lowCylinder, high = e.highCylinder;
    // Offsets differ only in cylinder 0: the length found above it holds below it too.
    const auto probe = static_cast<std::uint32_t>(std::min(std::max<std::uint64_t>(low, 1), high));
    const std::uint64_t length = cylindersAt(p, probe);
    // No start can fit this length; this check also keeps high + 1 - length from underflowing.
    if (length > high + 1) return refused(PlacementFault::Overlap);
    // For the highest end, the start whose last cylinder is high: high 99 and length 10 give 90.
    const std::uint64_t first = highest ? high + 1 - length : low;
    PlacedAt refusal = refused(PlacementFault::Overlap);
    for (std::uint64_t at = first; at >= low && at <= high; at = highest ? at - 1 : at + 1) {
        PlacedAt answer = settled(e, at, cylindersAt(p, static_cast<std::uint32_t>(at)), p.raised);
        if (answer.placed()) return answer;
        // The refusal reported is the one for the start Home or End would aim at, not the last one
        // tried.
        if (at == first) refusal = answer;
        // Stepping down from 0 would wrap the unsigned counter, so the loop stops there.
        if (highest && at == 0) break;
    }
    return refusal;
}

PlacedAt place(Placing& p, const Partition& partition, const PlacementRequest& start) {
    if (start.kind == RequestKind::Least || start.kind == RequestKind::Most) {
        return placedAtAnEnd(p, start.kind == RequestKind::Most);
    }
    // A Keep start stays on the cylinder the entry has after setup.
    std::uint64_t first = p.editor.entry->startCylinder;
    if (start.kind != RequestKind::Keep) {
        const ResolvedSectors sector = resolveStart(start, partition.start.lba);
        if (!sector.ok()) {
            return refused(PlacementRefusal::BadRequest, "The start asked for is refused: " + sector.error + ".");
        }
        first = nearestStartCylinder(p.editor, sector.sectors);
    }
    // nearestStartCylinder returns an out-of-range cylinder unclamped, so it is refused here
    // before the uint32 cast.
    if (first >= p.editor.totalCylinders) return refused(PlacementFault::Overlap);
    const std::uint64_t count = cylindersAt(p, static_cast<std::uint32_t>(first));
    return settled(p.editor, first, count, p.raised);
}

}  // namespace

PlacedAt placeAt(Partition& partition, const PlacementRequest& start, const PlacementRequest& size,
                 std::uint32_t minSize, std::uint32_t maxSize, bool growTable) {
    if (partition.isExtended != 0) {
        return refused(PlacementRefusal::NotPlaceable,
                       "The extended partition's bounds follow its logical partitions; it has no start and size "
                       "of its own to place.");
    }
    // Guards the pointers used below and the zero unit that every rounding divides by.
    if (partition.table == nullptr || partition.table->disk == nullptr || partition.table->disk->cylinderSectors == 0) {
        return refused(PlacementFault::Overlap);
    }
    std::uint64_t target = 0;
    // Only At, Plus and Minus resolve to sectors; for Keep, Least and Most the target stays 0.
    if (isAmount(size)) {
        const ResolvedSectors resolved = resolveSize(size, partition.sectorCount);
        if (!resolved.ok()) {
            return refused(PlacementRefusal::BadRequest, "The size asked for is refused: " + resolved.error + ".");
        }
        target = resolved.sectors;
    }
    PlacementRequest asked = size;
    if (size.kind != RequestKind::Keep && (partition.resizable == 0 || minSize == maxSize)) {
        if (!isAmount(size) || target != partition.sectorCount) {
            return refused(PlacementRefusal::CannotResize, "Cannot resize this partition: it can only be moved.");
        }
        // Its own size, kept as the editor's moving keys keep it.
        asked = PlacementRequest{};
    }
    // Limits are checked in sectors before any rounding: a request below the minimum is refused,
    // not raised.
    if (isAmount(asked) && target < minSize) return belowMinimum(minSize, *partition.table->disk);
    if (isAmount(asked) && target > maxSize) return refused(PlacementFault::TooLarge);

    PlacementEditor editor;
    editor.growTable = growTable;
    // The NotOnMap and NoRoom returns have already freed the map list inside setupEditor; only the
    // Ready path frees it below.
    switch (setupEditor(editor, partition, minSize, maxSize)) {
        case EditorSetup::Ready: break;
        case EditorSetup::NotOnMap:
            return refused(PlacementRefusal::NotOnMap,
                           "This logical partition's entry is not the first of its partition table, so it cannot "
                           "be placed safely.");
        case EditorSetup::NoRoom: return refused(PlacementFault::Overlap);
    }
    Placing placing{editor, asked, target};
    placing.keptCylinders = editor.entry->endCylinder - editor.entry->startCylinder + 1;
    PlacedAt answer = place(placing, partition, start);
    freeMapEntries(editor.mapList);
    return answer;
}

std::uint64_t nearestStartCylinder(const PlacementEditor& editor, std::uint64_t sector) {
    // May be totalCylinders or more, which is returned as is so that place refuses it.
    const std::uint64_t near = sector / editor.disk->cylinderSectors;
    if (near >= editor.totalCylinders) return near;
    std::uint64_t best = near;
    std::uint64_t bestDistance = kLargest;
    // An offset is less than a cylinder: the nearest start lies in one of
    // three cylinders. Ascending, so that half-way goes to the higher.
    for (std::uint64_t c = near == 0 ? 0 : near - 1; c <= near + 1 && c < editor.totalCylinders; ++c) {
        const std::uint64_t at = startSectorAt(editor, static_cast<std::uint32_t>(c));
        const std::uint64_t distance = at > sector ? at - sector : sector - at;
        if (distance <= bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

std::uint64_t cylindersWithin(const PlacementEditor& editor, std::uint32_t startCylinder, std::uint64_t size) {
    const std::uint64_t end = endOf(startSectorAt(editor, startCylinder), size);
    // Rounds down: start sector 2016 (cylinder 2), size 2017 and unit 1008 give an end of 4033, so
    // 4 - 2 = 2 cylinders.
    return end / editor.disk->cylinderSectors - startCylinder;
}

std::uint64_t cylindersHolding(const PlacementEditor& editor, std::uint32_t startCylinder, std::uint64_t size) {
    const std::uint32_t cylinder = editor.disk->cylinderSectors;
    const std::uint64_t end = endOf(startSectorAt(editor, startCylinder), size);
    // Rounds up: the same numbers give 4 + 1 - 2 = 3 cylinders, while a size of 2016 gives 2.
    return end / cylinder + (end % cylinder != 0) - startCylinder;
}

const char* placementFaultText(PlacementFault fault) {
    switch (fault) {
        case PlacementFault::NoRoomForData:
            return "The data in this partition needs more room than there is before the next partition or the end "
                   "of the disk.";
        case PlacementFault::TooLarge: return "This placement is larger than the partition's file system can address.";
        case PlacementFault::Overlap: break;
    }
    // Reached for Overlap and for any value outside the cases above.
    return "This placement would overlap another partition or its table, or leave the disk.";
}
