/*
 * Runs the interactive cluster-size change for one partition. It refuses a partition that does not
 * qualify or whose file system was not read completely, then warns and asks for consent. It offers
 * advice for an optional desired size and lets the user step the cluster size with "+" and "-".
 * The new FAT layout is planned before the final question, so a size that cannot be laid out is
 * refused before anything is written. The rebuild then reports through the screen reporter, and a
 * return of 1 tells the caller to read the layout again.
 */
#include "shell/cluster_size_dialog.h"

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "resize/cluster_size_change.h"
#include "resize/cluster_size_plan.h"
#include "run/output.h"
#include "shell/screen_reporter.h"

namespace {

// With this bound "+" takes 32 to 64 but leaves 64 as it is, so doubling never goes past 64.
constexpr std::uint16_t kLargestDoubled = 64;  // "+" doubles only below this

void refuse() {
    standardOutput("Cannot change this partition's cluster size. Press any key.\n");
    // Waits so the refusal stays on screen until the user has read it and the screen is redrawn.
    waitForKey();
}

// The analysis stopped before it knew where the file system's areas are;
// a new file system built from those facts would land on sector 0.
void refuseUnreadFileSystem(const Partition& p) {
    standardOutput("The file system in this partition could not be read completely (see the\n"
                   "diagnostics at start-up), so where its areas lie is not known.\n");
    // The log line is written only when a log is open; the screen message and the wait happen
    // either way.
    if (logFile != nullptr) {
        std::fprintf(logFile, "Cluster size change of partition #%u refused: its file system was not read completely\n",
                     static_cast<unsigned>(p.number));
    }
    refuse();
}

bool warnedUserAgrees() {
    setHighIntensity();
    consolePrintf("WARNING!\n\r\n\r");
    setNormalAttribute();
    standardOutput("This operation is DESTRUCTIVE for the data contained in the specified\n"
                   "partition. Proceed ONLY if you have backuped the data contained in the\n"
                   "specified partition. Do you wish to continue? (y/n):\n");
    return isYes(waitForKeyEcho());
}

void showAdvice(const FatInfo& fat) {
    clearScreen();
    standardOutput("Please enter desired partition size in K (optional): ");
    std::string line;
    unsigned long desired = 0;
    // Empty input, or text that does not start with a number, leaves given false, and the advice
    // line is skipped.
    const bool given = readLine(line) && std::sscanf(line.c_str(), "%lu", &desired) == 1;
    clearScreen();
    consoleMoveCursor(1, 5);
    if (given) {
        const auto desiredKb = static_cast<std::uint32_t>(desired);
        // Advice only for a size beyond the reserved area and two small FATs.
        if (2 * desiredKb > static_cast<std::uint16_t>(fat.reservedSectors + 254 * fat.fatCount)) {
            standardPrintf("Optimal cluster size for given desired size (%luK): %u sectors",
                           static_cast<unsigned long>(desiredKb),
                           static_cast<unsigned>(optimalClusterSize(desiredKb, fat.reservedSectors, fat.fatCount)));
        }
    }
    standardOutput("\n\nPress:\n"
                   " +: to increase cluster size\n"
                   " -: to decrease cluster size\n");
}

// The "+"/"-" loop. False on ESC.
bool chooseClusterSize(const FatInfo& fat, std::uint32_t size, std::uint16_t& clusterSize) {
    // "-" stops at the smallest size smallestClusterSize allows for this partition, so halving
    // never goes below it.
    const std::uint16_t smallest = smallestClusterSize(fat, size);
    for (;;) {
        consoleMoveCursor(1, 1);
        standardPrintf("Selected cluster size (in sectors): %u  \n", static_cast<unsigned>(clusterSize));
        standardPrintf("Maximum size allowed with this cluster size: %luK  \n",
                       static_cast<unsigned long>(largestSizeKb(fat, clusterSize)));
        // An extended key comes back as 0 and changes nothing.
        const int key = waitForKey();
        // Only Enter and ESC leave the loop; any other key, or "+" and "-" at their limits,
        // redraws the same figures.
        if (key == kKeyEnter) {
            return true;
        } else if (key == kKeyEscape) {
            return false;
        } else if (key == '+' && clusterSize < kLargestDoubled) {
            clusterSize = static_cast<std::uint16_t>(clusterSize * 2);
        } else if (key == '-' && clusterSize > smallest) {
            clusterSize = static_cast<std::uint16_t>(clusterSize / 2);
        }
    }
}

}  // namespace

int changeClusterSize(Partition& partition) {
    clearScreen();
    if (!clusterSizeChangeable(partition)) {
        refuse();
        return 0;
    }
    // completeFatInfo must succeed before partition.fatInfo is dereferenced on the next line.
    if (completeFatInfo(partition) == nullptr) {
        refuseUnreadFileSystem(partition);
        return 0;
    }
    const FatInfo& fat = *partition.fatInfo;
    if (!warnedUserAgrees()) return 0;
    showAdvice(fat);
    // The loop starts from the current size, so Enter without a keypress keeps it.
    std::uint16_t clusterSize = fat.sectorsPerCluster;
    if (!chooseClusterSize(fat, partition.sectorCount, clusterSize)) {
        clearScreen();
        return 0;
    }
    NewFatLayout layout;
    // Planned before the final question, so a size that cannot be laid out is refused while
    // nothing has been written.
    if (!planNewFat(fat, partition.sectorCount, clusterSize, layout)) {
        clearScreen();
        refuse();
        return 0;
    }
    consoleMoveCursor(1, 15);
    standardOutput("Please confirm operation (y/n):");
    if (!isYes(waitForKeyEcho())) return 0;
    clearScreen();
    // A rebuild that does not report done returns 0 without the ready message.
    if (!rebuildWithClusterSize(partition, clusterSize, layout, screenReporter()).done()) return 0;
    screenReporter().acknowledge("\n\nReady. Press any key to continue...");
    return 1;
}
