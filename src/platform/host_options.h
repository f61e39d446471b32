// The emulated machine's own command-line options (two dashes). Everything
// else on the command line belongs to the program and is passed on as is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DiskGeometry {
    std::uint32_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectorsPerTrack = 0;
};

// One --disk PATH[,opt...] (or a bare image or device path): a BIOS hard
// disk, 80h upward in the order given.
struct DiskSpec {
    std::string path;
    std::optional<DiskGeometry> chs;   // chs=C/H/S: what function 08h reports
    bool noExtensions = false;         // noext
    std::optional<bool> chsValid;      // chsvalid=0|1: bit 1 of the 48h flags
    std::optional<bool> mibUnits;      // unit=mib|cyl: MiB cylinders or the guessed ones
    std::uint16_t sectorSize = 512;    // sectorsize=N: what 48h reports
    bool readOnly = false;             // ro
    bool bare = false;                 // named by a bare argument, not by --disk
};

struct HostOptions {
    std::vector<DiskSpec> disks;
    std::optional<std::string> directory;
    bool durable = false;
    int windowScale = 0;               // --scale=N: the window's factor; 0 fits it to the desktop
    bool vgaFont16 = false;            // --vga-font=8x16: graphics text always 8x16 (640x480)
    std::optional<std::string> screenshotDirectory;  // --screenshots=DIR (or $TOLVANE_SCREENSHOTS)
    // The options given that only the screens use (--scale, ...), by name.
    std::vector<std::string> displayOptions;
    std::optional<std::string> undoFile;  // --undo=FILE: the run's change saves its old sectors there
    bool hostHelp = false;             // --help and --host-help
    bool version = false;
    std::vector<std::string> programArguments;  // in order, untouched
};

// Whether the program accepts an argument as one of its switches.
using ProgramSwitchTest = bool (*)(const char* argument);

// Takes the host options out of argv[1..]: "--disk=PATH" and "--disk PATH"
// alike (also --dir), a switch of the program's as a program argument, and a
// bare argument that names an existing image file or block device as the
// next disk. On a malformed or unknown option, or an argument that is none
// of these (a mistyped image path), returns false with a message naming it.
bool parseHostOptions(int argc, const char* const* argv, ProgramSwitchTest isProgramSwitch, HostOptions& options,
                      std::string& error);

// True when a bare argument names an existing image file or block device
// (disk options may follow it, as after --disk).
bool namesDisk(std::string_view argument);

// Reads one disk argument (the text after "--disk=").
bool parseDiskSpec(const std::string& text, DiskSpec& request, std::string& error);

// The directory the program works in: --dir, $TOLVANE_DIR,
// $XDG_STATE_HOME/tolvane or ~/.local/state/tolvane.
std::string defaultProgramDirectory();

// True when the program's arguments ask for its own help (/?, /h, /help),
// so that the host stays quiet about missing disks.
bool asksForProgramHelp(const std::vector<std::string>& programArguments);
// True when they ask for the text display (/textmode).
bool asksForTextMode(const std::vector<std::string>& programArguments);
// True when they ask for a run that writes nothing (/readonly).
bool asksForReadOnly(const std::vector<std::string>& programArguments);

// The exit status when the machine does not start: an option, a disk or the
// program directory refused (a power loss is kPowerLossExitStatus, 3).
constexpr int kExitRefused = 2;

extern const char* const kHostHelpText;
extern const char* const kNoDiskNotice;
