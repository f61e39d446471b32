/*
 * Defines the run's shared state and resets it, CMOS failure flag included.
 */
#include "run/run_state.h"

#include "run/cmos_marker.h"

std::uint8_t changesMade = 0;
std::string programDirectory;

void resetRunState() {
    changesMade = 0;
    cmosFailed = 0;
}
