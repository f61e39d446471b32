// Writes the host itself fails: a full file system under an image, an image
// made immutable or read-only, an I/O error, an image cut short.
//
// Such a failure is not a bad sector of the emulated disk. A change carried
// on past it would later read, as the source of a step, data that never
// arrived, and end by reporting success over a damaged disk. So while a
// journal's records are performed, the machine stops at the failed write as
// a power loss would stop it: journal and marker kept, and the next start,
// once the host can write again, completes the change.
//
// The BIOS status cannot tell the two kinds apart (10h stands for EIO and
// for an emulated bad sector of TOLVANE_FAULTS write= alike), so the host
// disk says so here, beside the status it returns. An emulated bad sector
// never passes here: it keeps a PC disk's behaviour, reported and passed
// over.
#pragma once

#include <string>

struct HostWriteFailure {
    std::string path;
    bool blockDevice = false;
    // The errno of the failed call; 0 when the image was cut short under
    // the run and the write would lie past its new end.
    int error = 0;
};

// The host disks (file_disk.h) report every write, and every sync, the host
// failed. Nothing happens while no change is under way: the caller gets
// its BIOS status as before.
void reportHostWriteFailure(const HostWriteFailure& failure);

// What stops the machine (machine.h); it does not return. None is set in
// unit tests.
using HostWriteFailureStop = void (*)(const HostWriteFailure& failure);
void setHostWriteFailureStop(HostWriteFailureStop stop);

// Set by the executor for as long as it performs a journal's records.
void setChangeUnderWay(bool underWay);

// One line each: what went wrong, in the user's terms ("the file system
// holding disk.img is full"), and what to do before the next start.
std::string hostWriteFailureCause(const HostWriteFailure& failure);
std::string hostWriteFailureRemedy(const HostWriteFailure& failure);
