// A GUID partition table: the header (at sector 1 and, as its backup, in the
// disk's last sector), its array of entries, and the types the program
// knows by their GUIDs.
#pragma once

#include <array>
#include <cstdint>

using Guid = std::array<std::uint8_t, 16>;

// The master boot record's entry that stands for the whole GUID table.
constexpr std::uint8_t kTypeGptProtective = 0xEE;
// A FAT file system of any width that firmware boots from.
constexpr std::uint8_t kTypeEfiSystem = 0xEF;

constexpr std::uint32_t kGptPrimaryHeaderSector = 1;

// Fields of the header.
constexpr std::uint32_t kGptSignature = 0;  // "EFI PART", 8 bytes
constexpr std::uint32_t kGptRevision = 8;
constexpr std::uint32_t kGptHeaderSize = 12;
constexpr std::uint32_t kGptHeaderCrc = 16;
constexpr std::uint32_t kGptReserved = 20;
constexpr std::uint32_t kGptMyLba = 24;
constexpr std::uint32_t kGptAlternateLba = 32;
constexpr std::uint32_t kGptFirstUsable = 40;
constexpr std::uint32_t kGptLastUsable = 48;
constexpr std::uint32_t kGptDiskGuid = 56;
constexpr std::uint32_t kGptEntriesLba = 72;
constexpr std::uint32_t kGptEntryCount = 80;
constexpr std::uint32_t kGptEntrySize = 84;
constexpr std::uint32_t kGptEntriesCrc = 88;

constexpr std::uint64_t kGptSignatureValue = 0x5452415020494645ull;
constexpr std::uint32_t kGptRevision10 = 0x00010000;
constexpr std::uint32_t kGptSmallestHeader = 92;
constexpr std::uint32_t kGptSmallestEntry = 128;

// Fields of an entry.
constexpr std::uint32_t kGptEntryType = 0;
constexpr std::uint32_t kGptEntryUnique = 16;
constexpr std::uint32_t kGptEntryFirstLba = 32;
constexpr std::uint32_t kGptEntryLastLba = 40;
constexpr std::uint32_t kGptEntryAttributes = 48;
constexpr std::uint32_t kGptEntryName = 56;
constexpr std::uint32_t kGptNameUnits = 36;  // UTF-16LE code units

// Type GUIDs as stored: the first three fields little-endian.
constexpr Guid kGuidEfiSystem = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                 0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr Guid kGuidBasicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

inline Guid loadGuid(const std::uint8_t* bytes, std::uint32_t offset) {
    Guid guid{};
    for (std::uint32_t i = 0; i < guid.size(); ++i) guid[i] = bytes[offset + i];
    return guid;
}

inline bool guidIsZero(const Guid& guid) {
    for (std::uint8_t byte : guid) {
        if (byte != 0) return false;
    }
    return true;
}
