#include "platform/host_options.h"

#include <cstdlib>
#include <string_view>

namespace {

bool parseUnsigned(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (result > UINT32_MAX) return false;
    value = static_cast<std::uint32_t>(result);
    return true;
}

bool parseGeometry(std::string_view text, DiskGeometry& geometry) {
    const auto first = text.find('/');
    const auto second = first == std::string_view::npos ? first : text.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    if (!parseUnsigned(text.substr(0, first), geometry.cylinders) ||
        !parseUnsigned(text.substr(first + 1, second - first - 1), geometry.heads) ||
        !parseUnsigned(text.substr(second + 1), geometry.sectorsPerTrack)) {
        return false;
    }
    // What INT 13h function 08h can report.
    return geometry.cylinders >= 1 && geometry.cylinders <= 1024 && geometry.heads >= 1 &&
           geometry.heads <= 256 && geometry.sectorsPerTrack >= 1 && geometry.sectorsPerTrack <= 63;
}

bool parseDiskOption(std::string_view option, DiskSpec& request, std::string& error) {
    std::uint32_t number = 0;
    if (option == "noext") {
        request.noExtensions = true;
    } else if (option == "ro") {
        request.readOnly = true;
    } else if (option.starts_with("chs=")) {
        DiskGeometry geometry;
        if (!parseGeometry(option.substr(4), geometry)) {
            error = "bad geometry '" + std::string(option) +
                    "' (want chs=C/H/S with C 1-1024, H 1-256, S 1-63)";
            return false;
        }
        request.chs = geometry;
    } else if (option == "unit=mib" || option == "unit=cyl") {
        request.mibUnits = option == "unit=mib";
    } else if (option == "chsvalid=0" || option == "chsvalid=1") {
        request.chsValid = option.back() == '1';
    } else if (option.starts_with("sectorsize=") && parseUnsigned(option.substr(11), number) &&
               number >= 1 && number <= 65535) {
        request.sectorSize = static_cast<std::uint16_t>(number);
    } else {
        error = "unknown disk option '" + std::string(option) + "'";
        return false;
    }
    return true;
}

}  // namespace

bool parseDiskSpec(const std::string& text, DiskSpec& request, std::string& error) {
    request = DiskSpec{};
    std::string_view rest(text);
    auto comma = rest.find(',');
    request.path = std::string(rest.substr(0, comma));
    if (request.path.empty()) {
        error = "--disk needs a path";
        return false;
    }
    while (comma != std::string_view::npos) {
        rest.remove_prefix(comma + 1);
        comma = rest.find(',');
        if (!parseDiskOption(rest.substr(0, comma), request, error)) return false;
    }
    if (request.mibUnits.value_or(false) && (request.chs || request.noExtensions)) {
        error = "unit=mib cannot go with chs= or noext (it reports 64 heads x 32 sectors and needs LBA)";
        return false;
    }
    return true;
}

bool parseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
    options = HostOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.starts_with("--disk=")) {
            DiskSpec request;
            if (!parseDiskSpec(std::string(argument.substr(7)), request, error)) return false;
            options.disks.push_back(request);
        } else if (argument.starts_with("--dir=")) {
            if (argument.size() == 6) {
                error = "--dir needs a directory";
                return false;
            }
            options.directory = std::string(argument.substr(6));
        } else if (argument == "--durable") {
            options.durable = true;
        } else if (argument == "--host-help") {
            options.hostHelp = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            options.programArguments.emplace_back(argument);
        }
    }
    return true;
}

std::string defaultProgramDirectory() {
    if (const char* dir = std::getenv("TOLVANE_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
        return std::string(state) + "/tolvane";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/state/tolvane";
}

const char* const kHostHelpText =
    "Usage: tolvane [host options] [program switches]\n"
    "\n"
    "Host options (the emulated PC):\n"
    "  --disk=PATH[,opt...]  attach a disk image or block device as the next BIOS\n"
    "                        hard disk (80h, 81h, ...); repeatable. Options:\n"
    "                          chs=C/H/S     geometry reported by INT 13h 08h\n"
    "                          noext         no INT 13h extensions (CHS only)\n"
    "                          chsvalid=0|1  CHS-valid bit of INT 13h 48h\n"
    "                          unit=mib|cyl  the unit of the map and the editor:\n"
    "                                        mib: 1 MiB (64 heads x 32 sectors,\n"
    "                                        CHS-valid bit clear); cyl: the\n"
    "                                        cylinder of the guessed geometry.\n"
    "                                        Default: mib when every entry of\n"
    "                                        the table starts on a MiB boundary\n"
    "                                        and some entry misses the guessed\n"
    "                                        cylinders (today's tools)\n"
    "                          sectorsize=N  sector size reported by INT 13h 48h\n"
    "                          ro            read-only: writes fail (status 03h)\n"
    "  --dir=DIR             program directory (log, journal, CMOS NVRAM); default\n"
    "                        $TOLVANE_DIR, $XDG_STATE_HOME/tolvane or\n"
    "                        ~/.local/state/tolvane\n"
    "  --durable             durable mode for image files too: sync them before\n"
    "                        every progress mark\n"
    "  --host-help           show this text\n"
    "  --version             show the version\n"
    "\n"
    "A change cut off part-way is completed at the next start. What it may be cut\n"
    "off by depends on the mode the log names at start-up:\n"
    "  ordered  image files (default): a killed process or a reset of the\n"
    "           emulated PC, not a power loss or crash of this computer\n"
    "  durable  block devices always, image files with --durable: also a power\n"
    "           loss or crash of this computer\n"
    "\n"
    "One program directory serves one run at a time (it holds tolvane.lock).\n"
    "\n"
    "Program switches: run with /? to list them.\n";
