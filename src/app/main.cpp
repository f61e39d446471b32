// The process: the emulated PC boots the program, or a verb runs one
// operation from the command line.
#include "platform/machine.h"
#include "run/switches.h"
#include "shell/command_line.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    if (argc > 1 && isCommandVerb(argv[1])) return runCommandLine(argc, argv);
    return runMachine(argc, argv, tolvaneMain, isProgramSwitch);
}
