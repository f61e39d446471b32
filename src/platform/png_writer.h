// Pictures as PNG files: a 16-colour indexed image, 4 bits a pixel.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

// The PNG bytes of a width x height picture of colour indices (one byte a
// pixel, only the low four bits used) shown in `palette` (0xRRGGBB).
std::string encodeIndexedPng(int width, int height, std::span<const std::uint8_t> pixels,
                             const std::array<std::uint32_t, 16>& palette);

// Writes them to `path` (through a temporary file, renamed into place);
// false when the file cannot be written.
bool writeIndexedPng(const std::string& path, int width, int height, std::span<const std::uint8_t> pixels,
                     const std::array<std::uint32_t, 16>& palette);
