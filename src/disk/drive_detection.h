// Finds and measures the BIOS hard disks, and lists the DOS drive letters
// from C: upward with a fingerprint of their boot sectors.
#pragma once

#include <cstdint>

#include "disk/model.h"

// Nonzero when at least one disk was found; then ends with the CMOS self-test.
int detectDisks();
// disk.driveNumber is set by the caller. 1 when the disk is usable as a
// record (it may still be faulty), 0 when the BIOS does not answer for it.
// endFlag is set when this is the last hard disk the BIOS counts.
int probeDisk(Disk& disk, bool& endFlag);
// Sector 0 of a DOS drive (0 = A:) into scratchSector; its fingerprint.
std::uint32_t readDosBootSector(int driveIndex, std::uint16_t& success);
// 0 on success, 1 when all three forms of the read failed.
std::uint16_t dosAbsoluteRead(int driveIndex, std::uint32_t sector, std::uint16_t count, void* buffer);
