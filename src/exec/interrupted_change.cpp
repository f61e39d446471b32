#include "exec/interrupted_change.h"

#include <cstdio>

#include "disk/drive_detection.h"
#include "exec/rescue_file.h"
#include "platform/program_files.h"
#include "run/cmos_marker.h"
#include "run/output.h"
#include "run/switches.h"

namespace {

// Only a journal whose header is whole and says complete counts; anything
// else was cut off while it was written, before any change, or while it was
// deleted, after the last one.
enum class JournalFound { None, Complete, Unfinished, HeaderCut };

JournalFound readJournalState(RescueHeader& header) {
    std::FILE* stream = openProgramFile(kRescueFileName, FileAccess::Read);
    if (stream == nullptr) return JournalFound::None;
    JournalFound found = JournalFound::HeaderCut;
    if (readRescueHeader(stream, header)) {
        found = header.state == JournalComplete ? JournalFound::Complete : JournalFound::Unfinished;
    }
    std::fclose(stream);
    return found;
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

InterruptedVerdict judgeDisks(const JournalDiskCheck& disks) {
    if (disks.recorded && disks.readOnlyRun) return InterruptedVerdict::ReadOnlyRun;
    if (disks.sameDisks) return InterruptedVerdict::Recoverable;
    logLine(disks.markMissing ? "Disk without the change's mark, recovery refused\n"
                              : "Rescue file not for the attached disks, recovery refused\n");
    return InterruptedVerdict::OtherDisks;
}

}  // namespace

bool rescueFilePresent() {
    std::FILE* stream = openProgramFile(kRescueFileName, FileAccess::Read);
    if (stream == nullptr) return false;
    std::fclose(stream);
    return true;
}

InterruptedChange findInterruptedChange() {
    RescueHeader header;
    const JournalFound found = readJournalState(header);
    if (found != JournalFound::Complete) {
        giveBackMarker(found, header);
        return {};
    }
    logLine("Found interrupt session\n");
    InterruptedChange change;
    change.disks = checkJournalDiskIdentity();
    change.verdict = judgeDisks(change.disks);
    return change;
}

bool discardReadOnlyJournal(ChangeReporter& reporter) {
    logLine("Rescue file of a read-only session found\n");
    return deleteRescueFile(reporter);
}

ResumeVerdict prepareResume() {
    options.drive = 0;
    if (detectDisks() == 0) {
        logLine("Physical drives identification failed\n");
        return ResumeVerdict::NoDisks;
    }
    if (cmosFailed != 0) {
        logLine("CMOS marker unusable, recovery refused, rescue file kept\n");
        return ResumeVerdict::NoClock;
    }
    return ResumeVerdict::Ready;
}

ChangeResult resumeInterruptedChange(ChangeReporter& reporter) {
    return executeRescueFile(reporter, options.readOnly ? JournalEnd::LeaveAsFound : JournalEnd::Delete);
}
