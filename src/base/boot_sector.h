// Where the fields of a FAT boot sector and of a FAT32 FSInfo sector lie,
// and the values that mark them. Read and written through little_endian.h,
// never by overlaying a struct.
#pragma once

#include <cstdint>

namespace bootsector {
// Common to FAT12, FAT16 and FAT32.
constexpr std::uint32_t kOemName = 0x03;
constexpr std::uint32_t kOemNameLength = 8;
constexpr std::uint32_t kBytesPerSector = 0x0B;
constexpr std::uint32_t kSectorsPerCluster = 0x0D;
constexpr std::uint32_t kReservedSectors = 0x0E;
constexpr std::uint32_t kFatCount = 0x10;
constexpr std::uint32_t kRootEntries = 0x11;
constexpr std::uint32_t kTotalSectors16 = 0x13;
constexpr std::uint32_t kMediaDescriptor = 0x15;
constexpr std::uint32_t kSectorsPerFat16 = 0x16;
constexpr std::uint32_t kSectorsPerTrack = 0x18;
constexpr std::uint32_t kHeads = 0x1A;
constexpr std::uint32_t kHiddenSectors = 0x1C;
constexpr std::uint32_t kTotalSectors32 = 0x20;

// FAT12 and FAT16 extended parameter block.
constexpr std::uint32_t kDriveNumber16 = 0x24;
constexpr std::uint32_t kExtBootSignature16 = 0x26;
constexpr std::uint32_t kSerialNumber16 = 0x27;
constexpr std::uint32_t kVolumeLabel16 = 0x2B;
constexpr std::uint32_t kFileSystemId16 = 0x36;
// The two digits after "FAT" of a FAT12 or FAT16 ID.
constexpr std::uint32_t kFileSystemIdDigits16 = kFileSystemId16 + 3;

// FAT32 only.
constexpr std::uint32_t kSectorsPerFat32 = 0x24;
constexpr std::uint32_t kExtFlags = 0x28;
constexpr std::uint32_t kFsVersionMinor = 0x2A;
constexpr std::uint32_t kFsVersionMajor = 0x2B;
constexpr std::uint32_t kRootCluster = 0x2C;
constexpr std::uint32_t kFsInfoSector = 0x30;
constexpr std::uint32_t kBackupBootSector = 0x32;
constexpr std::uint32_t kDriveNumber32 = 0x40;
constexpr std::uint32_t kExtBootSignature32 = 0x42;
constexpr std::uint32_t kSerialNumber32 = 0x43;
constexpr std::uint32_t kVolumeLabel32 = 0x47;
constexpr std::uint32_t kFileSystemId32 = 0x52;

constexpr std::uint32_t kVolumeLabelLength = 11;
constexpr std::uint32_t kFileSystemIdLength = 8;

// The extended parameter block's signature byte when serial, label and ID
// follow it.
constexpr std::uint8_t kExtendedBootSignature = 0x29;

// The media descriptor of a fixed disk, also the first byte of its FATs.
constexpr std::uint8_t kFixedDiskMedia = 0xF8;

// A total of this many sectors or more has no room in the 16-bit field: it
// goes in the 32-bit one and the 16-bit one holds 0.
constexpr std::uint32_t kTotalSectors16Limit = 0x10000;

// FAT12/16 test the word at 1FEh; FAT32 tests the whole dword at 1FCh.
constexpr std::uint32_t kSignature16Offset = 0x1FE;
constexpr std::uint16_t kSignature16 = 0xAA55;
constexpr std::uint32_t kSignature32Offset = 0x1FC;
constexpr std::uint32_t kSignature32 = 0xAA550000;

// extFlags: bit 7 set means only the FAT in the low four bits is in use.
constexpr std::uint16_t kMirroringDisabled = 0x80;
constexpr std::uint16_t kActiveFatMask = 0x0F;
}  // namespace bootsector

namespace fsinfo {
constexpr std::uint32_t kLeadSignatureOffset = 0x000;
constexpr std::uint32_t kLeadSignature = 0x41615252;
constexpr std::uint32_t kStructSignatureOffset = 0x1E4;
constexpr std::uint32_t kStructSignature = 0x61417272;
constexpr std::uint32_t kFreeClusters = 0x1E8;
constexpr std::uint32_t kNextFree = 0x1EC;
constexpr std::uint32_t kTrailSignatureOffset = 0x1FC;
constexpr std::uint32_t kTrailSignature = 0xAA550000;
// Free count or next free cluster not known: readers count for themselves.
constexpr std::uint32_t kUnknownCount = 0xFFFFFFFF;
}  // namespace fsinfo

// A directory entry: 32 bytes, the first byte of the name also marking the
// end of the directory (00h) or a deleted entry (E5h).
namespace direntry {
constexpr std::uint32_t kSize = 32;
constexpr std::uint32_t kAttributes = 0x0B;
constexpr std::uint32_t kClusterHigh = 0x14;  // FAT32 only
constexpr std::uint32_t kClusterLow = 0x1A;
constexpr std::uint8_t kEndOfDirectory = 0x00;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kDotName = '.';
constexpr std::uint8_t kLongName = 0x0F;  // the whole attribute byte
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
}  // namespace direntry
