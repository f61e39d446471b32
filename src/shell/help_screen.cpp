/*
 * Prints the fixed command-line switch summary in one call to standardOutput, using tabs to align
 * each description and its continuation lines.
 */
#include "shell/help_screen.h"

#include "platform/console.h"

// Reads no state and takes no input, so a new switch only needs its lines added to this text.
void printHelp() {
    standardOutput(
        "Tolvane accepts the following arguments:\n\n"
        "/?\t\tDisplays this help screen\n"
        "/drive:#\tWorks only with the specified HDD (0=C:,1=D:, etc.)\n"
        "\t\tOnly one drive can be specified with this switch\n"
        "/ignsectsize\tIgnores the \"Sector size other than 512 bytes\"\n"
        "\t\terror (Error 2) (DANGEROUS)\n"
        "/killrescue\tIgnores and deletes the rescue file (DANGEROUS)\n"
        "/newlog\t\tCreates a new log file (overwrites the existing)\n"
        "/noboot\t\tPrevents rebooting when changes are made (DANGEROUS)\n"
        "/readonly\tPrevents writing to disk for testing purposes\n"
        "/textmode\tDoes not utilize graphics mode (not recommended)\n"
        "\nPlease refer to KESTRAVO.DOC for details, especially for switches\n"
        "explicitly marked as DANGEROUS\n"
        "\n");
}
