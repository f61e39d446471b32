// The command line for scripts: `tolvane VERB ...` runs one operation
// without the screens, answering from its options and printing to standard
// output and standard error.
#pragma once

// True for a word that selects the command line (info, check, resize,
// move, recover, cluster-size, undo). A file of that name is given as ./name.
bool isCommandVerb(const char* argument);

// argv[1] is the verb. Exit status: 0 done, 1 refused (the reason on
// standard error), 2 usage, attach or program-directory errors, 3 stopped
// with the journal kept.
int runCommandLine(int argc, char** argv);
