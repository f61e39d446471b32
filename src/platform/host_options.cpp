/*
 * Turns argv into HostOptions for the emulated machine in a single pass, and the first failure
 * stops the pass with a message in the caller's error string. Each argument is tried in this
 * order: a display option, then --disk, --undo or --dir (with "=" or as a separate value via
 * optionValue), then any other double-dash switch, then a switch the caller's test accepts, and
 * finally a bare path to an existing image or block device. Disk texts are split on commas by
 * parseDiskSpec, and parseDiskOption applies each piece to a DiskSpec. Helpers after the parser
 * check the program's own switches, choose the default directory and hold the help and no-disk
 * texts.
 */
#include "platform/host_options.h"

#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace {

bool parseUnsigned(std::string_view text, std::uint32_t& value) {
    // Ten digits is the most that can still fit in 32 bits, and the 64-bit accumulator holds any
    // ten-digit value (up to 9999999999) without overflow.
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Length alone is not enough: "4294967296" has ten digits but is refused here.
    if (result > UINT32_MAX) return false;
    value = static_cast<std::uint32_t>(result);
    return true;
}

bool parseGeometry(std::string_view text, DiskGeometry& geometry) {
    const auto first = text.find('/');
    // When there is no first slash, second is left as npos too, so one test below catches both a
    // missing first slash and a missing second one.
    const auto second = first == std::string_view::npos ? first : text.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    // The last field runs to the end of the text, so "1/2/3/4" fails because "3/4" contains a
    // non-digit. Empty fields such as "1//3" fail in parseUnsigned.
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
    // Only the sectorsize branch fills this in.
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
        // Leaving mibUnits unset when no unit option is given keeps "not given" apart from an
        // explicit cyl or mib. If the option is repeated, the last one wins.
        request.mibUnits = option == "unit=mib";
    } else if (option == "chsvalid=0" || option == "chsvalid=1") {
        request.chsValid = option.back() == '1';
    } else if (option.starts_with("sectorsize=") && parseUnsigned(option.substr(11), number) &&
               number >= 1 && number <= 65535) {
        // A sectorsize value that is not a number, or is 0 or above 65535, falls through to the
        // unknown-option error instead of a message of its own.
        request.sectorSize = static_cast<std::uint16_t>(number);
    } else {
        error = "unknown disk option '" + std::string(option) + "'";
        return false;
    }
    return true;
}

}  // namespace

bool parseDiskSpec(const std::string& text, DiskSpec& request, std::string& error) {
    // The request is reset first, so a reused object keeps nothing from an earlier call, even when
    // this call fails.
    request = DiskSpec{};
    std::string_view rest(text);
    auto comma = rest.find(',');
    // substr(0, npos) takes the whole text when there is no comma.
    request.path = std::string(rest.substr(0, comma));
    // Empty text, or text that begins with a comma, leaves no path.
    if (request.path.empty()) {
        error = "--disk needs a path";
        return false;
    }
    while (comma != std::string_view::npos) {
        // Each pass drops everything up to and including the comma. An empty piece, as in
        // "a.img,,ro" or after a trailing comma, reaches parseDiskOption as an empty option and is
        // refused as unknown.
        rest.remove_prefix(comma + 1);
        comma = rest.find(',');
        if (!parseDiskOption(rest.substr(0, comma), request, error)) return false;
    }
    // This is checked after all options are read, so the order of options in the text does not
    // matter. With unit=cyl or no unit given, the check passes.
    if (request.mibUnits.value_or(false) && (request.chs || request.noExtensions)) {
        error = "unit=mib cannot go with chs= or noext (it reports 64 heads x 32 sectors and needs LBA)";
        return false;
    }
    return true;
}

namespace {

// An argument that names an image or a block device is a disk.
bool isDiskPath(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to an image counts. A failed stat, a directory or a
    // character device all count as "not a disk".
    return ::stat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}


}  // namespace

// Disk options may follow the path, as after --disk (image.img,ro).
bool namesDisk(std::string_view argument) {
    // Anything that begins with "-" is left to option handling, so a file with such a name can
    // only be attached through --disk.
    if (argument.empty() || argument.starts_with('-')) return false;
    // The whole argument is tried first, so an existing file whose name contains a comma is still
    // a disk. Otherwise only the text before the first comma is tested: for "a.img,ro", that is
    // "a.img".
    return isDiskPath(std::string(argument)) || isDiskPath(std::string(argument.substr(0, argument.find(','))));
}

namespace {

// Why an argument that is neither a disk nor a program switch is refused: run
// on, the program would only call it an invalid argument and find no disk.
std::string notADisk(std::string_view argument) {
    const std::string text(argument);
    struct stat info {};
    // The path exists but is of another type, for example a directory.
    if (::stat(text.c_str(), &info) == 0) return text + ": not an image file or a block device";
    // An argument like "/foo" has no second slash and looks like a switch, while "/tmp/x.img"
    // reads as a path.
    const bool switchLike = (argument.starts_with('/') || argument.starts_with('-')) &&
                            argument.find('/', 1) == std::string_view::npos;
    if (switchLike) return text + ": no such file, nor a switch of the program (tolvane /? lists them)";
    return text + ": no such file";
}

// "--name=value" or "--name value": the value, or nullopt when the argument
// is not this option. `next` moves past a value taken from the next argument.
std::optional<std::string> optionValue(std::string_view name, int argc, const char* const* argv, int& next,
                                       std::string& error) {
    // next is the caller's loop index, and argv[next] is the argument being tested.
    const std::string_view argument(argv[next]);
    // "--disk=" gives an empty string, which the callers refuse where they need a value. "--diskx"
    // matches neither form and gives nullopt.
    if (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=') {
        return std::string(argument.substr(name.size() + 1));
    }
    if (argument != name) return std::nullopt;
    // When the value is missing, error is set but an engaged optional holding an empty string is
    // returned. The caller then knows this option matched and must check error before it uses the
    // value.
    if (next + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return std::string();
    }
    // Moving next onto the value makes the caller's ++i skip past it.
    return std::string(argv[++next]);
}

bool addDisk(const std::string& text, bool bare, HostOptions& options, std::string& error) {
    DiskSpec request;
    if (!parseDiskSpec(text, request, error)) return false;
    // The DiskSpec records whether it came from a bare argument or from --disk. Disks are numbered
    // in the order they are pushed.
    request.bare = bare;
    options.disks.push_back(request);
    return true;
}

bool parseSwitchOption(std::string_view argument, HostOptions& options, std::string& error) {
    if (argument == "--durable") {
        options.durable = true;
    } else if (argument == "--help" || argument == "--host-help") {
        options.hostHelp = true;
    } else if (argument == "--version") {
        options.version = true;
    } else {
        // Any double-dash argument that no earlier test claimed ends up here, so double-dash
        // arguments never reach the program as program arguments.
        error = "unknown option '" + std::string(argument) + "' (tolvane --help lists the options)";
        return false;
    }
    return true;
}

}  // namespace

namespace {

bool parseScale(const std::string& text, HostOptions& options, std::string& error) {
    std::uint32_t scale = 0;
    // parseUnsigned refuses signs and spaces, so "+2", " 3" and "0" all give the same message as
    // "9".
    if (!parseUnsigned(text, scale) || scale < 1 || scale > 8) {
        error = "bad --scale '" + text + "' (want a whole factor from 1 to 8)";
        return false;
    }
    options.windowScale = static_cast<int>(scale);
    return true;
}

bool parseVgaFont(const std::string& text, HostOptions& options, std::string& error) {
    if (text != "8x14" && text != "8x16") {
        error = "bad --vga-font '" + text + "' (want 8x14 or 8x16)";
        return false;
    }
    // Only the two accepted spellings reach this line, so anything other than "8x16" here means
    // the 14-row font.
    options.vgaFont16 = text == "8x16";
    return true;
}

// The options of the display; false when the argument is none of them or
// is malformed (then with the error set).
bool parseDisplayOption(int argc, const char* const* argv, int& i, HostOptions& options, std::string& error) {
    if (auto scale = optionValue("--scale", argc, argv, i, error)) {
        // The option's name is recorded before its value is checked, so a malformed value still
        // leaves its name in displayOptions by the time the parse fails.
        options.displayOptions.emplace_back("--scale");
        // error.empty() is tested first, so an empty value left by a missing argument never
        // reaches parseScale. The caller tells a refused option from a non-display one by whether
        // error is set.
        return error.empty() && parseScale(*scale, options, error);
    }
    if (auto font = optionValue("--vga-font", argc, argv, i, error)) {
        options.displayOptions.emplace_back("--vga-font");
        return error.empty() && parseVgaFont(*font, options, error);
    }
    if (auto directory = optionValue("--screenshots", argc, argv, i, error)) {
        options.displayOptions.emplace_back("--screenshots");
        // An empty directory, as from "--screenshots=", is refused with a message of its own.
        if (error.empty() && directory->empty()) error = "--screenshots needs a directory";
        if (!error.empty()) return false;
        options.screenshotDirectory = *directory;
        return true;
    }
    // No display option matched. error stays empty, and i has not moved because optionValue
    // advances it only when it matches.
    return false;
}

}  // namespace

bool parseHostOptions(int argc, const char* const* argv, ProgramSwitchTest isProgramSwitch, HostOptions& options,
                      std::string& error) {
    // Both outputs are reset, so a failed parse leaves only what had been read up to the failing
    // argument.
    options = HostOptions{};
    error.clear();
    for (int i = 1; i < argc; ++i) {
        // The view is taken before any optionValue call. Since optionValue moves i only when it
        // matches, every later branch still looks at argv[i].
        const std::string_view argument(argv[i]);
        if (parseDisplayOption(argc, argv, i, options, error)) continue;
        // parseDisplayOption returns false both for "not mine" and for "refused"; only a set error
        // means refused.
        if (!error.empty()) return false;
        if (auto disk = optionValue("--disk", argc, argv, i, error)) {
            if (!error.empty() || !addDisk(*disk, false, options, error)) return false;
        } else if (auto undo = optionValue("--undo", argc, argv, i, error)) {
            // Like --dir below, an empty value from the "=" form is refused; a missing value
            // already carries its own error from optionValue.
            if (error.empty() && undo->empty()) error = "--undo needs a file";
            if (!error.empty()) return false;
            options.undoFile = *undo;
        } else if (auto directory = optionValue("--dir", argc, argv, i, error)) {
            if (error.empty() && directory->empty()) error = "--dir needs a directory";
            if (!error.empty()) return false;
            options.directory = *directory;
        } else if (argument.starts_with("--")) {
            if (!parseSwitchOption(argument, options, error)) return false;
        } else if (isProgramSwitch(argv[i])) {
            // The program's switches are checked before disk paths, so an argument the program
            // accepts stays a program argument even if a file of that name exists.
            options.programArguments.emplace_back(argument);
        } else if (namesDisk(argument)) {
            if (!addDisk(std::string(argument), true, options, error)) return false;
        } else {
            // Single-dash arguments the program does not accept end up here, because namesDisk
            // refuses anything that begins with "-".
            error = notADisk(argument);
            return false;
        }
    }
    return true;
}

namespace {

// True when some argument is the switch of one of these names ("/" or "-",
// any case).
bool hasSwitch(const std::vector<std::string>& programArguments, std::initializer_list<std::string_view> names) {
    for (const std::string& argument : programArguments) {
        // Arguments shorter than two characters, or not beginning with "/" or "-", are skipped, so
        // a lone "-" or "/" names nothing.
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) continue;
        std::string name = argument.substr(1);
        // Only ASCII A-Z is lowered (adding 32), so "/READONLY" and "-ReadOnly" both match
        // "readonly".
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (std::string_view wanted : names) {
            // The whole name must match, so "/helpme" does not count as "help".
            if (name == wanted) return true;
        }
    }
    return false;
}

}  // namespace

bool asksForProgramHelp(const std::vector<std::string>& programArguments) {
    return hasSwitch(programArguments, {"?", "h", "help"});
}

bool asksForTextMode(const std::vector<std::string>& programArguments) {
    return hasSwitch(programArguments, {"textmode"});
}

bool asksForReadOnly(const std::vector<std::string>& programArguments) {
    return hasSwitch(programArguments, {"readonly"});
}

std::string defaultProgramDirectory() {
    // An environment variable set to the empty string is treated as unset. The first source that
    // is set wins.
    if (const char* dir = std::getenv("TOLVANE_DIR"); dir != nullptr && *dir != '\0') return dir;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
        return std::string(state) + "/tolvane";
    }
    const char* home = std::getenv("HOME");
    // Without HOME the path becomes relative to the working directory: "./.local/state/tolvane".
    return std::string(home != nullptr ? home : ".") + "/.local/state/tolvane";
}

// The text printed for the help options. It also documents the disk options and default directory
// that the parsers above apply.
const char* const kHostHelpText =
    "Usage: tolvane [options] [IMAGE|DEVICE ...] [program switches]\n"
    "\n"
    "Runs Tolvane in a small emulated PC whose hard disks are the images and\n"
    "block devices given. A bare argument that names an existing image file or\n"
    "block device is the next disk, as with --disk; one that names nothing and\n"
    "is no program switch is refused.\n"
    "\n"
    "Options (--NAME=VALUE and --NAME VALUE alike):\n"
    "  --disk PATH[,opt...]  attach a disk image or block device as the next BIOS\n"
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
    "  --dir DIR             program directory (log, journal, CMOS NVRAM, the\n"
    "                        documents); default $TOLVANE_DIR,\n"
    "                        $XDG_STATE_HOME/tolvane or ~/.local/state/tolvane\n"
    "  --durable             durable mode for image files too: sync them before\n"
    "                        every progress mark\n"
    "  --undo FILE           before the change writes, save the old contents of\n"
    "                        every sector it will write in FILE (a new file,\n"
    "                        mode 0600; its size is told first), so that\n"
    "                        tolvane undo FILE takes the finished change back\n"
    "  --scale N             the graphics window's picture N times its size (1-8;\n"
    "                        default: the largest that fits the desktop)\n"
    "  --vga-font 8x14|8x16  the font of text in graphics modes: 8x14 (a VGA,\n"
    "                        the default: the program runs in 640x350) or 8x16\n"
    "                        (a BIOS that ignores the 8x14 font call: 640x480)\n"
    "  --screenshots DIR     write the graphics picture to DIR/screen-NNNN.png\n"
    "                        at every key the program waits for, and when it\n"
    "                        leaves graphics (also $TOLVANE_SCREENSHOTS)\n"
    "  --help, --host-help   show this text\n"
    "  --version             show the version\n"
    "\n"
    "For scripts, a verb as the first argument runs one operation without the\n"
    "screens (a file of that name is given as ./NAME):\n"
    "  tolvane info DISK... [--json]        partitions (numbered 1-4, logical from\n"
    "                                       5, or as a GUID table's entries), FAT\n"
    "                                       facts and size limits\n"
    "  tolvane check DISK... [--json]       the start-up's diagnostics; exit 1 if any\n"
    "  tolvane resize DISK PART SIZE [--start POS] [--grow-table]\n"
    "  tolvane move DISK PART POS [--grow-table]\n"
    "  tolvane recover DISK... [--discard]  complete (or delete) an interrupted change\n"
    "  tolvane cluster-size DISK PART SECTORS --yes\n"
    "                                       rebuild a FAT12/16 with a new cluster\n"
    "                                       size: it empties the partition\n"
    "  tolvane undo FILE [--disk DISK] --yes\n"
    "                                       write back what a change run with\n"
    "                                       --undo FILE overwrote, when every\n"
    "                                       sector still holds what it left\n"
    "SIZE and POS: 512MiB, 1.5GiB, 614400s, +100MiB, -10%, min, max; rounded to the\n"
    "disk's unit. A change needs --yes unless it is confirmed at a terminal;\n"
    "--dry-run prints the plan and writes nothing; --surface-scan tries every\n"
    "sector the change touches first; --json prints one JSON document (each\n"
    "verb but undo); --quiet drops the progress. With several disks a change\n"
    "one given bare, the others given with --disk. The verbs take none of\n"
    "--scale, --vga-font and --screenshots. --grow-table moves a GUID table's\n"
    "backup to the end of a grown image.\n"
    "Exit status: 0 done, 1 refused, 2 usage or start-up error, 3 stopped with\n"
    "the journal kept.\n"
    "\n"
    "A change cut off part-way is completed at the next start. What it may be cut\n"
    "off by depends on the mode the log names at start-up:\n"
    "  ordered  image files (default): survives a killed process or a reset of\n"
    "           the emulated PC. It does NOT survive a power loss or crash of\n"
    "           this computer: the progress mark may reach the storage before\n"
    "           the data it follows, and the next start would skip that data\n"
    "  durable  block devices always, image files with --durable: also a power\n"
    "           loss or crash of this computer, as far as the storage keeps what\n"
    "           it reported written\n"
    "\n"
    "The screens are shown in a window when a desktop is reachable ($DISPLAY or\n"
    "$WAYLAND_DISPLAY) and the program switch /textmode is not given; keys then\n"
    "come from the window (and from a terminal or pipe on standard input).\n"
    "Otherwise they are shown on the terminal.\n"
    "\n"
    "One program directory serves one run at a time (it holds tolvane.lock).\n"
    "\n"
    "Exit status: 0 when the program ran and ended; 2 when it did not start (an\n"
    "unknown option, a disk or program directory refused, the reason on standard\n"
    "error); 3 when the emulated PC lost its power part-way (the next start\n"
    "completes the change).\n"
    "\n"
    "Program switches (/readonly, /noboot, ...): run tolvane /? to list them.\n"
    "Documents: ZONDRA.1ST (read first), MERIWOLD.LST, GRAVOLT.DOC and the manual\n"
    "KESTRAVO.DOC, in the program directory; see also tolvane(1).\n";

// A one-line notice that ends with a newline and is meant to be printed as it stands.
const char* const kNoDiskNotice =
    "tolvane: no disk attached; attach one with: tolvane IMAGE (or --disk PATH; see tolvane --help)\n";
