// What the start-up finds of a change a reset cut off, and what may be done
// with it. These are the decisions only; a front end shows them, asks the
// user, and says what came of it.
#pragma once

#include "exec/executor.h"
#include "platform/journal_disks.h"
#include "run/change_reporter.h"

enum class InterruptedVerdict {
    // No journal, or one never completed: nothing of it reached a disk.
    None,
    // Written by a session under /readonly: it reached no disk either, and
    // is thrown away.
    ReadOnlyRun,
    // Its disks are not attached as they were, their record is missing, or
    // the changed disk lacks the change's mark: replayed it would write
    // where it must not.
    OtherDisks,
    // Complete and for the disks attached: the user may have it completed.
    Recoverable,
};

struct InterruptedChange {
    InterruptedVerdict verdict = InterruptedVerdict::None;
    JournalDiskCheck disks;
};

// True when there is a "rescue.dat" that can be opened, whatever it holds.
bool rescueFilePresent();
// Reads the journal's state and checks it against the disks attached. A
// journal that was never completed gives the clock's marker back, unless
// under /readonly.
InterruptedChange findInterruptedChange();
// The journal of a read-only session deleted; true when it is gone.
bool discardReadOnlyJournal(ChangeReporter& reporter);

enum class ResumeVerdict {
    // Drive detection found no disk: the journal stays.
    NoDisks,
    // The clock's memory, which holds the resume point, cannot be used:
    // replayed from its first step the journal could copy over sectors it
    // already moved. The journal stays.
    NoClock,
    Ready,
};

// Detects every hard disk, whatever /drive: said, and checks that the
// resume point can be read.
ResumeVerdict prepareResume();
// Completes the journal; under /readonly only rehearses it, leaving it and
// the marker for a run that may write.
ChangeResult resumeInterruptedChange(ChangeReporter& reporter);
