// A placement asked for without keys: a start and a size (as the command
// line reads them) turned into the placement the interactive editor would
// confirm, through its limits, its rounding to the disk's unit and its
// soundness checks, or refused with the reason the editor would give.
//
// The unit is the editor's: the disk's cylinder, which on a disk in MiB
// units is one MiB. The rounding:
//  - a start goes to the cylinder whose start sector, as the editor places
//    the partition there (on the boundary, one track into cylinder 0, or at
//    the offset a logical partition or an unresizable one keeps), lies
//    nearest the sector asked for; half-way, to the higher. On a disk in
//    MiB units the editor's start in cylinder 0 is sector 2048 itself, so
//    whatever asks for less lands there;
//  - a size goes down to the last whole cylinder within it, never beyond
//    the cylinders its file system can address; when that falls below the
//    smallest size that holds the data, up to the first cylinder that does
//    (raisedToMinimum). A size asked for below that smallest size, or above
//    the largest, is refused: that is not rounding;
//  - "min" as a size is the fewest cylinders that hold the data (one fewer
//    than Home leaves where the minimum-size correction overshoots), "max"
//    the most up to the next neighbour or the largest size (End); "min" and
//    "max" as a start are the lowest and highest start where the placement
//    is sound, where Home and End stop;
//  - without a start the partition keeps its cylinder, without a size its
//    number of cylinders, as the editor's moving keys do; the minimum-size
//    correction may still add whole cylinders. The editor's first
//    placement puts a resizable primary on its cylinder's boundary: a kept
//    start is that boundary.
// A partition that may only be moved (not resizable, or limits that allow
// one size) takes no size but its own. The extended partition follows a
// logical partition that pushes against its bounds, as in the editor.
// Only the editor's own limits are checked here; whether the partition may
// be moved or resized at all (its kind, the program's own drive) is the
// caller's, as before the editor.
#pragma once

#include <cstdint>
#include <string>

#include "disk/model.h"
#include "resize/placement_editor.h"
#include "run/size_request.h"

enum class PlacementRefusal : std::uint8_t {
    None,
    // The primary extended partition: its bounds are not a start and a size.
    NotPlaceable,
    NotOnMap,
    // The request does not resolve against the present placement.
    BadRequest,
    // A size other than its own for a partition that may only be moved.
    CannotResize,
    BelowMinimum,
    NoRoomForData,
    TooLarge,
    Overlap,
};

struct PlacedAt {
    PlacementRefusal refusal = PlacementRefusal::None;
    std::string reason;  // one line; empty when placed
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;
    // First and last unit (cylinder, or MiB), and the unit's sectors.
    std::uint32_t startUnit = 0;
    std::uint32_t endUnit = 0;
    std::uint32_t unitSectors = 0;
    bool mibUnits = false;
    // The primary extended partition's bounds after the change, first and
    // last sector, when the disk has one.
    bool hasExtended = false;
    std::uint32_t extStart = 0;
    std::uint32_t extEnd = 0;
    bool raisedToMinimum = false;

    bool placed() const { return refusal == PlacementRefusal::None; }
};

// minSize and maxSize as the editor takes them (sizeLimits of the
// partition). A Keep request keeps the start or the size. Reads the model,
// changes nothing. growTable: the room of a GUID table whose backup goes to
// the disk's end.
PlacedAt placeAt(Partition& partition, const PlacementRequest& start, const PlacementRequest& size,
                 std::uint32_t minSize, std::uint32_t maxSize, bool growTable = false);

// The rounding, for an editor set up for the partition. The cylinder whose
// start sector lies nearest `sector`; how many cylinders from a start
// cylinder end within `size` sectors, and how many it takes to hold them.
std::uint64_t nearestStartCylinder(const PlacementEditor& editor, std::uint64_t sector);
std::uint64_t cylindersWithin(const PlacementEditor& editor, std::uint32_t startCylinder, std::uint64_t size);
std::uint64_t cylindersHolding(const PlacementEditor& editor, std::uint32_t startCylinder, std::uint64_t size);

// The editor's refusals in one line each, for the command line.
const char* placementFaultText(PlacementFault fault);
