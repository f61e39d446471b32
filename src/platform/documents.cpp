#include "platform/documents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool writeWhole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Written under a temporary name first, so that a run cut off half-way never
// leaves a truncated document that would count as present.
bool copyDocument(const std::string& directory, const ShippedDocument& document) {
    const std::string path = directory + "/" + document.name;
    if (::access(path.c_str(), F_OK) == 0) return true;
    const std::string partial = path + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = writeWhole(fd, document.text);
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(partial.c_str(), path.c_str()) == 0) return true;
    const int saved = errno;
    ::unlink(partial.c_str());
    errno = saved;
    return false;
}

}  // namespace

void copyMissingDocuments(const std::string& directory) {
    for (const ShippedDocument& document : shippedDocuments()) {
        if (!copyDocument(directory, document)) {
            std::fprintf(stderr, "tolvane: cannot write %s into %s: %s\n", document.name, directory.c_str(),
                         std::strerror(errno));
        }
    }
}
