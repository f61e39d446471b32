#include "platform/program_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/program_files.h"

namespace {

// The process id the holder wrote; empty when it has not written it yet.
std::string holderProcess(int descriptor) {
    char text[24] = {};
    const ssize_t n = ::pread(descriptor, text, sizeof text - 1, 0);
    std::string digits;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
    return digits;
}

std::string inUseMessage(const std::string& directory, const std::string& holder) {
    return "the program directory " + directory + " is in use by another run of tolvane" +
           (holder.empty() ? "" : " (process " + holder + ")") +
           "; wait for it to end, or give this run another --dir";
}

void writeHolder(int descriptor) {
    const std::string text = std::to_string(::getpid()) + "\n";
    // Only a hint for the message of a refused run: a failure here is harmless.
    if (::ftruncate(descriptor, 0) != 0) return;
    [[maybe_unused]] const ssize_t ignored = ::pwrite(descriptor, text.data(), text.size(), 0);
}

// The lock file, made under its own name when missing: two runs starting
// together must meet on one file, so it is never replaced.
int openLockFile() {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int descriptor = openProgramFileDescriptor(kProgramLockFileName, FileAccess::Update);
        if (descriptor >= 0 || errno != ENOENT) return descriptor;
        const int made = ::openat(programDirectoryDescriptor(), kProgramLockFileName,
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made >= 0) {
            ::fchmod(made, 0600);
            return made;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

bool lockProgramDirectory(const std::string& directory, std::string& error) {
    const int descriptor = openLockFile();
    if (descriptor < 0) {
        error = "cannot lock the program directory " + directory + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        error = lockError == EWOULDBLOCK
                    ? inUseMessage(directory, holderProcess(descriptor))
                    : "cannot lock the program directory " + directory + ": " + std::strerror(lockError);
        ::close(descriptor);
        return false;
    }
    writeHolder(descriptor);
    // The descriptor stays open, and the lock with it, until the process ends.
    return true;
}
