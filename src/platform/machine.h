// Setting up and tearing down the emulated PC around one run of the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host_options.h"

// Checks the disk arguments before anything starts: each must name an
// existing image file or block device, at least one sector long, and no disk
// may be given twice. Whether it may be written is settled when it is opened.
bool checkDiskSpecs(const std::vector<DiskSpec>& disks, std::string& error);

// Start-up: opens every --disk (locked images, exclusive block devices),
// wraps them in the faults of TOLVANE_FAULTS when there are any, attaches
// them in order and sets the durability mode (durable for block devices and
// with --durable). On failure nothing stays attached and the message names
// the disk and the reason.
bool attachHostDisks(const std::vector<DiskSpec>& disks, bool durable, std::string& error);

// Creates a directory the run writes pictures into when missing; its
// absolute path on success.
bool prepareOutputDirectory(const std::string& directory, std::string& absolute, std::string& error);

// Terminal in key mode, restored by every way out (exit, SIGTERM, SIGHUP).
void machinePowerOn();

// The barrier before every progress mark: the disks written since the last
// one are synced (durable mode). When a disk cannot be synced the promise
// "data before marker" cannot be kept, so the machine stops on the spot,
// like a reset: the journal stays and the next start completes it from the
// last mark, which only repeats the step in progress.
bool syncDisksOrStop();

// A write the host failed while a change is under way
// (host_write_failure.h): says on standard error what failed and what to
// do, then stops the machine like a reset, so the journal and the marker
// stay for the next start.
struct HostWriteFailure;
[[noreturn]] void stopOnHostWriteFailure(const HostWriteFailure& failure);

// The program the machine boots: its entry routine, given its DOS path and
// its arguments.
using ProgramEntry = int (*)(int argumentCount, const char* const* arguments);

// Everything the machine does before the program starts: its own options
// (--help, --version), the test faults, the disks, the program directory
// with its lock, the terminal. Returns 2 when the machine cannot start
// (the reason on standard error), else what the program returns.
// `isProgramSwitch` tells the program's switches from mistyped disk paths.
int runMachine(int argc, char** argv, ProgramEntry program, ProgramSwitchTest isProgramSwitch);

// The command line's run: the machine's options and disks as for the
// screens, no display and no keyboard. `arguments` are the verb's own, in
// order; `start` sets up the disks and the program directory (writing
// nothing to the disks when `readOnlyRun`) and returns 0, or 2 with the
// reason on standard error.
struct CommandMachine {
    const std::vector<DiskSpec>& disks;
    const std::vector<std::string>& arguments;
    std::function<int(bool readOnlyRun)> start;
    // Whether a user sits at standard input and standard error.
    bool inputTerminal = false;
    bool errorTerminal = false;
};
using CommandEntry = std::function<int(CommandMachine& machine)>;

// argv[1] is the verb. Returns 2 when the options are refused, else what
// the command returns.
int runCommandMachine(int argc, char** argv, const CommandEntry& command);
