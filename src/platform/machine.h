// Setting up and tearing down the emulated PC around one run of the program.
#pragma once

#include <string>
#include <vector>

#include "platform/host_options.h"

// Checks the disk arguments before anything starts: each must name an
// existing image file or block device, at least one sector long, and no disk
// may be given twice. Whether it may be written is settled when it is opened.
bool checkDiskSpecs(const std::vector<DiskSpec>& disks, std::string& error);

// Creates the program directory when missing; its absolute path on success.
bool prepareProgramDirectory(const std::string& directory, std::string& absolute, std::string& error);

// Terminal in key mode, restored by every way out (exit, SIGTERM, SIGHUP).
void machinePowerOn();

// The barrier before every progress mark: the disks written since the last
// one are synced (durable mode). When a disk cannot be synced the promise
// "data before marker" cannot be kept, so the machine stops on the spot,
// like a reset: the journal stays and the next start completes it from the
// last mark, which only repeats the step in progress.
bool syncDisksOrStop();
