// A partition table sector (the master boot record or an extended boot
// record) and the partition type codes the program knows.
#pragma once

#include <cstdint>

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

// The highest cylinder ten bits can name.
constexpr std::uint32_t kHighestChsCylinder = 1023;

// A CHS value as an entry stores it in three bytes: the head, then the
// sector in bits 0-5 with bits 8-9 of the cylinder above it, then the low
// eight bits of the cylinder.
struct ChsTriple {
    std::uint32_t cylinder = 0;
    std::uint32_t head = 0;
    std::uint32_t sector = 0;
};

inline ChsTriple decodeChs(const std::uint8_t* bytes) {
    ChsTriple triple;
    triple.head = bytes[0];
    triple.sector = bytes[1] & 0x3Fu;
    triple.cylinder = ((bytes[1] & 0xC0u) << 2) | bytes[2];
    return triple;
}
