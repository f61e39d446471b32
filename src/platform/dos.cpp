/*
 * Emulates the DOS drive, directory and text-file services over one host directory that stands as
 * drive A:. The drive root, the current drive and the current directory live in one function-local
 * state, which dosSetProgramDirectory resets. dosChangeDirectory turns a backslash path into host
 * form and moves the process with chdir or fchdir, recording the new directory only when that
 * succeeds. Text files are opened through program-file descriptors and wrapped in a stdio cookie
 * stream that stores each "\n" as CR LF. Absolute disk reads always return false, and the break
 * handler is only stored.
 */
#include "platform/dos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/program_files.h"

namespace {

constexpr int kLogicalDrives = 2;  // A: and B:, as a floppy boot leaves them

struct DosState {
    std::string driveARoot = ".";
    int currentDrive = 0;
    std::string currentDirectory;  // below the root, host form, no leading '/'
};

DosState& dos() {
    static DosState instance;
    return instance;
}

// Loops because write may take fewer bytes than asked; EINTR retries, and any other error returns
// false with part of the bytes possibly written.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reports the caller's size, not the translated length, because the stream counts the bytes it
// handed over: "a\nb" goes out as 4 bytes yet returns 3. Any failure returns -1 for the whole
// chunk.
ssize_t writeWithLineEnds(void* cookie, const char* data, std::size_t size) {
    // The descriptor travels in the cookie pointer itself, widened through intptr_t in
    // dosOpenTextFile.
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
    std::string translated;
    translated.reserve(size + size / 16);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') translated += '\r';
        translated += data[i];
    }
    return writeAll(fd, translated) ? static_cast<ssize_t>(size) : -1;
}

int closeDescriptor(void* cookie) {
    return ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
}

}  // namespace

void dosSetProgramDirectory(const std::string& hostDirectory) {
    dos().driveARoot = hostDirectory;
    dos().currentDrive = 0;
    dos().currentDirectory.clear();
}

const std::string& dosProgramHostDirectory() { return dos().driveARoot; }

const char* dosProgramPath() { return "A:\\TOLVANE.EXE"; }

int dosCurrentDrive() { return dos().currentDrive; }

int dosSelectDrive(int drive) {
    // Only A: has a directory behind it; B: is an empty floppy drive.
    if (drive == 0) dos().currentDrive = drive;
    // Returns 2 whichever drive was asked for.
    return kLogicalDrives;
}

bool dosChangeDirectory(const char* path) {
    if (dos().currentDrive != 0) return false;
    std::string_view dosPath(path);
    std::string target;
    // With a leading backslash the target starts empty, at the root; otherwise it starts from the
    // current directory.
    if (!dosPath.empty() && dosPath.front() == '\\') {
        dosPath.remove_prefix(1);
    } else {
        target = dos().currentDirectory;
    }
    for (char c : dosPath) {
        // A backslash becomes '/' only after a non-empty target not already ending in '/', so runs
        // of separators collapse: "\A\\B\" becomes "A/" then "A/B/", and the trailing '/' is then
        // dropped, giving "A/B".
        if (!target.empty() && target.back() != '/' && c == '\\') target += '/';
        else if (c != '\\') target += c;
    }
    while (!target.empty() && target.back() == '/') target.pop_back();
    // The root is the directory checked at start-up, whatever its path
    // names by now.
    const int root = programDirectoryDescriptor();
    // An empty target means the root, reached through the start-up descriptor when there is one;
    // otherwise chdir goes to driveARoot joined with the target.
    const bool changed = target.empty() && root != AT_FDCWD
                             ? ::fchdir(root) == 0
                             : ::chdir((target.empty() ? dos().driveARoot : dos().driveARoot + "/" + target).c_str()) == 0;
    if (!changed) return false;
    // Stored only after the change succeeded, so a failed change keeps the old current directory.
    dos().currentDirectory = target;
    return true;
}

std::FILE* dosOpenTextFile(const char* name, TextFileMode mode) {
    int fd = mode == TextFileMode::Append ? openProgramFileDescriptor(name, FileAccess::Append) : -1;
    // Append falls back to creating the file only when it does not exist (ENOENT); any other open
    // error returns null.
    if (fd < 0 && (mode == TextFileMode::Create || errno == ENOENT)) {
        fd = createProgramFileDescriptor(name, FileReaders::Everyone);
        // O_APPEND is set on the created descriptor so both Append paths add at the end.
        if (fd >= 0 && mode == TextFileMode::Append) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    }
    if (fd < 0) return nullptr;
    cookie_io_functions_t functions{};
    functions.write = writeWithLineEnds;
    functions.close = closeDescriptor;
    // Only write and close are given, so the stream is write-only; fclose reaches closeDescriptor.
    std::FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), "w", functions);
    // No stream owns the descriptor on failure, so it is closed here.
    if (stream == nullptr) ::close(fd);
    return stream;
}

namespace {
int (*breakHandler)() = nullptr;
}  // namespace

void dosSetBreakHandler(int (*handler)()) { breakHandler = handler; }

bool dosAbsoluteDiskRead(AbsoluteReadForm, int, std::uint32_t, std::uint16_t, void*) { return false; }
