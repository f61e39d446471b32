/*
 * Shows the screens that come before the main menu. First comes a warning that ESC leaves. Then
 * the disks are discovered: a check for an interrupted run, then drive detection, the partition
 * scan and the FAT analysis. Each step shows a short progress line on screen and writes its
 * details to the log. Last comes the warning for a failed CMOS test, which asks whether to go on.
 * outputMode is set to LogOnly while the steps run, and back to ScreenOnly only after the last
 * step succeeds.
 */
#include "shell/startup_screens.h"

#include "disk/drive_detection.h"
#include "disk/fat_analysis.h"
#include "disk/model.h"
#include "disk/partition_scan.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "run/output.h"
#include "shell/partition_info.h"
#include "shell/recovery.h"

namespace {


}  // namespace

bool showStartupWarning() {
    clearScreen();
    setHighIntensity();
    consoleWrite("WARNING!\n\r\n\r");
    setNormalAttribute();
    standardOutput(
        "This program MUST NOT be run from a partition which will be resized or moved.\n"
        "Doing so WILL cause damage to your data. DO NOT run this program if you haven't\n"
        "read the file ZONDRA.1ST. Also read the file MERIWOLD.LST to get information\n"
        "about incompatible software products that have been found to act strangely or\n"
        "undesirably with Tolvane. This notice is important since this program\n"
        "messes up with your data. If you want to exit, press ESC now, otherwise press\n"
        "any other key to continue.\n");
    // ESC gives false and ends the start-up; any other key goes on.
    return waitForKey() != kKeyEscape;
}

namespace {

constexpr const char* kRule = "-------------------------------\n";

void logDisk(const Disk& disk) {
    // The disk's 32-bit values are widened to unsigned long so that they match %lu.
    const auto wide = [](std::uint32_t value) { return static_cast<unsigned long>(value); };
    logPrintf("Disk ID: 0x%02X\n", disk.driveNumber);
    // Valid CHS values log the real geometry and the CHS total. A disk with extensions also logs
    // its LBA geometry and the LBA total.
    if (disk.chsValid) {
        logPrintf("\tReal Cylinders: %lu\n\tReal Heads: %lu\n\tReal Sectors: %lu\n", wide(disk.realCylinders),
                  wide(disk.realHeads), wide(disk.realSectorsPerTrack));
        logPrintf("\tTotal sectors: %lu\n", wide(disk.chsTotalSectors));
        if (disk.useExtensions) {
            logPrintf("\tDisk supports Int13h extensions\n");
            logPrintf("\tLBA Cylinders: %u\n\tLBA Heads: %u\n\tLBA Sectors: %u\n", disk.cylinders, disk.heads,
                      disk.sectorsPerTrack);
            logPrintf("\tTotal sectors (LBA): %lu\n", wide(disk.totalSectors));
        }
    } else {
        // Without valid CHS values, the same geometry fields are logged without the "Real" label,
        // and the total is totalSectors instead of chsTotalSectors.
        logPrintf("\tCylinders: %lu\n\tHeads: %lu\n\tSectors: %lu\n", wide(disk.realCylinders),
                  wide(disk.realHeads), wide(disk.realSectorsPerTrack));
        logPrintf("\tCHS Values are not valid\n");
        logPrintf("\tTotal sectors: %lu\n", wide(disk.totalSectors));
    }
    logPrintf("\n");
}

// A failed step completes its progress line with "Error." and ends the
// discovery; the diagnostics it raised are reported next.
bool stepFailed(const char* logLine) {
    std::fputs(logLine, logFile);
    standardOutput("Error.\n");
    // Gives true, so discoverDisks also returns true. The caller then goes on to report the
    // diagnostics instead of ending the program.
    return true;
}

}  // namespace

bool discoverDisks() {
    clearScreen();
    showBanner();
    // Runs before any detection. A false result from checkInterruptedRun makes discoverDisks
    // return false, and tolvaneMain ends the program.
    if (!checkInterruptedRun()) return false;
    standardOutput("\nPlease wait... Checking:\n");
    standardOutput("-Available physical IDE drives...");
    outputMode = LogOnly;
    if (!detectDisks()) return stepFailed("Physical drives identification failed\n");
    standardOutput("done.\n");
    logPrintf("Found the following physical drives:\n");
    logPrintf("%s\n", kRule);
    for (const auto& disk : diskTable) logDisk(*disk);
    logPrintf("\n%s", kRule);
    standardOutput("-Partition structure...");
    if (!scanAllDisks()) return stepFailed("Partition structure identification failed\n");
    standardOutput("done.\n-FAT partition information...");
    if (!analyzeAllFat()) return stepFailed("FAT partition identification failed\n");
    standardOutput("done.\n");
    logPrintf("Found the following partitions:\n");
    logPrintf("%s\n", kRule);
    // The partitions form a list linked through next, in the order the scan and analysis built it.
    for (const Partition* p = partitionList; p != nullptr; p = p->next) {
        showPartitionInfo(*p);
        logPrintf("\n%s\n", kRule);
    }
    outputMode = ScreenOnly;
    return true;
}

bool showCmosWarning() {
    std::fputs("\nCMOS operation failed\n", logFile);
    clearScreen();
    setHighIntensity();
    consolePrintf("%s\n\r\n\r", kBanner);
    consoleWrite("\n\rWARNING!\n\r\n\r");
    setNormalAttribute();
    standardOutput(
        "CMOS memory is not operating properly. This will disable the reset protection\n"
        "mechanism. All the data in the working partition will be lost if the program\n"
        "is interrupted when operating. Please see the manual for more information.\n\n"
        "Do you wish to continue (y/n)? ");
    // askYesNo is true for a yes; the result is inverted so that true means stop.
    return !askYesNo();
}
