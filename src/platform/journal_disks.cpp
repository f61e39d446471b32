/*
 * Ties a journal to the disks it was made for and to the mark it writes on the changed disk.
 * noteAttachedDisks records each drive number's device, inode, size and access;
 * writeJournalDiskIdentity writes these and the bond as text lines to rescue.id, and readRecord
 * parses them back. checkJournalDiskIdentity compares that record with the disks attached now and
 * reads the mark through the BIOS disk. checkChangeMarks searches each disk's sectors before its
 * first partition for marks, then keeps, clears or refuses each one. noteAttachedDisks must run
 * first, and the BIOS disks must be attached before any mark can be read or cleared.
 */
#include "platform/journal_disks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "base/gpt_layout.h"
#include "base/little_endian.h"
#include "base/partition_table.h"
#include "platform/bios_disk.h"
#include "platform/program_files.h"

namespace {

// The first line of rescue.id, followed by " readonly" or " readwrite"; a record whose first line
// is anything else is not read.
constexpr const char* kFormatLine = "tolvane-rescue-id 2";
constexpr std::uint16_t kFirstDrive = 0x80;
constexpr std::uint64_t kBytesPerSector = 512;

// One attached disk as compared across runs. The path is kept for messages only: sameDisk ignores
// it, so an image moved to another name with the same device, inode and size still matches.
struct DiskIdentity {
    unsigned drive = 0;
    // A block device is known by its device number alone: the inode of its
    // node in /dev does not outlive a reboot of the host.
    bool blockDevice = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // Whole 512-byte sectors only; a trailing partial sector of an image is not counted.
    unsigned long long sectors = 0;
    bool readOnly = false;
    std::string path;
    // False when the disk could not be examined: it then matches nothing.
    bool known = true;

    // Two unknown disks never match, not even each other.
    bool sameDisk(const DiskIdentity& other) const {
        return known && other.known && drive == other.drive && blockDevice == other.blockDevice && device == other.device &&
               inode == other.inode && sectors == other.sectors && readOnly == other.readOnly;
    }
};

std::vector<DiskIdentity>& attachedDisks() {
    static std::vector<DiskIdentity> disks;
    return disks;
}

// Falls back to the path as given when it cannot be resolved, for example when nothing exists
// there.
std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// 0 when the device cannot be opened or its size queried; identityOf then marks the disk unknown.
unsigned long long blockDeviceSectors(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    ::close(fd);
    return bytes / kBytesPerSector;
}

// The stat uses the path as given; realpath only changes the path that is stored and shown.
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
    // A disk of zero sectors, such as an image under 512 bytes or a device whose size could not be
    // read, is unknown and so matches nothing.
    identity.known = identity.sectors != 0;
    return identity;
}

// Drive in hex without prefix, the numbers in decimal, and the path last so that spaces inside it
// survive: drive 80h gives "disk 80 file <device> <inode> <sectors> rw <path>".
std::string lineOf(const DiskIdentity& disk) {
    std::ostringstream line;
    line << "disk " << std::hex << disk.drive << std::dec << (disk.blockDevice ? " device " : " file ") << disk.device
         << ' ' << disk.inode << ' ' << disk.sectors << (disk.readOnly ? " ro " : " rw ") << disk.path << '\n';
    return line.str();
}

// The inverse of lineOf. The path is the rest of the line after the access word, so it may hold
// spaces; a missing field, an unknown kind or an unknown access word rejects the line.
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


std::string expectedLine(const DiskIdentity& disk) {
    char drive[16];
    std::snprintf(drive, sizeof drive, "%02Xh", disk.drive);
    return std::string("   ") + drive + "  " + disk.path + (disk.readOnly ? " (read-only)" : "") + "\n";
}

// Two lowercase hex digits per byte, the only form markOf accepts.
std::string hexOf(const ChangeMark& mark) {
    std::string text;
    char digits[3];
    for (std::uint8_t byte : mark) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte));
        text += digits;
    }
    return text;
}

// Rejects any length other than two digits per byte and any uppercase digit, so only text written
// by hexOf is read back.
bool markOf(const std::string& text, ChangeMark& mark) {
    if (text.size() != 2 * mark.size()) return false;
    for (std::size_t i = 0; i < mark.size(); ++i) {
        const std::string pair = text.substr(2 * i, 2);
        if (pair.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        mark[i] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
    }
    return true;
}

// One journal line, one what line, then one line per area, table sector and GUID table; readRecord
// accepts these lines in any order among the disk lines.
std::string bondLines(const JournalBond& bond) {
    std::ostringstream lines;
    lines << "journal " << std::hex << unsigned{bond.drive} << std::dec << " counter " << bond.counterSector << ' '
          << bond.counterOffset << " mark " << bond.markSector << ' ' << bond.markOffset << ' ' << hexOf(bond.mark)
          << '\n';
    lines << "what " << bond.description << '\n';
    for (const SectorRange& area : bond.areas) lines << "area " << area.first << ' ' << area.end << '\n';
    for (std::uint32_t sector : bond.tableSectors) lines << "table " << sector << '\n';
    for (const SectorRange& table : bond.gptTables) lines << "gpt " << table.first << ' ' << table.end << '\n';
    return lines.str();
}

// One line of the bond into `bond`; false when it is damaged.
bool parseBondLine(const std::string& word, std::istringstream& fields, JournalBond& bond) {
    if (word == "what") {
        std::getline(fields >> std::ws, bond.description);
        return true;
    }
    if (word == "area") {
        SectorRange area;
        fields >> area.first >> area.end;
        bond.areas.push_back(area);
        // An empty or reversed range, first not below end, counts as damage.
        return !fields.fail() && area.first < area.end;
    }
    if (word == "gpt") {
        SectorRange table;
        fields >> table.first >> table.end;
        bond.gptTables.push_back(table);
        return !fields.fail() && table.first < table.end;
    }
    if (word == "table") {
        std::uint32_t sector = 0;
        fields >> sector;
        bond.tableSectors.push_back(sector);
        return !fields.fail();
    }
    // Any other word reaching here is "journal", since readRecord passes only the five known
    // words: the drive in hex, then the counter's sector and offset, and the mark's sector, offset
    // and hex text.
    unsigned drive = 0;
    std::string counter, markWord, markText;
    fields >> std::hex >> drive >> std::dec >> counter >> bond.counterSector >> bond.counterOffset >> markWord >>
        bond.markSector >> bond.markOffset >> markText;
    bond.drive = static_cast<std::uint8_t>(drive);
    // Only drive numbers 80h to FFh are accepted, and the mark text must be exactly what hexOf
    // writes.
    return !fields.fail() && drive >= kFirstDrive && drive <= 0xFF && counter == "counter" && markWord == "mark" &&
           markOf(markText, bond.mark);
}

// Reading stops once 1 MiB has been gathered, so at most one buffer beyond that is kept; found
// tells a missing file from an empty one.
std::string readWholeFile(const char* name, bool& found) {
    std::string text;
    std::FILE* file = openProgramFile(name, FileAccess::Read);
    found = file != nullptr;
    if (file == nullptr) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20);) {
        text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

// "rescue.id" read back: the run's mode and the bond into check, the disks
// into recorded. False when it is missing or damaged.
bool readRecord(JournalDiskCheck& check, std::vector<DiskIdentity>& recorded) {
    bool found = false;
    // A missing file reads as empty text, whose first line then fails the format check.
    std::istringstream lines(readWholeFile(kJournalIdentityFileName, found));
    std::string line;
    std::getline(lines, line);
    if (line != std::string(kFormatLine) + " readonly" && line != std::string(kFormatLine) + " readwrite") return false;
    check.readOnlyRun = line.ends_with(" readonly");
    bool bonded = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == "disk") {
            DiskIdentity disk;
            if (!parseLine(line, disk)) return false;
            recorded.push_back(disk);
            check.expected += expectedLine(disk);
        } else if (word == "journal" || word == "what" || word == "area" || word == "table" || word == "gpt") {
            if (!parseBondLine(word, fields, check.bond)) return false;
            // A bond without its journal line leaves the record unusable even when every other
            // line parsed.
            bonded = bonded || word == "journal";
        } else {
            return false;
        }
    }
    // The changed disk's path is looked up only after all lines are read, so disk and journal
    // lines may come in either order; with no disk line for the bond's drive, changedDisk stays
    // empty.
    for (const DiskIdentity& disk : recorded) {
        if (disk.drive == check.bond.drive) check.changedDisk = disk.path;
    }
    return bonded;
}

BiosDisk* diskOf(std::uint8_t drive) { return attachedDisk(drive); }

// The bounds check limits reads to sectors the disk has, and a nonzero status from read also
// counts as failure.
bool readFirstTrackSector(BiosDisk& disk, std::uint32_t sector, std::uint8_t* buffer) {
    return sector < disk.sectorCount() && disk.read(sector, 1, buffer) == 0;
}

bool diskHoldsMark(const JournalBond& bond) {
    BiosDisk* disk = diskOf(bond.drive);
    std::uint8_t sector[512];
    // A recorded offset beyond kLastChangeMarkOffset is taken as no mark, the same bound that
    // marksOn searches within.
    if (disk == nullptr || bond.markOffset > kLastChangeMarkOffset || !readFirstTrackSector(*disk, bond.markSector, sector)) {
        return false;
    }
    for (std::size_t i = 0; i < kChangeMarkSize; ++i) {
        if (sector[bond.markOffset + i] != bond.mark[i]) return false;
    }
    return true;
}

// A mark lies before the first partition, and never past the first MiB.
constexpr std::uint32_t kMarkSearchEnd = 2048;

// Where the table's own sectors end: the lowest start of an entry of the
// master boot record.
std::uint32_t tableAreaEnd(BiosDisk& disk) {
    std::uint8_t mbr[512];
    std::uint32_t end = kMarkSearchEnd;
    // An unreadable master boot record gives 1, so marksOn searches no sector at all.
    if (!readFirstTrackSector(disk, 0, mbr)) return 1;
    for (std::uint32_t entry = 0; entry < kEntryCount; ++entry) {
        const std::uint32_t at = kFirstEntryOffset + entry * kEntrySize;
        const std::uint32_t start = loadLe32(mbr, at + kEntryRelativeStart);
        // The 0EEh entry covers the GUID table's own sectors from sector 1.
        const std::uint8_t type = mbr[at + kEntryType];
        // Empty entries and entries starting at sector 0 are skipped: with partitions at 63 and
        // 2048 the end is 63, so sectors 1 to 62 are searched, and with no partition the search
        // stops at 2048.
        if (type != 0 && type != kTypeGptProtective && start != 0) end = std::min(end, start);
    }
    return end;
}

struct FoundMark {
    std::uint32_t sector = 0;
    std::uint16_t offset = 0;
    ChangeMark mark{};
};

// Sector 0 is never searched. Every offset up to kLastChangeMarkOffset is tried in each sector, so
// one sector may yield several marks, even overlapping ones; unreadable sectors are skipped.
std::vector<FoundMark> marksOn(BiosDisk& disk) {
    std::vector<FoundMark> found;
    std::uint8_t sector[512];
    const std::uint32_t end = tableAreaEnd(disk);
    for (std::uint32_t s = 1; s < end; ++s) {
        if (!readFirstTrackSector(disk, s, sector)) continue;
        for (std::uint32_t offset = 0; offset <= kLastChangeMarkOffset; ++offset) {
            if (!changeMarkAt(sector, offset)) continue;
            FoundMark mark{s, static_cast<std::uint16_t>(offset), {}};
            std::copy_n(sector + offset, kChangeMarkSize, mark.mark.begin());
            found.push_back(mark);
        }
    }
    return found;
}

// The journal counts as complete here only when rescue.dat exists and its first byte is '{'; a
// missing or empty file does not.
bool journalComplete() {
    std::FILE* file = openProgramFile("rescue.dat", FileAccess::Read);
    if (file == nullptr) return false;
    const int state = std::fgetc(file);
    std::fclose(file);
    return state == '{';
}

// A mark whose journal never began, or has ended: the disk holds no change
// in progress.
void clearMark(BiosDisk& disk, const FoundMark& found) {
    // The sector is read again and only the mark's bytes are zeroed, so the rest is written back
    // unchanged. A failed read or write is passed over silently, and flush follows only a write
    // that returned 0.
    std::uint8_t sector[512];
    if (!readFirstTrackSector(disk, found.sector, sector)) return;
    std::fill_n(sector + found.offset, kChangeMarkSize, 0);
    if (disk.write(found.sector, 1, sector) == 0) disk.flush();
}

std::string foreignMarkMessage(const DiskIdentity& disk, const FoundMark& found) {
    // The mark's byte position on the disk, which the dd command uses as seek with bs=1: sector 5
    // at offset 16 gives byte 2576.
    const unsigned long long byte = 512ull * found.sector + found.offset;
    return "disk " + disk.path + " holds the mark of an unfinished change (at byte " + std::to_string(byte) +
           ") that a run of tolvane with another program directory began, or whose journal is gone. Start tolvane "
           "with that run's --dir to complete the change; nothing was written. If that directory is lost, the disk "
           "is part-way through a change: restore it from a backup, or, to use it as it is, clear the mark (dd "
           "if=/dev/zero of=" +
           disk.path + " bs=1 seek=" + std::to_string(byte) + " count=16 conv=notrunc) and check its file systems";
}

}  // namespace

// The random tag follows the signature; if getrandom fills fewer bytes than asked, the whole tag
// is rewritten from the fallback.
ChangeMark newChangeMark() {
    ChangeMark mark{};
    std::copy(kChangeMarkSignature.begin(), kChangeMarkSignature.end(), mark.begin());
    std::uint8_t* tag = mark.data() + kChangeMarkTagOffset;
    const std::size_t tagSize = kChangeMarkSize - kChangeMarkTagOffset;
    if (::getrandom(tag, tagSize, 0) != static_cast<ssize_t>(tagSize)) {
        // Never the same twice in a run, and unlike any other run's.
        static std::uint64_t made = 0;
        // The process id in the high half, XORed with a counter that rises on each fallback and
        // with the current time; its bytes go into the tag lowest first.
        const std::uint64_t fallback = (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++made ^
                                       static_cast<std::uint64_t>(::time(nullptr));
        for (std::size_t i = 0; i < tagSize; ++i) tag[i] = static_cast<std::uint8_t>(fallback >> (8 * i));
    }
    return mark;
}

// Replaces any earlier list. Drive numbers follow the order of disks from 80h, so the second disk
// is 81h, and a disk that cannot be examined still takes its number.
void noteAttachedDisks(const std::vector<DiskSpec>& disks) {
    attachedDisks().clear();
    unsigned drive = kFirstDrive;
    for (const DiskSpec& request : disks) attachedDisks().push_back(identityOf(drive++, request));
}

// The first disk noted under that number.
std::string attachedDiskPath(std::uint8_t drive) {
    for (const DiskIdentity& disk : attachedDisks()) {
        if (disk.drive == drive) return disk.path;
    }
    return "";
}

// Both newline checks come before anything is written, so a rejected record writes nothing at all.
bool writeJournalDiskIdentity(bool readOnlyRun, const JournalBond& bond) {
    std::string text = std::string(kFormatLine) + (readOnlyRun ? " readonly\n" : " readwrite\n");
    for (const DiskIdentity& disk : attachedDisks()) {
        // A line end inside a path would make the record unreadable.
        if (disk.path.find('\n') != std::string::npos) return false;
        text += lineOf(disk);
    }
    if (bond.description.find('\n') != std::string::npos) return false;
    text += bondLines(bond);
    return writeProgramFile(kJournalIdentityFileName, text, FileReaders::Owner);
}

// A missing or damaged record returns every field false or empty. Otherwise sameDisks starts true
// only when disks were recorded, and stays true only while each recorded disk matches some disk
// attached now; extra attached disks do not matter.
JournalDiskCheck checkJournalDiskIdentity() {
    JournalDiskCheck check;
    std::vector<DiskIdentity> recorded;
    if (!readRecord(check, recorded)) return JournalDiskCheck{};
    check.bonded = true;
    check.recorded = !recorded.empty();
    check.sameDisks = check.recorded;
    for (const DiskIdentity& disk : recorded) {
        bool found = false;
        for (const DiskIdentity& now : attachedDisks()) found = found || disk.sameDisk(now);
        check.sameDisks = check.sameDisks && found;
    }
    // A run under /readonly wrote no mark: its journal is only discarded.
    if (check.sameDisks && !check.readOnlyRun && !diskHoldsMark(check.bond)) {
        check.sameDisks = false;
        check.markMissing = true;
    }
    return check;
}

void removeJournalDiskIdentity() { removeProgramFile(kJournalIdentityFileName); }

// Does nothing when the record cannot be read, when it records mark sector 0, or when the changed
// disk is absent or no longer holds that exact mark, so a mark that is not this record's is never
// zeroed.
void clearRecordedChangeMark() {
    JournalDiskCheck check;
    std::vector<DiskIdentity> recorded;
    if (!readRecord(check, recorded) || check.bond.markSector == 0) return;
    BiosDisk* disk = diskOf(check.bond.drive);
    if (disk == nullptr || !diskHoldsMark(check.bond)) return;
    clearMark(*disk, {check.bond.markSector, check.bond.markOffset, check.bond.mark});
}

// A missing record is not an error here: bonded stays false, so every mark found counts as
// foreign.
bool checkChangeMarks(bool readOnlyRun, std::string& error) {
    JournalDiskCheck check;
    std::vector<DiskIdentity> recorded;
    const bool bonded = readRecord(check, recorded);
    for (const DiskIdentity& identity : attachedDisks()) {
        BiosDisk* disk = diskOf(static_cast<std::uint8_t>(identity.drive));
        if (disk == nullptr) continue;
        for (const FoundMark& found : marksOn(*disk)) {
            // A mark is this directory's only when drive, sector, offset and every byte all equal
            // the recorded bond.
            const bool ours = bonded && check.bond.drive == identity.drive && check.bond.markSector == found.sector &&
                              check.bond.markOffset == found.offset && check.bond.mark == found.mark;
            // A complete journal still needs its mark for the next start, so the mark is left in
            // place.
            if (ours && journalComplete()) continue;
            if (ours) {
                // A mark whose journal is not complete is cleared unless the run or that disk is
                // read-only; in every case the disk is allowed.
                if (!readOnlyRun && !identity.readOnly) clearMark(*disk, found);
                continue;
            }
            // A foreign mark on a read-only disk is only warned about, and the search goes on.
            if (identity.readOnly) {
                std::fprintf(stderr, "tolvane: warning: %s\n", foreignMarkMessage(identity, found).c_str());
                continue;
            }
            // The first foreign mark on a writable disk ends the search and refuses the run.
            error = foreignMarkMessage(identity, found);
            return false;
        }
    }
    return true;
}
