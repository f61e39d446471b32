#include "shell/startup_screens.h"

#include "platform/console.h"
#include "platform/keyboard.h"
#include "shell/output.h"

namespace {

constexpr int kEscape = 27;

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
    return waitForKey() != kEscape;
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
    return !askYesNo();
}
