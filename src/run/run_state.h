// What one run of the program shares across its floors, valid from start-up
// to the way out.
#pragma once

#include <cstdint>
#include <string>

// 1 once any change was carried out on a disk in this run.
extern std::uint8_t changesMade;
// The program's own directory, made current at start-up.
extern std::string programDirectory;

// Back to the state of a new run (start-up and tests).
void resetRunState();
