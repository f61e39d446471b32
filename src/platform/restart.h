// The machine's reset entry.
#pragma once

// Work to do when the machine restarts, such as asking the kernel to re-read
// the partition tables of the disks that were changed.
void addRestartHook(void (*hook)());

// Ends the emulated machine: runs the restart hooks and ends the process
// with status 0. The next start of the program is the machine's next boot.
[[noreturn]] void machineRestart();
