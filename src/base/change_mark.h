// The mark of a change in progress: 16 bytes written into the first track
// of a disk (beside the journal's counter) before the first sector of a
// change is touched, and cleared after its last. Eight fixed bytes say what
// it is, eight random ones which change it belongs to; a journal is carried
// out only on a disk that holds its own mark, and any run, whatever its
// program directory, sees from the fixed bytes that a change is under way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kChangeMarkSize = 16;
constexpr std::size_t kChangeMarkTagOffset = 8;
constexpr std::array<std::uint8_t, kChangeMarkTagOffset> kChangeMarkSignature = {'T', 'L', 'V', 'C', 'H', 'N', 'G',
                                                                                  0x1A};
// The highest offset at which the mark fits in a sector.
constexpr std::uint32_t kLastChangeMarkOffset = 512 - kChangeMarkSize;

using ChangeMark = std::array<std::uint8_t, kChangeMarkSize>;

// True when the sector holds a mark's signature at `offset`.
inline bool changeMarkAt(const std::uint8_t* sector, std::uint32_t offset) {
    if (offset > kLastChangeMarkOffset) return false;
    for (std::size_t i = 0; i < kChangeMarkSignature.size(); ++i) {
        if (sector[offset + i] != kChangeMarkSignature[i]) return false;
    }
    return true;
}
