// The emulated PC: takes its own options and the test faults, attaches the
// disks (locked images, exclusive block devices), locks the program
// directory and makes it drive A:, and boots the program.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/cmos.h"
#include "platform/durability.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/host_options.h"
#include "platform/journal_disks.h"
#include "platform/machine.h"
#include "platform/program_lock.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    HostOptions options;
    std::string error;
    if (!parseHostOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tolvane: %s\n", error.c_str());
        return 2;
    }
    if (options.hostHelp) {
        std::fputs(kHostHelpText, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("Tolvane %s\n", TOLVANE_VERSION);
        return 0;
    }
    if (!checkDiskSpecs(options.disks, error)) {
        std::fprintf(stderr, "tolvane: %s\n", error.c_str());
        return 2;
    }
    if (!loadFaultPlan(error)) {
        std::fprintf(stderr, "tolvane: %s\n", error.c_str());
        return 2;
    }
    if (!attachHostDisks(options.disks, options.durable, error)) {
        std::fprintf(stderr, "tolvane: %s\n", error.c_str());
        return 2;
    }
    // A journal is replayed only onto the disks it was written for.
    noteAttachedDisks(options.disks);
    // The clock's memory keeps the same promise as the disks.
    setCmosDurability(durabilityMode());
    setMarkerDataBarrier(syncDisksOrStop);
    std::string directory;
    if (!prepareProgramDirectory(options.directory.value_or(defaultProgramDirectory()), directory, error)) {
        std::fprintf(stderr, "tolvane: %s\n", error.c_str());
        return 2;
    }
    // Before anything reads the journal or the clock's memory there.
    if (!lockProgramDirectory(directory, error)) {
        std::fprintf(stderr, "tolvane: %s\n", error.c_str());
        return 2;
    }
    dosSetProgramDirectory(directory);
    machinePowerOn();

    std::vector<const char*> programArguments{dosProgramPath()};
    for (const std::string& argument : options.programArguments) programArguments.push_back(argument.c_str());
    return tolvaneMain(static_cast<int>(programArguments.size()), programArguments.data());
}
