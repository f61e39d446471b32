// The change executor: carries out a complete journal "rescue.dat" record
// by record from the position the CMOS marker and the overdraught counter
// say was reached, offers the surface scan to a journal not yet started,
// and deletes the journal at the end, giving the CMOS registers back what
// they held before it.
#pragma once

#include "run/change_reporter.h"

// What becomes of the journal once every record has run.
enum class JournalEnd {
    // Deleted: the changes are on the disks.
    Delete,
    // Journal and marker left as found, even when the run is cut off: a
    // rehearsal under /readonly of a journal an earlier run left unfinished
    // must not take away what its completion needs.
    LeaveAsFound,
};

enum class ChangeOutcome {
    // Every record performed, the journal deleted (or kept, as asked).
    Done,
    // Stopped part way, or before its first step, with the journal kept
    // for the next start to complete.
    StoppedJournalKept,
    // Nothing of this run was written: the journal cannot be opened, read
    // or trusted, or the surface scan failed. A refused journal the program
    // could still complete is kept; one it never could is deleted.
    Refused,
};

struct ChangeResult {
    ChangeOutcome outcome = ChangeOutcome::Done;
    // Why it was not done, in a few words; the reporter has had the whole
    // text.
    const char* reason = "";
    bool done() const { return outcome == ChangeOutcome::Done; }
};

// Carries out the journal in the program's directory, asking the surface
// scan question through the reporter and reporting every failure there.
ChangeResult executeRescueFile(ChangeReporter& reporter, JournalEnd end = JournalEnd::Delete);
// True when the file is gone.
bool deleteRescueFile(ChangeReporter& reporter);
// Sets resumeStep and resumeWraps from the marker and the counter. False
// when the counter's sector cannot be read: the position is then unknown.
bool loadResumePoint();
