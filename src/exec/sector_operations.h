// Performs the five kinds of journal records on a disk, and keeps the step
// accounting that makes an interrupted journal resumable: every operation
// is cut into steps that can be redone safely, a step an earlier run already
// performed is skipped, and after every performed step the number of the
// next one is made durable in the CMOS marker (and, when that wraps, in the
// overdraught counter).
#pragma once

#include <array>
#include <cstdint>

#include "disk/model.h"
#include "run/change_reporter.h"

// The marker keeps 23 bits of step number; bit 23 set means a wrap is being
// recorded.
constexpr std::uint32_t kStepWrap = 0x800000;

// The step position: (wrapCount, stepNumber), compared wrap count first.
extern std::uint32_t stepNumber;
extern std::int32_t wrapCount;
// The first position still to perform, as found at the start of execution.
extern std::uint32_t resumeStep;
extern std::int32_t resumeWraps;

// Progress of the current move, in sectors.
extern std::uint32_t progressTotal;
extern std::uint32_t progressDone;

// Tells the reporter how far a change has come: the move under way, and
// the whole change from the records done before it.
class ProgressTracker {
public:
    ProgressTracker(ChangeReporter& reporter, std::uint64_t totalSectors)
        : reporter_(reporter), totalSectors_(totalSectors) {}
    void move(ChangeProgress::Point point);
    void recordDone(std::uint64_t sectors);

private:
    ChangeReporter& reporter_;
    std::uint64_t totalSectors_;
    std::uint64_t sectorsBefore_ = 0;
};

// The new FAT sector being assembled by writeFatByte.
extern std::array<std::uint8_t, kSectorSize> fatOutSector;
// Makes the next readFatByte fetch its sector.
extern std::uint8_t fatReload;

// True when the next step is still to be done; false when an earlier run
// did it, and the step then counts as passed.
bool shouldPerformStep();
// After a performed step: advance and make the new position durable.
void stepDone();

bool moveRun(std::uint8_t drive, std::uint32_t source, std::uint32_t destination, std::uint32_t count,
             ProgressTracker& progress);
// Copies the |n| sectors that end at from and to when n is negative, or
// start there when it is positive.
bool moveChunk(std::uint8_t drive, std::uint32_t from, std::uint32_t to, std::int32_t n, ProgressTracker& progress);
// Sectors firstSector up to, not including, endSector.
void zeroRun(std::uint8_t drive, std::uint32_t firstSector, std::uint32_t endSector);
void patchValue(std::uint8_t drive, std::uint32_t sector, std::uint16_t offset, std::uint16_t width,
                std::uint32_t value);

void putLe16(std::uint8_t* buffer, std::uint16_t value);
void putLe32(std::uint8_t* buffer, std::uint32_t value);

// Which way a conversion walks the FAT area: a sector is fetched at its
// first byte in walking order and written at its last.
enum class FatWalk { Forward, Backward };

// Byte index of the FAT area starting at fatStart.
std::uint8_t readFatByte(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t index, FatWalk walk);
// A completed sector of the new FAT is written, one step per sector.
void writeFatByte(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t index, std::uint8_t value, FatWalk walk);

// False, with nothing written, when the first FAT sectors cannot be kept
// in "rescue.fat": a step redone after a reset would convert its own output.
bool convertFat16To12(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors);
bool convertFat12To16(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t entries, std::uint32_t fatSectors);

// Back to the state at program start (tests).
void resetSectorOperations();
