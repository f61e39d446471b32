// A partition table sector (the master boot record or an extended boot
// record) and the partition type codes the program knows.
#pragma once

#include <cstdint>

#include "base/chs_packing.h"

constexpr std::uint32_t kTableSignatureOffset = 0x1FE;
constexpr std::uint16_t kTableSignature = 0xAA55;
constexpr std::uint32_t kFirstEntryOffset = 0x1BE;
constexpr std::uint32_t kEntrySize = 16;
constexpr std::uint32_t kEntryCount = 4;
constexpr std::uint32_t kEntriesEnd = kFirstEntryOffset + kEntryCount * kEntrySize;

// Fields of one entry.
constexpr std::uint32_t kEntryBootIndicator = 0;
constexpr std::uint32_t kEntryStartChs = 1;
constexpr std::uint32_t kEntryType = 4;
constexpr std::uint32_t kEntryEndChs = 5;
constexpr std::uint32_t kEntryRelativeStart = 8;
constexpr std::uint32_t kEntrySectorCount = 12;

constexpr std::uint8_t kTypeFat12 = 0x01;
constexpr std::uint8_t kTypeFat16Small = 0x04;
constexpr std::uint8_t kTypeExtended = 0x05;
constexpr std::uint8_t kTypeFat16Large = 0x06;
constexpr std::uint8_t kTypeFat32 = 0x0B;
constexpr std::uint8_t kTypeFat32Lba = 0x0C;
constexpr std::uint8_t kTypeFat16Lba = 0x0E;
constexpr std::uint8_t kTypeExtendedLba = 0x0F;
