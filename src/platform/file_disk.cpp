#include "platform/file_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/disk_users.h"
#include "platform/host_write_failure.h"

namespace {

std::string reason(const std::string& path, const std::string& what) {
    return "cannot use disk " + path + ": " + what;
}

std::uint8_t statusOfErrno(int error) {
    switch (error) {
        case EIO: return BiosReadError;
        case EROFS:
        case EBADF:
        case EPERM:
        case EACCES: return BiosWriteProtected;
        default: return BiosGeneralFailure;
    }
}

// A copy without copy_file_range goes through this many sectors at a time.
constexpr std::uint64_t kCopyBufferSectors = 8192;  // 4 MiB

bool inRange(std::uint64_t first, std::uint64_t count, std::uint64_t sectors) {
    return first <= sectors && count <= sectors - first;
}

std::string notWritable(const std::string& path, int openError) {
    return reason(path, std::strerror(openError)) + " (add ,ro to attach it read-only)";
}

std::string openFailure(const std::string& path, const struct stat& info, DiskAccess access, int openError) {
    if (S_ISBLK(info.st_mode) && openError == EBUSY) {
        // A mount or a holder is named when the kernel shows one.
        const std::string user = kernelUserOf(diskBytesOf(info));
        if (!user.empty()) return reason(path, user);
        return reason(path, "the device is in use (a partition of it is mounted, or another program has it open)");
    }
    const bool refusedWrite = openError == EACCES || openError == EPERM || openError == EROFS;
    if (access == DiskAccess::ReadWrite && refusedWrite) return notWritable(path, openError);
    return reason(path, std::strerror(openError));
}

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however far it grows
    return lock;
}

// Who holds the record lock that stands in the way: a process by its id and
// name for a POSIX lock; an OFD lock belongs to an open file, not to a
// process, and has none.
std::string recordLockHolder(int descriptor) {
    struct flock probe = wholeFile(F_WRLCK);
    if (::fcntl(descriptor, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) {
        return "another program holds a lock on it (a PC emulator running on it?)";
    }
    std::string name;
    if (std::FILE* comm = std::fopen(("/proc/" + std::to_string(probe.l_pid) + "/comm").c_str(), "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, comm) != nullptr) name = text;
        std::fclose(comm);
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return "process " + std::to_string(probe.l_pid) + (name.empty() ? "" : " (" + name + ")") +
           " holds a lock on it (a PC emulator running on it?)";
}

// flock does not see the POSIX and OFD record locks other programs take on
// the disks they use (PC emulators lock their images so), and they do not
// see flock: an OFD lock over the whole file, held as long as the
// descriptor, answers both ways. Read-only, the lock is a read lock (a
// write lock needs a descriptor open for writing), but any lock of another
// still refuses the disk: its holder may write. A file system without
// record locks refuses nothing here. False with the reason when another
// holds one.
bool lockRecords(int descriptor, DiskAccess access, std::string& why) {
    if (access == DiskAccess::ReadOnly) {
        struct flock probe = wholeFile(F_WRLCK);
        if (::fcntl(descriptor, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
            why = recordLockHolder(descriptor);
            return false;
        }
    }
    struct flock lock = wholeFile(access == DiskAccess::ReadOnly ? F_RDLCK : F_WRLCK);
    if (::fcntl(descriptor, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return true;
    why = recordLockHolder(descriptor);
    return false;
}

// A descriptor that no other run can share: an image under flock, a block
// device opened O_EXCL, both under an OFD record lock. -1 with the reason in
// error.
int openExclusively(const std::string& path, const struct stat& info, DiskAccess access, std::string& error) {
    const bool blockDevice = S_ISBLK(info.st_mode);
    const int mode = access == DiskAccess::ReadOnly ? O_RDONLY : O_RDWR;
    const int descriptor = ::open(path.c_str(), mode | O_CLOEXEC | (blockDevice ? O_EXCL : 0));
    if (descriptor < 0) {
        error = openFailure(path, info, access, errno);
        return -1;
    }
    if (!blockDevice && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        ::close(descriptor);
        error = lockError == EWOULDBLOCK
                    ? reason(path, "the image is locked by another program (another run of tolvane?)")
                    : reason(path, std::strerror(lockError));
        return -1;
    }
    if (std::string why; !lockRecords(descriptor, access, why)) {
        ::close(descriptor);
        error = reason(path, why);
        return -1;
    }
    return descriptor;
}

bool sizeInBytes(int descriptor, bool blockDevice, std::uint64_t& bytes) {
    if (blockDevice) return ::ioctl(descriptor, BLKGETSIZE64, &bytes) == 0;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return false;
    bytes = static_cast<std::uint64_t>(info.st_size);
    return true;
}

}  // namespace

std::unique_ptr<FileDisk> FileDisk::open(const std::string& path, DiskAccess access, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = reason(path, std::strerror(errno));
        return nullptr;
    }
    const bool blockDevice = S_ISBLK(info.st_mode);
    if (!blockDevice && !S_ISREG(info.st_mode)) {
        error = reason(path, "not an image file or a block device");
        return nullptr;
    }
    // Root may write any file, but an image its owner may not write was made
    // read-only on purpose.
    if (access == DiskAccess::ReadWrite && !blockDevice && (info.st_mode & S_IWUSR) == 0) {
        error = notWritable(path, EACCES);
        return nullptr;
    }
    const int descriptor = openExclusively(path, info, access, error);
    if (descriptor < 0) return nullptr;
    // Asked once the disk is held: no new mount or holder can take a device
    // after the answer.
    if (const std::string user = kernelUserOf(diskBytesOf(info)); !user.empty()) {
        ::close(descriptor);
        error = reason(path, user);
        return nullptr;
    }
    std::uint64_t bytes = 0;
    if (!sizeInBytes(descriptor, blockDevice, bytes)) {
        error = reason(path, std::strerror(errno));
        ::close(descriptor);
        return nullptr;
    }
    const std::uint64_t sectors = bytes / kBiosSectorSize;
    if (sectors == 0) {
        ::close(descriptor);
        error = reason(path, "it holds less than one 512-byte sector");
        return nullptr;
    }
    return std::unique_ptr<FileDisk>(new FileDisk(path, descriptor, sectors, blockDevice, access));
}

FileDisk::FileDisk(std::string path, int descriptor, std::uint64_t sectors, bool blockDevice, DiskAccess access)
    : path_(std::move(path)), descriptor_(descriptor), sectors_(sectors), blockDevice_(blockDevice),
      access_(access), kernelCopy_(!blockDevice) {}

FileDisk::~FileDisk() { ::close(descriptor_); }

bool FileDisk::stillHolds(std::uint64_t first, std::uint64_t count) {
    if (blockDevice_) return true;
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) return true;
    const auto held = static_cast<std::uint64_t>(info.st_size) / kBiosSectorSize;
    if (held >= sectors_ || inRange(first, count, held)) return true;
    if (!shrinkReported_) {
        std::fprintf(stderr,
                     "\ntolvane: the image %s was cut short while in use: it holds %llu of its %llu sectors now. "
                     "What lay past its end is gone; reads and writes there fail.\n",
                     path_.c_str(), static_cast<unsigned long long>(held), static_cast<unsigned long long>(sectors_));
        shrinkReported_ = true;
    }
    return false;
}

std::uint8_t FileDisk::read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) {
    // No fstat per read: a read past the end of an image cut short comes up
    // short, and is named then.
    if (!inRange(first, count, sectors_)) return BiosSectorNotFound;
    const std::size_t total = static_cast<std::size_t>(count) * kBiosSectorSize;
    const off_t offset = static_cast<off_t>(first * kBiosSectorSize);
    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = ::pread(descriptor_, buffer + done, total - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return statusOfErrno(errno);
        // The image shrank under the run: the sectors are no longer there.
        if (n == 0) {
            stillHolds(first, count);
            return BiosSectorNotFound;
        }
        done += static_cast<std::size_t>(n);
    }
    return BiosOk;
}

std::uint8_t FileDisk::write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) {
    // Written past the new end, the file would grow again with a hole of
    // zeros standing for the sectors that were lost.
    if (!inRange(first, count, sectors_)) return BiosSectorNotFound;
    if (!stillHolds(first, count)) return hostFailed(0, BiosSectorNotFound);
    if (access_ == DiskAccess::ReadOnly) return BiosWriteProtected;
    const std::size_t total = static_cast<std::size_t>(count) * kBiosSectorSize;
    const off_t offset = static_cast<off_t>(first * kBiosSectorSize);
    std::size_t done = 0;
    while (done < total) {
        const ssize_t n = ::pwrite(descriptor_, buffer + done, total - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return hostFailed(errno, statusOfErrno(errno));
        if (n == 0) return hostFailed(EIO, BiosGeneralFailure);
        done += static_cast<std::size_t>(n);
    }
    return BiosOk;
}

std::uint8_t FileDisk::hostFailed(int error, std::uint8_t status) {
    reportHostWriteFailure({path_, blockDevice_, error});
    return status;
}

std::uint8_t FileDisk::copy(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    if (!inRange(from, count, sectors_) || !inRange(to, count, sectors_)) return BiosSectorNotFound;
    // A copy past the end of an image cut short would grow it again.
    if (!stillHolds(from, count) || !stillHolds(to, count)) return BiosSectorNotFound;
    if (access_ == DiskAccess::ReadOnly) return BiosWriteProtected;
    // A failed kernel copy is not told as a host write failure: it does not
    // say whether reading or writing failed. The caller copies the block
    // again in BIOS pieces, where an unreadable sector is passed over and a
    // write the host fails stops the change.
    if (kernelCopy_) {
        std::uint8_t status = BiosOk;
        switch (copyInKernel(from, to, count, status)) {
            case KernelCopy::Done: return BiosOk;
            case KernelCopy::Failed: return status;
            case KernelCopy::NotOffered: kernelCopy_ = false; break;
        }
    }
    return copyThroughBuffer(from, to, count);
}

// Moves the positions past what was copied, so that a file system that
// turns out not to offer the call leaves the rest to the buffer.
FileDisk::KernelCopy FileDisk::copyInKernel(std::uint64_t& from, std::uint64_t& to, std::uint64_t& count,
                                            std::uint8_t& status) {
    auto in = static_cast<off64_t>(from * kBiosSectorSize);
    auto out = static_cast<off64_t>(to * kBiosSectorSize);
    std::uint64_t left = count * kBiosSectorSize;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(descriptor_, &in, descriptor_, &out, left, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EINVAL || errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS)) {
            // Whole sectors only were asked for, but a short copy may end mid-sector.
            const std::uint64_t done = count * kBiosSectorSize - left;
            const std::uint64_t sectorsDone = done / kBiosSectorSize;
            from += sectorsDone;
            to += sectorsDone;
            count -= sectorsDone;
            return KernelCopy::NotOffered;
        }
        if (n < 0) {
            status = statusOfErrno(errno);
            return KernelCopy::Failed;
        }
        // The image shrank under the run.
        if (n == 0) {
            status = BiosSectorNotFound;
            return KernelCopy::Failed;
        }
        left -= static_cast<std::uint64_t>(n);
    }
    return KernelCopy::Done;
}

std::uint8_t FileDisk::copyThroughBuffer(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
    copyBuffer_.resize(kCopyBufferSectors * kBiosSectorSize);
    while (count > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min(count, kCopyBufferSectors));
        if (const std::uint8_t status = read(from, piece, copyBuffer_.data()); status != BiosOk) return status;
        if (const std::uint8_t status = write(to, piece, copyBuffer_.data()); status != BiosOk) return status;
        from += piece;
        to += piece;
        count -= piece;
    }
    return BiosOk;
}

void FileDisk::startWriteback(std::uint64_t first, std::uint64_t count) {
    if (access_ == DiskAccess::ReadOnly) return;
    // A hint: when it fails, the flush still writes everything.
    ::sync_file_range(descriptor_, static_cast<off64_t>(first * kBiosSectorSize),
                      static_cast<off64_t>(count * kBiosSectorSize), SYNC_FILE_RANGE_WRITE);
}

bool FileDisk::flush() {
    if (access_ == DiskAccess::ReadOnly) return true;
    while (::fdatasync(descriptor_) != 0) {
        if (errno == EINTR) continue;
        hostFailed(errno, BiosGeneralFailure);
        return false;
    }
    return true;
}

void FileDisk::rereadPartitionTable() {
    if (!blockDevice_) return;
    if (::ioctl(descriptor_, BLKRRPART) == 0) return;
    // EINVAL: the device has no partitions of its own (a loop device set up
    // without partition scanning); nothing to re-read.
    if (errno == EINVAL) return;
    std::fprintf(stderr, "tolvane: the kernel did not re-read the partition table of %s: %s\n", path_.c_str(),
                 std::strerror(errno));
}
