// On-disk values are little-endian at fixed offsets; these read and write
// them byte by byte, whatever the host and the alignment.
#pragma once

#include <cstdint>

inline std::uint8_t loadU8(const std::uint8_t* bytes, std::uint32_t offset) { return bytes[offset]; }

inline std::uint16_t loadLe16(const std::uint8_t* bytes, std::uint32_t offset) {
    // Each byte is promoted to int before the shift, so the second byte lands in bits 8-15; bytes
    // 34h, 12h read as 1234h.
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t loadLe32(const std::uint8_t* bytes, std::uint32_t offset) {
    // Each byte is widened to 32 unsigned bits before shifting, so the top byte's shift by 24
    // cannot reach a signed int's sign bit.
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

inline void storeU8(std::uint8_t* bytes, std::uint32_t offset, std::uint8_t value) { bytes[offset] = value; }

inline void storeLe16(std::uint8_t* bytes, std::uint32_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void storeLe32(std::uint8_t* bytes, std::uint32_t offset, std::uint32_t value) {
    // Writes the low byte first: 11223344h becomes 44h 33h 22h 11h at offset onward.
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint64_t loadLe64(const std::uint8_t* bytes, std::uint32_t offset) {
    // The low dword lies at offset and the high one at offset + 4; both are widened before the
    // shift by 32.
    return std::uint64_t{loadLe32(bytes, offset)} | (std::uint64_t{loadLe32(bytes, offset + 4)} << 32);
}

inline void storeLe64(std::uint8_t* bytes, std::uint32_t offset, std::uint64_t value) {
    storeLe32(bytes, offset, static_cast<std::uint32_t>(value));
    storeLe32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}
