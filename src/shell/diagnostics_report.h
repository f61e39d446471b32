// The report of the structure faults the disk checks raised.
#pragma once

// Prints every waiting diagnostic, newest first, to the screen and the log
// and empties diagnosticList. After a fatal one it waits for a key;
// otherwise it asks whether to go on. True when the program must stop.
bool reportDiagnostics();
