// The program's spine: start-up, the main loop and the single way out.
#pragma once

#include <cstdint>
#include <string>

#include "run/run_state.h"

// What the main menu hands back to the main loop.
enum MenuResult : std::int16_t {
    NoChange = 0,
    LayoutChanged = 1,
    ExitRestart = 4,
    ExitNoRestart = 5,
};

// The entry routine: argument 0 is the program's full DOS path. Returns 0.
int tolvaneMain(int argumentCount, const char* const* arguments);

bool changeToProgramDirectory(const char* path);
[[noreturn]] void exitProgram(bool restartWanted);

int ignoreBreak();
void hideCursor();
void restoreCursor();
void showExitNotice();
[[noreturn]] void warmRestart();

// The exit notice: 80x9 cells of character and attribute, then a cell whose
// character is 0. It names the program's host directory; a read-only run's
// notice says that nothing was written.
constexpr int kExitNoticeColumns = 80;
constexpr int kExitNoticeRows = 9;
const std::uint8_t* exitNoticeCells(bool readOnly);
