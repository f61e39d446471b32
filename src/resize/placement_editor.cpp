#include "resize/placement_editor.h"

#include <algorithm>

#include "resize/disk_map.h"

namespace {

// A GUID table's backup lies after its usable range, at the disk's end once
// it is moved there.
std::uint32_t totalCylindersOf(const Disk& disk, bool growTable) {
    if (disk.cylinderSectors == 0) return 0;
    if (disk.gpt != nullptr) return usableEndOf(disk, growTable) / disk.cylinderSectors;
    return (disk.chsValid ? disk.chsTotalSectors : disk.totalSectors) / disk.cylinderSectors;
}

// Primaries from the master boot record, then the first slot of every
// extended boot record down the chain.
void buildMapList(PlacementEditor& editor) {
    const PartitionTable* mbr = editor.disk->mbrTable.get();
    if (mbr == nullptr) return;
    for (const auto& slot : mbr->entries) {
        if (slot && !slot->isExtended) addMapEntry(editor.mapList, slot.get(), slot.get() == editor.partition);
    }
    for (const PartitionTable* table = mbr->child.get(); table != nullptr; table = table->child.get()) {
        const auto& first = table->entries[0];
        if (first && !first->isExtended) addMapEntry(editor.mapList, first.get(), first.get() == editor.partition);
    }
    if (editor.disk->gpt != nullptr) {
        for (const auto& entry : editor.disk->gpt->partitions) {
            addMapEntry(editor.mapList, entry.get(), entry.get() == editor.partition);
        }
    }
    // Every entry's columns on the map, not only the edited one's.
    placeMapColumns(editor.mapList);
}

Partition* primaryExtended(const Disk& disk) {
    const PartitionTable* mbr = disk.mbrTable.get();
    if (mbr == nullptr || mbr->extendedIndex < 0 || mbr->extendedIndex > 3) return nullptr;
    return mbr->entries[static_cast<std::size_t>(mbr->extendedIndex)].get();
}

// The lowest cylinder an entry occupies: a logical partition's own table
// record may lie below the partition, even a whole cylinder or more.
std::uint32_t lowestCylinder(const MapEntry& entry, std::uint32_t cylinder) {
    if (entry.side != 0) return entry.startCylinder;
    return std::min(entry.startCylinder, entry.partition->table->sectorLba / cylinder);
}

std::uint32_t recordDistance(const Partition& partition) {
    return partition.start.lba - partition.table->sectorLba;
}

// Where in its first cylinder a logical partition starts. A record a whole
// cylinder or more below keeps its distance and lands on a cylinder
// boundary itself; otherwise one track in, as ever.
std::uint32_t logicalOffset(const PlacementEditor& editor) {
    const std::uint32_t cylinder = editor.disk->cylinderSectors;
    const std::uint32_t distance = recordDistance(*editor.partition);
    return distance >= cylinder ? distance % cylinder : editor.disk->trackSectors;
}

// Setup step 5: the neighbours, the offset into the first cylinder and the
// size limits in cylinders. Both limits keep clear of table records: the
// next logical partition's record, and the edited partition's own record
// that moves with it.
void setupOrdinary(PlacementEditor& editor) {
    auto selected = std::find_if(editor.mapList.begin(), editor.mapList.end(),
                                 [](const MapEntry& entry) { return entry.selected != 0; });
    editor.entry = &*selected;
    const std::uint32_t cylinder = editor.disk->cylinderSectors;
    MapEntry& entry = *editor.entry;
    editor.clearCylinder = selected == editor.mapList.begin() ? 0 : std::prev(selected)->endCylinder + 1;
    editor.clearCylinder = std::max(editor.clearCylinder, editor.tableSectors / cylinder);
    editor.lowCylinder = editor.clearCylinder;
    if (entry.side == 0) {
        const std::uint32_t distance = recordDistance(*editor.partition);
        const std::uint32_t offset = logicalOffset(editor);
        if (distance > offset) editor.lowCylinder += (distance - offset - 1) / cylinder + 1;
    }
    const auto next = std::next(selected);
    editor.highCylinder =
        next == editor.mapList.end() ? editor.totalCylinders - 1 : lowestCylinder(*next, cylinder) - 1;
    // A layout that already breaks these limits may stay as it is.
    editor.lowCylinder = std::min(editor.lowCylinder, entry.startCylinder);
    editor.highCylinder = std::max(editor.highCylinder, entry.endCylinder);
    entry.startOffset = 0;
    if (entry.side != 0 && !editor.partition->resizable) {
        entry.startOffset = editor.partition->start.lba % cylinder;
        if (entry.startOffset == 0 && editor.lowCylinder == 0) editor.lowCylinder = 1;
    }
    editor.bigStep = std::max<std::uint32_t>((editor.highCylinder - editor.lowCylinder) / 16, 1);
    editor.minCylinders = (editor.minSize - 1) / cylinder + 1;
    editor.maxCylinders = editor.maxSize / cylinder;
    editor.showExtended = false;
    editor.mode = editor.partition->resizable ? ModeResize : ModeMove;
}

// Setup step 6: how far each bound of the extended partition may go. A
// range the walk does not reach stays at the present bound: no room.
void findExtendedRanges(PlacementEditor& editor) {
    const std::uint32_t xs = editor.extStart;
    const std::uint32_t xe = editor.extEnd;
    const std::uint32_t cylinder = editor.disk->cylinderSectors;
    editor.extStartLow = editor.extStartHigh = xs;
    editor.extEndLow = editor.extEndHigh = xe;
    std::uint32_t g = 1;
    auto walk = editor.mapList.begin();
    bool startFound = false;
    for (; walk != editor.mapList.end(); ++walk) {
        if (walk->selected) continue;
        if (lowestCylinder(*walk, cylinder) >= xs && g <= xs) {
            editor.extStartLow = g;
            editor.extStartHigh = lowestCylinder(*walk, cylinder);
            startFound = true;
            break;
        }
        g = walk->endCylinder + 1;
    }
    g = g - 1;
    bool endFound = false;
    for (; walk != editor.mapList.end(); ++walk) {
        if (walk->selected) continue;
        // Only what starts beyond the last cylinder lies outside: a logical
        // partition with its record in that cylinder is inside, and bounds
        // the end from below.
        if (lowestCylinder(*walk, cylinder) > xe && g <= xe) {
            editor.extEndLow = g;
            editor.extEndHigh = lowestCylinder(*walk, cylinder) - 1;
            endFound = true;
            break;
        }
        g = walk->endCylinder;
    }
    const std::uint32_t last = editor.totalCylinders - 1;
    if (!startFound && last >= xs && g <= xs) {
        editor.extStartLow = g + 1;
        editor.extStartHigh = last;
    }
    if (!endFound && last >= xe && g <= xe) {
        editor.extEndLow = g;
        editor.extEndHigh = last;
    }
    const std::uint32_t widest = std::max(editor.extStartHigh - editor.extStartLow, editor.extEndHigh - editor.extEndLow);
    editor.extBigStep = std::max<std::uint32_t>(widest / 16, 1);
}

// --- the keys --------------------------------------------------------------------------

struct Span {
    std::uint32_t start;
    std::uint32_t end;
};

std::uint32_t minusOrZero(std::uint32_t value, std::uint32_t step) { return value > step ? value - step : 0; }

Span moveKey(const PlacementEditor& e, Span s, std::uint8_t key) {
    const std::uint32_t lo = e.lowCylinder, hi = e.highCylinder, big = e.bigStep, length = s.end - s.start;
    switch (key) {
        case EditorLeft: return s.start > lo ? Span{s.start - 1, s.end - 1} : s;
        case EditorRight: return s.end < hi ? Span{s.start + 1, s.end + 1} : s;
        case EditorPageUp:
        case EditorCtrlLeft: return s.start > lo + big ? Span{s.start - big, s.end - big} : Span{lo, lo + length};
        case EditorPageDown:
        case EditorCtrlRight:
            return minusOrZero(hi, big) > s.end ? Span{s.start + big, s.end + big} : Span{hi - length, hi};
        case EditorHome: return {lo, lo + length};
        case EditorEnd: return {hi - length, hi};
        default: return s;
    }
}

Span resizeKey(const PlacementEditor& e, Span s, std::uint8_t key) {
    const std::uint32_t hi = e.highCylinder, big = e.bigStep, minC = e.minCylinders, maxC = e.maxCylinders;
    const std::uint32_t count = s.end - s.start + 1;
    const std::uint32_t largestEnd = std::min(s.start + maxC - 1, hi);
    switch (key) {
        case EditorLeft: return count > minC ? Span{s.start, s.end - 1} : s;
        case EditorRight: return count < maxC && s.end < hi ? Span{s.start, s.end + 1} : s;
        case EditorPageUp:
        case EditorCtrlLeft: return count > minC + big ? Span{s.start, s.end - big} : Span{s.start, s.start + minC - 1};
        case EditorPageDown:
        case EditorCtrlRight:
            return minusOrZero(maxC, big) > count && minusOrZero(hi, big) > s.end ? Span{s.start, s.end + big}
                                                                                     : Span{s.start, largestEnd};
        case EditorHome: return {s.start, s.start + minC - 1};
        case EditorEnd: return {s.start, largestEnd};
        default: return s;
    }
}

void extLowKey(PlacementEditor& e, std::uint8_t key) {
    const std::uint32_t xs = e.extStart, top = std::min(e.extEnd, e.extStartHigh), xbig = e.extBigStep;
    std::uint32_t next = xs;
    switch (key) {
        case EditorLeft: next = xs > e.extStartLow ? xs - 1 : xs; break;
        case EditorRight: next = xs < top ? xs + 1 : xs; break;
        case EditorPageUp:
        case EditorCtrlLeft: next = e.extStartLow + xbig < xs ? xs - xbig : e.extStartLow; break;
        case EditorPageDown:
        case EditorCtrlRight: next = minusOrZero(top, xbig) > xs ? xs + xbig : top; break;
        case EditorHome: next = e.extStartLow; break;
        case EditorEnd: next = top; break;
        default: return;
    }
    if (next != xs) e.extStart = e.userExtStart = next;
}

void extHighKey(PlacementEditor& e, std::uint8_t key) {
    const std::uint32_t xe = e.extEnd, bottom = std::max(e.extStart, e.extEndLow), xbig = e.extBigStep;
    std::uint32_t next = xe;
    switch (key) {
        case EditorLeft: next = xe > bottom ? xe - 1 : xe; break;
        case EditorRight: next = xe < e.extEndHigh ? xe + 1 : xe; break;
        case EditorPageUp:
        case EditorCtrlLeft: next = bottom + xbig < xe ? xe - xbig : bottom; break;
        case EditorPageDown:
        case EditorCtrlRight: next = minusOrZero(e.extEndHigh, xbig) > xe ? xe + xbig : e.extEndHigh; break;
        case EditorHome: next = bottom; break;
        case EditorEnd: next = e.extEndHigh; break;
        default: return;
    }
    if (next != xe) e.extEnd = e.userExtEnd = next;
}

void placementKey(PlacementEditor& e, std::uint8_t key) {
    if (e.mode == ModeExtLow) return extLowKey(e, key);
    if (e.mode == ModeExtHigh) return extHighKey(e, key);
    const Span now{e.entry->startCylinder, e.entry->endCylinder};
    const Span next = e.mode == ModeMove ? moveKey(e, now, key) : resizeKey(e, now, key);
    e.entry->startCylinder = next.start;
    e.entry->endCylinder = next.end;
}

bool modeKey(PlacementEditor& e, std::uint8_t key) {
    const EditMode before = e.mode;
    const bool resizable = e.partition->resizable != 0;
    if (key == EditorSpace) {
        if (!e.hasExtended || e.extendedOnly) return false;
        e.showExtended = !e.showExtended;
        if (e.mode == ModeExtLow || e.mode == ModeExtHigh) e.mode = ModeMove;
        return e.mode != before;
    }
    const bool allFour = e.showExtended && !e.extendedOnly;
    const int step = key == EditorTab || !allFour ? 1 : 3;
    if (allFour) {
        e.mode = static_cast<EditMode>((e.mode + step) % 4);
    } else {
        e.mode = static_cast<EditMode>((e.extendedOnly ? 2 : 0) + (e.mode + 1) % 2);
    }
    if (e.mode == ModeResize && !resizable) {
        e.mode = key == EditorTab && e.showExtended ? ModeExtLow : ModeMove;
    }
    return true;
}

// --- after every key ---------------------------------------------------------------------

std::uint32_t recordSectorFor(const PlacementEditor& e);

// Step 4: the extended partition follows a partition that pushes against
// it and returns to the user's bounds when it moves away. A logical
// partition's start is where its record lies.
void followExtended(PlacementEditor& e) {
    const std::uint32_t s = e.entry->side == 0 ? recordSectorFor(e) / e.disk->cylinderSectors : e.entry->startCylinder;
    const std::uint32_t end = e.entry->endCylinder;
    if (e.entry->side == 0) {
        e.extStart = s < e.extStart ? s : std::min(s, e.userExtStart);
        e.extEnd = end > e.extEnd ? end : std::max(end, e.userExtEnd);
    } else if (e.entry->side == 1) {
        e.extStart = end > e.extStart ? end + 1 : std::max(end + 1, e.userExtStart);
    } else {
        e.extEnd = s < e.extEnd ? s - 1 : std::min(s - 1, e.userExtEnd);
    }
    if (e.mode == ModeExtLow || e.mode == ModeExtHigh) {
        e.userExtStart = e.extStart;
        e.userExtEnd = e.extEnd;
    }
}

void settleSectors(PlacementEditor& e) {
    MapEntry& entry = *e.entry;
    const std::uint32_t cylinder = e.disk->cylinderSectors;
    e.startSector = startSectorAt(e, entry.startCylinder);
    e.endSector = (entry.endCylinder + 1) * cylinder - 1;
    if (e.endSector - e.startSector + 1 < e.minSize) {
        entry.endCylinder = (e.startSector + e.minSize - 1) / cylinder + 1;
        e.endSector = (entry.endCylinder + 1) * cylinder - 1;
    }
    if (e.hasExtended) followExtended(e);
    const MapColumns columns = mapColumns(entry.startCylinder, entry.endCylinder, e.totalCylinders);
    entry.startColumn = columns.first;
    entry.endColumn = columns.last;
}

// The sector a logical partition's table record lies in when the record
// keeps its distance to the partition's start; 0 when it would lie before
// the disk's start.
std::uint32_t recordSectorFor(const PlacementEditor& e) {
    const std::uint32_t distance = recordDistance(*e.partition);
    return e.startSector >= distance ? e.startSector - distance : 0;
}

bool logicalRecordSound(const PlacementEditor& e) {
    const std::uint32_t record = recordSectorFor(e);
    const std::uint32_t cylinder = e.disk->cylinderSectors;
    // Inside the extended partition, and in no neighbour's cylinders.
    return record >= e.tableSectors && record >= e.extStart * cylinder && record / cylinder >= e.clearCylinder;
}

// Everything a refused key must leave as it was.
struct Snapshot {
    MapEntry entry;
    std::uint32_t extStart, extEnd, userExtStart, userExtEnd, startSector, endSector;
    std::uint16_t bracketLeft, bracketRight;
};

Snapshot snapshotOf(const PlacementEditor& e) {
    return {e.entry != nullptr ? *e.entry : MapEntry{}, e.extStart, e.extEnd, e.userExtStart, e.userExtEnd,
            e.startSector, e.endSector, e.bracketLeft, e.bracketRight};
}

void restore(PlacementEditor& e, const Snapshot& s) {
    if (e.entry != nullptr) *e.entry = s.entry;
    e.extStart = s.extStart;
    e.extEnd = s.extEnd;
    e.userExtStart = s.userExtStart;
    e.userExtEnd = s.userExtEnd;
    e.startSector = s.startSector;
    e.endSector = s.endSector;
    e.bracketLeft = s.bracketLeft;
    e.bracketRight = s.bracketRight;
}

// The bound a placement key moves in the present mode.
std::uint32_t movingBound(const PlacementEditor& e) {
    switch (e.mode) {
        case ModeMove: return e.entry->startCylinder;
        case ModeResize: return e.entry->endCylinder;
        case ModeExtLow: return e.extStart;
        case ModeExtHigh: return e.extEnd;
    }
    return 0;
}

// The arrow key on the way of a key that goes further; 0 for the others.
std::uint8_t singleStepOf(std::uint8_t key) {
    switch (key) {
        case EditorHome:
        case EditorPageUp:
        case EditorCtrlLeft: return EditorLeft;
        case EditorEnd:
        case EditorPageDown:
        case EditorCtrlRight: return EditorRight;
        default: return 0;
    }
}

// A far place refused as a whole: the arrow key's steps toward it, each
// checked, up to the last one the limits allow.
void walkToward(PlacementEditor& e, std::uint8_t step, std::uint32_t goal) {
    const bool up = step == EditorRight;
    for (std::uint32_t at = movingBound(e); up ? at < goal : at > goal;) {
        const Snapshot before = snapshotOf(e);
        placementKey(e, step);
        settlePlacement(e);
        const std::uint32_t reached = movingBound(e);
        if (reached == at || !placementSound(e)) return restore(e, before);
        at = reached;
    }
}

}  // namespace

const char* modeName(EditMode mode) {
    static const char* const kNames[] = {
        "Moving                                ",
        "Resizing                              ",
        "Extended Partition Resizing (low end) ",
        "Extended Partition Resizing (high end)",
    };
    return kNames[mode & 3];
}

EditorSetup setupEditor(PlacementEditor& editor, Partition& partition, std::uint32_t minSize, std::uint32_t maxSize) {
    editor.disk = partition.table->disk;
    editor.partition = &partition;
    editor.minSize = minSize;
    editor.maxSize = maxSize;
    editor.totalCylinders = totalCylindersOf(*editor.disk, editor.growTable);
    editor.tableSectors = tableSectorsOf(*editor.disk);
    editor.extendedOnly = partition.isExtended != 0;
    buildMapList(editor);
    if (!editor.extendedOnly) {
        const bool onMap = std::any_of(editor.mapList.begin(), editor.mapList.end(),
                                       [](const MapEntry& entry) { return entry.selected != 0; });
        if (!onMap) {
            freeMapEntries(editor.mapList);
            return EditorSetup::NotOnMap;
        }
        setupOrdinary(editor);
    } else {
        editor.showExtended = true;
        editor.mode = ModeExtLow;
    }
    if (const Partition* extended = primaryExtended(*editor.disk)) {
        const std::uint32_t cylinder = editor.disk->cylinderSectors;
        editor.hasExtended = true;
        editor.extStart = editor.userExtStart = extended->start.lba / cylinder;
        editor.extEnd = editor.userExtEnd = extended->end.lba / cylinder;
        findExtendedRanges(editor);
    }
    if (editor.extendedOnly && editor.extStartLow == editor.extStartHigh) {
        editor.mode = ModeExtHigh;
        if (editor.extEndLow == editor.extEndHigh) {
            freeMapEntries(editor.mapList);
            return EditorSetup::NoRoom;
        }
    }
    settlePlacement(editor);
    return EditorSetup::Ready;
}

bool applyEditorKey(PlacementEditor& editor, std::uint8_t code) {
    if (code == EditorTab || code == EditorShiftTab || code == EditorSpace) {
        const bool changed = modeKey(editor, code);
        settlePlacement(editor);
        return changed || code != EditorSpace;
    }
    const Snapshot before = snapshotOf(editor);
    placementKey(editor, code);
    const std::uint32_t goal = movingBound(editor);
    settlePlacement(editor);
    if (placementSound(editor)) return false;
    restore(editor, before);
    if (const std::uint8_t step = singleStepOf(code)) walkToward(editor, step, goal);
    return false;
}

void settlePlacement(PlacementEditor& editor) {
    if (!editor.extendedOnly) settleSectors(editor);
    // The bracket spans the extended partition's cylinders as the bar does.
    const MapColumns bracket = mapColumns(editor.extStart, editor.extEnd, editor.totalCylinders);
    editor.bracketLeft = bracket.first;
    editor.bracketRight = bracket.last;
}

std::uint32_t startSectorAt(const PlacementEditor& editor, std::uint32_t cylinder) {
    const MapEntry& entry = *editor.entry;
    const std::uint32_t offset = entry.side == 0 ? logicalOffset(editor)
                                 : cylinder != 0  ? entry.startOffset
                                                  : editor.tableSectors;
    return cylinder * editor.disk->cylinderSectors + offset;
}

bool placementSound(const PlacementEditor& editor) {
    if (editor.hasExtended && editor.extStart > editor.extEnd) return false;
    if (editor.extendedOnly) return true;
    const MapEntry& entry = *editor.entry;
    if (entry.startCylinder < editor.lowCylinder || entry.endCylinder > editor.highCylinder) return false;
    if (entry.endCylinder >= editor.totalCylinders || editor.startSector > editor.endSector) return false;
    if (editor.startSector < editor.tableSectors) return false;
    // The minimum-size correction adds whole cylinders, and a placement in
    // cylinder 0 loses a track: either can overshoot what the file system
    // may grow to, which the plan would refuse only after the confirmation.
    if (editor.endSector - editor.startSector + 1 > editor.maxSize) return false;
    if (entry.side == 0 && !logicalRecordSound(editor)) return false;
    return true;
}

PlacementFault placementFault(const PlacementEditor& editor) {
    if (editor.extendedOnly || editor.entry == nullptr) return PlacementFault::Overlap;
    // The keys never take the end past hi, and the present placement lies
    // within it: only the minimum-size correction does.
    if (editor.entry->endCylinder > editor.highCylinder) return PlacementFault::NoRoomForData;
    if (editor.startSector <= editor.endSector && editor.endSector - editor.startSector + 1 > editor.maxSize) {
        return PlacementFault::TooLarge;
    }
    return PlacementFault::Overlap;
}

std::uint32_t editedExtStartSector(const PlacementEditor& editor) {
    return editor.extStart * editor.disk->cylinderSectors;
}

std::uint32_t editedExtEndSector(const PlacementEditor& editor) {
    return (editor.extEnd + 1) * editor.disk->cylinderSectors - 1;
}
