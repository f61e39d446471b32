// The change executor: carries out a complete journal "rescue.dat" record
// by record from the position the CMOS marker and the overdraught counter
// say was reached, offers the surface scan to a journal not yet started,
// and deletes the journal at the end, giving the CMOS registers back what
// they held before it.
#pragma once

// What becomes of the journal once every record has run.
enum class JournalEnd {
    // Deleted: the changes are on the disks.
    Delete,
    // Journal and marker left as found, even when the run is cut off: a
    // rehearsal under /readonly of a journal an earlier run left unfinished
    // must not take away what its completion needs.
    LeaveAsFound,
};

// True when every record was performed and the journal deleted (or kept, as
// asked). False when the journal cannot be opened or read, is invalid, its
// resume position cannot be read, or the surface scan failed.
bool executeRescueFile(JournalEnd end = JournalEnd::Delete);
// True when the file is gone.
bool deleteRescueFile();
// Sets resumeStep and resumeWraps from the marker and the counter. False
// when the counter's sector cannot be read: the position is then unknown.
bool loadResumePoint();
