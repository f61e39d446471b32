// A 32-bit fingerprint of a FAT boot sector, taken over its extended
// parameter block (drive number, signature, serial number, label and the
// start of the file-system ID). The same boot sector read through the BIOS
// and through DOS gives the same value, which is how a partition is matched
// to the DOS drive letter that names it.
#pragma once

#include <cstdint>

// sector: one 512-byte boot sector.
std::uint32_t bootFingerprint(const std::uint8_t* sector);
