// The start-up check for a journal that a reset cut off: it finds a
// complete "rescue.dat", asks the user, and on the user's word completes it
// and restarts the machine. It also throws a journal away on /killrescue.
#pragma once

// True when the start-up may go on; false when it must end (the user
// declined the recovery, or the journal belongs to other disks). After a
// completed recovery it does not return: the machine restarts.
bool checkInterruptedRun();
