#include "shell/recovery.h"

#include "exec/interrupted_change.h"
#include "platform/console.h"
#include "run/output.h"
#include "run/switches.h"
#include "shell/screen_reporter.h"
#include "shell/startup.h"

namespace {

void showWarningHeading() {
    setHighIntensity();
    consolePrintf("%s\n\r\n\r", kBanner);
    consoleWrite("\n\rWARNING!\n\r\n\r");
    setNormalAttribute();
}

// What a "Yes" will write, before it is given.
void nameTheChange(const JournalDiskCheck& disks) {
    standardOutput("The interrupted change: " + disks.bond.description + ",\n");
    standardPrintf("on drive %02Xh, %s.\n\n", static_cast<unsigned>(disks.bond.drive), disks.changedDisk.c_str());
}

// True when the user wants the recovery.
bool userAcceptsRecovery(const JournalDiskCheck& disks) {
    showWarningHeading();
    standardOutput(
        "It seems that a previous session of Tolvane did not end normally. Do\n"
        "you want to recover? Answer 'Yes' if your last session was interrupted\n"
        "abnormally (p.e. if your computer was reset). If you answer 'No', you will\n"
        "exit the program and you should read the GRAVOLT.DOC for detailed information.\n"
        "If you are uncertain of what to answer, answer 'No' and READ THE DOCUMENT!!!\n\n");
    nameTheChange(disks);
    standardOutput("Please make your choice (Y/N):");
    return askYesNo();
}

// The journal names its disks by drive number only; replayed onto other
// disks it would write where it must not.
bool refuseOtherDisks(const JournalDiskCheck& disks) {
    showWarningHeading();
    standardOutput("A previous session of Tolvane did not end normally, but its rescue file\n");
    standardOutput("cannot be completed on the disks attached now. ");
    if (disks.markMissing) {
        standardOutput("The disk it changes does not\nhold the mark the change wrote on it when it began: it is not the disk\n"
                       "the change was begun on (a backup restored over it, or another disk in its\n"
                       "place). Attach the disk the change was begun on and start the program again.\n");
    } else if (disks.recorded) {
        standardOutput("It was written for these disks:\n\n");
        standardOutput(disks.expected);
        standardOutput("\nAttach them as they were and start the program again to complete the work.\n");
    } else {
        standardOutput("The record of its disks,\n\"rescue.id\", is missing or damaged.\n");
    }
    standardOutput("No changes made. Press any key...");
    waitForKey();
    return false;
}

// A journal of a run under /readonly reached no disk: nothing to complete.
bool showReadOnlyDiscard() {
    if (discardReadOnlyJournal(screenReporter())) {
        standardOutput("A previous session under /readonly did not end normally. It changed nothing;\n");
        standardOutput("its rescue file was deleted.\n");
    }
    return true;
}

// The marker says which steps are done. Without it the journal would be
// replayed from its first step, and a step that moves sectors over their
// own source would copy what it already wrote.
void refuseWithoutMarker() {
    standardOutput("\nThe clock's memory, which holds the point where the interrupted work\n"
                   "stopped, cannot be used now. Completing the work from its first step\n"
                   "could destroy data, so nothing is done and the rescue file is kept.\n"
                   "Start the program again once the clock's memory works (see GRAVOLT.DOC).\n"
                   "No changes made. Press any key...");
    waitForKey();
}

// Returns only when the journal was not completed; it then stays. False
// when the run must end here: a new change would overwrite the journal.
bool recover() {
    clearScreen();
    logLine("User accepted interrupt warning\n");
    switch (prepareResume()) {
        case ResumeVerdict::NoDisks: standardOutput("Error.\n"); return true;
        case ResumeVerdict::NoClock: refuseWithoutMarker(); return false;
        case ResumeVerdict::Ready: break;
    }
    // The executor has reported any failure; the machine restarts either way.
    resumeInterruptedChange(screenReporter());
    standardOutput("\n\nReady. Press any key to continue...");
    waitForKey();
    clearScreen();
    exitProgram(true);
}

}  // namespace

bool checkInterruptedRun() {
    if (options.killRescue) {
        if (rescueFilePresent()) deleteRescueFile(screenReporter());
        return true;
    }
    const InterruptedChange change = findInterruptedChange();
    if (change.verdict == InterruptedVerdict::None) return true;
    clearScreen();
    if (change.verdict == InterruptedVerdict::ReadOnlyRun) return showReadOnlyDiscard();
    if (change.verdict == InterruptedVerdict::OtherDisks) return refuseOtherDisks(change.disks);
    if (!userAcceptsRecovery(change.disks)) {
        clearScreen();
        standardOutput("Please read GRAVOLT.DOC IMMEDIATELY!!!\n");
        logLine("User ignored interrupt warning\n");
        return false;
    }
    return recover();
}
