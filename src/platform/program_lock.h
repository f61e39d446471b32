// One run at a time in a program directory: the journal, the record of its
// disks and the clock's memory there belong to a single run, or one run's
// change deletes or overwrites another's journal.
#pragma once

#include <string>

inline constexpr const char* kProgramLockFileName = "tolvane.lock";

// Takes an advisory lock on "tolvane.lock" in the opened program directory
// (`directory` names it in messages) and writes this
// process's id into it. The lock is held until the process ends and is
// passed to no child. False with a message naming the directory (and the
// other run's process id, when it is known) when another run holds it.
bool lockProgramDirectory(const std::string& directory, std::string& error);
