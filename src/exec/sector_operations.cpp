#include "exec/sector_operations.h"

#include <algorithm>

#include "base/little_endian.h"
#include "disk/fat_entries.h"
#include "disk/sector_io.h"
#include "exec/fat_stash.h"
#include "exec/rescue_file.h"
#include "run/cmos_marker.h"
#include "run/output.h"

std::uint32_t stepNumber = 1;
std::int32_t wrapCount = 0;
std::uint32_t resumeStep = 0;
std::int32_t resumeWraps = 0;

std::uint32_t progressTotal = 0;
std::uint32_t progressDone = 0;

std::array<std::uint8_t, kSectorSize> fatOutSector{};
std::uint8_t fatReload = 0;

namespace {

constexpr std::uint32_t kPieceSectors = kScanBufferSectors;
// What the host copies at a time: long enough that the calls cost nothing
// beside the bytes, short enough that the percentage moves.
constexpr std::uint32_t kHostCopySectors = kPieceSectors * 178;  // about 8 MiB, in whole pieces
// moveChunk takes a signed count, so no step may be longer than this.
constexpr std::uint32_t kLongestStep = 0x7FFFFFFF;
// FAT byte indices are 32-bit: no area is walked past 4 GiB.
constexpr std::uint64_t kLargestFatArea = 0x100000000;

// Wrap counts go past 2^31 only in theory; they must not be undefined then.
std::int32_t nextWrap(std::int32_t wraps) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(wraps) + 1);
}

void passStep() {
    ++stepNumber;
    if (stepNumber >= kStepWrap) {
        stepNumber -= kStepWrap;
        wrapCount = nextWrap(wrapCount);
    }
}

// The marker has just shown bit 23. A reset anywhere in here leaves a
// marker and counter from which the executor rebuilds the position.
void recordWrap() {
    stepNumber -= kStepWrap;
    wrapCount = nextWrap(wrapCount);
    // The marker write puts the disks' writes before it, so the counter
    // holds the new count before the marker loses bit 23.
    writeCounter(0u - static_cast<std::uint32_t>(wrapCount));
    writeCmosMarker(stepNumber);
    writeCounter(static_cast<std::uint32_t>(wrapCount));
}

// A piece that cannot be read whole is copied sector by sector, and a
// sector that cannot be read is not written: the buffer then still holds
// other sectors' data, which must never land on the disk.
void copyPiece(std::uint8_t drive, std::uint32_t from, std::uint32_t to, std::uint16_t count) {
    if (readSectors(drive, from, count, scanBuffer.data()) == 0) {
        writeSectors(drive, to, count, scanBuffer.data());
        return;
    }
    if (count == 1) return;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (readSectors(drive, from + i, 1, scanBuffer.data()) == 0) writeSectors(drive, to + i, 1, scanBuffer.data());
    }
}

// A block the host could not copy goes again through the BIOS in pieces of
// the scan buffer, so that every failure is found and reported.
void copyPieces(std::uint8_t drive, std::uint32_t from, std::uint32_t to, std::uint32_t count) {
    for (std::uint32_t done = 0; done < count; done += kPieceSectors) {
        copyPiece(drive, from + done, to + done, static_cast<std::uint16_t>(std::min(count - done, kPieceSectors)));
    }
}

std::uint32_t distanceBetween(std::uint32_t source, std::uint32_t destination) {
    const auto difference = static_cast<std::int32_t>(destination - source);
    return difference < 0 ? 0u - static_cast<std::uint32_t>(difference) : static_cast<std::uint32_t>(difference);
}

std::int32_t signedCount(std::uint32_t count, bool backward) {
    return backward ? -static_cast<std::int32_t>(count) : static_cast<std::int32_t>(count);
}

// Step 4 of patchValue. Only the low byte of the width counts; a value that
// would not fit in the sector (a damaged journal) leaves it unchanged too.
void storePatch(std::uint16_t offset, std::uint16_t width, std::uint32_t value) {
    const auto bytes = static_cast<std::uint8_t>(width);
    if (bytes != 1 && bytes != 2 && bytes != 4) return;
    if (static_cast<std::uint32_t>(offset) + bytes > kSectorSize) return;
    std::uint8_t* at = scanBuffer.data() + offset;
    if (bytes == 1) *at = static_cast<std::uint8_t>(value);
    if (bytes == 2) putLe16(at, static_cast<std::uint16_t>(value));
    if (bytes == 4) putLe32(at, value);
}

std::uint64_t fatAreaBytes(std::uint32_t fatSectors) {
    return std::min(static_cast<std::uint64_t>(fatSectors) * kSectorSize, kLargestFatArea);
}

// Positions counted from the journal's first step, for comparisons across
// wraps.
std::int64_t linearPosition(std::int32_t wraps, std::uint32_t step) {
    return std::int64_t{wraps} * kStepWrap + step;
}

// A conversion writes one step per sector of the FAT area, from the
// current position on.
ConversionProgress conversionProgress(std::uint32_t fatSectors) {
    const std::int64_t first = linearPosition(wrapCount, stepNumber);
    const std::int64_t resume = linearPosition(resumeWraps, resumeStep);
    const auto steps = static_cast<std::int64_t>(fatAreaBytes(fatSectors) / kSectorSize);
    if (resume <= first) return ConversionProgress::NotStarted;
    return resume < first + steps ? ConversionProgress::UnderWay : ConversionProgress::Done;
}

bool stashFatStart(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t fatSectors) {
    if (openFatStash(drive, fatStart, fatSectors, wrapCount, stepNumber, conversionProgress(fatSectors))) return true;
    logPrintf("Cannot keep the first FAT sectors in %s\n", kFatStashFileName);
    return false;
}

}  // namespace

// --- step accounting ------------------------------------------------------------

bool shouldPerformStep() {
    if (wrapCount > resumeWraps || (wrapCount == resumeWraps && stepNumber >= resumeStep)) return true;
    passStep();
    return false;
}

void stepDone() {
    ++stepNumber;
    // Only after the step's writes; the marker write itself makes them
    // durable first as far as the machine promises.
    writeCmosMarker(stepNumber);
    if (stepNumber >= kStepWrap) recordWrap();
}

// --- moves ------------------------------------------------------------------------

void ProgressTracker::move(ChangeProgress::Point point) {
    ChangeProgress now;
    now.point = point;
    now.moveDone = progressDone;
    now.moveTotal = progressTotal;
    now.doneBytes = (sectorsBefore_ + progressDone) * kSectorSize;
    now.totalBytes = totalSectors_ * kSectorSize;
    reporter_.progress(now);
}

void ProgressTracker::recordDone(std::uint64_t sectors) {
    sectorsBefore_ += sectors;
    ChangeProgress now;
    now.doneBytes = sectorsBefore_ * kSectorSize;
    now.totalBytes = totalSectors_ * kSectorSize;
    reporter_.progress(now);
}

bool moveRun(std::uint8_t drive, std::uint32_t source, std::uint32_t destination, std::uint32_t count,
             ProgressTracker& progress) {
    progressTotal = count;
    progressDone = 0;
    logPrintf("Moving %lu sectors from %lu to %lu\n", static_cast<unsigned long>(count),
              static_cast<unsigned long>(source), static_cast<unsigned long>(destination));
    // A step never longer than the distance never overwrites its own source.
    const std::uint32_t chunk = std::min({distanceBetween(source, destination), count, kLongestStep});
    if (chunk == 0) return true;
    progress.move(ChangeProgress::Point::MoveBegins);
    // Toward higher sectors from the top down, toward lower ones from the
    // bottom up: a step writes only what an earlier step already copied.
    const bool backward = destination > source;
    const std::int32_t step = signedCount(chunk, backward);
    std::uint32_t s = backward ? source + count : source;
    std::uint32_t d = backward ? destination + count : destination;
    for (std::uint32_t i = 0; i < count / chunk; ++i) {
        if (shouldPerformStep()) {
            moveChunk(drive, s, d, step, progress);
            s += static_cast<std::uint32_t>(step);
            seekSector(drive, s);
            d += static_cast<std::uint32_t>(step);
            stepDone();
        } else {
            s += static_cast<std::uint32_t>(step);
            d += static_cast<std::uint32_t>(step);
            progressDone += chunk;
        }
    }
    const std::uint32_t remainder = count % chunk;
    if (remainder != 0 && shouldPerformStep()) {
        moveChunk(drive, s, d, signedCount(remainder, backward), progress);
        stepDone();
    }
    progress.move(ChangeProgress::Point::MoveEnds);
    return true;
}

bool moveChunk(std::uint8_t drive, std::uint32_t from, std::uint32_t to, std::int32_t n, ProgressTracker& progress) {
    const std::uint32_t length = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    // Always copied upward from the chunk's low end: inside one step source
    // and destination do not overlap.
    std::uint32_t r = n < 0 ? from - length : from;
    std::uint32_t w = n < 0 ? to - length : to;
    for (std::uint32_t left = length; left > 0;) {
        const std::uint32_t block = std::min(left, kHostCopySectors);
        progressDone += block;
        progress.move(ChangeProgress::Point::PieceCopied);
        if (hostCopySectors(drive, r, w, block) != 0) copyPieces(drive, r, w, block);
        r += block;
        w += block;
        left -= block;
    }
    return true;
}

// --- zeroing and patching -----------------------------------------------------------

void zeroRun(std::uint8_t drive, std::uint32_t firstSector, std::uint32_t endSector) {
    scanBuffer.fill(0);
    logPrintf("Zeroing sectors from %lu to %lu\n", static_cast<unsigned long>(firstSector),
              static_cast<unsigned long>(endSector - 1));
    if (!shouldPerformStep()) return;
    // Advanced by what was written, so a run ending near sector FFFFFFFFh
    // cannot wrap around to the start of the disk.
    for (std::uint32_t p = firstSector; p < endSector;) {
        const auto n = static_cast<std::uint16_t>(std::min(kPieceSectors, endSector - p));
        writeSectors(drive, p, n, scanBuffer.data());
        p += n;
    }
    stepDone();
}

void patchValue(std::uint8_t drive, std::uint32_t sector, std::uint16_t offset, std::uint16_t width,
                std::uint32_t value) {
    logPrintf("Patching sector %lu at offset %u with value %lu (0x%lX)\n", static_cast<unsigned long>(sector),
              static_cast<unsigned>(offset), static_cast<unsigned long>(value), static_cast<unsigned long>(value));
    if (!shouldPerformStep()) return;
    // Unreadable, the sector is left alone: the buffer holds another
    // sector's bytes, and writing them back would destroy this one.
    if (readSectors(drive, sector, 1, scanBuffer.data()) == 0) {
        storePatch(offset, width, value);
        writeSectors(drive, sector, 1, scanBuffer.data());
    }
    stepDone();
}

void putLe16(std::uint8_t* buffer, std::uint16_t value) { storeLe16(buffer, 0, value); }

void putLe32(std::uint8_t* buffer, std::uint32_t value) { storeLe32(buffer, 0, value); }

// --- FAT width conversions ------------------------------------------------------------

std::uint8_t readFatByte(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t index, FatWalk walk) {
    const std::uint32_t place = index % kSectorSize;
    const std::uint32_t firstPlace = walk == FatWalk::Backward ? kSectorSize - 1 : 0;
    if (fatReload != 0 || place == firstPlace) {
        const std::uint32_t relative = index / kSectorSize;
        // An unreadable FAT sector reads as free entries rather than as the
        // entries of the sector read before it.
        if (!readFatStash(drive, fatStart, relative, scratchSector.data()) &&
            readSectors(drive, fatStart + relative, 1, scratchSector.data()) != 0) {
            scratchSector.fill(0);
        }
        fatReload = 0;
    }
    return scratchSector[place];
}

void writeFatByte(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t index, std::uint8_t value, FatWalk walk) {
    const std::uint32_t place = index % kSectorSize;
    fatOutSector[place] = value;
    const std::uint32_t lastPlace = walk == FatWalk::Forward ? kSectorSize - 1 : 0;
    if (place != lastPlace) return;
    if (shouldPerformStep()) {
        writeSectors(drive, fatStart + index / kSectorSize, 1, fatOutSector.data());
        stepDone();
    }
    fatOutSector.fill(0);
}

bool convertFat16To12(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors) {
    logPrintf("Converting from FAT16 to FAT12 %lu cluster entries starting at sector %lu\n",
              static_cast<unsigned long>(entries), static_cast<unsigned long>(fatStart));
    if (!stashFatStart(drive, fatStart, fatSectors)) return false;
    fatOutSector.fill(0);
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    const auto readByte = [&] { return readFatByte(drive, fatStart, static_cast<std::uint32_t>(in++), FatWalk::Forward); };
    const auto readEntry = [&] {
        const std::uint8_t low = readByte();
        return static_cast<std::uint32_t>(low | (readByte() << 8));
    };
    const auto writeByte = [&](std::uint32_t value) {
        writeFatByte(drive, fatStart, static_cast<std::uint32_t>(out++), static_cast<std::uint8_t>(value), FatWalk::Forward);
    };
    for (std::uint32_t pair = 0; pair < entries / 2; ++pair) {
        const std::uint32_t e0 = readEntry() & fatentry::kMask12;
        const std::uint32_t e1 = readEntry() & fatentry::kMask12;
        const std::uint32_t packed = packFat12Pair(e0, e1);
        writeByte(packed);
        writeByte(packed >> 8);
        writeByte(packed >> 16);
    }
    if (entries % 2 != 0) {
        const std::uint8_t low = readByte();
        const std::uint8_t high = readByte();
        writeByte(low);
        writeByte(high & 0x0F);
    }
    // Completes every remaining sector of the area, one step each.
    for (const std::uint64_t area = fatAreaBytes(fatSectors); out < area;) writeByte(0);
    discardFatStash();
    return true;
}

bool convertFat12To16(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors) {
    logPrintf("Converting from FAT12 to FAT16 %lu cluster entries starting at sector %lu\n",
              static_cast<unsigned long>(entries), static_cast<unsigned long>(fatStart));
    if (!stashFatStart(drive, fatStart, fatSectors)) return false;
    fatReload = 1;
    fatOutSector.fill(0);
    // Signed 64-bit: with no entries the walks below end at -1, not at a
    // wrapped 4 billion.
    const std::uint32_t pairs = (entries + 1) / 2;
    std::int64_t in = static_cast<std::int64_t>(pairs) * 3 - 1;
    std::int64_t out = static_cast<std::int64_t>(pairs) * 4 - 1;
    const auto writeByte = [&](std::int64_t index, std::uint32_t value) {
        writeFatByte(drive, fatStart, static_cast<std::uint32_t>(index), static_cast<std::uint8_t>(value), FatWalk::Backward);
    };
    for (auto i = static_cast<std::int64_t>(fatAreaBytes(fatSectors)) - 1; i > out; --i) writeByte(i, 0);
    for (std::uint32_t pair = 0; pair < pairs; ++pair) {
        const std::uint32_t high = readFatByte(drive, fatStart, static_cast<std::uint32_t>(in), FatWalk::Backward);
        const std::uint32_t middle = readFatByte(drive, fatStart, static_cast<std::uint32_t>(in - 1), FatWalk::Backward);
        const std::uint32_t low = readFatByte(drive, fatStart, static_cast<std::uint32_t>(in - 2), FatWalk::Backward);
        const std::uint32_t packed = low | (middle << 8) | (high << 16);
        const std::uint32_t wide = widenFat12Entry(firstOfFat12Pair(packed)) |
                                   (static_cast<std::uint32_t>(widenFat12Entry(secondOfFat12Pair(packed))) << 16);
        writeByte(out, wide >> 24);
        writeByte(out - 1, wide >> 16);
        writeByte(out - 2, wide >> 8);
        writeByte(out - 3, wide);
        in -= 3;
        out -= 4;
    }
    discardFatStash();
    return true;
}

void resetSectorOperations() {
    stepNumber = 1;
    wrapCount = 0;
    resumeStep = 0;
    resumeWraps = 0;
    progressTotal = 0;
    progressDone = 0;
    fatOutSector.fill(0);
    fatReload = 0;
    forgetFatStash();
}
