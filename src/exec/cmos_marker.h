// The step marker kept in three battery-backed alarm registers of the
// real-time clock: 24 bits that survive a reset.
#pragma once

#include <cstdint>

// 0 when the clock failed its self-test.
std::uint32_t readCmosMarker();
// Stores the low 24 bits; nothing when the clock failed its self-test.
void writeCmosMarker(std::uint32_t value);
