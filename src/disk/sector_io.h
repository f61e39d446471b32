// Every disk read and write of the program goes through readSectors and
// writeSectors: by absolute sector, through CHS or the extended BIOS calls
// as the disk needs, with the same error report for every failure.
#pragma once

#include <array>
#include <cstdint>

#include "disk/model.h"
#include "platform/int13_extensions.h"

// 0 on success, else the BIOS status. The buffer holds count x 512 bytes.
std::uint16_t readSectors(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count, void* buffer);
// As readSectors; under /readonly returns 0 at once and writes nothing.
std::uint16_t writeSectors(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count,
                           const void* buffer);
// Copies count sectors from `from` to `to` (ranges not overlapping) through
// the host, without the pieces a BIOS call is limited to. 0 when done; else
// nothing is reported and the caller copies through readSectors and
// writeSectors, whose failures are reported. Under /readonly returns 0 at
// once and writes nothing.
std::uint16_t hostCopySectors(std::uint16_t driveNumber, std::uint32_t from, std::uint32_t to, std::uint32_t count);
// A hint to position the heads; does nothing on a disk without extensions.
std::uint16_t seekSector(std::uint16_t driveNumber, std::uint32_t sector);

void lbaToChs(ChsAddress& address);
void chsToLba(ChsAddress& address);

// The INT 13h wrappers that detection calls directly (they print nothing).
std::uint16_t checkExtensions(std::uint16_t driveNumber);
// The drive parameter table of function 48h.
struct DriveParameters {
    std::array<std::uint8_t, int13::kTableSize> bytes{};
};
std::uint16_t getExtendedParams(std::uint16_t driveNumber, DriveParameters& table);
std::uint16_t extendedRead(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count, void* buffer);
std::uint16_t extendedWrite(std::uint16_t driveNumber, std::uint32_t sector, std::uint16_t count,
                            const void* buffer);
std::uint16_t extendedSeek(std::uint16_t driveNumber, std::uint32_t sector);
// Function 08h: false when the BIOS reports failure; otherwise CX and DX.
bool getDriveGeometry(std::uint16_t driveNumber, std::uint16_t& cx, std::uint16_t& dx);
// Functions 02h (read) and 03h (write); returns AH.
std::uint16_t chsTransfer(std::uint8_t function, std::uint16_t driveNumber, std::uint16_t head,
                          std::uint16_t cylinder, std::uint16_t sector, std::uint16_t count, void* buffer);
