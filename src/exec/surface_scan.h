// The surface scan: before a fresh journal changes anything, every sector
// its records will read gets a read test and every sector they will write a
// read-write test that puts the same data back. The first sector that fails
// stops the operation while the disk is still intact.
#pragma once

#include <cstdint>

// Reads sectors first .. first + n - 1 and writes them back unchanged; n is
// at most 92 (one scanBuffer). False, with a report, when any step failed.
bool checkSectorsReadWrite(std::uint8_t drive, std::uint32_t first, std::uint16_t n);
// The read-write test of sectors first up to, not including, end.
bool checkRangeReadWrite(std::uint8_t drive, std::uint32_t first, std::uint32_t end);
// What a move record touches: a read test of the part of the source the
// move does not overwrite, and a read-write test of the destination.
bool checkMoveArea(std::uint8_t drive, std::uint32_t source, std::uint32_t destination, std::uint32_t count);
