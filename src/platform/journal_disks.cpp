#include "platform/journal_disks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

constexpr const char* kFormatLine = "tolvane-rescue-id 1";
constexpr std::uint16_t kFirstDrive = 0x80;
constexpr std::uint64_t kBytesPerSector = 512;

struct DiskIdentity {
    unsigned drive = 0;
    // A block device is known by its device number alone: the inode of its
    // node in /dev does not outlive a reboot of the host.
    bool blockDevice = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long sectors = 0;
    bool readOnly = false;
    std::string path;
    // False when the disk could not be examined: it then matches nothing.
    bool known = true;

    bool sameDisk(const DiskIdentity& other) const {
        return known && other.known && drive == other.drive && blockDevice == other.blockDevice && device == other.device &&
               inode == other.inode && sectors == other.sectors && readOnly == other.readOnly;
    }
};

std::vector<DiskIdentity>& attachedDisks() {
    static std::vector<DiskIdentity> disks;
    return disks;
}

std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

unsigned long long blockDeviceSectors(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    ::close(fd);
    return bytes / kBytesPerSector;
}

DiskIdentity identityOf(unsigned drive, const DiskSpec& request) {
    DiskIdentity identity;
    identity.drive = drive;
    identity.readOnly = request.readOnly;
    identity.path = absolutePath(request.path);
    struct stat info {};
    if (::stat(request.path.c_str(), &info) != 0) {
        identity.known = false;
        return identity;
    }
    identity.blockDevice = S_ISBLK(info.st_mode);
    if (identity.blockDevice) {
        identity.device = info.st_rdev;
        identity.sectors = blockDeviceSectors(request.path);
    } else {
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.sectors = static_cast<unsigned long long>(info.st_size) / kBytesPerSector;
    }
    identity.known = identity.sectors != 0;
    return identity;
}

std::string lineOf(const DiskIdentity& disk) {
    std::ostringstream line;
    line << "disk " << std::hex << disk.drive << std::dec << (disk.blockDevice ? " device " : " file ") << disk.device
         << ' ' << disk.inode << ' ' << disk.sectors << (disk.readOnly ? " ro " : " rw ") << disk.path << '\n';
    return line.str();
}

bool parseLine(const std::string& line, DiskIdentity& disk) {
    std::istringstream fields(line);
    std::string word, kind, access;
    fields >> word >> std::hex >> disk.drive >> std::dec >> kind >> disk.device >> disk.inode >> disk.sectors >> access;
    if (!fields || word != "disk" || (kind != "file" && kind != "device") || (access != "rw" && access != "ro")) {
        return false;
    }
    disk.blockDevice = kind == "device";
    disk.readOnly = access == "ro";
    std::getline(fields >> std::ws, disk.path);
    return true;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A new file's name is durable only once its directory is.
bool syncCurrentDirectory() {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

std::string expectedLine(const DiskIdentity& disk) {
    char drive[16];
    std::snprintf(drive, sizeof drive, "%02Xh", disk.drive);
    return std::string("   ") + drive + "  " + disk.path + (disk.readOnly ? " (read-only)" : "") + "\n";
}

// "rescue.id" read back: the run's mode into check, the disks into
// recorded. False when it is missing or damaged.
bool readRecord(JournalDiskCheck& check, std::vector<DiskIdentity>& recorded) {
    std::FILE* file = std::fopen(kJournalIdentityFileName, "r");
    if (file == nullptr) return false;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    if (line != std::string(kFormatLine) + " readonly" && line != std::string(kFormatLine) + " readwrite") return false;
    check.readOnlyRun = line.ends_with(" readonly");
    while (std::getline(lines, line)) {
        DiskIdentity disk;
        if (!parseLine(line, disk)) return false;
        recorded.push_back(disk);
        check.expected += expectedLine(disk);
    }
    return true;
}

}  // namespace

void noteAttachedDisks(const std::vector<DiskSpec>& disks) {
    attachedDisks().clear();
    unsigned drive = kFirstDrive;
    for (const DiskSpec& request : disks) attachedDisks().push_back(identityOf(drive++, request));
}

bool writeJournalDiskIdentity(bool readOnlyRun) {
    std::string text = std::string(kFormatLine) + (readOnlyRun ? " readonly\n" : " readwrite\n");
    for (const DiskIdentity& disk : attachedDisks()) {
        // A line end inside a path would make the record unreadable.
        if (disk.path.find('\n') != std::string::npos) return false;
        text += lineOf(disk);
    }
    const int fd = ::open(kJournalIdentityFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0) written = false;
    return written && syncCurrentDirectory();
}

JournalDiskCheck checkJournalDiskIdentity() {
    JournalDiskCheck check;
    std::vector<DiskIdentity> recorded;
    if (!readRecord(check, recorded)) return check;
    check.recorded = !recorded.empty();
    check.sameDisks = check.recorded;
    for (const DiskIdentity& disk : recorded) {
        bool found = false;
        for (const DiskIdentity& now : attachedDisks()) found = found || disk.sameDisk(now);
        check.sameDisks = check.sameDisks && found;
    }
    return check;
}

void removeJournalDiskIdentity() { ::unlink(kJournalIdentityFileName); }
