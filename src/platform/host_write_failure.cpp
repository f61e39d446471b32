/*
 * Keeps one process-wide pair of settings, the stop routine and whether a change is under way, and
 * turns a failed host write into two lines of text for the user. reportHostWriteFailure reads both
 * settings and calls the stop routine only when a change is under way and a routine is set;
 * otherwise it returns and the caller keeps its BIOS status. hostWriteFailureCause and
 * hostWriteFailureRemedy switch on the same errno values, so a case added to one needs its
 * counterpart in the other.
 */
#include "platform/host_write_failure.h"

#include <cerrno>
#include <cstring>

namespace {

struct Handling {
    HostWriteFailureStop stop = nullptr;
    bool changeUnderWay = false;
};

// A function-local static, so the settings exist on the first call from any file and start as no
// stop routine and no change under way.
Handling& handling() {
    static Handling instance;
    return instance;
}

}  // namespace

void reportHostWriteFailure(const HostWriteFailure& failure) {
    const Handling& now = handling();
    // Both conditions are needed: with no routine set a failure is passed over even mid-change,
    // and outside a change the routine is never called.
    if (now.changeUnderWay && now.stop != nullptr) now.stop(failure);
}

void setHostWriteFailureStop(HostWriteFailureStop stop) { handling().stop = stop; }

void setChangeUnderWay(bool underWay) { handling().changeUnderWay = underWay; }

std::string hostWriteFailureCause(const HostWriteFailure& failure) {
    const std::string& path = failure.path;
    const bool device = failure.blockDevice;
    switch (failure.error) {
        case 0: return path + " was cut short while in use; the write lies past its new end";
        case ENOSPC:
            return device ? "the device " + path + " has no room for the write"
                          : "the file system holding " + path + " is full";
        case EDQUOT: return "the disk quota of the file system holding " + path + " is used up";
        // EPERM and EACCES share one text: for a file either the attributes or the access bits may
        // have changed, and the text names both.
        case EPERM:
        case EACCES:
            return device ? "the device " + path + " may no longer be written (it was set read-only)"
                          : path + " may no longer be written (it was made immutable or append-only, or its "
                                   "access changed)";
        case EROFS:
            return device ? "the device " + path + " is read-only now"
                          : "the file system holding " + path + " is read-only now";
        case EIO:
            return device ? "the device " + path + " reported an I/O error"
                          : "the storage under " + path + " reported an I/O error";
        // Any errno not listed here falls back to the C library's own text for it, after the path.
        default: return "writing " + path + " failed: " + std::strerror(failure.error);
    }
}

std::string hostWriteFailureRemedy(const HostWriteFailure& failure) {
    const std::string& path = failure.path;
    const bool device = failure.blockDevice;
    switch (failure.error) {
        case 0: return "Give the image back its full size (what lay past its new end is gone)";
        case ENOSPC: return device ? "Make the device writable again" : "Free space on that file system";
        case EDQUOT: return "Free space, or raise the quota";
        case EPERM:
        // For a device the remedy names blockdev --setrw on the path; for a file it names chattr
        // -i and chmod u+w, which cover both causes given above.
        case EACCES:
            return device ? "Make it writable again (blockdev --setrw " + path + ")"
                          : "Make it writable again (chattr -i " + path + ", chmod u+w)";
        case EROFS:
            return device ? "Make it writable again (blockdev --setrw " + path + ")"
                          : "Mount that file system read-write again";
        case EIO: return "Check the storage (the kernel log says more) until it can be written again";
        default: return "Make it writable again";
    }
}
