// A CHS address packed as a partition entry and the BIOS disk calls store
// it: the sector in bits 0-5 of one byte with bits 8-9 of the cylinder in
// bits 6-7, the low eight bits of the cylinder in the next byte, the head
// in a byte of its own. The two bytes read as a little-endian word are
// what INT 13h takes and gives in CX.
#pragma once

#include <cstdint>

#include "base/little_endian.h"

// The highest values the packing can name.
constexpr std::uint32_t kHighestChsCylinder = 1023;
constexpr std::uint32_t kHighestChsHead = 255;
constexpr std::uint32_t kHighestChsSector = 63;

inline std::uint16_t packChsWord(std::uint32_t sector, std::uint32_t cylinder) {
    const std::uint32_t sectorByte = (sector & 0x3Fu) | ((cylinder >> 2) & 0xC0u);
    return static_cast<std::uint16_t>(sectorByte | ((cylinder & 0xFFu) << 8));
}

inline std::uint32_t chsWordSector(std::uint16_t word) { return word & 0x3Fu; }

inline std::uint32_t chsWordCylinder(std::uint16_t word) { return ((word & 0xC0u) << 2) | (word >> 8); }

// A CHS value as an entry stores it in three bytes: the head, then the
// packed word.
constexpr std::uint32_t kChsTripleHead = 0;
constexpr std::uint32_t kChsTripleWord = 1;
struct ChsTriple {
    std::uint32_t cylinder = 0;
    std::uint32_t head = 0;
    std::uint32_t sector = 0;
};

inline ChsTriple decodeChs(const std::uint8_t* bytes) {
    const std::uint16_t word = loadLe16(bytes, kChsTripleWord);
    ChsTriple triple;
    triple.head = loadU8(bytes, kChsTripleHead);
    triple.sector = chsWordSector(word);
    triple.cylinder = chsWordCylinder(word);
    return triple;
}
