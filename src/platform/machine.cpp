#include "platform/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/cmos.h"
#include "platform/console.h"
#include "platform/disk_users.h"
#include "platform/documents.h"
#include "platform/dos.h"
#include "platform/durability.h"
#include "platform/faults.h"
#include "platform/file_disk.h"
#include "platform/graphics.h"
#include "platform/host_options.h"
#include "platform/host_write_failure.h"
#include "platform/journal_disks.h"
#include "platform/keyboard.h"
#include "platform/program_files.h"
#include "platform/program_lock.h"

namespace {

BiosDiskSettings settingsOf(const DiskSpec& request) {
    BiosDiskSettings settings;
    settings.chs = request.chs;
    settings.noExtensions = request.noExtensions;
    settings.chsValid = request.chsValid;
    settings.mibUnits = request.mibUnits;
    settings.sectorSize = request.sectorSize;
    return settings;
}

std::string describeErrno(const std::string& path) { return path + ": " + std::strerror(errno); }

bool checkOneDisk(const DiskSpec& disk, std::vector<std::pair<DiskBytes, std::string>>& seen, std::string& error) {
    struct stat info {};
    if (::stat(disk.path.c_str(), &info) != 0) {
        error = "cannot use disk " + describeErrno(disk.path);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "cannot use disk " + disk.path + ": it is a directory";
        return false;
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        error = "cannot use disk " + disk.path + ": not an image file or a block device";
        return false;
    }
    if (S_ISREG(info.st_mode) && info.st_size < 512) {
        error = "cannot use disk " + disk.path + ": the image holds less than one 512-byte sector";
        return false;
    }
    const DiskBytes bytes = diskBytesOf(info);
    for (const auto& [other, otherPath] : seen) {
        if (bytes == other) {
            error = "cannot use disk " + disk.path + ": it is given twice";
            return false;
        }
        if (reachSameBytes(bytes, other)) {
            error = "cannot use disk " + disk.path + ": it reaches the same bytes as disk " + otherPath;
            return false;
        }
    }
    seen.emplace_back(bytes, disk.path);
    return true;
}

void restoreTerminal() {
    consoleShutdown();
    keyboardShutdown();
}

// A terminating signal is the machine losing power: nothing more reaches the
// disks, but the terminal is given back in a usable state.
void onTerminatingSignal(int signalNumber) {
    static const char kReset[] = "\x1b[0m\x1b[?25h";
    [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    keyboardShutdown();
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

bool attachHostDisks(const std::vector<DiskSpec>& disks, bool durable, std::string& error) {
    detachAllBiosDisks();
    if (disks.size() > 0x80) {
        error = "at most 128 disks can be attached (80h to FFh)";
        return false;
    }
    const FaultPlan& plan = runFaultPlan();
    std::shared_ptr<FaultInjector> injector;
    if (plan.touchesDisks()) injector = std::make_shared<FaultInjector>(plan);
    bool anyBlockDevice = false;
    for (const DiskSpec& request : disks) {
        std::unique_ptr<BiosDisk> disk =
            FileDisk::open(request.path, request.readOnly ? DiskAccess::ReadOnly : DiskAccess::ReadWrite, error);
        if (!disk) {
            detachAllBiosDisks();
            return false;
        }
        anyBlockDevice = anyBlockDevice || disk->isBlockDevice();
        const auto driveNumber = static_cast<std::uint8_t>(0x80 + attachedDiskCount());
        if (injector) disk = std::make_unique<FaultyDisk>(std::move(disk), driveNumber, injector);
        attachBiosDisk(std::move(disk), settingsOf(request));
    }
    setDurabilityMode(durable || anyBlockDevice ? Durability::Durable : Durability::Ordered);
    return true;
}

bool checkDiskSpecs(const std::vector<DiskSpec>& disks, std::string& error) {
    std::vector<std::pair<DiskBytes, std::string>> seen;
    for (const DiskSpec& disk : disks) {
        if (!checkOneDisk(disk, seen, error)) return false;
    }
    return true;
}

bool prepareOutputDirectory(const std::string& directory, std::string& absolute, std::string& error) {
    if (!makeDirectories(directory, 0755)) {
        error = "cannot create the directory " + describeErrno(directory);
        return false;
    }
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr) {
        error = "cannot use the directory " + describeErrno(directory);
        return false;
    }
    absolute = resolved;
    return true;
}

void machinePowerOn() {
    keyboardInit();
    std::atexit(restoreTerminal);
    struct sigaction action {};
    action.sa_handler = onTerminatingSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signalNumber, &action, nullptr);
    // A reader that went away must not end the run half-way through a change.
    ::signal(SIGPIPE, SIG_IGN);
}

bool syncDisksOrStop() {
    if (diskBarrier()) return true;
    consoleFlush();
    std::fputs("\ntolvane: a disk could not be synced before a progress mark; stopping here. "
               "The next start completes the journal.\n",
               stderr);
    powerLoss();
}

[[noreturn]] void stopOnHostWriteFailure(const HostWriteFailure& failure) {
    consoleFlush();
    // Unlike a power loss this stop is the program's own: its log keeps
    // what was written to it, so it shows the step that was cut off.
    std::fflush(nullptr);
    std::fprintf(stderr,
                 "\ntolvane: %s. The change stopped there, as a power loss stops it; its journal is kept. "
                 "%s, then start tolvane again with the same disks and directory: the next start completes "
                 "the change.\n",
                 hostWriteFailureCause(failure).c_str(), hostWriteFailureRemedy(failure).c_str());
    powerLoss();
}

namespace {

int refuse(const std::string& error) {
    std::fprintf(stderr, "tolvane: %s\n", error.c_str());
    return kExitRefused;
}

// Test faults, the disks, the clock's durability, the program directory and
// its lock. False with the reason when the machine cannot start.
bool setUpMachine(const HostOptions& options, bool readOnlyRun, std::string& directory, std::string& error) {
    if (!checkDiskSpecs(options.disks, error) || !loadFaultPlan(error) ||
        !attachHostDisks(options.disks, options.durable, error)) {
        return false;
    }
    forgetRequestedUndoFile();
    if (options.undoFile && !requestUndoFile(*options.undoFile, error)) return false;
    // A journal is replayed only onto the disks it was written for.
    noteAttachedDisks(options.disks);
    // The clock's memory keeps the same promise as the disks.
    setCmosDurability(durabilityMode());
    setMarkerDataBarrier(syncDisksOrStop);
    setHostWriteFailureStop(stopOnHostWriteFailure);
    // The lock comes before anything reads the journal or the clock's memory;
    // a disk part-way through another directory's change is found before
    // anything is offered for it.
    return openProgramDirectory(options.directory.value_or(defaultProgramDirectory()), directory, error) &&
           lockProgramDirectory(directory, error) &&
           checkChangeMarks(readOnlyRun, error);
}

// The graphics display: a window when a desktop is reachable, memory alone
// with $TOLVANE_HEADLESS (tests), and pictures kept as PNG files in
// --screenshots or $TOLVANE_SCREENSHOTS.
bool setUpDisplay(const HostOptions& options, std::string& error) {
    VgaSettings settings;
    const char* headless = std::getenv("TOLVANE_HEADLESS");
    settings.display = hostDisplay(headless != nullptr && *headless != '\0', options.windowScale);
    settings.textFont = options.vgaFont16 ? GraphicsTextFont::Only8x16 : GraphicsTextFont::Rom8x14;
    std::string directory = options.screenshotDirectory.value_or("");
    if (const char* variable = std::getenv("TOLVANE_SCREENSHOTS"); directory.empty() && variable != nullptr) {
        directory = variable;
    }
    if (!directory.empty() && !prepareOutputDirectory(directory, settings.screenshotDirectory, error)) {
        error = "screenshots: " + error;
        return false;
    }
    configureVga(std::move(settings));
    return true;
}

// On a terminal the first screen clears the notice at once; it is said
// again once the screens are gone.
void repeatNoDiskNotice() { std::fputs(kNoDiskNotice, stderr); }

// What a user should hear before the screens take over the terminal.
void hostNotices(const HostOptions& options, const std::string& directory) {
    // The screens and the help name these documents.
    copyMissingDocuments(directory);
    if (asksForProgramHelp(options.programArguments)) return;
    if (options.disks.empty()) {
        std::fputs(kNoDiskNotice, stderr);
        // Registered before the terminal's restoration, so it runs after it.
        if (::isatty(STDERR_FILENO)) std::atexit(repeatNoDiskNotice);
    }
    // The screens go to the window when there is a desktop; the terminal's
    // size then does not matter.
    if (asksForTextMode(options.programArguments) || !desktopReachable()) noteTerminalSize();
}

}  // namespace

namespace {

// --help and --version are answered before anything is set up.
bool answeredAtOnce(const HostOptions& options) {
    if (options.hostHelp) std::fputs(kHostHelpText, stdout);
    if (!options.hostHelp && options.version) std::printf("Tolvane %s\n", TOLVANE_VERSION);
    return options.hostHelp || options.version;
}

}  // namespace

int runMachine(int argc, char** argv, ProgramEntry program, ProgramSwitchTest isProgramSwitch) {
    HostOptions options;
    std::string error;
    if (!parseHostOptions(argc, argv, isProgramSwitch, options, error)) return refuse(error);
    if (answeredAtOnce(options)) return 0;
    std::string directory;
    if (!setUpMachine(options, asksForReadOnly(options.programArguments), directory, error) ||
        !setUpDisplay(options, error)) {
        return refuse(error);
    }
    hostNotices(options, directory);
    dosSetProgramDirectory(directory);
    machinePowerOn();

    std::vector<const char*> programArguments{dosProgramPath()};
    for (const std::string& argument : options.programArguments) programArguments.push_back(argument.c_str());
    return program(static_cast<int>(programArguments.size()), programArguments.data());
}

namespace {

// Past the verb, what is neither an option of the machine's nor a disk is
// the command's own argument (a partition number, a size such as -10%).
bool isCommandArgument(const char* argument) { return !namesDisk(argument); }

}  // namespace

int runCommandMachine(int argc, char** argv, const CommandEntry& command) {
    HostOptions options;
    std::string error;
    // The verb takes the place of the program's name.
    if (!parseHostOptions(argc - 1, argv + 1, isCommandArgument, options, error)) return refuse(error);
    if (answeredAtOnce(options)) return 0;
    // Taken without a word, they would let a script believe they count.
    if (!options.displayOptions.empty()) {
        return refuse(options.displayOptions.front() + " is for the screens; " + argv[1] + " does not take it");
    }
    // The operations' screen texts (the surface scan's lines, a sector's
    // error report) are the screens'; the log keeps them. Standard output
    // holds the command's results alone.
    redirectScreen([](std::string_view) {});
    CommandMachine machine{options.disks, options.programArguments, [&](bool readOnlyRun) {
                               std::string directory;
                               if (!setUpMachine(options, readOnlyRun, directory, error)) return refuse(error);
                               dosSetProgramDirectory(directory);
                               // A reader that went away must not end a change half-way.
                               ::signal(SIGPIPE, SIG_IGN);
                               return 0;
                           },
                           ::isatty(STDIN_FILENO) != 0, ::isatty(STDERR_FILENO) != 0};
    return command(machine);
}
