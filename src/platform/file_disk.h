// The Linux BiosDisk: an image file or a block device, read and written
// with pread/pwrite at sector x 512.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/bios_disk.h"

enum class DiskAccess { ReadWrite, ReadOnly };

class FileDisk final : public BiosDisk {
public:
    // Opens path for the emulated BIOS: an image file is locked with
    // flock(LOCK_EX | LOCK_NB), a block device is opened O_EXCL (which Linux
    // refuses while any of its partitions is mounted or in use). Refused as
    // well: a disk that something in the kernel may write (disk_users.h),
    // and for writing, an image whose owner may not write it, even for root.
    // nullptr with a message naming the path and the reason when it cannot
    // be had.
    static std::unique_ptr<FileDisk> open(const std::string& path, DiskAccess access, std::string& error);
    ~FileDisk() override;
    FileDisk(const FileDisk&) = delete;
    FileDisk& operator=(const FileDisk&) = delete;

    std::uint64_t sectorCount() const override { return sectors_; }
    std::uint8_t read(std::uint64_t first, std::uint32_t count, std::uint8_t* buffer) override;
    std::uint8_t write(std::uint64_t first, std::uint32_t count, const std::uint8_t* buffer) override;
    // In the kernel (copy_file_range) where the file system offers it, else
    // through one buffer of a few MiB: far fewer calls than BIOS-sized pieces.
    std::uint8_t copy(std::uint64_t from, std::uint64_t to, std::uint64_t count) override;
    void startWriteback(std::uint64_t first, std::uint64_t count) override;
    bool flush() override;
    void rereadPartitionTable() override;
    bool isBlockDevice() const override { return blockDevice_; }

    const std::string& path() const { return path_; }

private:
    FileDisk(std::string path, int descriptor, std::uint64_t sectors, bool blockDevice, DiskAccess access);
    // False, having said so once on standard error, when something else cut
    // the image short while it was attached and the transfer reaches past
    // its new end.
    bool stillHolds(std::uint64_t first, std::uint64_t count);
    // A write or sync the host failed (error: errno, 0 for an image cut
    // short) is told to the machine, which stops a change on it
    // (host_write_failure.h); status is what the BIOS answers otherwise.
    std::uint8_t hostFailed(int error, std::uint8_t status);

    std::string path_;
    int descriptor_;
    std::uint64_t sectors_;
    bool blockDevice_;
    DiskAccess access_;
    bool kernelCopy_;                   // until copy_file_range turns out not to work here
    std::vector<std::uint8_t> copyBuffer_;  // allocated on the first copy without it

    enum class KernelCopy { Done, Failed, NotOffered };
    KernelCopy copyInKernel(std::uint64_t& from, std::uint64_t& to, std::uint64_t& count, std::uint8_t& status);
    std::uint8_t copyThroughBuffer(std::uint64_t from, std::uint64_t to, std::uint64_t count);
    bool shrinkReported_ = false;
};
