/*
 * Wraps a size-limited tmpfs mount so tests can make host writes run out of space. The constructor
 * mounts it, copySparse brings a fixture in with its holes kept, fillLeaving uses up all but a
 * chosen number of bytes, and makeRoom deletes the filler again. Every file step opens through
 * Descriptor, which throws when open fails and closes the descriptor on scope exit.
 */
#include "support/small_tmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kBlock = 4096;

class Descriptor {
public:
    Descriptor(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

SmallTmpfs::SmallTmpfs(const std::string& directory, std::uint64_t bytes) : directory_(directory) {
    ::mkdir(directory.c_str(), 0755);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tolvane-test", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
    // MNT_DETACH unmounts lazily, so files still open at teardown do not make the unmount fail.
    if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

void SmallTmpfs::copySparse(const std::string& from, const std::string& name) const {
    Descriptor in(from, O_RDONLY);
    Descriptor out(file(name), O_WRONLY | O_CREAT | O_TRUNC);
    struct stat info {};
    ::fstat(in.get(), &info);
    if (::ftruncate(out.get(), info.st_size) != 0) throw std::runtime_error("cannot size " + file(name));
    std::vector<char> block(kBlock);
    const std::vector<char> zeros(kBlock, 0);
    for (off_t at = 0; at < info.st_size; at += static_cast<off_t>(kBlock)) {
        const ssize_t n = ::pread(in.get(), block.data(), kBlock, at);
        if (n <= 0) throw std::runtime_error("cannot read " + from);
        const auto length = static_cast<std::size_t>(n);
        // An all-zero block is skipped, so the hole left by ftruncate stays unallocated; the last
        // block may be short, so only the n bytes read are compared.
        if (std::equal(block.begin(), block.begin() + n, zeros.begin())) continue;
        if (::pwrite(out.get(), block.data(), length, at) != n) throw std::runtime_error("cannot write " + file(name));
    }
}

void SmallTmpfs::fillLeaving(std::uint64_t spare) const {
    Descriptor filler(file("filler"), O_WRONLY | O_CREAT | O_TRUNC);
    const std::vector<char> block(kBlock, 'x');
    off_t size = 0;
    // Stops at the first short or failed write; a partial last block lies past size and is cut off
    // by the truncate below. Example: filling stops at 1,048,576 bytes and spare is 8192, so the
    // file is cut to 1,040,384 and two blocks are free.
    while (::pwrite(filler.get(), block.data(), kBlock, size) == static_cast<ssize_t>(kBlock)) {
        size += static_cast<off_t>(kBlock);
    }
    if (static_cast<std::uint64_t>(size) < spare || ::ftruncate(filler.get(), size - static_cast<off_t>(spare)) != 0) {
        throw std::runtime_error("cannot fill " + directory_);
    }
}

void SmallTmpfs::makeRoom() const { ::unlink(file("filler").c_str()); }
