// The logic of the placement editor: where a partition (or the bounds of the
// primary extended partition) is to lie, in whole cylinders, moved by keys
// within the limits of its neighbours, the disk, its file system and the
// extended partition around logical partitions. Nothing here draws.
#pragma once

#include <cstdint>

#include "disk/model.h"
#include "platform/key_decoder.h"

enum EditMode : std::uint8_t {
    ModeMove = 0,
    ModeResize = 1,
    ModeExtLow = 2,
    ModeExtHigh = 3,
};

// The mode line's text, padded to 38 characters.
const char* modeName(EditMode mode);

// Key codes the editor acts on: the scan codes of extended keys, matched
// alone, so the plain characters with the same codes act the same; an
// extended key's 0 matches none of them.
enum EditorKey : std::uint8_t {
    EditorTab = 0x09,
    EditorShiftTab = ScanShiftTab,
    EditorSpace = 0x20,
    EditorHome = ScanHome,
    EditorPageUp = ScanPageUp,
    EditorLeft = ScanLeft,
    EditorRight = ScanRight,
    EditorEnd = ScanEnd,
    EditorPageDown = ScanPageDown,
    EditorCtrlLeft = ScanCtrlLeft,
    EditorCtrlRight = ScanCtrlRight,
};

struct PlacementEditor {
    Disk* disk = nullptr;
    Partition* partition = nullptr;
    MapEntryList mapList;
    MapEntry* entry = nullptr;  // the edited partition's entry; null when extendedOnly
    std::uint32_t minSize = 0;
    std::uint32_t maxSize = 0;
    // Set before the setup: the GUID table's backup goes to the disk's end,
    // and the usable range with it.
    bool growTable = false;

    std::uint32_t totalCylinders = 0;
    // The sectors at the disk's head that belong to the table and what
    // boots the disk: no placement starts below.
    std::uint32_t tableSectors = 0;
    std::uint32_t clearCylinder = 0;  // the first after the previous neighbour
    std::uint32_t lowCylinder = 0;
    std::uint32_t highCylinder = 0;
    std::uint32_t minCylinders = 0;
    std::uint32_t maxCylinders = 0;
    std::uint32_t bigStep = 1;

    bool hasExtended = false;
    std::uint32_t extStart = 0;
    std::uint32_t extEnd = 0;
    std::uint32_t userExtStart = 0;
    std::uint32_t userExtEnd = 0;
    std::uint32_t extStartLow = 0;
    std::uint32_t extStartHigh = 0;
    std::uint32_t extEndLow = 0;
    std::uint32_t extEndHigh = 0;
    std::uint32_t extBigStep = 1;

    bool extendedOnly = false;
    bool showExtended = false;
    EditMode mode = ModeMove;

    // What the last settle computed.
    std::uint32_t startSector = 0;
    std::uint32_t endSector = 0;
    std::uint16_t bracketLeft = 0;
    std::uint16_t bracketRight = 0;
};

enum class EditorSetup {
    Ready,
    // The extended partition has no room to change at either end.
    NoRoom,
    // A logical partition whose entry is not the first of its table: the
    // map has no place for it, and no placement of it can be trusted.
    NotOnMap,
};

// Builds the map list and every limit. For NoRoom and NotOnMap the map list
// is already freed.
EditorSetup setupEditor(PlacementEditor& editor, Partition& partition, std::uint32_t minSize, std::uint32_t maxSize);

// One key code: a mode key or a placement key. A placement the limits do
// not allow (the minimum-size correction running into the next partition,
// a logical partition's table record landing outside the extended
// partition) is refused and the previous one kept; a key that goes further
// than one cylinder (PgUp, PgDn, Home, End) then stops at the last place on
// its way that the single steps reach. True when the mode changed.
bool applyEditorKey(PlacementEditor& editor, std::uint8_t code);

// The sectors, the extended bounds following the partition, the columns of
// the edited entry and of the bracket: what is shown after every key.
void settlePlacement(PlacementEditor& editor);

// The sector the edited partition starts at when it starts in that
// cylinder: on its boundary, one track in (or past a boot loader's gap) in
// cylinder 0, or at the offset it keeps.
std::uint32_t startSectorAt(const PlacementEditor& editor, std::uint32_t cylinder);

// Whether the placement shown can be carried out without touching another
// partition, another table record or the space beyond the disk.
bool placementSound(const PlacementEditor& editor);

// Why placementSound refused a placement, for the message.
enum class PlacementFault {
    // Its data needs more room than lies before the next partition or the
    // end of the disk.
    NoRoomForData,
    // Larger than its file system can address.
    TooLarge,
    // Over another partition, a table record or the end of the disk.
    Overlap,
};
PlacementFault placementFault(const PlacementEditor& editor);

// The results once the user confirmed, in sectors.
std::uint32_t editedExtStartSector(const PlacementEditor& editor);
std::uint32_t editedExtEndSector(const PlacementEditor& editor);
