// The first sectors of a FAT area as they were before an in-place width
// conversion rewrote them.
//
// Output sectors 0 to 2 of either conversion are built partly from their
// own input: once written, that input is gone, and a step redone after a
// reset would convert its own output. So before a conversion writes
// anything, those three sectors are kept in "rescue.fat" beside the
// journal, committed, and every read of them during the conversion comes
// from the copy. The copy names the conversion by drive, FAT start and the
// step position of its first step; a run resumed inside the same
// conversion finds it again, anything else makes a new one.
#pragma once

#include <cstdint>

inline constexpr const char* kFatStashFileName = "rescue.fat";
constexpr std::uint32_t kStashedFatSectors = 3;

// How far an earlier run got with the conversion about to run.
enum class ConversionProgress { NotStarted, UnderWay, Done };

// Loads the copy for this conversion, or, when none of its steps was done,
// makes it from the disk and keeps it committed in the file. False when
// the conversion has writes left and no copy can be had: it must then
// write nothing. A finished conversion needs no copy.
bool openFatStash(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t fatSectors, std::int32_t wraps,
                  std::uint32_t step, ConversionProgress progress);
// Sector `relative` of the FAT area from the copy; false when the copy does
// not hold it.
bool readFatStash(std::uint8_t drive, std::uint32_t fatStart, std::uint32_t relative, std::uint8_t* sector);
// Forgets the copy and deletes the file.
void discardFatStash();
// Forgets the copy, keeping the file (a new start of the program).
void forgetFatStash();
