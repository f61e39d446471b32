#include "run/switches.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "platform/console.h"
#include "run/output.h"

Options options;

namespace {

constexpr std::uint16_t kFirstHardDisk = 0x80;
constexpr std::uint32_t kLastDriveIndex = 0x7F;  // drive numbers end at FFh

bool equalsIgnoringCase(const char* text, const char* name) { return strcasecmp(text, name) == 0; }

// "/drive:#": the digits from the eighth character on; anything after them
// is ignored. A number that names no BIOS drive is not accepted, so that a
// large one can never wrap round to 0, "all disks".
bool acceptDrive(const char* argument, Options& target) {
    const char* digits = argument + 7;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    std::uint32_t number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*digits)); ++digits) {
        number = number * 10 + static_cast<std::uint32_t>(*digits - '0');
        if (number > kLastDriveIndex) return false;
    }
    target.drive = static_cast<std::uint16_t>(number + kFirstHardDisk);
    return true;
}

// Applies one switch to `target`; false when the argument is not a switch we
// know.
bool acceptSwitch(const char* argument, Options& target) {
    if (argument[0] != '-' && argument[0] != '/') return false;
    const char* name = argument + 1;
    switch (std::tolower(static_cast<unsigned char>(name[0]))) {
        case '?':
            if (std::strcmp(name, "?") != 0) return false;
            target.help = 1;
            return true;
        case 'd':
            return strncasecmp(name, "drive:", 6) == 0 && acceptDrive(argument, target);
        case 'h':
            if (!equalsIgnoringCase(name, "help") && !equalsIgnoringCase(name, "h")) return false;
            target.help = 1;
            return true;
        case 'i':
            if (!equalsIgnoringCase(name, "ignsectsize")) return false;
            target.ignSectSize = 1;
            return true;
        case 'k':
            if (!equalsIgnoringCase(name, "killrescue")) return false;
            target.killRescue = 1;
            return true;
        case 'n':
            if (equalsIgnoringCase(name, "noboot")) {
                target.noBoot = 1;
                return true;
            }
            if (equalsIgnoringCase(name, "newlog")) {
                target.newLog = 1;
                return true;
            }
            return false;
        case 'r':
            if (!equalsIgnoringCase(name, "readonly")) return false;
            target.readOnly = 1;
            return true;
        case 't':
            if (!equalsIgnoringCase(name, "textmode")) return false;
            target.textMode = 1;
            return true;
        default:
            return false;
    }
}

}  // namespace

void parseSwitches(int count, const char* const* arguments) {
    for (int i = 1; i < count; ++i) {
        if (acceptSwitch(arguments[i], options)) continue;
        standardPrintf("Invalid argument '%s'. Press any key\n", arguments[i]);
        waitForKey();
    }
}

bool isProgramSwitch(const char* argument) {
    Options scratch;
    return acceptSwitch(argument, scratch);
}
