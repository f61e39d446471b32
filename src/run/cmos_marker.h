// The CMOS marker: the number of the next journal step, kept in the three
// alarm registers of the real-time clock so that it outlives a reset.
#pragma once

#include <cstdint>

// The alarm registers the clock itself never changes, low byte first.
constexpr std::uint8_t kMarkerRegisterLow = 0x01;     // alarm seconds
constexpr std::uint8_t kMarkerRegisterMiddle = 0x03;  // alarm minutes
constexpr std::uint8_t kMarkerRegisterHigh = 0x05;    // alarm hours
constexpr std::uint32_t kCmosTestValue = 0x00123456;

// 1 when the clock failed its self-test: the marker is then neither read
// nor written.
extern std::uint8_t cmosFailed;

// Ports 70h/71h. Only the three marker registers are ever written: a write
// to any other register is dropped.
std::uint8_t cmosReadByte(std::uint8_t index);
void cmosWriteByte(std::uint8_t index, std::uint8_t value);

// The marker as a 24-bit value; 0 while cmosFailed is set.
std::uint32_t readCmosMarker();
// Stores the low 24 bits; nothing while cmosFailed is set.
void writeCmosMarker(std::uint32_t value);

// The start-up self-test: sets or clears cmosFailed and puts back the marker
// it found.
void testCmos();
