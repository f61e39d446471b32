// Who else reaches a disk's bytes through the kernel. The image's lock and
// the device's O_EXCL keep other programs' opens out, but not a loop device
// over the image (or over the device, or over its image when it is a loop
// device itself), nor a mount or a device-mapper, RAID or LVM layer over one
// of its partitions. Two writers on one disk leave neither's data whole.
#pragma once

#include <cstdint>
#include <string>

struct stat;

// The bytes a disk argument stands for: an image by its file system's device
// and its inode, a block device by its device number.
struct DiskBytes {
    bool blockDevice = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const DiskBytes&) const = default;
};

DiskBytes diskBytesOf(const struct stat& info);

// Whether two different disks reach the same bytes all the same: a loop
// device and the image or device behind it, two loop devices over one
// image, a partition and its whole disk.
bool reachSameBytes(const DiskBytes& first, const DiskBytes& second);

// What in the kernel may write the disk's bytes besides this program, and
// how to free it; empty when nothing does. A loop device attached read-only
// does not count: it never writes. For a block device also a process that
// has it, or one of its partitions, open for writing, as far as /proc shows
// it.
std::string kernelUserOf(const DiskBytes& disk);
