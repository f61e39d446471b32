// A journal belongs to its disks. "rescue.dat" names disks only by BIOS
// drive number, so beside it "rescue.id" records what every drive number
// stood for when the journal was closed: the disk's path, its device and
// inode numbers, its size and whether it was attached read-only. A journal
// is replayed only onto the disks it was written for.
#pragma once

#include <string>
#include <vector>

#include "platform/host_options.h"

inline constexpr const char* kJournalIdentityFileName = "rescue.id";

// Start-up, after the disks are attached (the first as 80h, and so on):
// remembers what each drive number stands for in this run.
void noteAttachedDisks(const std::vector<DiskSpec>& disks);

// Writes "rescue.id" in the current directory and makes it and the
// directory durable. readOnlyRun: the journal is run under /readonly, so
// nothing of it will reach the disks. False when it could not be written.
bool writeJournalDiskIdentity(bool readOnlyRun);

struct JournalDiskCheck {
    // "rescue.id" was there and could be read.
    bool recorded = false;
    // Every disk it names is attached again under its drive number, as it
    // was.
    bool sameDisks = false;
    // The journal was written by a run under /readonly.
    bool readOnlyRun = false;
    // The disks it names, one line each ("   80h  /path/to/image\n").
    std::string expected;
};
JournalDiskCheck checkJournalDiskIdentity();

// After the journal is deleted.
void removeJournalDiskIdentity();
