// The crash campaign: every change a user can make from the menus, run by
// the real program with piped keys on a fixture image holding real files,
// cut off at every disk write, torn in the middle of writes, cut again
// while it recovers, killed from outside at random moments and, with the
// disks synced at every progress mark, hit by a power loss of the host
// that drops unsynced writes in part and out of order. Every case restarts
// the program, answers the recovery and checks what it left.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

enum class CampaignSize {
    Short,  // a spread of cases per class, for every test run
    Full,   // every write of every run, and more of the random kinds
};

struct CampaignSettings {
    CampaignSize size = CampaignSize::Short;
    std::uint64_t seed = 1;
    std::string onlyClass;             // a class name, or empty for all
    std::ostream* progress = nullptr;  // a line per class and per failed case
    // Also this many host power losses per class in the ordered mode, which
    // does not claim to survive them: counted apart, to show what it loses.
    int orderedPowerLosses = 0;
};

struct ClassTally {
    std::string name;
    int cases = 0;
    int intact = 0;
    std::vector<std::string> failures;  // the first few failed cases, described
    int orderedCases = 0;               // host power losses in the ordered mode
    int orderedIntact = 0;
};

std::vector<std::string> campaignClassNames();

// Thousands of runs each sync their journal: with TMPDIR unset, scratch
// files go to /dev/shm when there is one, where a sync costs nothing. The
// power losses the campaign proves are its own faults, not the storage's.
void preferMemoryScratch();

// Throws when a fixture cannot be built or an uninterrupted run fails: the
// campaign then proves nothing.
std::vector<ClassTally> runCrashCampaign(const CampaignSettings& settings);

// class | cases | intact, with a total row; and the ordered mode's host
// power losses when there were any.
std::string campaignTable(const std::vector<ClassTally>& tallies);
