/*
 * Checks and opens the program's directory once at start-up, then reaches every program file
 * through that one descriptor with openat. It refuses links, other users' files and files others
 * may write. A replaced file is written under an exclusively created temporary name, synced,
 * renamed over the old name, and then the directory is synced, so the name points at either the
 * old contents or the new ones. Until openProgramDirectory succeeds, all names resolve against the
 * current directory. The second half applies the same open and replace rules to files the user
 * names by path, resolved against the working directory.
 */
#include "platform/program_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cmos.h"
#include "platform/documents.h"
#include "platform/journal_disks.h"
#include "platform/program_lock.h"

namespace {

// The group and other write bits; if either is set on the directory or a file, it is rejected.
constexpr mode_t kOthersMayWrite = S_IWGRP | S_IWOTH;

// AT_FDCWD until openProgramDirectory succeeds, so the program file functions then work in the
// current directory.
int directoryDescriptor = AT_FDCWD;

// The fixed names examined at start-up; programFileNames adds the shipped documents after them.
constexpr std::array<const char*, 8> kKeptFiles = {
    kProgramLockFileName, kCmosFileName,       "kestravo.log",      "rescue.dat",
    kJournalIdentityFileName, "rescue.fat", "rescue.sec", kUndoRecordFileName,
};

// Absolute path given with --undo; empty when none was asked for.
std::string undoFileAsked;

// Owner gives 0600; Everyone gives 0644, readable by all but writable only by the owner.
mode_t modeFor(FileReaders readers) { return readers == FileReaders::Owner ? 0600 : 0644; }

// Accepts the effective user, not the real one, so a run under sudo also accepts its own
// root-owned files.
bool trustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

bool trustedFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && trustedOwner(info.st_uid) && (info.st_mode & kOthersMayWrite) == 0;
}

// The final return covers a value outside the enum.
int accessFlags(FileAccess access) {
    switch (access) {
        case FileAccess::Read: return O_RDONLY;
        case FileAccess::Update: return O_RDWR;
        case FileAccess::Append: return O_WRONLY | O_APPEND;
    }
    return O_RDONLY;
}

const char* streamMode(FileAccess access) {
    switch (access) {
        case FileAccess::Read: return "rb";
        case FileAccess::Update: return "r+b";
        case FileAccess::Append: return "ab";
    }
    return "rb";
}

// Takes ownership of the descriptor: if fdopen fails, the descriptor is closed here so it does not
// leak.
std::FILE* streamOf(int descriptor, const char* mode) {
    if (descriptor < 0) return nullptr;
    std::FILE* stream = ::fdopen(descriptor, mode);
    if (stream == nullptr) ::close(descriptor);
    return stream;
}

// Keeps writing after short writes and retries after EINTR. A write that returns 0 counts as
// failure, so the loop cannot spin forever.
bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Retried after EINTR; any other error is reported as failure.
bool syncDescriptor(int descriptor) {
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// A name nobody else can have chosen: the temporary file is made with
// O_EXCL, so whatever lies in the directory is never opened through it.
std::string temporaryName(const char* name) {
    // Six random bytes give 12 hex digits. If getrandom delivers fewer, the low two bytes of the
    // process id fill the first two, and the rest stay 0.
    std::array<unsigned char, 6> noise{};
    if (::getrandom(noise.data(), noise.size(), 0) != static_cast<ssize_t>(noise.size())) {
        noise = {static_cast<unsigned char>(::getpid()), static_cast<unsigned char>(::getpid() >> 8)};
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", noise[0], noise[1], noise[2], noise[3], noise[4],
                  noise[5]);
    // Beside the file, in its own directory, whatever the name says.
    const std::string path(name);
    // The name keeps its directory part: "rescue.dat" becomes ".rescue.dat.<12 hex>.tmp" and
    // "out/x.png" becomes "out/.x.png.<12 hex>.tmp".
    const std::size_t slash = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    return path.substr(0, slash) + "." + path.substr(slash) + "." + suffix + ".tmp";
}

// O_EXCL together with O_NOFOLLOW means only a newly made regular file is ever opened here, never
// an existing entry or a link.
int createExclusive(int directory, const char* name, FileReaders readers) {
    const int descriptor =
        ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modeFor(readers));
    if (descriptor < 0) return -1;
    // The mode is the program's, whatever the umask says.
    if (::fchmod(descriptor, modeFor(readers)) != 0) {
        // If fchmod fails, the half-made file is removed, and errno is restored so the caller sees
        // fchmod's error rather than one from close or unlink.
        const int saved = errno;
        ::close(descriptor);
        ::unlinkat(directory, name, 0);
        errno = saved;
        return -1;
    }
    return descriptor;
}

// A temporary file made exclusively; its name goes to `temporary`.
int createTemporary(int directory, const char* name, FileReaders readers, std::string& temporary) {
    // Only a name clash (EEXIST) leads to a new name; any other error returns at once. After eight
    // clashes the result is -1, with errno still EEXIST.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = temporaryName(name);
        const int descriptor = createExclusive(directory, temporary.c_str(), readers);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// With keepExisting, RENAME_NOREPLACE fails with EEXIST if the name is taken; a plain rename
// replaces whatever is there, even a link. After any failure the temporary is removed and the
// rename's errno is kept.
bool putInPlace(int directory, const std::string& temporary, const char* name, bool keepExisting) {
    const int result = keepExisting ? ::renameat2(directory, temporary.c_str(), directory, name, RENAME_NOREPLACE)
                                    : ::renameat(directory, temporary.c_str(), directory, name);
    if (result == 0) return true;
    const int saved = errno;
    ::unlinkat(directory, temporary.c_str(), 0);
    errno = saved;
    return false;
}

// Opens "." relative to the directory descriptor and syncs it, so a rename or unlink done in that
// directory survives a power loss.
bool syncDirectory(int directory) {
    const int descriptor = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool synced = syncDescriptor(descriptor);
    ::close(descriptor);
    return synced;
}

// The order matters: write, fsync, close, rename, then sync the directory. This way the data is on
// the device before the name points at it. An error from close also counts, since it may report a
// failed write.
bool writeReplacing(int directory, const char* name, std::string_view bytes, FileReaders readers, bool keepExisting) {
    std::string temporary;
    const int descriptor = createTemporary(directory, name, readers, temporary);
    if (descriptor < 0) return false;
    bool written = writeAll(descriptor, bytes) && syncDescriptor(descriptor);
    if (::close(descriptor) != 0) written = false;
    if (!written) {
        const int saved = errno;
        ::unlinkat(directory, temporary.c_str(), 0);
        errno = saved;
        return false;
    }
    return putInPlace(directory, temporary, name, keepExisting) && syncDirectory(directory);
}

// --- the start-up check ----------------------------------------------------------

std::string modeText(mode_t mode) {
    char text[8];
    // Keeps the permission and special bits only, so a directory with st_mode 040755 prints as
    // "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

constexpr const char* kOwnDirectory =
    "or give this run a directory of its own with --dir (under sudo, do not keep the user's environment with -E: "
    "HOME and XDG_STATE_HOME choose the default directory)";

// Runs fstat on the descriptor already opened, so it judges the directory actually in use,
// whatever its path points to later.
bool checkDirectory(int descriptor, const std::string& path, std::string& error) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        error = "cannot use the program directory " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!trustedOwner(info.st_uid)) {
        error = "the program directory " + path + " belongs to user " + std::to_string(info.st_uid) +
                ", not to the user running tolvane (" + std::to_string(::geteuid()) +
                ") or root: that user could plant a journal there that this run would carry out. Let it belong to "
                "you (chown), " +
                kOwnDirectory;
        return false;
    }
    if ((info.st_mode & kOthersMayWrite) != 0) {
        error = "the program directory " + path + " may be written by other users (mode " + modeText(info.st_mode) +
                "): anyone could plant a journal there that this run would carry out. Make it private (chmod 700 " +
                path + "), " + kOwnDirectory;
        return false;
    }
    return true;
}

// Empty when the entry is acceptable. The checks run in order (link, kind, owner, write bits), and
// only the first problem found is reported.
std::string fileProblem(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "is a symbolic link";
    if (!S_ISREG(info.st_mode)) return "is not a regular file (a FIFO, device, socket or directory)";
    if (!trustedOwner(info.st_uid)) {
        return "belongs to user " + std::to_string(info.st_uid) + ", not to the user running tolvane (" +
               std::to_string(::geteuid()) + ") or root";
    }
    if ((info.st_mode & kOthersMayWrite) != 0) return "may be written by other users (mode " + modeText(info.st_mode) + ")";
    return "";
}

bool checkFile(int directory, const std::string& path, const char* name, std::string& error) {
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW a link is examined as itself. A file that is absent is acceptable,
    // because it will be created later.
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        error = "cannot examine " + path + "/" + name + ": " + std::strerror(errno);
        return false;
    }
    const std::string problem = fileProblem(info);
    if (problem.empty()) return true;
    error = path + "/" + name + " " + problem +
            ": the program acts on its files only when it made them itself, and it never writes through another "
            "user's file or a link. Find out how it came there and remove it (if it is a rescue file, read "
            "GRAVOLT.DOC first), " +
            kOwnDirectory;
    return false;
}

}  // namespace

// The search starts at index 1 so that a leading slash does not give an empty prefix. "/a/b/c"
// tries "/a", "/a/b", then "/a/b/c". EEXIST is tolerated at every level, so folders that already
// exist are fine.
bool makeDirectories(const std::string& path, unsigned mode) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

bool openProgramDirectory(const std::string& path, std::string& absolute, std::string& error) {
    if (!makeDirectories(path, 0700)) {
        error = "cannot create the program directory " + path + ": " + std::strerror(errno);
        return false;
    }
    // realpath gives the absolute path used in messages and returned to the caller; the checks
    // themselves use the descriptor.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char resolved[PATH_MAX];
    if (descriptor < 0 || ::realpath(path.c_str(), resolved) == nullptr) {
        error = "cannot use the program directory " + path + ": " + std::strerror(errno);
        if (descriptor >= 0) ::close(descriptor);
        return false;
    }
    absolute = resolved;
    bool trusted = checkDirectory(descriptor, absolute, error);
    // The && stops at the first failing file, so error keeps that file's reason.
    for (const char* name : programFileNames()) trusted = trusted && checkFile(descriptor, absolute, name, error);
    if (!trusted) {
        ::close(descriptor);
        return false;
    }
    // The old descriptor is replaced only after the new directory passes every check; a refused
    // directory leaves the previous state as it was.
    closeProgramDirectory();
    directoryDescriptor = descriptor;
    return true;
}

int programDirectoryDescriptor() { return directoryDescriptor; }

void closeProgramDirectory() {
    if (directoryDescriptor != AT_FDCWD) ::close(directoryDescriptor);
    directoryDescriptor = AT_FDCWD;
}

std::span<const char* const> programFileNames() {
    // Built once, on the first call: the fixed names followed by each shipped document's name.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> all(kKeptFiles.begin(), kKeptFiles.end());
        for (const ShippedDocument& document : shippedDocuments()) all.push_back(document.name);
        return all;
    }();
    return names;
}

namespace {

// A descriptor opened non-blocking is kept, blocking again, only when what
// was opened (not the name, which may change under us) is a file to trust.
int keptIfTrusted(int descriptor) {
    // Returns -1 with errno EPERM when the opened object is not a regular file of the running user
    // or root, or when others may write it.
    if (descriptor < 0) return -1;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !trustedFile(info)) {
        ::close(descriptor);
        errno = EPERM;
        return -1;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

}  // namespace

int openProgramFileDescriptor(const char* name, FileAccess access) {
    // Non-blocking, so that a FIFO in a file's place cannot hold the run
    // before it is found out.
    const int descriptor = ::openat(directoryDescriptor, name,
                                    accessFlags(access) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // O_NOFOLLOW makes a link fail with ELOOP before keptIfTrusted runs.
    return keptIfTrusted(descriptor);
}

std::FILE* openProgramFile(const char* name, FileAccess access) {
    return streamOf(openProgramFileDescriptor(name, access), streamMode(access));
}

// The new file is renamed over the name at once, replacing whatever was there. Neither the file
// nor the directory is synced here; commitProgramDirectory makes the name durable.
int createProgramFileDescriptor(const char* name, FileReaders readers) {
    std::string temporary;
    const int descriptor = createTemporary(directoryDescriptor, name, readers, temporary);
    if (descriptor < 0) return -1;
    // putInPlace has already removed the temporary, so only the descriptor is left to close.
    if (!putInPlace(directoryDescriptor, temporary, name, false)) {
        const int saved = errno;
        ::close(descriptor);
        errno = saved;
        return -1;
    }
    return descriptor;
}

std::FILE* createProgramFile(const char* name, FileReaders readers) {
    return streamOf(createProgramFileDescriptor(name, readers), "w+b");
}

bool writeProgramFile(const char* name, std::string_view bytes, FileReaders readers, bool keepExisting) {
    return writeReplacing(directoryDescriptor, name, bytes, readers, keepExisting);
}

bool removeProgramFile(const char* name) {
    // A name that is already missing also counts as success.
    return ::unlinkat(directoryDescriptor, name, 0) == 0 || errno == ENOENT;
}

bool programFileExists(const char* name) {
    struct stat info {};
    // Does not follow links, so a dangling link still counts as existing.
    return ::fstatat(directoryDescriptor, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool commitProgramDirectory() { return syncDirectory(directoryDescriptor); }

bool writeFileReplacing(const std::string& directory, const std::string& name, std::string_view bytes,
                        FileReaders readers) {
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool written = writeReplacing(descriptor, name.c_str(), bytes, readers, false);
    // errno is saved across close so the caller sees why writeReplacing failed.
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
    return written;
}

// --- a file the user names ---------------------------------------------------------

namespace {

// "x" gives ".", "/x" gives "/", and "a/b/x" gives "a/b".
std::string directoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string namePart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool absoluteFilePath(const std::string& path, std::string& absolute, std::string& error) {
    const std::string name = namePart(path);
    // Rejects paths that name a directory rather than a file, such as "dir/", "dir/." or "..".
    if (name.empty() || name == "." || name == "..") {
        error = path + ": a file name is needed, not a directory";
        return false;
    }
    char resolved[PATH_MAX];
    // Only the directory is resolved, so the file itself need not exist yet, and a link at its
    // name is not followed here.
    if (::realpath(directoryPart(path).c_str(), resolved) == nullptr) {
        error = "cannot use the directory of " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string directory(resolved);
    // Avoids a doubled slash at the root: directory "/" and name "u" give "/u".
    absolute = (directory == "/" ? "" : directory) + "/" + name;
    return true;
}

bool requestUndoFile(const std::string& path, std::string& error) {
    // absoluteFilePath writes undoFileAsked only on success, so a failed request leaves the
    // earlier value.
    if (absoluteFilePath(path, undoFileAsked, error)) return true;
    error = "--undo: " + error;
    return false;
}

const std::string& requestedUndoFile() { return undoFileAsked; }

void forgetRequestedUndoFile() { undoFileAsked.clear(); }

// Uses the same non-blocking open and check as program files, but the path is resolved against the
// working directory.
int openUserFile(const std::string& path, bool forWriting) {
    const int descriptor =
        ::open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return keptIfTrusted(descriptor);
}

bool userFileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

int createUserFileBeside(const std::string& path, std::string& temporary) {
    // Refuses at once, with EEXIST, when anything is already at the path, even a dangling link.
    if (userFileExists(path)) {
        errno = EEXIST;
        return -1;
    }
    return createTemporary(AT_FDCWD, path.c_str(), FileReaders::Owner, temporary);
}

bool placeUserFile(const std::string& temporary, const std::string& path) {
    // RENAME_NOREPLACE leaves an existing file alone. The sync afterwards goes to the directory
    // that holds the path.
    if (!putInPlace(AT_FDCWD, temporary, path.c_str(), true)) return false;
    const int directory = ::open(directoryPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return false;
    const bool synced = syncDirectory(directory);
    ::close(directory);
    return synced;
}

void removeUserFile(const std::string& path) { ::unlink(path.c_str()); }

bool freeBytesBeside(const std::string& path, std::uint64_t& bytes) {
    struct statvfs info {};
    if (::statvfs(directoryPart(path).c_str(), &info) != 0) return false;
    // f_bavail counts the blocks left for unprivileged users; for example, 1000 blocks of 4096
    // bytes give 4096000.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

// Loops over short reads and retries after EINTR. Reaching end of file before size bytes have been
// read returns false.
bool readFileAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, at, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Loops over short writes and retries after EINTR; a write of 0 bytes is treated as failure.
bool writeFileAt(int descriptor, std::uint64_t offset, const void* buffer, std::size_t size) {
    const auto* at = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t put = ::pwrite(descriptor, at, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool syncFile(int descriptor) { return syncDescriptor(descriptor); }

// A negative descriptor, meaning nothing is open, counts as a successful close.
bool closeFile(int descriptor) { return descriptor < 0 || ::close(descriptor) == 0; }
