// The rows of the diagnostics table, by what they report. The index is what
// a raised diagnostic records.
#pragma once

#include <cstdint>

constexpr std::uint16_t kRowNoDisks = 0;
constexpr std::uint16_t kRowReadVerification = 1;
constexpr std::uint16_t kRowSectorSize = 2;
constexpr std::uint16_t kRowTwoExtended = 3;
constexpr std::uint16_t kRowSectorRead = 4;
constexpr std::uint16_t kRowBadChain = 5;
constexpr std::uint16_t kRowNoSignature = 6;
constexpr std::uint16_t kRowOverlap = 7;
constexpr std::uint16_t kRowFatDamaged = 8;
constexpr std::uint16_t kRowOutsideDisk = 9;
constexpr std::uint16_t kRowInvalidChs = 10;
constexpr std::uint16_t kRowFilesystemRead = 11;
constexpr std::uint16_t kRowFilesystemTooBig = 12;
constexpr std::uint16_t kRowReportedSectorSize = 13;
constexpr std::uint16_t kRowChsMismatch = 14;
constexpr std::uint16_t kRowBadFilesystemId = 15;
constexpr std::uint16_t kRowIdIncorrect = 16;
constexpr std::uint16_t kRowBootGeometry = 17;
constexpr std::uint16_t kRowFatSignature = 18;
constexpr std::uint16_t kRowMediaDescriptor = 19;
constexpr std::uint16_t kRowHiddenSectors = 20;
constexpr std::uint16_t kRowMirroringDisabled = 21;
// The GUID partition table's findings, after the others.
constexpr std::uint16_t kRowGptBothDamaged = 22;
constexpr std::uint16_t kRowGptEntries = 23;
constexpr std::uint16_t kRowGptPrimaryDamaged = 24;
constexpr std::uint16_t kRowGptBackupDamaged = 25;
