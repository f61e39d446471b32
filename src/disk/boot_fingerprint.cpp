/*
 * Computes a 32-bit fingerprint of a FAT boot sector from two chained CRC-16 runs over the same 21
 * bytes, which start at the drive number of whichever parameter block the sector uses. The
 * byte-swapped result of the first run becomes the high half and also seeds the second run, whose
 * byte-swapped result becomes the low half.
 */
#include "disk/boot_fingerprint.h"

#include "base/boot_sector.h"
#include "base/little_endian.h"

namespace {

constexpr std::uint32_t kBlockLength = 21;
constexpr std::uint16_t kFirstPolynomial = 0x8005;
constexpr std::uint16_t kSecondPolynomial = 0xC007;

// Shifts most significant bit first and applies no final XOR: each byte is XORed into the high
// byte, then each of eight shifts folds in the polynomial when a set top bit shifts out.
std::uint16_t crc16(const std::uint8_t* bytes, std::uint32_t length, std::uint16_t polynomial, std::uint16_t initial) {
    std::uint16_t value = initial;
    for (std::uint32_t i = 0; i < length; ++i) {
        value = static_cast<std::uint16_t>(value ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = (value & 0x8000) != 0;
            value = static_cast<std::uint16_t>(value << 1);
            if (carry) value = static_cast<std::uint16_t>(value ^ polynomial);
        }
    }
    return value;
}

std::uint16_t swapBytes(std::uint16_t value) { return static_cast<std::uint16_t>((value << 8) | (value >> 8)); }

}  // namespace

std::uint32_t bootFingerprint(const std::uint8_t* sector) {
    // A FAT32 boot sector has no 16-bit FAT size: its low byte is 0 there.
    const bool fat32Layout = loadU8(sector, bootsector::kSectorsPerFat16) == 0;
    // The block begins at the drive number of either parameter block.
    const std::uint8_t* block = sector + (fat32Layout ? bootsector::kDriveNumber32 : bootsector::kDriveNumber16);
    const std::uint16_t first = swapBytes(crc16(block, kBlockLength, kFirstPolynomial, 0));
    // Seeding with the first result makes the low half depend on both polynomials, not on the
    // second alone.
    const std::uint16_t second = swapBytes(crc16(block, kBlockLength, kSecondPolynomial, first));
    return (static_cast<std::uint32_t>(first) << 16) | second;
}
