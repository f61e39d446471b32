// The character sets the emulated VGA BIOS draws text with in graphics
// modes: code page 437 in 8-pixel-wide cells of 14 lines (the ROM font of
// the 350-line modes, and what INT 10h AX=1122h selects) or 16 lines (the
// 480-line mode's). Generated at build time (tools/make_vga_fonts.cpp).
#pragma once

#include <cstdint>

enum class VgaFont : std::uint8_t { Rows14 = 14, Rows16 = 16 };

constexpr int kVgaFontWidth = 8;
constexpr int fontRows(VgaFont font) { return static_cast<int>(font); }

// The glyph's rows, top first, one byte a row, the leftmost pixel in bit 7.
const std::uint8_t* vgaGlyph(VgaFont font, std::uint8_t character);
