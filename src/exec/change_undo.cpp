/*
 * Keeps an undo file for a disk change and carries out the undo. Before a change, checkUndoRoom
 * sizes the file, and recordUndoLink writes a link record into the program's directory that ties
 * the journal's mark to the file's path and a fresh id. prepareJournalUndo then saves the old
 * contents of the sectors the records write, with a checksum per block, and completeJournalUndo
 * adds checksums of the result and marks the file recorded. An undo reads the file with
 * readUndoFile and checks file and disk with checkUndo; carryOutUndo journals records whose runs
 * restoreRun copies from the file. The link, source descriptor, drive and block buffer at
 * namespace scope are shared across these calls, and forgetJournalUndo or resetChangeUndo clear
 * them.
 */
#include "exec/change_undo.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/little_endian.h"
#include "base/partition_table.h"
#include "disk/sector_io.h"
#include "exec/journal_bond.h"
#include "exec/sector_operations.h"
#include "platform/journal_disks.h"
#include "platform/program_files.h"
#include "run/output.h"
#include "run/switches.h"

namespace {

// Opens every undo header. sameFile and readUndoFile compare it before trusting any other field.
constexpr std::array<std::uint8_t, 8> kUndoSignature = {'T', 'L', 'V', 'U', 'N', 'D', 'O', 0x1A};
using SectorBlock = std::array<std::uint8_t, kUndoBlockSectors * kSectorSize>;

// "rescue.und".
constexpr std::array<std::uint8_t, 8> kLinkSignature = {'T', 'L', 'V', 'U', 'N', 'D', 'R', 0x1A};
// Byte offsets in the link record. A fixed 44-byte prefix holds the signature, role, path length,
// journal mark and file id, and the path follows. A 20-byte path therefore gives a 64-byte record.
constexpr std::uint32_t kLinkSignatureAt = 0;
constexpr std::uint32_t kLinkRoleAt = 8;
constexpr std::uint32_t kLinkPathLengthAt = 10;
constexpr std::uint32_t kLinkMarkAt = 12;
constexpr std::uint32_t kLinkIdAt = 28;
constexpr std::uint32_t kLinkPathAt = 44;

// readLink accepts only the values 1 and 2 and rejects any other role byte.
enum class LinkRole : std::uint8_t {
    // The journal's change saves its old contents in the file.
    Saves = 1,
    // The journal writes the file's old contents back.
    WritesBack = 2,
};

// mark is compared with the journal's mark in linkOfJournal. id must equal the id in the undo
// file's header before that file is used or completed.
struct UndoLink {
    LinkRole role = LinkRole::Saves;
    ChangeMark mark{};
    ChangeMark id{};
    std::string path;
};

// The link of the journal being carried out, and for an undo's journal the
// file it writes back from.
std::optional<UndoLink> activeLink;
// Open only while an undo's journal runs, and -1 otherwise. restoreRun fails while it is -1.
int sourceDescriptor = -1;
// The disk the journal changes.
std::uint8_t activeDrive = 0;
// Byte offset of the saved images in the source file. openSource takes it from the file's layout.
std::uint64_t sourceImageOffset = 0;
// One block for every disk or file read in this file. The callback that readDiskRanges hands it to
// must not start another read into it.
SectorBlock blockBuffer{};

// --- checksums -------------------------------------------------------------------

std::uint64_t mixWord(std::uint64_t sum, std::uint64_t word) {
    // XORs the word in, multiplies modulo 2^64, then folds the high bits back into the low ones.
    sum = (sum ^ word) * 0x9E3779B97F4A7C15ULL;
    return sum ^ (sum >> 29);
}

// Sectors fed in file order; a sum every kUndoBlockSectors sectors.
class BlockSums {
public:
    // Each 512-byte sector is mixed as 64 little-endian 8-byte words. inBlock_ carries over
    // between calls, so the sums depend only on the order of the sectors, not on how they are
    // split across calls. writeImages feeds the data by disk range and imagesMatchSums by file
    // chunk, and both get the same sums.
    void add(const std::uint8_t* bytes, std::uint32_t sectors) {
        for (std::uint32_t s = 0; s < sectors; ++s) {
            const std::uint8_t* sector = bytes + std::size_t{s} * kSectorSize;
            for (std::uint32_t at = 0; at < kSectorSize; at += 8) sum_ = mixWord(sum_, loadLe64(sector, at));
            if (++inBlock_ == kUndoBlockSectors) close();
        }
    }
    // Closes a short last block, so there are ceil(sectors / kUndoBlockSectors) sums. This matches
    // layout.blocks.
    std::vector<std::uint64_t> finish() {
        if (inBlock_ != 0) close();
        return sums_;
    }

private:
    void close() {
        // The block's sector count is mixed in. A short last block therefore differs from a full
        // one even when the extra sectors would not change sum_.
        sums_.push_back(mixWord(sum_, inBlock_));
        sum_ = 0;
        inBlock_ = 0;
    }
    std::uint64_t sum_ = 0;
    std::uint32_t inBlock_ = 0;
    std::vector<std::uint64_t> sums_;
};

// Mixes one byte at a time, then the length. Two inputs that differ only in length get different
// sums.
std::uint64_t bytesSum(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < size; ++at) sum = mixWord(sum, bytes[at]);
    return mixWord(sum, size);
}

// --- the file's parts ----------------------------------------------------------------

std::uint64_t sectorsOf(const std::vector<SectorRange>& ranges) {
    std::uint64_t sectors = 0;
    // Ranges are half-open, so [first, end) covers end - first sectors.
    for (const SectorRange& range : ranges) sectors += range.end - range.first;
    return sectors;
}

// Each entry is kUndoRangeBytes long and holds the first sector and the sector count, not the end.
std::vector<std::uint8_t> encodeTable(const std::vector<SectorRange>& ranges) {
    std::vector<std::uint8_t> table(ranges.size() * kUndoRangeBytes);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(i * kUndoRangeBytes);
        storeLe32(table.data(), at + kUndoRangeFirstAt, ranges[i].first);
        storeLe32(table.data(), at + kUndoRangeSectorsAt, ranges[i].end - ranges[i].first);
    }
    return table;
}

// The table's checksum is stored in the header, so the header sum also covers it.
std::array<std::uint8_t, kUndoHeaderBytes> encodeUndoHeader(const UndoFile& file) {
    std::array<std::uint8_t, kUndoHeaderBytes> header{};
    std::copy(kUndoSignature.begin(), kUndoSignature.end(), header.begin() + kUndoSignatureAt);
    storeLe16(header.data(), kUndoFormatAt, kUndoFormat);
    storeU8(header.data(), kUndoStateAt, file.state);
    storeLe32(header.data(), kUndoRangeCountAt, file.layout.rangeCount);
    storeLe32(header.data(), kUndoImageSectorsAt, file.layout.imageSectors);
    storeLe32(header.data(), kUndoDiskSectorsAt, file.diskSectors);
    storeLe32(header.data(), kUndoBlockSectorsAt, kUndoBlockSectors);
    std::copy(file.id.begin(), file.id.end(), header.begin() + kUndoIdAt);
    const std::vector<std::uint8_t> table = encodeTable(file.ranges);
    storeLe64(header.data(), kUndoTableSumAt, bytesSum(table.data(), table.size()));
    storeLe16(header.data(), kUndoPathLengthAt, static_cast<std::uint16_t>(file.diskPath.size()));
    std::copy(file.diskPath.begin(), file.diskPath.end(), header.begin() + kUndoPathAt);
    // Must come last. It sums every header byte before kUndoHeaderSumAt, including all the fields
    // stored above.
    storeLe64(header.data(), kUndoHeaderSumAt, bytesSum(header.data(), kUndoHeaderSumAt));
    return header;
}

// The sectors of the ranges in order, a block at most at a time; false at
// the first that cannot be read, whose number `failed` receives.
template <typename Take>
bool readDiskRanges(std::uint8_t drive, const std::vector<SectorRange>& ranges, std::uint32_t& failed, Take take) {
    // Reads at most kUndoBlockSectors sectors per call. A take that returns false stops the loop
    // and leaves failed unchanged.
    for (const SectorRange& range : ranges) {
        for (std::uint32_t sector = range.first; sector < range.end;) {
            const auto count = static_cast<std::uint16_t>(std::min<std::uint32_t>(range.end - sector, kUndoBlockSectors));
            if (readSectors(drive, sector, count, blockBuffer.data()) != 0) {
                failed = sector;
                return false;
            }
            if (!take(blockBuffer.data(), count)) return false;
            sector += count;
        }
    }
    return true;
}

// Eight little-endian bytes per sum, in block order.
std::vector<std::uint8_t> encodeSums(const std::vector<std::uint64_t>& sums) {
    std::vector<std::uint8_t> bytes(sums.size() * 8);
    for (std::size_t i = 0; i < sums.size(); ++i) storeLe64(bytes.data(), static_cast<std::uint32_t>(i * 8), sums[i]);
    return bytes;
}

// Reads the sums of `blocks` blocks starting at `offset`. sums is left untouched when the read
// fails.
bool readSums(int descriptor, std::uint64_t offset, std::uint64_t blocks, std::vector<std::uint64_t>& sums) {
    std::vector<std::uint8_t> bytes(blocks * 8);
    if (!readFileAt(descriptor, offset, bytes.data(), bytes.size())) return false;
    sums.resize(blocks);
    for (std::size_t i = 0; i < blocks; ++i) sums[i] = loadLe64(bytes.data(), static_cast<std::uint32_t>(i * 8));
    return true;
}

// The disk sector of an image sector.
std::uint32_t diskSectorOf(const std::vector<SectorRange>& ranges, std::uint64_t imageSector) {
    // Image sectors follow the ranges in order. With ranges [0,1) and [100,110), image sector 3
    // drops to 2 after the first range and maps to disk sector 102. An index past all ranges gives
    // 0.
    for (const SectorRange& range : ranges) {
        const std::uint32_t count = range.end - range.first;
        if (imageSector < count) return range.first + static_cast<std::uint32_t>(imageSector);
        imageSector -= count;
    }
    return 0;
}

// --- "rescue.und" --------------------------------------------------------------------

bool writeLink(const UndoLink& link) {
    // The prefix is zero-filled before the fields are stored. The record is written readable by
    // its owner only.
    std::string bytes(kLinkPathAt + link.path.size(), '\0');
    auto* at = reinterpret_cast<std::uint8_t*>(bytes.data());
    std::copy(kLinkSignature.begin(), kLinkSignature.end(), at + kLinkSignatureAt);
    storeU8(at, kLinkRoleAt, static_cast<std::uint8_t>(link.role));
    storeLe16(at, kLinkPathLengthAt, static_cast<std::uint16_t>(link.path.size()));
    std::copy(link.mark.begin(), link.mark.end(), at + kLinkMarkAt);
    std::copy(link.id.begin(), link.id.end(), at + kLinkIdAt);
    std::copy(link.path.begin(), link.path.end(), bytes.begin() + kLinkPathAt);
    return writeProgramFile(kUndoRecordFileName, bytes, FileReaders::Owner);
}

// A missing record, a wrong signature or a short read all give no link.
std::optional<UndoLink> readLink() {
    std::FILE* stream = openProgramFile(kUndoRecordFileName, FileAccess::Read);
    if (stream == nullptr) return std::nullopt;
    std::array<std::uint8_t, kLinkPathAt + kUndoLongestPath> bytes{};
    const std::size_t size = std::fread(bytes.data(), 1, bytes.size(), stream);
    std::fclose(stream);
    if (size < kLinkPathAt || !std::equal(kLinkSignature.begin(), kLinkSignature.end(), bytes.begin())) {
        return std::nullopt;
    }
    const std::uint16_t length = loadLe16(bytes.data(), kLinkPathLengthAt);
    const std::uint8_t role = loadU8(bytes.data(), kLinkRoleAt);
    // The size must be exactly the prefix plus the stated path length, so a record with a cut or
    // extra path is rejected.
    if (size != kLinkPathAt + std::size_t{length} || (role != 1 && role != 2)) return std::nullopt;
    UndoLink link;
    link.role = static_cast<LinkRole>(role);
    std::copy_n(bytes.begin() + kLinkMarkAt, link.mark.size(), link.mark.begin());
    std::copy_n(bytes.begin() + kLinkIdAt, link.id.size(), link.id.begin());
    link.path.assign(reinterpret_cast<const char*>(bytes.data()) + kLinkPathAt, length);
    return link;
}

// The link of the journal whose mark is given; one left by another
// journal is stale and goes.
std::optional<UndoLink> linkOfJournal(const ChangeMark& mark) {
    // When the record is missing, unreadable or belongs to another journal, any file of that name
    // is removed. Under /readonly it is left alone.
    std::optional<UndoLink> link = readLink();
    if (link && link->mark == mark) return link;
    if (!options.readOnly && programFileExists(kUndoRecordFileName)) removeProgramFile(kUndoRecordFileName);
    return std::nullopt;
}

// A default ChangeMark when the journal disk is not bonded.
ChangeMark journalMark() {
    const JournalDiskCheck recorded = checkJournalDiskIdentity();
    return recorded.bonded ? recorded.bond.mark : ChangeMark{};
}

// --- saving the old contents --------------------------------------------------------

void tellUndo(ChangeReporter& reporter, const std::string& text) {
    // Every notice goes both to the reporter and to the log.
    reporter.message(text);
    logLine(text.c_str());
}

// Always returns false, so callers can return its result directly.
bool refuseUndo(ChangeReporter& reporter, const std::string& text) {
    logLine(("Undo file refused: " + text).c_str());
    reporter.acknowledge(text + "Nothing was changed.\n");
    return false;
}

// Checks only the signature and the id, not the header checksum. file.state is filled from the
// header even when they don't match.
bool sameFile(int descriptor, const ChangeMark& id, UndoFile& file) {
    std::array<std::uint8_t, kUndoHeaderBytes> header{};
    if (!readFileAt(descriptor, 0, header.data(), header.size())) return false;
    file.state = loadU8(header.data(), kUndoStateAt);
    return std::equal(kUndoSignature.begin(), kUndoSignature.end(), header.begin()) &&
           std::equal(id.begin(), id.end(), header.begin() + kUndoIdAt);
}

// Header, table, old contents and their sums, with room kept for the sums
// of the result, written under a temporary name and put in place whole.
bool writeImages(int descriptor, UndoFile& file, std::uint8_t drive) {
    // Writes the header, then the table. Old images stream from the disk straight to imageOffset
    // and are summed on the way, then come the before sums and zeroed after sums, and finally a
    // sync. A sector that cannot be read or written stops the write.
    const UndoLayout& layout = file.layout;
    const std::vector<std::uint8_t> table = encodeTable(file.ranges);
    const auto header = encodeUndoHeader(file);
    if (!writeFileAt(descriptor, 0, header.data(), header.size()) ||
        !writeFileAt(descriptor, layout.tableOffset, table.data(), table.size())) {
        return false;
    }
    BlockSums sums;
    std::uint64_t offset = layout.imageOffset;
    std::uint32_t failed = 0;
    const bool read = readDiskRanges(drive, file.ranges, failed, [&](const std::uint8_t* bytes, std::uint16_t count) {
        sums.add(bytes, count);
        const bool written = writeFileAt(descriptor, offset, bytes, std::size_t{count} * kSectorSize);
        offset += std::uint64_t{count} * kSectorSize;
        return written;
    });
    if (!read) return false;
    const std::vector<std::uint8_t> before = encodeSums(sums.finish());
    // Zero until completeJournalUndo computes them. Until then the header state stays
    // UndoImagesSaved.
    const std::vector<std::uint8_t> after(before.size(), 0);
    return writeFileAt(descriptor, layout.beforeSumsOffset, before.data(), before.size()) &&
           writeFileAt(descriptor, layout.afterSumsOffset, after.data(), after.size()) && syncFile(descriptor);
}

// Builds the file's description from the link and the records. diskSectors is 0 when the drive has
// no Disk.
bool saveImages(const UndoLink& link, const std::vector<RescueRecord>& records, std::uint8_t drive,
                ChangeReporter& reporter) {
    UndoFile file;
    file.path = link.path;
    file.state = UndoImagesSaved;
    file.id = link.id;
    file.diskPath = attachedDiskPath(drive);
    const Disk* disk = findDisk(drive);
    file.diskSectors = disk != nullptr ? disk->totalSectors : 0;
    file.ranges = sectorsWrittenBy(records);
    file.layout = undoLayoutOf(file.ranges);
    if (file.diskPath.size() > kUndoLongestPath) file.diskPath.resize(kUndoLongestPath);
    tellUndo(reporter, "Saving the old contents of " + std::to_string(file.layout.imageSectors) + " sectors in " +
                           link.path + "\n");
    std::string temporary;
    // The file is written under a temporary name and moved to link.path only when every write and
    // the close succeed. Otherwise the temporary is removed, so the path never holds a partial
    // file.
    const int descriptor = createUserFileBeside(link.path, temporary);
    if (descriptor < 0) return refuseUndo(reporter, "Cannot create the undo file " + link.path + ".\n");
    bool saved = writeImages(descriptor, file, drive);
    if (!closeFile(descriptor)) saved = false;
    if (saved && placeUserFile(temporary, link.path)) return true;
    removeUserFile(temporary);
    return refuseUndo(reporter, "Cannot write the undo file " + link.path + ".\n");
}

// The drive of the first record, or 0 when there are none.
std::uint8_t driveOf(const std::vector<RescueRecord>& records) {
    return records.empty() ? std::uint8_t{0} : records.front().drive;
}

// The undo file the journal names is there, or was never put in place, in
// which case no record has run.
UndoStart findOrSaveImages(const UndoLink& link, const std::vector<RescueRecord>& records,
                           ChangeReporter& reporter) {
    // A file at the path that carries this link's id was saved by an earlier run of the same
    // journal, and is used as it stands.
    const int descriptor = openUserFile(link.path, false);
    UndoFile file;
    const bool ours = descriptor >= 0 && sameFile(descriptor, link.id, file);
    closeFile(descriptor);
    if (ours) {
        activeLink = link;
        return UndoStart::Ready;
    }
    // Nothing has run yet, with no resume step and no wraps. Only then may the old contents be
    // read from the disk.
    const bool untouched = resumeStep == 0 && resumeWraps == 0;
    if (untouched && !userFileExists(link.path)) {
        // When saving fails, the link is removed before the journal starts. The change is then
        // refused.
        if (!saveImages(link, records, driveOf(records), reporter)) {
            removeProgramFile(kUndoRecordFileName);
            return UndoStart::NotSaved;
        }
        activeLink = link;
        return UndoStart::Ready;
    }
    // Made in this run, the journal has not begun: it goes without a word
    // to the disk.
    if (rescueFileClosedThisRun()) {
        removeProgramFile(kUndoRecordFileName);
        refuseUndo(reporter, "The undo file " + link.path + " exists already; it is never written over.\n");
        return UndoStart::NotSaved;
    }
    // The journal has already run in an earlier session, so its steps cannot wait for a new file.
    // The link goes, activeLink stays empty, and completeJournalUndo does nothing.
    tellUndo(reporter, "The undo file " + link.path + " is gone or was replaced; the change is completed "
                       "without it.\n");
    removeProgramFile(kUndoRecordFileName);
    return UndoStart::Ready;
}

// For an undo's own journal. It needs a WritesBack link whose file reads without damage and
// carries the same id.
UndoStart openSource(ChangeReporter& reporter) {
    const std::optional<UndoLink> link = linkOfJournal(journalMark());
    UndoFile file;
    if (link && link->role == LinkRole::WritesBack && readUndoFile(link->path, file) == UndoFileRead::Read &&
        file.id == link->id) {
        sourceDescriptor = openUserFile(link->path, false);
        sourceImageOffset = file.layout.imageOffset;
        if (sourceDescriptor >= 0) {
            activeLink = link;
            return UndoStart::Ready;
        }
    }
    // Reached when there is no link, when the link has the wrong role, when the file is unreadable
    // or has another id, or when the file cannot be opened. sourceDescriptor stays negative.
    logLine("Undo file of the undo not found, rescue file kept\n");
    reporter.acknowledge("\nThe undo file whose old contents this change writes back cannot be opened\n"
                         "(it was moved, replaced or damaged). No further changes made; the rescue\n"
                         "file is kept: put the undo file back and start the program again.\n");
    return UndoStart::SourceMissing;
}

// --- the undo's own check ------------------------------------------------------------

bool imagesMatchSums(int descriptor, const UndoFile& file) {
    // Recomputes the sums of the saved images, reading the file one block at a time, and compares
    // them with the before sums. Any read failure counts as no match.
    std::vector<std::uint64_t> expected;
    if (!readSums(descriptor, file.layout.beforeSumsOffset, file.layout.blocks, expected)) return false;
    BlockSums sums;
    for (std::uint64_t done = 0; done < file.layout.imageSectors;) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(file.layout.imageSectors - done,
                                                                             kUndoBlockSectors));
        if (!readFileAt(descriptor, file.layout.imageOffset + done * kSectorSize, blockBuffer.data(),
                        std::size_t{count} * kSectorSize)) {
            return false;
        }
        sums.add(blockBuffer.data(), count);
        done += count;
    }
    return sums.finish() == expected;
}

// Sums the disk's current contents over the ranges and compares them with the after sums. A
// mismatch reports the first disk sector of the first differing block, found by mapping block *
// kUndoBlockSectors through diskSectorOf.
UndoCheck diskMatchesSums(int descriptor, const UndoFile& file, std::uint8_t drive) {
    std::vector<std::uint64_t> expected;
    if (!readSums(descriptor, file.layout.afterSumsOffset, file.layout.blocks, expected)) {
        return {UndoVerdict::FileDamaged, 0};
    }
    BlockSums sums;
    std::uint32_t failed = 0;
    if (!readDiskRanges(drive, file.ranges, failed, [&](const std::uint8_t* bytes, std::uint16_t count) {
            sums.add(bytes, count);
            return true;
        })) {
        return {UndoVerdict::DiskUnreadable, failed};
    }
    const std::vector<std::uint64_t> found = sums.finish();
    for (std::size_t block = 0; block < found.size(); ++block) {
        if (found[block] != expected[block]) {
            return {UndoVerdict::DiskChanged, diskSectorOf(file.ranges, block * kUndoBlockSectors)};
        }
    }
    // Every block matched, and the default check is returned.
    return {};
}

void addSectorZeroEntries(std::vector<RescueRecord>& records, const std::uint8_t* sector, std::uint8_t drive) {
    // Sector 0 is not written back whole. Its span from kFirstEntryOffset to kEntriesEnd is
    // restored as 4-byte patches taken from the saved image.
    for (std::uint32_t offset = kFirstEntryOffset; offset < kEntriesEnd; offset += 4) {
        records.push_back(patchRecord(drive, 0, static_cast<std::uint16_t>(offset), 4, loadLe32(sector, offset)));
    }
}

// The journal's areas leave out sector 0, whose entries are patched instead. A range [0,5) becomes
// [1,5), and [0,1) is dropped.
JournalScope undoScope(const UndoFile& file) {
    JournalScope scope{"undo of the change saved in " + file.path, {}, true, {}};
    for (const SectorRange& range : file.ranges) {
        const SectorRange area{std::max<std::uint32_t>(range.first, 1), range.end};
        if (area.end > area.first) scope.areas.push_back(area);
    }
    return scope;
}

}  // namespace

// --- layout --------------------------------------------------------------------------

UndoLayout undoLayoutOf(const std::vector<SectorRange>& ranges) {
    // Sizes the file from the ranges alone. checkUndoRoom, saveImages and readUndoFile therefore
    // agree on every offset.
    UndoLayout layout;
    layout.rangeCount = static_cast<std::uint32_t>(ranges.size());
    layout.imageSectors = static_cast<std::uint32_t>(sectorsOf(ranges));
    // Rounds up, so kUndoBlockSectors + 1 image sectors need 2 blocks.
    layout.blocks = (std::uint64_t{layout.imageSectors} + kUndoBlockSectors - 1) / kUndoBlockSectors;
    layout.tableOffset = kUndoHeaderBytes;
    const std::uint64_t tableBytes = std::uint64_t{layout.rangeCount} * kUndoRangeBytes;
    // The table is padded to whole 512-byte sectors: a 24-byte table takes 512 bytes. The images
    // thus start a whole number of sectors after tableOffset.
    layout.imageOffset = layout.tableOffset + (tableBytes + kSectorSize - 1) / kSectorSize * kSectorSize;
    layout.beforeSumsOffset = layout.imageOffset + std::uint64_t{layout.imageSectors} * kSectorSize;
    layout.afterSumsOffset = layout.beforeSumsOffset + layout.blocks * 8;
    layout.totalBytes = layout.afterSumsOffset + layout.blocks * 8;
    return layout;
}

// --- a change that saves an undo file -----------------------------------------------

bool checkUndoRoom(const std::vector<RescueRecord>& records, ChangeReporter& reporter) {
    // Runs before anything is written. It refuses when the file exists, when the disk path is too
    // long for the header, or when the file system holding the path has too little free space.
    const std::string& path = requestedUndoFile();
    // A run that writes nothing has nothing to take back.
    if (path.empty() || options.readOnly) return true;
    const UndoLayout layout = undoLayoutOf(sectorsWrittenBy(records));
    reporter.message("Undo file " + path + ": " + std::to_string(layout.totalBytes) + " bytes (the old contents of " +
                     std::to_string(layout.imageSectors) + " sectors).\n");
    if (userFileExists(path)) {
        return refuseUndo(reporter, "The undo file " + path + " exists already; it is never written over.\n");
    }
    if (attachedDiskPath(driveOf(records)).size() > kUndoLongestPath) {
        return refuseUndo(reporter, "The disk's path is too long for an undo file.\n");
    }
    std::uint64_t free = 0;
    if (!freeBytesBeside(path, free)) {
        return refuseUndo(reporter, "Cannot find the free space for the undo file " + path + ".\n");
    }
    if (free < layout.totalBytes) {
        return refuseUndo(reporter, "The undo file would need " + std::to_string(layout.totalBytes) +
                                        " bytes; the file system holding it has " + std::to_string(free) +
                                        " free.\n");
    }
    return true;
}

// An undo never saves an undo of itself. The link keeps the default Saves role and a new id, so a
// file left at the path by another change cannot match it.
bool recordUndoLink(std::uint8_t operation, const ChangeMark& journalMark) {
    if (operation == OpUndo || options.readOnly || requestedUndoFile().empty()) return true;
    UndoLink link;
    link.mark = journalMark;
    link.id = newChangeMark();
    link.path = requestedUndoFile();
    return writeLink(link);
}

UndoStart prepareJournalUndo(std::uint8_t operation, const std::vector<RescueRecord>& records,
                             ChangeReporter& reporter) {
    // Cleared first, so a failed or skipped start leaves completeJournalUndo with nothing to do.
    activeLink.reset();
    // Kept for completeJournalUndo, which gets no records.
    activeDrive = driveOf(records);
    if (operation == OpUndo) return openSource(reporter);
    if (options.readOnly) return UndoStart::Ready;
    const std::optional<UndoLink> link = linkOfJournal(journalMark());
    // A change without a Saves link goes ahead with no undo file.
    if (!link || link->role != LinkRole::Saves) return UndoStart::Ready;
    return findOrSaveImages(*link, records, reporter);
}

void completeJournalUndo(ChangeReporter& reporter) {
    // Acts only on a Saves link that findOrSaveImages set. Under /readonly nothing is written.
    if (!activeLink || activeLink->role != LinkRole::Saves || options.readOnly) return;
    const int descriptor = openUserFile(activeLink->path, true);
    UndoFile file;
    UndoFile opened;
    // Written only through what was opened, and only when it is ours.
    bool recorded = descriptor >= 0 && sameFile(descriptor, activeLink->id, opened) &&
                    readUndoFile(activeLink->path, file) == UndoFileRead::Read && file.id == activeLink->id;
    std::uint32_t failed = 0;
    BlockSums sums;
    // After the journal has run, the ranges hold the result of the change. These sums become the
    // after sums.
    recorded = recorded && readDiskRanges(activeDrive, file.ranges, failed, [&](const std::uint8_t* bytes,
                                                                                std::uint16_t count) {
                   sums.add(bytes, count);
                   return true;
               });
    if (recorded) {
        const std::vector<std::uint8_t> after = encodeSums(sums.finish());
        file.state = UndoChangeRecorded;
        const auto header = encodeUndoHeader(file);
        // The sums are synced before the header marks the state UndoChangeRecorded. A stop between
        // the two leaves the file in its saved state, which checkUndo reports as Unfinished.
        recorded = writeFileAt(descriptor, file.layout.afterSumsOffset, after.data(), after.size()) &&
                   syncFile(descriptor) && writeFileAt(descriptor, 0, header.data(), header.size()) &&
                   syncFile(descriptor);
    }
    if (!closeFile(descriptor)) recorded = false;
    if (recorded) return;
    logLine("Undo file not completed\n");
    reporter.acknowledge("\nThe checksums of the change could not be written to the undo file " + activeLink->path +
                         ";\nthe change is done, but it cannot be undone with that file.\n");
}

// Called once the journal is done: closes the source and removes the link record.
void forgetJournalUndo() {
    closeFile(sourceDescriptor);
    sourceDescriptor = -1;
    activeLink.reset();
    removeProgramFile(kUndoRecordFileName);
}

// Copies count image sectors, starting at imageSector, to the disk at sector, in pieces of
// kUndoBlockSectors. A piece for which shouldPerformStep is false is skipped but still counted, so
// the piece boundaries are the same on every run. It returns false only when the source file
// cannot be read.
bool restoreRun(std::uint8_t drive, std::uint32_t sector, std::uint32_t count, std::uint32_t imageSector) {
    logPrintf("Writing back %lu sectors at %lu\n", static_cast<unsigned long>(count),
              static_cast<unsigned long>(sector));
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t piece = std::min(count - done, kUndoBlockSectors);
        if (shouldPerformStep()) {
            const std::uint64_t offset = sourceImageOffset + (std::uint64_t{imageSector} + done) * kSectorSize;
            if (sourceDescriptor < 0 ||
                !readFileAt(sourceDescriptor, offset, blockBuffer.data(), std::size_t{piece} * kSectorSize)) {
                return false;
            }
            writeSectors(drive, sector + done, static_cast<std::uint16_t>(piece), blockBuffer.data());
            stepDone();
        }
        done += piece;
    }
    return true;
}

// --- the undo ------------------------------------------------------------------------

UndoFileRead readUndoFile(const std::string& path, UndoFile& file) {
    // A missing or wrong signature or format means NotAnUndoFile. A bad header sum, another block
    // size or an overlong path means Damaged. file is reset and filled only after the header
    // passes these checks.
    const int descriptor = openUserFile(path, false);
    if (descriptor < 0) return UndoFileRead::CannotOpen;
    std::array<std::uint8_t, kUndoHeaderBytes> header{};
    UndoFileRead result = UndoFileRead::Read;
    if (!readFileAt(descriptor, 0, header.data(), header.size()) ||
        !std::equal(kUndoSignature.begin(), kUndoSignature.end(), header.begin()) ||
        loadLe16(header.data(), kUndoFormatAt) != kUndoFormat) {
        result = UndoFileRead::NotAnUndoFile;
    } else if (loadLe64(header.data(), kUndoHeaderSumAt) != bytesSum(header.data(), kUndoHeaderSumAt) ||
               loadLe32(header.data(), kUndoBlockSectorsAt) != kUndoBlockSectors ||
               loadLe16(header.data(), kUndoPathLengthAt) > kUndoLongestPath) {
        result = UndoFileRead::Damaged;
    }
    if (result == UndoFileRead::Read) {
        file = {};
        file.path = path;
        file.state = loadU8(header.data(), kUndoStateAt);
        std::copy_n(header.begin() + kUndoIdAt, file.id.size(), file.id.begin());
        file.diskSectors = loadLe32(header.data(), kUndoDiskSectorsAt);
        file.diskPath.assign(reinterpret_cast<const char*>(header.data()) + kUndoPathAt,
                             loadLe16(header.data(), kUndoPathLengthAt));
        const std::uint32_t count = loadLe32(header.data(), kUndoRangeCountAt);
        // The buffer is capped at kMaxRescueRecords entries. Any larger count is reported as
        // Damaged.
        std::vector<std::uint8_t> table(std::size_t{std::min<std::uint32_t>(count, kMaxRescueRecords)} * kUndoRangeBytes);
        result = count <= kMaxRescueRecords && readFileAt(descriptor, kUndoHeaderBytes, table.data(), table.size()) &&
                         loadLe64(header.data(), kUndoTableSumAt) == bytesSum(table.data(), table.size())
                     ? UndoFileRead::Read
                     : UndoFileRead::Damaged;
        for (std::uint32_t i = 0; result == UndoFileRead::Read && i < count; ++i) {
            const std::uint32_t first = loadLe32(table.data(), i * kUndoRangeBytes + kUndoRangeFirstAt);
            const std::uint32_t sectors = loadLe32(table.data(), i * kUndoRangeBytes + kUndoRangeSectorsAt);
            file.ranges.push_back({first, first + sectors});
        }
        // The layout is recomputed from the table, and it must agree with the image size stored in
        // the header.
        file.layout = undoLayoutOf(file.ranges);
        if (file.layout.imageSectors != loadLe32(header.data(), kUndoImageSectorsAt)) result = UndoFileRead::Damaged;
    }
    closeFile(descriptor);
    return result;
}

// The checks run from cheapest to costliest: state, disk size, the saved images against their
// sums, then the disk against the after sums.
UndoCheck checkUndo(const UndoFile& file, const Disk& disk) {
    if (file.state != UndoChangeRecorded) return {UndoVerdict::Unfinished, 0};
    if (file.diskSectors != disk.totalSectors) return {UndoVerdict::OtherDisk, 0};
    const int descriptor = openUserFile(file.path, false);
    if (descriptor < 0) return {UndoVerdict::FileDamaged, 0};
    UndoCheck check;
    if (!imagesMatchSums(descriptor, file)) check = {UndoVerdict::FileDamaged, 0};
    else check = diskMatchesSums(descriptor, file, static_cast<std::uint8_t>(disk.driveNumber));
    closeFile(descriptor);
    return check;
}

// image counts the image sectors of earlier ranges. It gives each restore record its place in the
// file.
std::vector<RescueRecord> undoRecords(const UndoFile& file, std::uint8_t drive) {
    std::vector<RescueRecord> records;
    std::uint32_t image = 0;
    for (const SectorRange& range : file.ranges) {
        std::uint32_t first = range.first;
        // Sector 0 becomes entry patches, read from the file, and the range continues at sector 1.
        // The range [0,4) with image 0 gives the patches plus a restore of 3 sectors from disk
        // sector 1, taken from image sector 1. If the file cannot be read, no patches are added.
        if (first == 0) {
            const int descriptor = openUserFile(file.path, false);
            std::array<std::uint8_t, kSectorSize> sector{};
            if (descriptor >= 0 && readFileAt(descriptor, file.layout.imageOffset + std::uint64_t{image} * kSectorSize,
                                              sector.data(), sector.size())) {
                addSectorZeroEntries(records, sector.data(), drive);
            }
            closeFile(descriptor);
            first = 1;
        }
        if (range.end > first) records.push_back(restoreRecord(drive, first, range.end - first, image + (first - range.first)));
        image += range.end - range.first;
    }
    return records;
}

// The records and the scope are set before the rescue file is created, which closeRescueFile
// completes.
ChangeResult carryOutUndo(const UndoFile& file, const Disk& disk, ChangeReporter& reporter) {
    const auto drive = static_cast<std::uint8_t>(disk.driveNumber);
    const std::vector<RescueRecord> records = undoRecords(file, drive);
    UndoLink link{LinkRole::WritesBack, {}, file.id, file.path};
    setJournalScope(undoScope(file));
    if (!createRescueFile(OpUndo, disk, reporter)) return {ChangeOutcome::Refused, "the rescue file cannot be written"};
    // Named before the journal is complete: a journal without it could not
    // be carried out.
    link.mark = rescueFileMark();
    if (!writeLink(link)) {
        dropRescueFile("Cannot record the undo file in the program's directory. Aborting...");
        return {ChangeOutcome::Refused, "the undo file cannot be recorded in the program directory"};
    }
    if (!journalRecords(records) || !closeRescueFile()) {
        // A link naming an incomplete journal is removed with it.
        removeProgramFile(kUndoRecordFileName);
        return {ChangeOutcome::Refused, "the rescue file cannot be written"};
    }
    return executeRescueFile(reporter);
}

// Like forgetJournalUndo, but leaves the link record in place.
void resetChangeUndo() {
    closeFile(sourceDescriptor);
    sourceDescriptor = -1;
    activeLink.reset();
}
