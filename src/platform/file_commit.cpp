/*
 * Flushes a stdio stream's buffer, then fsyncs its descriptor, retrying while fsync fails with
 * EINTR; the directory commit is passed on.
 */
#include "platform/file_commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/program_files.h"

bool dosCommitFile(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    const int descriptor = ::fileno(stream);
    if (descriptor < 0) return false;
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool dosCommitDirectory() { return commitProgramDirectory(); }
