#include "shell/recovery.h"

#include <cstdio>

#include "disk/drive_detection.h"
#include "exec/executor.h"
#include "exec/rescue_file.h"
#include "platform/console.h"
#include "platform/journal_disks.h"
#include "platform/program_files.h"
#include "run/cmos_marker.h"
#include "run/output.h"
#include "run/switches.h"
#include "shell/screen_reporter.h"
#include "shell/startup.h"

namespace {

// Only a journal whose header is whole and says complete counts; anything
// else was cut off while it was written, before any change, or while it was
// deleted, after the last one.
enum class JournalFound { Complete, Unfinished, HeaderCut };

JournalFound readJournalState(std::FILE* stream, RescueHeader& header) {
    if (!readRescueHeader(stream, header)) return JournalFound::HeaderCut;
    return header.state == JournalComplete ? JournalFound::Complete : JournalFound::Unfinished;
}

// No disk change ever relied on such a journal, and it stays until the
// next one replaces it. But the clock's marker (its alarm registers) is
// still the journal's: closing it set the marker to 0 before the header
// said complete, and deleting it cleared the header before the marker was
// given back. A cut in either gap would leave the marker so; the header
// keeps the value to give back.
void giveBackMarker(JournalFound found, const RescueHeader& header) {
    if (options.readOnly || found != JournalFound::Unfinished) return;
    if (readCmosMarker() == header.savedCmos) return;
    writeCmosMarker(header.savedCmos);
    logLine("Clock marker given back from an unfinished rescue file\n");
}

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
    logLine(disks.markMissing ? "Disk without the change's mark, recovery refused\n"
                              : "Rescue file not for the attached disks, recovery refused\n");
    waitForKey();
    return false;
}

// A journal of a run under /readonly reached no disk: nothing to complete.
bool discardReadOnlyJournal() {
    logLine("Rescue file of a read-only session found\n");
    if (deleteRescueFile(screenReporter())) {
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
    logLine("CMOS marker unusable, recovery refused, rescue file kept\n");
    waitForKey();
}

// Returns only when the journal was not completed; it then stays. False
// when the run must end here: a new change would overwrite the journal.
bool recover() {
    clearScreen();
    logLine("User accepted interrupt warning\n");
    options.drive = 0;
    if (detectDisks()) {
        if (cmosFailed) {
            refuseWithoutMarker();
            return false;
        }
        // Under /readonly the journal is only rehearsed: it stays, with the
        // marker, for a run that may write.
        executeRescueFile(screenReporter(), options.readOnly ? JournalEnd::LeaveAsFound : JournalEnd::Delete);
        standardOutput("\n\nReady. Press any key to continue...");
        waitForKey();
        clearScreen();
        exitProgram(true);
    }
    logLine("Physical drives identification failed\n");
    standardOutput("Error.\n");
    return true;
}

}  // namespace

bool checkInterruptedRun() {
    std::FILE* stream = openProgramFile(kRescueFileName, FileAccess::Read);
    if (stream == nullptr) return true;
    if (options.killRescue) {
        std::fclose(stream);
        deleteRescueFile(screenReporter());
        return true;
    }
    RescueHeader header;
    const JournalFound found = readJournalState(stream, header);
    std::fclose(stream);
    if (found != JournalFound::Complete) {
        giveBackMarker(found, header);
        return true;
    }
    clearScreen();
    logLine("Found interrupt session\n");
    const JournalDiskCheck disks = checkJournalDiskIdentity();
    if (disks.recorded && disks.readOnlyRun) return discardReadOnlyJournal();
    if (!disks.sameDisks) return refuseOtherDisks(disks);
    if (!userAcceptsRecovery(disks)) {
        clearScreen();
        standardOutput("Please read GRAVOLT.DOC IMMEDIATELY!!!\n");
        logLine("User ignored interrupt warning\n");
        return false;
    }
    return recover();
}
