// The screens between the preparation of a run and the main menu: the
// start-up warning, the discovery of the disks with its report, and the
// warning about a failed CMOS self-test.
#pragma once

// False when the user pressed ESC to leave.
bool showStartupWarning();
// False only when the program must end because the user declined the
// recovery of an interrupted run.
bool discoverDisks();
// True when the user wants to stop.
bool showCmosWarning();
