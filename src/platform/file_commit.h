// INT 21h function 68h: commit a file, so that what was written to it
// survives a power loss before the program changes a disk on its word.
#pragma once

#include <cstdio>

// Flushes the stream and the file's data to the device. False on failure.
bool dosCommitFile(std::FILE* stream);

// Commits the program's directory: the names of files created or removed in
// it survive a power loss. False on failure.
bool dosCommitDirectory();
