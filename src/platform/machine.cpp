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
#include <utility>

#include "platform/console.h"
#include "platform/disk_users.h"
#include "platform/durability.h"
#include "platform/faults.h"
#include "platform/keyboard.h"

namespace {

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

bool makeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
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

bool checkDiskSpecs(const std::vector<DiskSpec>& disks, std::string& error) {
    std::vector<std::pair<DiskBytes, std::string>> seen;
    for (const DiskSpec& disk : disks) {
        if (!checkOneDisk(disk, seen, error)) return false;
    }
    return true;
}

bool prepareProgramDirectory(const std::string& directory, std::string& absolute, std::string& error) {
    if (!makeDirectories(directory)) {
        error = "cannot create the program directory " + describeErrno(directory);
        return false;
    }
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr) {
        error = "cannot use the program directory " + describeErrno(directory);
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
