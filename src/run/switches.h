// The program's command-line switches.
#pragma once

#include <cstdint>

struct Options {
    std::uint16_t noBoot = 0;
    std::uint16_t newLog = 0;
    std::uint16_t drive = 0;  // 0: all disks; else the BIOS drive number
    std::uint16_t textMode = 0;
    std::uint16_t help = 0;
    std::uint16_t readOnly = 0;
    std::uint16_t killRescue = 0;
    std::uint16_t ignSectSize = 0;
};

extern Options options;

// Reads arguments 1 to count-1 into options. A rejected argument is reported
// and waits for a key; nothing on the command line stops the program.
void parseSwitches(int count, const char* const* arguments);

// True when parseSwitches would accept the argument; changes nothing.
bool isProgramSwitch(const char* argument);
