/*
 * Keeps restart hooks in the order they were added; machineRestart calls each one, then exits with
 * status 0.
 */
#include "platform/restart.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<void (*)()>& hooks() {
    static std::vector<void (*)()> list;
    return list;
}

}  // namespace

void addRestartHook(void (*hook)()) { hooks().push_back(hook); }

void machineRestart() {
    for (auto hook : hooks()) hook();
    std::exit(0);
}
