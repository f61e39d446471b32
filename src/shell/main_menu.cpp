/*
 * Draws the main menu and runs one operation on a partition the user picks by its list number.
 * mainMenu waits for a key from 1 to 4. Key 4 leaves, and any other key is logged and passed to
 * selectPartition. selectPartition prints listedPartitions with their flags, reads a number with
 * readPartitionNumber and hands the matching entry to runOperation. runOperation dispatches to
 * resizing, cluster-size change or the information pages. The number typed is the position in the
 * printed list, not the partition's own number.
 */
#include "shell/main_menu.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk/model.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "run/output.h"
#include "resize/resize_driver.h"
#include "shell/cluster_size_dialog.h"
#include "shell/partition_info.h"
#include "shell/partition_list.h"
#include "shell/placement_screen.h"
#include "shell/screen_reporter.h"

namespace {

// Caps the typed input, so list positions above 999 cannot be chosen.
constexpr std::size_t kMostDigits = 3;

// Key 3, and any key other than 1 or 2, takes the analyze wording.
const char* operationText(char key) {
    switch (key) {
        case '1': return "resize.";
        case '2': return "change its cluster size.";
        default: return "analyze.";
    }
}

// The tests run in order: a GPT entry is G even inside any table, and an entry in a table whose
// sector is not 0 is L even when it is extended.
char kindFlag(const Partition& p) {
    if (inGpt(p)) return 'G';
    if (p.table->sectorLba != 0) return 'L';
    return p.isExtended ? 'E' : 'P';
}

// The letter DOS gave the partition's drive. Where DOS named no drives at
// all (a machine started from a floppy: every run here), the letter it
// assigns them is the predicted one, as on the information page.
char dosLetter(const FatInfo& f) {
    if (f.dosDrive != nullptr) return static_cast<char>(f.dosDrive->letter);
    if (dosDriveList.empty() && f.driveLetter != 0) return static_cast<char>(f.driveLetter);
    return '-';
}

// The size column is sectorCount shifted right by 11, that is divided by 2048; for example 4194304
// sectors show as 2048MB. The disk column counts from kFirstHardDisk, so the first hard disk shows
// 0.
void showListRow(int number, const Partition& p) {
    char typeName[kTypeNameSize];
    char letter = '-';
    char afterLetter = ' ';
    // Partitions without FAT info keep this dashed, 8-wide default, which matches the %8s column.
    char serial[16] = "    -   ";
    if (p.fatInfo != nullptr) {
        letter = dosLetter(*p.fatInfo);
        afterLetter = ':';
        std::snprintf(serial, sizeof serial, "%08lX", static_cast<unsigned long>(p.fatInfo->serialNumber));
    }
    consolePrintf("%2i  %c%c%c%c   %u   %-30s   %c%c   %8s  %5luMB\n\r", number, kindFlag(p),
                  p.incompatible ? '!' : ' ', p.resizable ? '*' : ' ', p.movable ? '#' : ' ',
                  static_cast<unsigned>(p.table->disk->driveNumber - kFirstHardDisk),
                  partitionKindName(p, typeName), letter, afterLetter, serial,
                  static_cast<unsigned long>(p.sectorCount >> 11));
}

// Up to three digits, read as formatted input reads "%i" (a leading 0 makes
// them octal). 0 when the user cancelled.
long readPartitionNumber() {
    std::string digits;
    for (;;) {
        // An extended key comes back as 0 and matches nothing below.
        const int key = waitForKey();
        // A fourth digit is neither stored nor echoed. Backspace on empty input is ignored.
        if (key >= '0' && key <= '9' && digits.size() < kMostDigits) {
            digits += static_cast<char>(key);
            consolePutChar(static_cast<std::uint8_t>(key));
        } else if (key == kKeyEscape) {
            return 0;
        } else if (key == kKeyBackspace && !digits.empty()) {
            consoleWrite("\b \b");
            digits.pop_back();
        } else if (key == kKeyEnter) {
            // Base 0 treats a leading 0 as octal, so "012" gives 10. An empty entry gives 0, the
            // same value as cancelling.
            return digits.empty() ? 0 : std::strtol(digits.c_str(), nullptr, 0);
        }
    }
}

int runOperation(char operationKey, Partition& partition) {
    switch (operationKey) {
        case '1': return resizeMovePartition(partition, runPlacementEditor, screenReporter());
        case '2': return changeClusterSize(partition);
        default: return partitionInformation(partition);
    }
}

}  // namespace

MenuResult mainMenu() {
    clearScreen();
    showBanner();
    standardOutput("\n\t1. Resize/Move a partition\n"
                   "\t2. Change a FAT16 partition's cluster size (Destructive)\n"
                   "\t3. Partition information\n"
                   "\t4. Exit\n"
                   "\n\nPlease make your choice");
    int key = 0;
    {
        // The window's close button leaves, as 4 does: Esc means nothing here.
        const CloseButtonTypes closeLeaves('4');
        while (key < '1' || key > '4') key = waitForKey();
    }
    // Subtracts changesMade from ExitNoRestart, so when no changes were made the result is
    // ExitNoRestart itself.
    if (key == '4') return static_cast<MenuResult>(ExitNoRestart - changesMade);
    std::fprintf(logFile, "User command %c at main menu\n", key);
    return static_cast<MenuResult>(selectPartition(static_cast<char>(key)));
}

int selectPartition(char operationKey) {
    clearScreen();
    showBanner();
    standardPrintf("\nPlease select a partition to %s Available partitions are:\n\n", operationText(operationKey));
    standardOutput("No. Flags Disk System Type                    Letter Serial #     Size\n\n");
    setHighIntensity();
    // The list is built once and used both for printing and for the lookup, so a typed number
    // indexes exactly the rows shown.
    const std::vector<Partition*> listed = listedPartitions();
    for (std::size_t i = 0; i < listed.size(); ++i) showListRow(static_cast<int>(i + 1), *listed[i]);
    setNormalAttribute();
    standardOutput("\nPartition flags:\t!=Incompatible\t*=Resizable\t#=Movable\n"
                   "\t\t\tP=Primary\tL=Logical\tE=Extended\n");
    // The G legend is printed only when a GPT partition is listed.
    if (std::any_of(listed.begin(), listed.end(), [](const Partition* p) { return inGpt(*p); })) {
        standardOutput("\t\t\tG=GUID partition table\n");
    }
    standardOutput("\nPlease choose a partition: ");
    const long chosen = readPartitionNumber();
    // A cancel returns 0 and fails the lower bound like any out-of-range number. The screen is
    // cleared and 0 is returned without running anything.
    if (chosen < 1 || chosen > static_cast<long>(listed.size())) {
        clearScreen();
        return 0;
    }
    std::fprintf(logFile, "Partition selected: %i\n", static_cast<int>(chosen));
    // Converts the 1-based list number to a vector index.
    return runOperation(operationKey, *listed[static_cast<std::size_t>(chosen - 1)]);
}
