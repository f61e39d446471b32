/*
 * Runs the placement editor on screen. runPlacementEditor first asks about the GPT backup, then
 * sets the editor up and draws the fixed parts. editLoop then passes each key to applyEditorKey
 * and redraws the sector rows, the file-system conversion line, the extended data and the disk
 * map. Enter leads to a y/n confirmation followed by placementSound, and only a sound placement is
 * copied into the caller's Placement. Row layout: title at 1, heading at 13, partition data at 14
 * and 15, conversion at 16, extended data at 17 and 18, mode line at 11, help from 20 to 24.
 */
#include "shell/placement_screen.h"

#include "platform/console.h"
#include "platform/keyboard.h"
#include "resize/disk_map.h"
#include "resize/placement_editor.h"
#include "run/output.h"

namespace {

constexpr int kDataColumn = 41;
constexpr int kModeRow = 11;
constexpr int kHelpRow = 20;
constexpr int kLastRow = 24;
constexpr int kOrdinaryExtendedRow = 17;
// With extendedOnly the partition rows are not drawn, so the extended block starts at the heading
// row instead of row 17.
constexpr int kExtendedOnlyRow = 13;

void intensity(bool high) {
    if (high) setHighIntensity();
    else setNormalAttribute();
}

// Overwrites 78 cells from column 1 with spaces.
void blankRow(int row) {
    consoleMoveCursor(1, row);
    consolePrintf("%78s", "");
}

int extendedRow(const PlacementEditor& editor) {
    return editor.extendedOnly ? kExtendedOnlyRow : kOrdinaryExtendedRow;
}

void writeModeLine(const PlacementEditor& editor) {
    consoleMoveCursor(1, kModeRow);
    consolePrintf("Current Input Mode: %s", modeName(editor.mode));
}

void writeHelp() {
    consoleMoveCursor(1, kHelpRow);
    consoleWrite("Left/Right: moves/resizes partition in standard increments\n\r");
    consoleWrite("PgUp/PgDn: moves/resizes partition in large increments\n\r");
    consoleWrite("Home/End: moves/resizes partition to the min/max\n\r");
    consoleWrite("Tab/Shift-Tab: toggles between modes (resizing/moving/extended)\n\r");
    consoleWrite("Space: shows/hides extended partition \n\r");
}

constexpr int kConversionRow = 16;

// A placement that changes the FAT width changes the partition type too;
// the user sees it before confirming. False when there is none to show.
bool writeConversion(const PlacementEditor& editor) {
    const Partition& p = *editor.partition;
    if (!resizeTrusted(p)) return false;
    const std::uint32_t size = editor.endSector - editor.startSector + 1;
    const FatShape shape = plannedShape(p, size);
    if (shape.fatBits == 0 || shape.fatBits == p.fatInfo->fatBits) return false;
    consoleMoveCursor(1, kConversionRow);
    // The type is printed only when typeAfter gives a different system ID.
    if (typeAfter(p, size, shape.fatBits) == p.type) {
        consolePrintf(" File system: FAT%u becomes FAT%u   ", static_cast<unsigned>(p.fatInfo->fatBits),
                      static_cast<unsigned>(shape.fatBits));
        return true;
    }
    consolePrintf(" File system: FAT%u becomes FAT%u, partition type %02Xh becomes %02Xh   ",
                  static_cast<unsigned>(p.fatInfo->fatBits), static_cast<unsigned>(shape.fatBits),
                  static_cast<unsigned>(p.type), static_cast<unsigned>(typeAfter(p, size, shape.fatBits)));
    return true;
}

// Highlighting shows what the keys move: the start is bright in move mode, the end in move or
// resize mode, the size in resize mode.
void writePartitionData(const PlacementEditor& editor) {
    consoleMoveCursor(1, 14);
    intensity(editor.mode == ModeMove);
    consolePrintf(" Starting sector: %lu         \n\r", static_cast<unsigned long>(editor.startSector));
    consoleMoveCursor(kDataColumn, 14);
    intensity(editor.mode == ModeMove || editor.mode == ModeResize);
    consolePrintf(" Ending Sector: %lu       ", static_cast<unsigned long>(editor.endSector));
    consoleMoveCursor(1, 15);
    intensity(editor.mode == ModeResize);
    const std::uint32_t size = editor.endSector - editor.startSector + 1;
    // Size in MB is sectors divided by 2048, so 4096 sectors show as 2MB.
    consolePrintf(" Size: %luMB     ", static_cast<unsigned long>(size / 2048));
    setNormalAttribute();
}

void writeExtendedData(const PlacementEditor& editor) {
    const int row = extendedRow(editor);
    if (!editor.showExtended) {
        blankRow(kOrdinaryExtendedRow);
        blankRow(kOrdinaryExtendedRow + 1);
        return;
    }
    consoleMoveCursor(1, row);
    consoleWrite("Extended Partition data:");
    consoleMoveCursor(1, row + 1);
    intensity(editor.mode == ModeExtLow);
    consolePrintf(" Starting sector: %lu       ", static_cast<unsigned long>(editedExtStartSector(editor)));
    consoleMoveCursor(kDataColumn, row + 1);
    intensity(editor.mode == ModeExtHigh);
    consolePrintf(" Ending Sector: %lu        ", static_cast<unsigned long>(editedExtEndSector(editor)));
    setNormalAttribute();
}

// conversionShown records whether row 16 holds text, so the row is blanked only on the redraw
// where the line disappears.
void redraw(const PlacementEditor& editor, bool& conversionShown) {
    if (!editor.extendedOnly) {
        writePartitionData(editor);
        const bool shown = writeConversion(editor);
        if (conversionShown && !shown) blankRow(kConversionRow);
        conversionShown = shown;
    }
    writeExtendedData(editor);
    const bool show = editor.showExtended;
    // When the extended partition is hidden, both bracket positions passed to the map are 0.
    drawDiskMap(editor.mapList, editor.totalCylinders, show, show ? editor.bracketLeft : 0,
                show ? editor.bracketRight : 0);
}

// Always returns false, so the editor reports that nothing was placed. NoRoom has its own message;
// every other refusal gets the table-entry message.
bool refuseSetup(EditorSetup setup) {
    clearScreen();
    if (setup == EditorSetup::NoRoom) {
        standardOutput("There is no space left to resize this extended partition.\n");
        standardOutput("Resize its logical drives first and try again.\n");
    } else {
        standardOutput("This logical partition's entry is not the first of its partition table, so\n");
        standardOutput("it cannot be placed safely. Nothing was changed. Press any key.\n");
    }
    waitForKey();
    return false;
}

// The keys up to Esc or Enter; the last key read.
int editLoop(PlacementEditor& editor) {
    int key = 0;
    bool conversionShown = false;
    while (key != kKeyEscape && key != kKeyEnter) {
        // The first pass has key 0 and only draws. The mode line is rewritten only when
        // applyEditorKey returns true.
        if (key != 0 && applyEditorKey(editor, static_cast<std::uint8_t>(key))) writeModeLine(editor);
        redraw(editor, conversionShown);
        key = readKey();
    }
    return key;
}

bool confirmed(const PlacementEditor& editor) {
    // Clears the help rows 20 to 24 so the question and any refusal fit there.
    for (int row = kHelpRow; row <= kLastRow; ++row) blankRow(row);
    consoleMoveCursor(1, kHelpRow);
    consoleWrite("Please confirm operation (y/n):");
    if (!isYes(waitForKeyEcho())) return false;
    // A yes alone is not enough: placementSound must also accept the placement, otherwise
    // placementFault picks the message and the call returns false.
    if (placementSound(editor)) return true;
    switch (placementFault(editor)) {
        case PlacementFault::NoRoomForData:
            standardOutput("\nThe data in this partition needs more room than there is before the next\n");
            standardOutput("partition or the end of the disk. Nothing was changed. Press any key.\n");
            break;
        case PlacementFault::TooLarge:
            standardOutput("\nThis placement is larger than the partition's file system can address.\n");
            standardOutput("Nothing was changed. Press any key.\n");
            break;
        case PlacementFault::Overlap:
            standardOutput("\nThis placement would overlap another partition or its table, or leave the\n");
            standardOutput("disk. Nothing was changed. Press any key.\n");
            break;
    }
    waitForKey();
    return false;
}

}  // namespace

// An image grown at its end keeps its GUID table's backup where the end
// was, and the room after it unusable until the backup moves to the end.
bool backupToEndWanted(const Disk& disk) {
    if (!gptBackupBeforeEnd(disk)) return false;
    standardOutput("The disk has grown past the backup of its GUID partition table.\n"
                   "Move the backup to the end of the disk, to use the room after it (y/n)? ");
    // The screen is cleared after the answer, so the editor starts on an empty screen.
    const bool yes = isYes(waitForKeyEcho());
    clearScreen();
    return yes;
}

bool runPlacementEditor(Partition& partition, std::uint32_t minSize, std::uint32_t maxSize, Placement& placement) {
    clearScreen();
    PlacementEditor editor;
    // The answer is stored before setupEditor is called.
    editor.growTable = backupToEndWanted(*partition.table->disk);
    const EditorSetup setup = setupEditor(editor, partition, minSize, maxSize);
    if (setup != EditorSetup::Ready) return refuseSetup(setup);
    consoleMoveCursor(1, 1);
    // Drive numbers count from 0x80, so drive 0x81 is shown as hard disk 1.
    consolePrintf("Partitioning of Hard Disk %u:", static_cast<unsigned>(editor.disk->driveNumber - 0x80));
    consoleMoveCursor(1, kExtendedOnlyRow);
    consoleWrite(editor.extendedOnly ? "Extended Partition data:" : "Current Partition data:");
    drawMapFrame();
    writeModeLine(editor);
    writeHelp();
    const int key = editLoop(editor);
    // The map buffer is released as soon as keys stop, before the confirmation.
    freeMapBuffer();
    const bool accepted = key == kKeyEnter && confirmed(editor);
    if (accepted) {
        // In extended-only mode the caller's newStart and newSize stay as they were; only the
        // extended bounds and growTable are written.
        if (!editor.extendedOnly) {
            placement.newStart = editor.startSector;
            placement.newSize = editor.endSector - editor.startSector + 1;
        }
        placement.newExtStart = editedExtStartSector(editor);
        placement.newExtEnd = editedExtEndSector(editor);
        placement.growTable = editor.growTable;
        clearScreen();
    }
    // Runs on both the accepted and the declined path after editing.
    freeMapEntries(editor.mapList);
    return accepted;
}
