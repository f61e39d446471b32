#include "shell/startup.h"

#include <cstdlib>

#include "disk/fat_analysis.h"
#include "disk/model.h"
#include "disk/partition_scan.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/durability.h"
#include "platform/keyboard.h"
#include "platform/restart.h"
#include "run/cmos_marker.h"
#include "run/output.h"
#include "run/switches.h"
#include "shell/diagnostics_report.h"
#include "shell/help_screen.h"
#include "shell/main_menu.h"
#include "shell/startup_screens.h"

namespace {

// Without a terminal or a script to answer, the run ends as if the user had
// left at the prompt.
void endOfInput() { exitProgram(false); }

// Steps 1 to 9: everything before the first screen. False when the run
// must end at once (the entry routine then returns 0).
bool prepareRun(int argumentCount, const char* const* arguments) {
    if (!changeToProgramDirectory(arguments[0])) {
        standardOutput("Cannot change current directory. Aborting...\n\n");
        return false;
    }
    options = Options{};
    parseSwitches(argumentCount, arguments);
    if (options.help) {
        // Help sent to a file or a pipe is read as text.
        consolePlainWhenRedirected();
        printHelp();
        return false;
    }
    if (!openLog(options.newLog != 0)) {
        standardOutput("Could not create log file. Disk may be write protected. Aborting...\n\n");
        return false;
    }
    resetRunState();
    resetDiskModel();
    dosSetBreakHandler(ignoreBreak);
    hideCursor();
    logBanner();
    std::fputs("Starting KESTRAVO...\n\n", logFile);
    if (options.readOnly) {
        std::fputs("Disk writes are disabled (/readonly): nothing is written to any disk\n\n", logFile);
    } else {
        std::fprintf(logFile, "Disk writes are %s\n\n", durabilityModeName());
    }
    if (!initDisplay(options.textMode != 0)) std::fputs("Cannot initialize graphics...\n\n", logFile);
    setEndOfInputHandler(endOfInput);
    return true;
}

// After a change the whole layout is read again, so that no record outlives
// the change that made it stale.
void rereadLayout() {
    if (scanAllDisks() && analyzeAllFat()) return;
    std::fputs("\nUnexpected error found\n", logFile);
    standardOutput("Unexpected error! Problems may exist!\n\n\n");
    if (reportDiagnostics()) exitProgram(true);
}

[[noreturn]] void runMainLoop() {
    for (;;) {
        const MenuResult result = mainMenu();
        if (result == ExitRestart) exitProgram(true);
        if (result == ExitNoRestart) exitProgram(false);
        clearScreen();
        showBanner();
        standardOutput("\nPlease wait...\n");
        if (result == LayoutChanged) rereadLayout();
    }
}

}  // namespace

int tolvaneMain(int argumentCount, const char* const* arguments) {
    if (!prepareRun(argumentCount, arguments)) {
        consoleFlush();
        return 0;
    }
    if (!showStartupWarning()) exitProgram(false);
    if (!discoverDisks()) exitProgram(false);
    standardOutput("\n");
    if (!diagnosticList.empty() && reportDiagnostics()) exitProgram(false);
    if (cmosFailed && showCmosWarning()) exitProgram(false);
    runMainLoop();
}

bool changeToProgramDirectory(const char* path) {
    programDirectory = path;
    const auto lastBackslash = programDirectory.rfind('\\');
    if (lastBackslash != std::string::npos) programDirectory.erase(lastBackslash);
    // A path without a drive cannot name the program's directory.
    if (programDirectory.size() < 2 || programDirectory[1] != ':') return false;
    const int drive = (programDirectory[0] & ~0x20) - 'A';
    dosSelectDrive(drive);
    if (dosCurrentDrive() != drive) return false;
    if (programDirectory.size() == 2) programDirectory += '\\';
    return dosChangeDirectory(programDirectory.c_str() + 2);
}

void exitProgram(bool restartWanted) {
    clearScreen();
    closeGraphics();
    showExitNotice();
    const bool restart = restartWanted && !options.noBoot;
    if (logFile != nullptr) {
        std::fputs(restart ? "\nRebooting...\n" : "\nClosing KESTRAVO...\n", logFile);
        std::fputs("\n*******************************\n\n", logFile);
    }
    closeLog();
    restoreCursor();
    if (restart) {
        standardOutput("\n\n\n\n\n\n\n\n\n\n\n\nPress any key to reboot...\n");
        // Whatever happens to the input now, the machine restarts.
        setEndOfInputHandler(nullptr);
        waitForKey();
        warmRestart();
    }
    consoleFlush();
    std::exit(0);
}

void showExitNotice() {
    const std::uint8_t* cell = exitNoticeCells(options.readOnly != 0);
    const std::uint8_t normal = consoleAttribute();
    for (; cell[0] != 0; cell += 2) {
        if (cell[1] == 0x0F) setHighIntensity();
        else setNormalAttribute();
        consolePutChar(cell[0]);
    }
    consoleSetAttribute(normal);
}

void warmRestart() {
    // The BIOS reset flag (1234h at 0040:0072, skip the memory test) has no
    // meaning here; the restart hooks stand for the reset entry.
    machineRestart();
}

int ignoreBreak() { return 1; }

void hideCursor() { consoleSetCursorShape(0x01, 0x00); }

void restoreCursor() { consoleSetCursorShape(0x0B, 0x0C); }
