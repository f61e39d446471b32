// Setting up and tearing down the emulated PC around one run of the program.
#pragma once

#include <string>
#include <vector>

#include "platform/host_options.h"

// Checks the disk arguments before anything starts: each must name an
// existing image file or block device, at least one sector long, writable
// unless "ro", and no disk may be given twice.
bool checkDiskSpecs(const std::vector<DiskSpec>& disks, std::string& error);

// Creates the program directory when missing; its absolute path on success.
bool prepareProgramDirectory(const std::string& directory, std::string& absolute, std::string& error);

// Terminal in key mode, restored by every way out (exit, SIGTERM, SIGHUP).
void machinePowerOn();
