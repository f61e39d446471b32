// What the INT 13h extensions exchange with their caller: the values of
// the installation check (41h), the disk address packet (42h, 43h, 47h)
// and the drive parameter table (48h). The BIOS side and the disk routines
// both read and write them through these offsets.
#pragma once

#include <cstdint>

namespace int13 {
// 41h: BX in, BX out when the extensions are there, and the CX bit that
// says they can reach a fixed disk by packet.
constexpr std::uint16_t kCheckIn = 0x55AA;
constexpr std::uint16_t kCheckOut = 0xAA55;
constexpr std::uint16_t kFixedDiskAccess = 0x0001;
// AH of the check: version 1.1, whose parameter table has 26 bytes.
constexpr std::uint8_t kVersion = 0x21;

// The disk address packet.
constexpr std::uint8_t kPacketSize = 0x10;
constexpr std::uint32_t kPacketSizeOffset = 0;
constexpr std::uint32_t kPacketCount = 2;
constexpr std::uint32_t kPacketBuffer = 4;  // offset word, segment word
constexpr std::uint32_t kPacketLba = 8;     // 64 bits

// The drive parameter table; its first word is its size.
constexpr std::uint16_t kTableSize = 0x1A;
constexpr std::uint32_t kTableSizeOffset = 0;
constexpr std::uint32_t kTableFlags = 2;
constexpr std::uint32_t kTableCylinders = 4;
constexpr std::uint32_t kTableHeads = 8;
constexpr std::uint32_t kTableSectorsPerTrack = 12;
constexpr std::uint32_t kTableTotalSectors = 16;  // 64 bits
constexpr std::uint32_t kTableBytesPerSector = 24;
// Flags: the cylinders, heads and sectors per track mean something.
constexpr std::uint16_t kFlagChsValid = 0x0002;
}  // namespace int13
