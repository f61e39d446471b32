// Code page 437, the PC's character set, as the terminal shows it.
#pragma once

#include <cstdint>
#include <string>

// The UTF-8 form of one code page 437 character. Control characters 00h-1Fh
// come back as their pictures (the glyphs the PC draws for them).
const char* cp437ToUtf8(std::uint8_t character);

// A whole string of code page 437 bytes as UTF-8.
std::string cp437StringToUtf8(const std::string& text);
