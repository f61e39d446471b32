// The process: the emulated PC boots the program.
#include "platform/machine.h"
#include "run/switches.h"
#include "shell/startup.h"

int main(int argc, char** argv) { return runMachine(argc, argv, tolvaneMain, isProgramSwitch); }
