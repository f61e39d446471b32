/*
 * Runs the surface scan's read tests and read-write tests over areas of sectors. Areas are 64-bit
 * half-open ranges that checkPieces cuts into pieces no larger than scanBuffer, handing each piece
 * to a check that reads into that shared buffer. The first piece that fails ends the walk.
 * checkMoveArea joins a read test of the source part a move only reads with a read-write test of
 * the whole destination.
 */
#include "exec/surface_scan.h"

#include <algorithm>

#include "disk/model.h"
#include "disk/sector_io.h"
#include "platform/console.h"
#include "run/output.h"

namespace {

// Sector numbers are 32-bit: an area that runs past the last of them names
// sectors no disk has.
constexpr std::uint64_t kSectorNumberEnd = 0x100000000;

// Half-open and 64-bit, so an area ending past the last 32-bit sector number can still be
// expressed and then refused.
struct Area {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // the sector after the last one
};

// Shown when a caller asks for more sectors than scanBuffer holds; the user is told to retry
// without scanning, and the program waits for a key.
void reportInternalError() {
    standardOutput("\nAn internal error has occured. This means that you cannot\n");
    standardOutput("perform a surface scan. Please try again without surface\n");
    standardOutput("scanning this time. Press any key.\n");
    logLine("Internal error in surface scan\n");
    waitForKey();
}

bool failedReading() {
    logPrintf("\nError reading sectors!\n");
    return false;
}

// The pieces of an area, at most 92 sectors each, handed to `check`.
template <typename Check>
bool checkPieces(Area area, Check check) {
    for (std::uint64_t p = area.first; p < area.end;) {
        // The last piece takes the remainder: area 0..200 with a 92-sector buffer gives pieces of
        // 92, 92 and 16.
        const auto n = static_cast<std::uint16_t>(std::min<std::uint64_t>(kScanBufferSectors, area.end - p));
        // A piece reaching beyond sector 2^32 is reported as a read failure rather than narrowed
        // into wrapped sector numbers.
        if (p + n > kSectorNumberEnd) return failedReading();
        if (!check(static_cast<std::uint32_t>(p), n)) return false;
        p += n;
    }
    return true;
}

bool checkReadOnly(std::uint8_t drive, std::uint32_t first, std::uint16_t n) {
    standardPrintf("Checking (r) %lu sectors starting from %lu          \r", static_cast<unsigned long>(n),
                   static_cast<unsigned long>(first));
    if (readSectors(drive, first, n, scanBuffer.data()) != 0) return failedReading();
    return true;
}

bool checkAreaReadWrite(std::uint8_t drive, Area area) {
    return checkPieces(area, [drive](std::uint32_t p, std::uint16_t n) { return checkSectorsReadWrite(drive, p, n); });
}

// The part of the source that the move reads but does not overwrite.
Area readOnlyPartOfMove(std::uint64_t source, std::uint64_t destination, std::uint64_t count) {
    // Example: source 100, destination 130, count 50 gives distance 30, so only 100..130 is
    // read-only; 130..150 is also written and falls under the destination's read-write test. With
    // source 130 and destination 100 the result is 150..180.
    const std::uint64_t distance = destination > source ? destination - source : source - destination;
    if (distance >= count) return {source, source + count};
    if (source < destination) return {source, destination};
    return {destination + count, source + count};
}

}  // namespace

bool checkSectorsReadWrite(std::uint8_t drive, std::uint32_t first, std::uint16_t n) {
    // Larger requests would overrun scanBuffer, so they are refused before any disk access.
    if (n > kScanBufferSectors) {
        reportInternalError();
        return false;
    }
    standardPrintf("Checking (r/w) %u sectors starting from %lu             \r", static_cast<unsigned>(n),
                   static_cast<unsigned long>(first));
    // An empty request still prints its progress line but touches no sector.
    if (n == 0) return true;
    if (readSectors(drive, first, n, scanBuffer.data()) != 0) return failedReading();
    // The data just read goes back unchanged.
    if (writeSectors(drive, first, n, scanBuffer.data()) != 0) {
        logPrintf("\nError writing sectors!\n");
        return false;
    }
    return true;
}

bool checkRangeReadWrite(std::uint8_t drive, std::uint32_t first, std::uint32_t end) {
    return checkAreaReadWrite(drive, {first, end});
}

bool checkMoveArea(std::uint8_t drive, std::uint32_t source, std::uint32_t destination, std::uint32_t count) {
    // A move onto itself changes nothing, so nothing is tested.
    if (destination == source) return true;
    const Area readArea = readOnlyPartOfMove(source, destination, count);
    const bool readable = checkPieces(
        readArea, [drive](std::uint32_t p, std::uint16_t n) { return checkReadOnly(drive, p, n); });
    if (!readable) return false;
    // The destination is tested whole, which covers the part of the source the move overwrites.
    return checkAreaReadWrite(drive, {destination, std::uint64_t{destination} + count});
}
