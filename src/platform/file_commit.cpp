#include "platform/file_commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool dosCommitFile(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    const int descriptor = ::fileno(stream);
    if (descriptor < 0) return false;
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool dosCommitDirectory() {
    const int descriptor = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    bool committed = true;
    while (::fsync(descriptor) != 0) {
        if (errno != EINTR) {
            committed = false;
            break;
        }
    }
    ::close(descriptor);
    return committed;
}
