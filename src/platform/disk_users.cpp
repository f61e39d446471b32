/*
 * Finds who is using the bytes behind a disk, an image file or a block device, and returns one
 * message naming that user and how to release it, or an empty string when none is found. Bytes are
 * identified by DiskBytes: a block device's number, or a file's device and inode. For block
 * devices the device and its partitions are checked through sysfs in turn for holders, mounts,
 * other processes writing to them and writable loop devices over the same bytes; files are checked
 * only against loop devices. reachSameBytes compares two identities across loop backing files and
 * partition-to-disk links.
 */
#include "platform/disk_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace {

// A missing or unreadable file gives an empty string, which deviceNumber then rejects.
std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// "MAJOR:MINOR", as sysfs and mountinfo write a device number.
std::string numberText(std::uint64_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::optional<std::uint64_t> deviceNumber(const std::string& text) {
    unsigned int majorNumber = 0, minorNumber = 0;
    // "8:17" gives device 8,17; an empty or malformed text gives nothing.
    if (std::sscanf(text.c_str(), "%u:%u", &majorNumber, &minorNumber) != 2) return std::nullopt;
    return makedev(majorNumber, minorNumber);
}

std::string sysfsDirectory(std::uint64_t device) { return "/sys/dev/block/" + numberText(device); }

std::optional<DiskBytes> bytesAt(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return diskBytesOf(info);
}

// The file (or device) a loop device is attached over; empty for anything else.
std::string backingPath(const std::string& sysfs) { return firstLine(sysfs + "/loop/backing_file"); }

struct LoopDevice {
    std::string name;
    std::uint64_t device = 0;
    DiskBytes backing;
    bool readOnly = false;
};

std::vector<LoopDevice> attachedLoopDevices() {
    std::vector<LoopDevice> loops;
    for (const std::string& name : entriesOf("/sys/block")) {
        if (!name.starts_with("loop")) continue;
        const std::string sysfs = "/sys/block/" + name;
        const std::optional<DiskBytes> backing = bytesAt(backingPath(sysfs));
        const std::optional<std::uint64_t> device = deviceNumber(firstLine(sysfs + "/dev"));
        // A loop with no backing file gives an empty path, so bytesAt fails and the loop is left
        // out.
        if (backing && device) loops.push_back({name, *device, *backing, firstLine(sysfs + "/ro") == "1"});
    }
    return loops;
}

struct BlockPart {
    std::string name;
    std::uint64_t device = 0;
    std::string sysfs;
};

// The device itself first, then its partitions as the kernel lists them.
std::vector<BlockPart> deviceAndPartitions(std::uint64_t device) {
    char resolved[PATH_MAX];
    // The /sys/dev/block link is resolved to the device's own directory, whose last component is
    // its kernel name such as sda; when it cannot be resolved, the number stands as the name and
    // no sysfs directory is known.
    if (::realpath(sysfsDirectory(device).c_str(), resolved) == nullptr) return {{numberText(device), device, ""}};
    const std::string sysfs = resolved;
    std::vector<BlockPart> parts{{sysfs.substr(sysfs.rfind('/') + 1), device, sysfs}};
    for (const std::string& name : entriesOf(sysfs)) {
        // Only subdirectories holding a partition file are partitions; queue, holders and the like
        // are skipped.
        if (!exists(sysfs + "/" + name + "/partition")) continue;
        const std::optional<std::uint64_t> number = deviceNumber(firstLine(sysfs + "/" + name + "/dev"));
        if (number) parts.push_back({name, *number, sysfs + "/" + name});
    }
    return parts;
}

std::string heldPart(const std::vector<BlockPart>& parts) {
    for (const BlockPart& part : parts) {
        const std::vector<std::string> holders = entriesOf(part.sysfs + "/holders");
        if (holders.empty()) continue;
        // Only the first holder of the first held part is named.
        const std::string holder = "/dev/" + holders.front();
        return "/dev/" + part.name + " is held by " + holder + "; stop " + holder +
               " first (with dmsetup, cryptsetup, mdadm or vgchange, whichever set it up)";
    }
    return "";
}

std::string mountedPart(const std::vector<BlockPart>& parts) {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, number, root, mountPoint;
        // The third field of a mountinfo line is the mounted device's "MAJOR:MINOR" and the fifth
        // its mount point; the first line whose device matches any part is reported.
        fields >> id >> parent >> number >> root >> mountPoint;
        for (const BlockPart& part : parts) {
            if (number != numberText(part.device)) continue;
            return "/dev/" + part.name + " is mounted on " + mountPoint + "; unmount it first (umount " +
                   mountPoint + ")";
        }
    }
    return "";
}

// Bytes a loop device may be attached over, and how to name them.
struct LoopTarget {
    DiskBytes bytes;
    std::string subject;  // "the image is", "/dev/sdb1 is", ...
    std::string object;   // what to attach read-only instead
};

std::string writableLoopOver(const std::vector<LoopTarget>& targets, std::optional<std::uint64_t> itself) {
    for (const LoopDevice& loop : attachedLoopDevices()) {
        // Read-only loops cannot change the bytes, and a loop device is not reported over itself;
        // with itself empty, no loop is skipped for that reason.
        if (loop.readOnly || loop.device == itself) continue;
        for (const LoopTarget& target : targets) {
            if (loop.backing != target.bytes) continue;
            const std::string device = "/dev/" + loop.name;
            return target.subject + " attached to " + device + "; detach it with losetup -d " + device +
                   ", or attach " + target.object + " read-only there";
        }
    }
    return "";
}

// Whether /proc/PID/fdinfo/N says the file is open for writing ("flags:",
// in octal).
bool openForWriting(const std::string& fdinfo) {
    std::ifstream file(fdinfo);
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("flags:")) continue;
        // The flags follow "flags:" in octal: 0100002 masks to O_RDWR, a writer, and 0100000 to
        // O_RDONLY. A missing fdinfo file gives false.
        const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
        return (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// A process, this one aside, with the device or one of its partitions open
// for writing: a plain open that O_EXCL does not keep out. Only what /proc
// shows is seen: not the processes of another PID namespace, nor, without
// root, those of other users.
std::string writingProcess(const std::vector<BlockPart>& parts) {
    const std::string self = std::to_string(::getpid());
    for (const std::string& pid : entriesOf("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const std::string process = "/proc/" + pid;
        for (const std::string& descriptor : entriesOf(process + "/fd")) {
            struct stat info {};
            // stat follows the descriptor's link, so st_rdev is the device the process has open.
            if (::stat((process + "/fd/" + descriptor).c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) continue;
            for (const BlockPart& part : parts) {
                if (info.st_rdev != part.device || !openForWriting(process + "/fdinfo/" + descriptor)) continue;
                return "/dev/" + part.name + " is open for writing in process " + pid + " (" +
                       firstLine(process + "/comm") + "); close it there first";
            }
        }
    }
    return "";
}

std::string blockDeviceUser(const DiskBytes& disk) {
    const std::vector<BlockPart> parts = deviceAndPartitions(disk.device);
    // The checks run in this order and the first hit is returned, so a device that is both held
    // and mounted reports the holder.
    if (std::string held = heldPart(parts); !held.empty()) return held;
    if (std::string mounted = mountedPart(parts); !mounted.empty()) return mounted;
    if (std::string writer = writingProcess(parts); !writer.empty()) return writer;
    std::vector<LoopTarget> targets{{disk, "the device is", "the device"}};
    // Partitions start at index 1 because parts[0] is the device itself, already a target.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        targets.push_back({{true, parts[i].device, 0}, "/dev/" + parts[i].name + " is", "it"});
    }
    // A loop device itself: its image may be attached a second time.
    const std::string backing = backingPath(sysfsDirectory(disk.device));
    if (const std::optional<DiskBytes> behind = bytesAt(backing)) {
        targets.push_back({*behind, "its image " + backing + " is also", "the image"});
    }
    return writableLoopOver(targets, disk.device);
}

std::optional<DiskBytes> behindLoop(const DiskBytes& disk) {
    if (!disk.blockDevice) return std::nullopt;
    return bytesAt(backingPath(sysfsDirectory(disk.device)));
}

std::optional<DiskBytes> wholeDiskOf(const DiskBytes& disk) {
    const std::string sysfs = sysfsDirectory(disk.device);
    if (!disk.blockDevice || !exists(sysfs + "/partition")) return std::nullopt;
    // A partition's parent directory in sysfs is its whole disk, so sda1's ../dev gives sda's
    // number.
    const std::optional<std::uint64_t> whole = deviceNumber(firstLine(sysfs + "/../dev"));
    if (!whole) return std::nullopt;
    return DiskBytes{true, *whole, 0};
}

}  // namespace

DiskBytes diskBytesOf(const struct stat& info) {
    if (S_ISBLK(info.st_mode)) return {true, info.st_rdev, 0};
    // Files are named by the filesystem's device and their inode, block devices by their own
    // number with inode 0.
    return {false, info.st_dev, info.st_ino};
}

bool reachSameBytes(const DiskBytes& first, const DiskBytes& second) {
    if (first == second) return true;
    const std::optional<DiskBytes> firstBehind = behindLoop(first), secondBehind = behindLoop(second);
    // Either side may be a loop device over the other, or both loops over one image; testing
    // firstBehind keeps two non-loops from matching as two empty results.
    if (firstBehind == second || secondBehind == first || (firstBehind && firstBehind == secondBehind)) return true;
    // A partition matches its whole disk: 8:1 against 8:0 is true, and so is the reverse.
    return wholeDiskOf(first) == second || wholeDiskOf(second) == first;
}

std::string kernelUserOf(const DiskBytes& disk) {
    if (disk.blockDevice) return blockDeviceUser(disk);
    // For an image file only loop devices attached over it are looked for, and none is skipped as
    // itself.
    return writableLoopOver({{disk, "the image is", "the image"}}, std::nullopt);
}
